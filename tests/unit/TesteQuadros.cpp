// Os quadros da atualização, montados num buffer de envio, e as respostas reconhecidas,
// contra respostas conhecidas (calculadas à parte, não pelos laços do produto).
#include "Quadros.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(Quadros, CabecalhoComBlocosESomaComOByteAltoPrimeiro) {
    struct Caso {
        int Blocos;
        std::uint16_t Soma;
        unsigned char Esperado[5];
    };
    const Caso Casos[] = {{226, 0xBEEF, {0x02, 0x00, 0xE2, 0xBE, 0xEF}},
                          {330, 0x0102, {0x02, 0x01, 0x4A, 0x01, 0x02}}};
    BufferDeEnvio Envio = {};
    for (const Caso &c : Casos) {
        ASSERT_EQ(MontaCabecalho(Envio, c.Blocos, c.Soma), 5);
        EXPECT_EQ(std::memcmp(Envio, c.Esperado, 5), 0) << c.Blocos;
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
    BufferDeEnvio Envio = {};
    for (Caso c : {Caso{0, 0x00, 0xFF}, Caso{1, 0x00, 0xFE}, Caso{258, 0x01, 0xFC}}) {
        std::vector<unsigned char> Dados(1024, c.Dado);
        ASSERT_EQ(MontaBloco(Envio, c.Indice, Dados.data(), 1024), 1028);
        EXPECT_EQ(Envio[0], 0x01);
        EXPECT_EQ(Envio[1], c.Indice >> 8);
        EXPECT_EQ(Envio[2], c.Indice & 0xFF);
        EXPECT_EQ(std::memcmp(Envio + 3, Dados.data(), 1024), 0);
        EXPECT_EQ(Envio[1027], c.Soma) << c.Indice;
    }
}

TEST(Quadros, PedidoDeAtualizacaoLevaDataHoraEXor) {
    // Os três bytes fixos dão 0x96; com os 19 de "05/02/2017 08:30:00", 0xBE.
    const char DataHora[] = "05/02/2017 08:30:00";
    BufferDeEnvio Envio = {};
    ASSERT_EQ(MontaPedidoAtualizacao(Envio, DataHora), 23);
    const unsigned char Esperado[23] = {0x1C, 0x4D, 0xC7, '0', '5', '/', '0', '2',
                                        '/',  '2',  '0',  '1', '7', ' ', '0', '8',
                                        ':',  '3',  '0',  ':', '0', '0', 0xBE};
    EXPECT_EQ(std::memcmp(Envio, Esperado, 23), 0);
    EXPECT_EQ(MontaFim(Envio), 3);
    EXPECT_EQ(std::memcmp(Envio, "\x03\x00\x00", 3), 0);
    EXPECT_EQ(MontaConsulta(Envio, CONSULTA_VERSAO), 2);
    EXPECT_EQ(std::memcmp(Envio, "\x1B\xC7", 2), 0);
}

TEST(Quadros, UltimoBlocoCompletadoComZerosESomaDaImagemModulo65536) {
    // Uma imagem de 1025 bytes 0xFF: dois blocos, o segundo com um byte e 1023 zeros (o
    // quadro anterior deixou 0xEE no buffer). Soma: 1025 × 255 = 261375 = 0xFCFF módulo 65536.
    const std::vector<unsigned char> Imagem(1025, 0xFF);
    BufferDeEnvio Envio;
    std::memset(Envio, 0xEE, sizeof Envio);
    ASSERT_EQ(MontaBloco(Envio, 1, Imagem.data() + 1024, 1), 1028);
    EXPECT_EQ(Envio[3], 0xFF);
    for (int i = 1; i < 1024; ++i)
        ASSERT_EQ(Envio[3 + i], 0) << i;
    // 0x01 + 0x00 + 0x01 + 0xFF = 0x101: a soma de verificação é 0xFF.
    EXPECT_EQ(Envio[1027], 0xFF);
    EXPECT_EQ(SomaImagem(Imagem.data(), Imagem.size()), 0xFCFF);
    EXPECT_EQ(SomaImagem(Imagem.data(), 0), 0);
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
    BufferDeResposta Resposta;
    for (const Caso &c : Casos) {
        std::memset(Resposta, 0, sizeof Resposta);
        std::memcpy(Resposta, c.Bytes, c.n);
        EXPECT_EQ(RespostaAck(Resposta), c.Ack) << c.n;
        EXPECT_EQ(RespostaNak(Resposta, 4), c.Nak4) << c.n;
        EXPECT_EQ(RespostaDeadbeef(Resposta), c.Deadbeef) << c.n;
    }
}
