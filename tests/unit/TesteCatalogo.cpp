// O catálogo de firmware: consultas, blocos e os bytes embutidos contra o SHA-256
// registrado ao lado de cada imagem.
#include "CatalogoFirmware.h"
#include "HashesRegistrados.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <string>

namespace {

// SHA-256 pela API de criptografia do Windows (não pelo código do atualizador).
std::string Sha256(const unsigned char *Dados, ULONG Tamanho) {
    BCRYPT_ALG_HANDLE Alg = nullptr;
    unsigned char Resumo[32] = {};
    if (BCryptOpenAlgorithmProvider(&Alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return "sem BCrypt";
    NTSTATUS r =
        BCryptHash(Alg, nullptr, 0, const_cast<PUCHAR>(Dados), Tamanho, Resumo, sizeof Resumo);
    BCryptCloseAlgorithmProvider(Alg, 0);
    if (r != 0)
        return "falhou";
    static const char Digitos[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : Resumo) {
        h += Digitos[c >> 4];
        h += Digitos[c & 15];
    }
    return h;
}

} // namespace

TEST(CatalogoFirmware, EntradasImagensEBlocos) {
    struct Esperado {
        int Modelo;
        const char *Nome, *Data, *Sha;
        unsigned Tamanho;
        int Blocos, BytesNoUltimo;
    };
    const Esperado Tabela[] = {
        {20001, "QN720 L", "11/04/2018", SHA256_FIRMWAREL, 231005, 226, 605},
        {20002, "QN720 H", "11/04/2018", SHA256_FIRMWAREH, 231005, 226, 605},
        {20003, "QN720 ETH", "10/04/2018", SHA256_FIRMWAREETH, 337480, 330, 584},
    };
    for (int i = 0; i < QUANTIDADE_MODELOS; ++i) {
        const TFirmware &f = CatalogoFirmware[i];
        const Esperado &e = Tabela[i];
        SCOPED_TRACE(e.Nome);
        EXPECT_EQ(f.Modelo, e.Modelo);
        EXPECT_EQ(std::string(f.CodigoResposta, 6),
                  std::string(":").append(std::to_string(e.Modelo)));
        EXPECT_STREQ(f.Nome, e.Nome);
        EXPECT_STREQ(f.Versao, "03.20.02");
        EXPECT_STREQ(f.Data, e.Data);
        EXPECT_EQ(f.Tamanho, e.Tamanho);
        EXPECT_EQ(QuantidadeBlocos(f.Tamanho), e.Blocos);
        EXPECT_EQ(f.Tamanho - (e.Blocos - 1) * 1024u, static_cast<unsigned>(e.BytesNoUltimo));
        EXPECT_EQ(Sha256(f.Imagem, f.Tamanho), e.Sha);
        EXPECT_EQ(FirmwarePorModelo(e.Modelo), &f);
    }
    // L e H: mesmo tamanho, imagens diferentes.
    EXPECT_NE(CatalogoFirmware[0].Imagem, CatalogoFirmware[1].Imagem);
    EXPECT_NE(std::memcmp(CatalogoFirmware[0].Imagem, CatalogoFirmware[1].Imagem,
                          CatalogoFirmware[0].Tamanho),
              0);
    EXPECT_EQ(FirmwarePorModelo(20004), nullptr);
}

TEST(CatalogoFirmware, BlocosDeTamanhosExatosEQuebrados) {
    EXPECT_EQ(QuantidadeBlocos(1), 1);
    EXPECT_EQ(QuantidadeBlocos(1024), 1);
    EXPECT_EQ(QuantidadeBlocos(1025), 2);
    EXPECT_EQ(QuantidadeBlocos(2048), 2);
    EXPECT_EQ(QuantidadeBlocos(1048576), 1024);
}

TEST(CatalogoFirmware, RespostaDeModeloSelecionaPelosSeisPrimeirosBytes) {
    struct Caso {
        const char *Resposta;
        int Modelo; // 0: nenhuma entrada
    };
    const Caso Casos[] = {
        {":20001", 20001},     {":20002 e mais bytes", 20002},
        {":20003\r\n", 20003}, {":20004", 0},
        {"20001:", 0},         {":2000", 0}, // o zero final é comparado também
        {": 20001", 0},        {"\x15\x04", 0},
    };
    for (const Caso &c : Casos) {
        SCOPED_TRACE(c.Resposta);
        unsigned char Resposta[16] = {};
        std::memcpy(Resposta, c.Resposta, std::strlen(c.Resposta));
        const TFirmware *f = FirmwarePorResposta(Resposta);
        EXPECT_EQ(f ? f->Modelo : 0, c.Modelo);
    }
}
