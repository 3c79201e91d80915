// Os quadros da atualização, montados em BufferEnvio, e as respostas reconhecidas.
#include "CatalogoFirmware.h"
#include "Configuracao.h"
#include "Quadros.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

unsigned Soma8(const unsigned char *Bytes, int n) {
    unsigned s = 0;
    for (int i = 0; i < n; ++i)
        s += Bytes[i];
    return s & 0xFF;
}

} // namespace

TEST(Quadros, CabecalhoComBlocosESomaComOByteAltoPrimeiro) {
    struct Caso {
        int Blocos;
        std::uint16_t Soma;
        unsigned char Esperado[5];
    };
    const Caso Casos[] = {{226, 0xBEEF, {0x02, 0x00, 0xE2, 0xBE, 0xEF}},
                          {330, 0x0102, {0x02, 0x01, 0x4A, 0x01, 0x02}}};
    for (const Caso &c : Casos) {
        ASSERT_EQ(MontaCabecalho(c.Blocos, c.Soma), 5);
        EXPECT_EQ(std::memcmp(BufferEnvio, c.Esperado, 5), 0) << c.Blocos;
    }
}

TEST(Quadros, SomaDeVerificacaoDoBlocoZeraOQuadro) {
    struct Caso {
        int Indice;
        unsigned char Dado;
        unsigned char Soma;
    };
    // Índice 0 e zeros: 0xFF; índice 1: 0xFE; índice 258 (0x01 0x02) com 0x01: 1028 = 4
    // módulo 256, então 0xFC.
    for (Caso c : {Caso{0, 0x00, 0xFF}, Caso{1, 0x00, 0xFE}, Caso{258, 0x01, 0xFC}}) {
        std::vector<unsigned char> Dados(1024, c.Dado);
        ASSERT_EQ(MontaBloco(c.Indice, Dados.data(), 1024), 1028);
        EXPECT_EQ(BufferEnvio[0], 0x01);
        EXPECT_EQ(BufferEnvio[1], c.Indice >> 8);
        EXPECT_EQ(BufferEnvio[2], c.Indice & 0xFF);
        EXPECT_EQ(std::memcmp(BufferEnvio + 3, Dados.data(), 1024), 0);
        EXPECT_EQ(BufferEnvio[1027], c.Soma) << c.Indice;
        EXPECT_EQ(Soma8(BufferEnvio, 1028), 0u);
    }
}

TEST(Quadros, PedidoDeAtualizacaoLevaDataHoraEXor) {
    const char DataHora[] = "05/02/2017 08:30:00";
    ASSERT_EQ(MontaPedidoAtualizacao(DataHora), 23);
    EXPECT_EQ(BufferEnvio[0], 0x1C);
    EXPECT_EQ(BufferEnvio[1], 0x4D);
    EXPECT_EQ(BufferEnvio[2], 0xC7);
    EXPECT_EQ(std::memcmp(BufferEnvio + 3, DataHora, 19), 0);
    unsigned char Xor = 0x96; // os três bytes fixos
    for (int i = 0; i < 19; ++i)
        Xor ^= static_cast<unsigned char>(DataHora[i]);
    EXPECT_EQ(BufferEnvio[22], Xor);
    EXPECT_EQ(MontaFim(), 3);
    EXPECT_EQ(std::memcmp(BufferEnvio, "\x03\x00\x00", 3), 0);
}

TEST(Quadros, UltimoBlocoDaImagemCompletadoComZeros) {
    // Como a transferência faz: o último bloco leva o fim da imagem e zeros.
    for (const TFirmware &f : CatalogoFirmware) {
        SCOPED_TRACE(f.Nome);
        const int Blocos = QuantidadeBlocos(f.Tamanho);
        const int Ultimo = Blocos - 1;
        const unsigned NoUltimo = f.Tamanho - Ultimo * 1024u;
        std::memset(BufferEnvio, 0xEE, sizeof BufferEnvio); // o quadro anterior
        MontaBloco(Ultimo, f.Imagem + Ultimo * 1024, NoUltimo);
        EXPECT_EQ(std::memcmp(BufferEnvio + 3, f.Imagem + Ultimo * 1024, NoUltimo), 0);
        for (unsigned i = NoUltimo; i < 1024; ++i)
            ASSERT_EQ(BufferEnvio[3 + i], 0) << i;
        unsigned Soma = 0;
        for (unsigned i = 0; i < f.Tamanho; ++i)
            Soma += f.Imagem[i];
        EXPECT_EQ(SomaImagem(f.Imagem, f.Tamanho), Soma & 0xFFFF);
    }
}

TEST(Quadros, RespostasSoPelosPrimeirosBytes) {
    struct Caso {
        const char *Bytes;
        int n;
        bool Ack, Nak4, Deadbeef;
    };
    const Caso Casos[] = {
        {"\x06\x00mais", 6, true, false, false}, {"\x15\x04mais", 6, false, true, false},
        {"\x06\x01", 2, false, false, false},    {"xDEADBEEF", 9, false, false, false},
        {"DEADBEEF!", 9, false, false, true},    {"DEADBEE", 7, false, false, false},
    };
    for (const Caso &c : Casos) {
        std::memset(BufferResposta, 0, sizeof BufferResposta);
        std::memcpy(BufferResposta, c.Bytes, c.n);
        EXPECT_EQ(RespostaAck(), c.Ack) << c.n;
        EXPECT_EQ(RespostaNak(4), c.Nak4) << c.n;
        EXPECT_EQ(RespostaDeadbeef(), c.Deadbeef) << c.n;
    }
}
