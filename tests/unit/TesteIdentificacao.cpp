// Identificação da impressora contra o simulador, e a conversão de datas.
#include "Identificacao.h"
#include "Ligacao.h"
#include "Simulador.h"

#include <string>

using simulador::Conta;
using simulador::Registro;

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
    const Identificacao Id = TestaImpressora(C);
    ASSERT_TRUE(Id.Identificada());
    EXPECT_EQ(Id.ModeloDetectado, 20002);
    EXPECT_EQ(Id.NomeModelo, "QN720 H");
    EXPECT_STREQ(Id.VersaoImpressora, "03.10.07");
    EXPECT_STREQ(Id.DataHoraFirmware, "10/04/2018 17:45:12");
    EXPECT_EQ(Id.DiferencaDatas, 86400.0f); // 11/04/2018 do catálogo
    EXPECT_TRUE(Id.AtualizacaoDisponivel());
    std::string r = Registro();
    EXPECT_EQ(Conta(r, "\"kind\":\"model_query\""), 2);
    EXPECT_EQ(Conta(r, "\"kind\":\"version_query\""), 1);
}

TEST_F(LigacaoSerial, PassadasQueAcabamAntesDaVersao) {
    struct Caso {
        const char *Nome;
        const char *Chaves;
        FimIdentificacao Fim;
        bool Resposta; // algo chegou: a impressora está lá
        int Modelo;    // o que a passada soube do modelo (0: nada)
        int ConsultasVersao;
    };
    const Caso Casos[] = {
        // Só a primeira consulta de modelo respondida: não é identificada.
        {"so_a_primeira", R"("rules":[{"on":"model_query","n":2,"silent":true}])",
         FimIdentificacao::SemResposta, true, 0, 0},
        {"muda", R"("rules":[{"on":"any","silent":true}])", FimIdentificacao::SemResposta, false, 0,
         0},
        {"fora_do_catalogo", R"("model_reply":":20004")", FimIdentificacao::ModeloDesconhecido,
         true, 0, 0},
        // Sem resposta à versão, o resto da resposta de modelo não vira versão.
        {"versao_muda", R"("model_reply":":20001","rules":[{"on":"version_query","silent":true}])",
         FimIdentificacao::SemVersao, true, 20001, 1},
    };
    for (const Caso &c : Casos) {
        SCOPED_TRACE(c.Nome);
        Liga(c.Chaves);
        const Identificacao Id = TestaImpressora(C);
        EXPECT_EQ(Id.Fim, c.Fim);
        EXPECT_FALSE(Id.Identificada());
        EXPECT_FALSE(Id.AtualizacaoDisponivel());
        EXPECT_EQ(Id.RespostaNaIdentificacao, c.Resposta);
        EXPECT_EQ(Id.ModeloDetectado, c.Modelo);
        EXPECT_STREQ(Id.VersaoImpressora, "");
        EXPECT_STREQ(Id.DataHoraFirmware, "");
        EXPECT_EQ(Conta(Registro(), "\"kind\":\"version_query\""), c.ConsultasVersao);
        Porta.FechaPorta();
    }
}

TEST_F(LigacaoSerial, SoOsSeisPrimeirosBytesDoModeloContam) {
    Liga(R"("model_reply":":20003 QN720 ETH rev B\r\n","datetime":"10/04/2018 00:00:01")");
    const Identificacao Id = TestaImpressora(C);
    ASSERT_TRUE(Id.Identificada());
    EXPECT_EQ(Id.ModeloDetectado, 20003);
    EXPECT_EQ(Id.NomeModelo, "QN720 ETH");
    EXPECT_EQ(Id.DiferencaDatas, 0.0f); // mesmo dia: não é mais novo
    EXPECT_FALSE(Id.AtualizacaoDisponivel());
}

TEST_F(LigacaoTcp, IdentificaPeloTcp) {
    Liga(R"("model_reply":":20001","version":"03.20.02","datetime":"11/04/2018 09:00:00")");
    const Identificacao Id = TestaImpressora(C);
    ASSERT_TRUE(Id.Identificada());
    EXPECT_EQ(Id.ModeloDetectado, 20001);
    EXPECT_STREQ(Id.VersaoImpressora, "03.20.02");
    EXPECT_STREQ(Id.DataHoraFirmware, "11/04/2018 09:00:00");
    EXPECT_EQ(Id.DiferencaDatas, 0.0f);
}

TEST_F(LigacaoTcp, ConexaoDerrubadaNoEnvioTrazOErroDoSistema) {
    // A impressora responde à primeira consulta e derruba a conexão com RST: o envio
    // seguinte falha, e o erro (código e texto do Windows) chega a quem pediu a identificação.
    Liga(
        R"("model_reply":":20001","rules":[{"on":"model_query","n":1,"close":"after","reset":true}])");
    const Identificacao Id = TestaImpressora(C);
    EXPECT_EQ(Id.Fim, FimIdentificacao::ErroDeLigacao);
    // O RST do par: WSAECONNRESET, da numeração do Winsock, com o texto do sistema. É o que a
    // documentação de send dá para o circuito que o outro lado derrubou com um fechamento
    // abortivo; o Wine traduz o ECONNRESET do Linux para ele.
    EXPECT_EQ(Id.Erro.De, Dominio::Winsock);
    EXPECT_EQ(Id.Erro.Codigo, WSAECONNRESET) << Id.Erro.Texto;
    EXPECT_EQ(Id.Erro.Texto.rfind("Erro de soquete 10054 em envio", 0), 0u) << Id.Erro.Texto;
}
