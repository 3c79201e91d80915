// A ligação com a impressora, contra o simulador: porta serial (pty) e conexão TCP.
#include "Ligacao.h"
#include "Simulador.h"
#include "Sonda.h"

#include "Classes.h"
#include "Plataforma.h"

#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

constexpr unsigned char MARCA = 0xA5;

std::string Texto(const unsigned char *Bytes, std::size_t n) {
    return std::string(reinterpret_cast<const char *>(Bytes), n);
}

bool TodosIguais(const unsigned char *Bytes, std::size_t n, unsigned char Valor) {
    for (std::size_t i = 0; i < n; ++i)
        if (Bytes[i] != Valor)
            return false;
    return true;
}

} // namespace

// --------------------------------------------------------------------- serial

TEST_F(LigacaoSerial, PedacosDentroDaEsperaDeLeituraVoltamInteiros) {
    Liga(R"("model_reply":":20002-QN720",)"
         R"("rules":[{"on":"model_query","fragments":[3,4,5],"gap_ms":8}])");
    PoeConsultaModelo();
    ASSERT_EQ(C.EnviaComando(C.BufferEnvio, 2), 1);
    Sleep(20);
    ASSERT_EQ(C.LeResposta(C.BufferResposta), 12);
    EXPECT_EQ(Texto(C.BufferResposta, 12), ":20002-QN720");
}

TEST_F(LigacaoSerial, PedacoDepoisDeUmaLeituraVaziaFicaParaAProximaChamada) {
    Liga(R"("model_reply":":20003",)"
         R"("rules":[{"on":"model_query","fragments":[3],"gap_ms":200}])");
    PoeConsultaModelo();
    ASSERT_EQ(C.EnviaComando(C.BufferEnvio, 2), 1);
    Sleep(50);
    ASSERT_EQ(C.LeResposta(C.BufferResposta), 3);
    EXPECT_EQ(Texto(C.BufferResposta, 3), ":20");
    Sleep(300);
    ASSERT_EQ(C.LeResposta(C.BufferResposta), 3);
    EXPECT_EQ(Texto(C.BufferResposta, 3), "003");
}

TEST_F(LigacaoSerial, NadaChegaDevolveZeroEDestinoIntacto) {
    Liga(R"("rules":[{"on":"model_query","silent":true}])");
    std::memset(C.BufferResposta, MARCA, sizeof C.BufferResposta);
    PoeConsultaModelo();
    ASSERT_EQ(C.EnviaComando(C.BufferEnvio, 2), 1);
    Sleep(100);
    EXPECT_EQ(C.LeResposta(C.BufferResposta), 0);
    EXPECT_TRUE(TodosIguais(C.BufferResposta, sizeof C.BufferResposta, MARCA));
}

TEST_F(LigacaoSerial, RespostaMaiorQueOsBuffersNuncaPassaDoFimDeles) {
    std::string Longa(5000, '\0');
    for (std::size_t i = 0; i < Longa.size(); ++i)
        Longa[i] = static_cast<char>(i * 7 + 3);
    Liga(R"("rules":[{"on":"model_query","reply":")" + simulador::Hex(Longa) + R"("}])");
    struct {
        unsigned char Destino[TAMANHO_BUFFER_RESPOSTA_BYTES];
        unsigned char Guarda[64];
    } Area;
    std::memset(&Area, MARCA, sizeof Area);
    PoeConsultaModelo();
    ASSERT_EQ(C.EnviaComando(C.BufferEnvio, 2), 1);
    Sleep(100);
    // Junta até BufferLeitura (4096) encher, devolve o que chegou e copia só o que cabe no
    // destino.
    ASSERT_EQ(C.LeResposta(Area.Destino), TAMANHO_BUFFER_LEITURA_BYTES);
    EXPECT_EQ(Texto(Area.Destino, sizeof Area.Destino), Longa.substr(0, sizeof Area.Destino));
    EXPECT_TRUE(TodosIguais(Area.Guarda, sizeof Area.Guarda, MARCA));
    // O que não coube em BufferLeitura ficou na fila da porta para a próxima leitura.
    ASSERT_EQ(C.LeResposta(Area.Destino), 5000 - TAMANHO_BUFFER_LEITURA_BYTES);
    EXPECT_EQ(Texto(Area.Destino, 5000 - TAMANHO_BUFFER_LEITURA_BYTES),
              Longa.substr(TAMANHO_BUFFER_LEITURA_BYTES));
    EXPECT_TRUE(TodosIguais(Area.Guarda, sizeof Area.Guarda, MARCA));
}

TEST_F(LigacaoSerial, QuantidadeZeroNaoEscreveNada) {
    Liga(R"("model_reply":":20001")");
    PoeConsultaModelo();
    EXPECT_EQ(C.EnviaComando(C.BufferEnvio, 0), 1);
    EXPECT_EQ(C.EnviaComando(C.BufferEnvio, -3), 1);
    // A prova é a consulta seguinte: a resposta dela chega, e a impressora recebeu só os 2
    // bytes dela (um byte a mais antes viraria lixo e mudaria a contagem).
    ASSERT_EQ(C.EnviaComando(C.BufferEnvio, 2), 1);
    Sleep(100);
    ASSERT_EQ(C.LeResposta(C.BufferResposta), 6);
    EXPECT_NE(simulador::Registro().find("\"received_bytes\":2"), std::string::npos);
}

TEST_F(LigacaoSerial, PortaFechadaFalhaSemTocarNoDestino) {
    Liga();
    EXPECT_EQ(Porta.FechaPorta(), 0);
    EXPECT_EQ(Porta.hPorta, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Porta.FechaPorta(), 0); // fechar de novo não muda nada
    EXPECT_EQ(Porta.hPorta, INVALID_HANDLE_VALUE);
    PoeConsultaModelo();
    EXPECT_EQ(C.EnviaComando(C.BufferEnvio, 2), 0);
    std::memset(C.BufferResposta, MARCA, sizeof C.BufferResposta);
    EXPECT_EQ(C.LeResposta(C.BufferResposta), 0);
    EXPECT_TRUE(TodosIguais(C.BufferResposta, sizeof C.BufferResposta, MARCA));
    EXPECT_EQ(C.LimpaPorta(), 1); // nada a limpar numa porta fechada, e nada falha
}

TEST(PortaSerial, PortaInexistenteNaoAbreEDizPorque) {
    PortaSerialWindows Porta;
    try {
        Porta.AbrePorta("\\\\.\\COM99", 9600);
        ADD_FAILURE() << "COM99 abriu";
    } catch (const ErroLigacao &E) {
        // O erro do sistema (e o texto dele) vai para quem relata a falha.
        EXPECT_EQ(E.Erro.De, Dominio::Sistema);
        EXPECT_EQ(E.Erro.Codigo, ERROR_FILE_NOT_FOUND);
        EXPECT_NE(E.Erro.Texto.find("COM99"), std::string::npos) << E.Erro.Texto;
    }
    EXPECT_EQ(Porta.hPorta, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Porta.Aberta());
}

// ----------------------------------------------------------------------- TCP

TEST_F(LigacaoTcp, CopiaSempreCemBytesComOsAntigosDepoisDosRecebidos) {
    Liga(R"("version":"03.10.07","datetime":"05/02/2017 08:30:00",)"
         R"("rules":[{"on":"model_query","reply":"4f4b"}])");
    PoeConsultaVersao();
    ASSERT_EQ(C.EnviaComando(C.BufferEnvio, 2), 1);
    Sleep(100);
    ASSERT_EQ(C.LeResposta(C.BufferResposta), 33);
    const std::string Versao = Texto(C.BufferResposta, 33);
    EXPECT_EQ(Versao, "V03.10.07 - 05/02/2017 08:30:00\r\n");

    std::memset(C.BufferResposta, MARCA, sizeof C.BufferResposta);
    PoeConsultaModelo();
    ASSERT_EQ(C.EnviaComando(C.BufferEnvio, 2), 1);
    Sleep(100);
    ASSERT_EQ(C.LeResposta(C.BufferResposta), 2); // só 2 bytes chegaram
    EXPECT_EQ(Texto(C.BufferResposta, 2), "OK");
    EXPECT_EQ(Texto(C.BufferResposta + 2, 31), Versao.substr(2));
    EXPECT_TRUE(TodosIguais(C.BufferResposta + 100, sizeof C.BufferResposta - 100, MARCA));
}

TEST_F(LigacaoTcp, RespostaAtrasadaDentroDoPrazoChega) {
    Liga(R"("model_reply":":20001","rules":[{"on":"model_query","delay_ms":1000}])");
    PoeConsultaModelo();
    ASSERT_EQ(C.EnviaComando(C.BufferEnvio, 2), 1);
    Sleep(100);
    ASSERT_EQ(C.LeResposta(C.BufferResposta), 6);
    EXPECT_EQ(Texto(C.BufferResposta, 6), ":20001");
}

TEST_F(LigacaoTcp, SilencioEsgotaOPrazoDevolveZeroEDestinoIntacto) {
    Liga(R"("rules":[{"on":"model_query","silent":true}])");
    std::memset(C.BufferResposta, MARCA, sizeof C.BufferResposta);
    PoeConsultaModelo();
    ASSERT_EQ(C.EnviaComando(C.BufferEnvio, 2), 1);
    EXPECT_EQ(C.LeResposta(C.BufferResposta), 0);
    EXPECT_TRUE(TodosIguais(C.BufferResposta, sizeof C.BufferResposta, MARCA));
}

TEST_F(LigacaoTcp, ConexaoFechadaPelaImpressoraNaoContaComoResposta) {
    for (bool Reinicia : {false, true}) { // FIN ou RST
        SCOPED_TRACE(Reinicia ? "RST" : "FIN");
        Liga(std::string(R"("rules":[{"on":"model_query","close":"before","reset":)") +
             (Reinicia ? "true" : "false") + "}]");
        // Uma resposta anterior deixada em BufferLeitura não pode passar por nova.
        std::memset(C.BufferResposta, MARCA, sizeof C.BufferResposta);
        PoeConsultaModelo();
        ASSERT_EQ(C.EnviaComando(C.BufferEnvio, 2), 1);
        EXPECT_EQ(C.LeResposta(C.BufferResposta), 0);
        EXPECT_EQ(C.LeResposta(C.BufferResposta), 0);
        EXPECT_TRUE(TodosIguais(C.BufferResposta, sizeof C.BufferResposta, MARCA));
    }
}

TEST_F(LigacaoTcp, LimpezaDescartaOQueChegouENaoFoiLido) {
    // Como uma impressora que repete "DEADBEEF": kilobytes na fila, que a próxima leitura
    // tomaria pela resposta do próximo comando.
    Liga(R"("model_reply":":20002","version":"03.10.07")");
    PoeConsultaModelo();
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(C.EnviaComando(C.BufferEnvio, 2), 1);
    Sleep(300);
    EXPECT_EQ(C.LimpaPorta(), 1);
    PoeConsultaVersao();
    ASSERT_EQ(C.EnviaComando(C.BufferEnvio, 2), 1);
    Sleep(100);
    ASSERT_GT(C.LeResposta(C.BufferResposta), 0);
    EXPECT_EQ(Texto(C.BufferResposta, 9), "V03.10.07");
}

TEST_F(LigacaoTcp, EsperaPorDadosNaPrincipalAtendeAsMensagensEnviadas) {
    Liga();
    Sonda s;
    Conexao.AoEsperar = OlhaFila;
    EXPECT_FALSE(Conexao.EsperaDados(1500)); // a impressora não mandou nada
    EXPECT_GT(s.Envios(), 10);
    EXPECT_EQ(s.Expirados(), 0);
}

TEST_F(LigacaoTcp, ComAConexaoOCanalVaiPeloTcpMesmoComAPortaSerialAberta) {
    ASSERT_NO_THROW(Porta.AbrePorta("\\\\.\\" + simulador::PortaCom(), 9600));
    Liga(R"("model_reply":":20003")");
    EXPECT_EQ(C.LimpaPorta(), 1);
    PoeConsultaModelo();
    ASSERT_EQ(C.EnviaComando(C.BufferEnvio, 2), 1);
    Sleep(100);
    EXPECT_EQ(C.LeResposta(C.BufferResposta), 6);
    EXPECT_EQ(Texto(C.BufferResposta, 6), ":20003");
    EXPECT_EQ(simulador::Registro().find("\"link\":\"pty\""), std::string::npos)
        << "algo chegou pela serial";
    EXPECT_EQ(Porta.FechaPorta(), 0);
}

TEST(ConexaoTcp, EnderecoOuPortaQueNaoServemDizemOErroComANumeracaoDele) {
    struct Caso {
        const char *Endereco;
        int Porta;
        bool AceitaNome;
        Dominio De;
        int Codigo;
    };
    // A janela só aceita um IPv4 em pontos; o qn720 aceita nomes.
    const Caso Casos[] = {
        {"localhost", 50000, false, Dominio::Winsock, WSAEINVAL},
        {"127.0.0", 50000, false, Dominio::Winsock, WSAEINVAL},
        {"", 50000, false, Dominio::Winsock, WSAEINVAL},
        {"127.0.0.1", 0, false, Dominio::Winsock, WSAEINVAL},
        {"127.0.0.1", 65536, true, Dominio::Winsock, WSAEINVAL},
    };
    for (const Caso &K : Casos) {
        SCOPED_TRACE(std::string(K.Endereco) + ":" + std::to_string(K.Porta));
        try {
            ResolveEndereco(K.Endereco, K.Porta, K.AceitaNome);
            ADD_FAILURE() << "resolveu";
        } catch (const ErroLigacao &E) {
            EXPECT_EQ(E.Erro.De, K.De) << E.Erro.Texto;
            EXPECT_EQ(E.Erro.Codigo, K.Codigo) << E.Erro.Texto;
        }
    }
    // Um nome que não existe vem da resolução: a numeração dela, não a do soquete. O código
    // depende de quem respondeu (a documentação de GetAddrInfoW dá as duas equivalências):
    // WSAHOST_NOT_FOUND (EAI_NONAME) quando um servidor de nomes diz que o nome não existe;
    // WSATRY_AGAIN (EAI_AGAIN, a falha temporária) quando nenhum responde. É o caso destes
    // testes, num espaço de rede só com loopback: o Wine resolve pelo Linux, que não alcança o
    // servidor de nomes.
    try {
        ResolveEndereco("impressora.invalid", 50000, true);
        ADD_FAILURE() << "resolveu impressora.invalid";
    } catch (const ErroLigacao &E) {
        EXPECT_EQ(E.Erro.De, Dominio::Resolucao) << E.Erro.Texto;
        EXPECT_TRUE(E.Erro.Codigo == WSAHOST_NOT_FOUND || E.Erro.Codigo == WSATRY_AGAIN)
            << E.Erro.Codigo << ": " << E.Erro.Texto;
        EXPECT_EQ(E.Erro.Texto.rfind("Endereço impressora.invalid não encontrado: ", 0), 0u)
            << E.Erro.Texto;
    }
    // Ninguém escuta na porta 1: a conexão é recusada, com o código do soquete.
    ConexaoTcpWindows s;
    try {
        s.Conecta(ResolveEndereco("127.0.0.1", 1, false).at(0));
        ADD_FAILURE() << "conectou na porta 1";
    } catch (const ErroLigacao &E) {
        EXPECT_EQ(E.Erro.De, Dominio::Winsock);
        EXPECT_EQ(E.Erro.Codigo, WSAECONNREFUSED) << E.Erro.Texto;
    }
    EXPECT_FALSE(s.Aberta());
    EXPECT_FALSE(s.Conectado());
}

TEST_F(LigacaoTcp, InterrompidaDeOutraThreadAEsperaVoltaNaHoraSemNada) {
    // Quem fecha a janela corta a conexão da thread principal enquanto a detecção espera
    // uma impressora calada: a espera de 5 s tem de voltar logo, sem dado nenhum.
    Liga(R"("rules":[{"on":"any","silent":true}])");
    PoeConsultaModelo();
    ASSERT_EQ(C.EnviaComando(C.BufferEnvio, 2), 1);
    std::thread Corta([this] {
        Sleep(300);
        Conexao.Interrompe();
    });
    const DWORD Inicio = GetTickCount();
    EXPECT_EQ(C.LeResposta(C.BufferResposta), 0);
    const DWORD Levou = GetTickCount() - Inicio;
    Corta.join();
    EXPECT_LT(Levou, 2000u); // sem o corte, a leitura esperaria os 5 s da recepção
    EXPECT_FALSE(Conexao.Conectado());
    EXPECT_EQ(C.EnviaComando(C.BufferEnvio, 2), 1); // nada sai, e nada falha
}
