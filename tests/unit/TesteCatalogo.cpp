// O catálogo de firmware contra o que não vem da tabela dele: as imagens registradas ao lado
// do firmware (SHA-256 e tamanho do arquivo, calculados aqui pela API do Windows), as
// respostas de modelo do protocolo (":" e os cinco dígitos do código) e a forma das datas e
// versões que a identificação compara e a janela mostra.
#include "CatalogoFirmware.h"
#include "Identificacao.h"
#include "ImagensRegistradas.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <bcrypt.h>

#include <cctype>
#include <cstring>
#include <set>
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

// "NN.NN.NN" e "DD/MM/AAAA": dígitos e separadores nos lugares certos.
bool Forma(const char *Texto, const char *Molde) {
    if (std::strlen(Texto) != std::strlen(Molde))
        return false;
    for (std::size_t i = 0; Molde[i]; ++i)
        if (Molde[i] == '9' ? !std::isdigit(static_cast<unsigned char>(Texto[i]))
                            : Texto[i] != Molde[i])
            return false;
    return true;
}

} // namespace

TEST(CatalogoFirmware, CadaImagemEhUmaDasRegistradasInteiraEUmaPorModelo) {
    std::set<std::string> Usadas;
    for (const TFirmware &f : CatalogoFirmware) {
        SCOPED_TRACE(f.Nome);
        const std::string Sha = Sha256(f.Imagem, f.Tamanho);
        const ImagemRegistrada *Achada = nullptr;
        for (const ImagemRegistrada &r : IMAGENS_REGISTRADAS)
            if (Sha == r.Sha256)
                Achada = &r;
        ASSERT_NE(Achada, nullptr) << "os bytes embutidos não são de imagem registrada: " << Sha;
        EXPECT_EQ(f.Tamanho, Achada->Tamanho) << Achada->Arquivo;
        Usadas.insert(Achada->Arquivo);
        // Cabe no que a transferência manda: de 1 a 1024 blocos.
        EXPECT_GE(QuantidadeBlocos(f.Tamanho), 1);
        EXPECT_LE(QuantidadeBlocos(f.Tamanho), 1024);
    }
    // Cada modelo com a sua imagem (L e H têm o mesmo tamanho e bytes diferentes), e nenhuma
    // registrada de fora.
    EXPECT_EQ(Usadas.size(), static_cast<std::size_t>(QUANTIDADE_MODELOS));
    EXPECT_EQ(std::size(IMAGENS_REGISTRADAS), static_cast<std::size_t>(QUANTIDADE_MODELOS));
}

TEST(CatalogoFirmware, RespostaDeModeloDoProtocoloSelecionaAEntradaDoCodigo) {
    // O que cada modelo responde à consulta de modelo, tirado do protocolo e não do catálogo:
    // ":" e os cinco dígitos do código.
    struct Modelo {
        const char *Resposta;
        int Codigo;
        const char *Nome;
    };
    const Modelo Modelos[] = {
        {":20001", 20001, "QN720 L"}, {":20002", 20002, "QN720 H"}, {":20003", 20003, "QN720 ETH"}};
    for (const Modelo &M : Modelos) {
        SCOPED_TRACE(M.Nome);
        unsigned char Buffer[16] = {};
        std::memcpy(Buffer, M.Resposta, 6);
        const TFirmware *f = FirmwarePorResposta(Buffer);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->Modelo, M.Codigo);
        EXPECT_STREQ(f->Nome, M.Nome);
        EXPECT_EQ(FirmwarePorModelo(M.Codigo), f);
    }
    std::set<int> Codigos;
    for (const TFirmware &f : CatalogoFirmware) {
        SCOPED_TRACE(f.Nome);
        Codigos.insert(f.Modelo);
        // A versão só é mostrada; a data é comparada com a da impressora, dia primeiro.
        EXPECT_TRUE(Forma(f.Versao, "99.99.99")) << f.Versao;
        EXPECT_TRUE(Forma(f.Data, "99/99/9999")) << f.Data;
        EXPECT_NE(ConverteData(f.Data), static_cast<std::time_t>(-1)) << f.Data;
    }
    EXPECT_EQ(Codigos.size(), std::size(Modelos));
    EXPECT_EQ(FirmwarePorModelo(20004), nullptr);
}

TEST(CatalogoFirmware, BlocosDeTamanhosExatosEQuebrados) {
    EXPECT_EQ(QuantidadeBlocos(1), 1);
    EXPECT_EQ(QuantidadeBlocos(1024), 1);
    EXPECT_EQ(QuantidadeBlocos(1025), 2);
    EXPECT_EQ(QuantidadeBlocos(2048), 2);
    EXPECT_EQ(QuantidadeBlocos(231005), 226);
    EXPECT_EQ(QuantidadeBlocos(337480), 330);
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
