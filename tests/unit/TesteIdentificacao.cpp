// Identificação da impressora contra o simulador, e a conversão de datas.
#include "CatalogoFirmware.h"
#include "Ligacao.h"
#include "Simulador.h"

#include <chrono>
#include <cstdio>
#include <cstring>

using simulador::Conta;
using simulador::Registro;

namespace {

// Valores de identificação deixados por uma identificação anterior, para ver o que muda.
void PoeValoresAntigos() {
    ModeloDetectado = 12345;
    NomeModelo = "antigo";
    std::memcpy(VersaoImpressora, "99.99.99", 8);
    std::memcpy(DataHoraFirmware, "01/01/2001 01:01:01", 19);
    DiferencaDatas = -7;
}

void EsperaValoresAntigos(bool ModeloAntigo) {
    if (ModeloAntigo) {
        EXPECT_EQ(ModeloDetectado, 12345);
        EXPECT_EQ(NomeModelo, "antigo");
    }
    EXPECT_STREQ(VersaoImpressora, "99.99.99");
    EXPECT_STREQ(DataHoraFirmware, "01/01/2001 01:01:01");
    EXPECT_EQ(DiferencaDatas, -7);
}

long long Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

} // namespace

TEST(ConverteData, DiaPrimeiroMesmoDiaUmDiaECamposSemDigitos) {
    struct Caso {
        const char *Catalogo;
        const char *Impressora;
        double Diferenca; // NAN: só o sinal conta
    };
    const Caso Casos[] = {
        {"11/04/2018", "11/04/2018", 0},
        {"11/04/2018", "11/04/2018 23:59:59", 0}, // a hora não conta
        {"11/04/2018", "10/04/2018", 86400},      // dia primeiro: 10 de abril
        {"10/04/2018", "11/04/2018", -86400},
        {"01/03/2016", "29/02/2016", 86400},
        {"11/04/2018", "11/04/2017", 365 * 86400.0},
    };
    for (const Caso &c : Casos) {
        SCOPED_TRACE(std::string(c.Catalogo) + " - " + c.Impressora);
        EXPECT_EQ(std::difftime(ConverteData(c.Catalogo), ConverteData(c.Impressora)), c.Diferenca);
    }
    // Sem dígitos: dia 0, mês -1, ano -1900; bem antes, ou -1 quando não representável.
    EXPECT_GT(std::difftime(ConverteData("11/04/2018"), ConverteData("aa/bb/cccc dd:ee:ff")), 0);
    EXPECT_GT(std::difftime(ConverteData("10/04/2018"), ConverteData("          ")), 0);
}

TEST_F(LigacaoSerial, IdentificaSoPelaSegundaRespostaDeModelo) {
    Liga(R"("model_reply":":20002","version":"03.10.07","datetime":"10/04/2018 17:45:12",)"
         R"("rules":[{"on":"model_query","n":1,"reply":"3a3230303033"}])");
    PoeValoresAntigos();
    auto Inicio = std::chrono::steady_clock::now();
    ASSERT_TRUE(TestaImpressora());
    std::printf("[ medida  ] identificação serial: %lld ms (pausas fixas: 300 ms)\n",
                Ms(std::chrono::steady_clock::now() - Inicio));
    EXPECT_EQ(ModeloDetectado, 20002);
    EXPECT_EQ(NomeModelo, "QN720 H");
    EXPECT_STREQ(VersaoImpressora, "03.10.07");
    EXPECT_STREQ(DataHoraFirmware, "10/04/2018 17:45:12");
    EXPECT_EQ(DiferencaDatas, 86400.0f); // 11/04/2018 do catálogo
    std::string r = Registro();
    EXPECT_EQ(Conta(r, "\"kind\":\"model_query\""), 2);
    EXPECT_EQ(Conta(r, "\"kind\":\"version_query\""), 1);
}

TEST_F(LigacaoSerial, ImpressoraQueSoRespondeAPrimeiraConsultaNaoEIdentificada) {
    Liga(R"("rules":[{"on":"model_query","n":2,"silent":true}])");
    PoeValoresAntigos();
    EXPECT_FALSE(TestaImpressora());
    EsperaValoresAntigos(true);
    EXPECT_EQ(Conta(Registro(), "\"kind\":\"version_query\""), 0);
}

TEST_F(LigacaoSerial, ModeloForaDoCatalogoNaoPedeAVersao) {
    Liga(R"("model_reply":":20004")");
    PoeValoresAntigos();
    EXPECT_FALSE(TestaImpressora());
    EsperaValoresAntigos(true);
    EXPECT_EQ(Conta(Registro(), "\"kind\":\"version_query\""), 0);
}

TEST_F(LigacaoSerial, SoOsSeisPrimeirosBytesDoModeloContam) {
    Liga(R"("model_reply":":20003 QN720 ETH rev B\r\n","datetime":"10/04/2018 00:00:01")");
    ASSERT_TRUE(TestaImpressora());
    EXPECT_EQ(ModeloDetectado, 20003);
    EXPECT_EQ(NomeModelo, "QN720 ETH");
    EXPECT_EQ(DiferencaDatas, 0.0f); // mesmo dia: não é mais novo
}

TEST_F(LigacaoSerial, VersaoSemRespostaFalhaSemTomarORestoDoModeloPorVersao) {
    Liga(R"("model_reply":":20001","rules":[{"on":"version_query","silent":true}])");
    PoeValoresAntigos();
    EXPECT_FALSE(TestaImpressora());
    EXPECT_EQ(ModeloDetectado, 20001);
    EXPECT_EQ(NomeModelo, "QN720 L");
    EsperaValoresAntigos(false);
}

TEST_F(LigacaoTcp, IdentificaPeloTcp) {
    Liga(R"("model_reply":":20001","version":"03.20.02","datetime":"11/04/2018 09:00:00")");
    PoeValoresAntigos();
    auto Inicio = std::chrono::steady_clock::now();
    ASSERT_TRUE(TestaImpressora());
    std::printf("[ medida  ] identificação TCP: %lld ms (pausas fixas: 300 ms)\n",
                Ms(std::chrono::steady_clock::now() - Inicio));
    EXPECT_EQ(ModeloDetectado, 20001);
    EXPECT_STREQ(VersaoImpressora, "03.20.02");
    EXPECT_STREQ(DataHoraFirmware, "11/04/2018 09:00:00");
    EXPECT_EQ(DiferencaDatas, 0.0f);
}
