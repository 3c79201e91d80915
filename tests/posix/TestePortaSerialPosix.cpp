// A porta serial do POSIX num pty: as leituras com os prazos da porta do Windows (a resposta
// só termina depois de uma leitura inteira calada), a escrita inteira e o dispositivo que some.
#include "Canal.h"
#include "PortaSerialPosix.h"
#include "RelogioPosix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

class Pty : public ::testing::Test {
  protected:
    void SetUp() override {
        char Nome[256] = {};
        ASSERT_EQ(openpty(&Mestre, &Escravo, Nome, nullptr, nullptr), 0);
        Caminho = Nome;
        ASSERT_NO_THROW(Porta.AbrePorta(Caminho, 9600));
    }
    void TearDown() override {
        Porta.FechaPorta();
        if (Mestre >= 0)
            close(Mestre);
        close(Escravo);
    }
    // O que a impressora manda, do lado dela.
    void Manda(const std::string &Bytes) {
        ASSERT_EQ(write(Mestre, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
    }
    int Mestre = -1, Escravo = -1;
    std::string Caminho;
    PortaSerialPosix Porta;
    RelogioPosix Relogio;
};

using Tempo = std::chrono::steady_clock;

long long MsDesde(Tempo::time_point Inicio) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Tempo::now() - Inicio).count();
}

} // namespace

TEST_F(Pty, PedacosDentroDaEsperaSaoUmaRespostaSoESilencioNaoCortaAntesDaEspera) {
    MeioSerial Meio(Porta);
    BufferDeLeitura Leitura;
    BufferDeResposta Destino;
    std::memset(Destino, 'x', sizeof Destino);
    std::thread Impressora([this] {
        Manda(":20");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Manda("001");
    });
    const int n = Meio.Le(Leitura, Destino, Relogio);
    Impressora.join();
    EXPECT_EQ(n, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(Destino), 6), ":20001");
    EXPECT_EQ(Destino[6], 'x'); // só o que chegou é copiado

    // Nada chega: a leitura espera a leitura inteira calada (30 ms), nunca menos.
    const auto Inicio = Tempo::now();
    EXPECT_EQ(Meio.Le(Leitura, Destino, Relogio), 0);
    EXPECT_GE(MsDesde(Inicio), 29);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(Destino), 6), ":20001");
}

TEST_F(Pty, EscreveOQuadroInteiro) {
    std::string Quadro(1028, '\0');
    for (std::size_t i = 0; i < Quadro.size(); ++i)
        Quadro[i] = static_cast<char>(i * 31 + 7);
    MeioSerial Meio(Porta);
    Meio.Envia(reinterpret_cast<const unsigned char *>(Quadro.data()),
               static_cast<int>(Quadro.size()));
    std::string Lido;
    char Area[512];
    for (int i = 0; i < 100 && Lido.size() < Quadro.size(); ++i) {
        const ssize_t n = read(Mestre, Area, sizeof Area);
        ASSERT_GT(n, 0);
        Lido.append(Area, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(Lido, Quadro);
}

TEST_F(Pty, DispositivoQueSomeFazALeituraFalharComOErroDoSistema) {
    // O outro lado fecha (o cabo USB sai): a leitura falha com EIO, e nunca passa por uma
    // resposta; o canal a conta como leitura sem nada e guarda a causa.
    close(Mestre);
    Mestre = -1;
    MeioSerial Meio(Porta);
    Canal C(Relogio, &Meio);
    EXPECT_EQ(C.LeResposta(C.BufferResposta), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(C.BufferResposta), 6), "999999");
    EXPECT_EQ(C.UltimoErro().De, Dominio::Sistema);
    EXPECT_EQ(C.UltimoErro().Codigo, EIO);
    EXPECT_NE(C.UltimoErro().Texto.find(Caminho), std::string::npos);
}

TEST(PortaSerialPosix, AberturaQueFalhaDizOErroDoSistema) {
    struct Caso {
        const char *Caminho;
        int Codigo;
    };
    // /dev/null abre, mas não é um terminal.
    for (const Caso &K : {Caso{"/caminho/que/nao/existe", ENOENT}, Caso{"/dev/null", ENOTTY}}) {
        PortaSerialPosix Porta;
        try {
            Porta.AbrePorta(K.Caminho, 9600);
            ADD_FAILURE() << K.Caminho << " abriu";
        } catch (const ErroLigacao &E) {
            EXPECT_EQ(E.Erro.De, Dominio::Sistema) << K.Caminho;
            EXPECT_EQ(E.Erro.Codigo, K.Codigo) << K.Caminho;
            EXPECT_NE(E.Erro.Texto.find(K.Caminho), std::string::npos) << E.Erro.Texto;
        }
        EXPECT_FALSE(Porta.Aberta());
        // Porta fechada: nada chega, e o destino fica intacto.
        MeioSerial Meio(Porta);
        RelogioPosix Relogio;
        Canal C(Relogio, &Meio);
        EXPECT_EQ(C.LeResposta(C.BufferResposta), 0);
        EXPECT_EQ(C.BufferResposta[0], 0);
    }
}
