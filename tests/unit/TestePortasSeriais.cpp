// Descoberta das portas seriais no registro de verdade (sob o Wine), com valores
// escritos em HKLM\HARDWARE\DEVICEMAP\SERIALCOMM pelo próprio teste.
//
// O Wine enumera os valores de uma chave em ordem de nome (sem distinguir caixa); os
// nomes dos casos foram escolhidos para cair nos índices indicados.
#include "PortasSeriais.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char *CHAVE = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

struct Valor {
    std::string Nome;
    std::string Dado;
    DWORD Tipo = REG_SZ;
};

// Recria a chave só com estes valores (nullptr: sem a chave).
void PoeChave(const std::vector<Valor> *Valores) {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, CHAVE);
    if (Valores == nullptr)
        return;
    HKEY Chave = nullptr;
    // HARDWARE é volátil: uma subchave dela também tem de ser.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CHAVE, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &Chave, nullptr),
              ERROR_SUCCESS);
    for (const Valor &v : *Valores) {
        DWORD Tamanho = static_cast<DWORD>(v.Dado.size() + (v.Tipo == REG_SZ ? 1 : 0));
        ASSERT_EQ(RegSetValueExA(Chave, v.Nome.c_str(), 0, v.Tipo,
                                 reinterpret_cast<const BYTE *>(v.Dado.c_str()), Tamanho),
                  ERROR_SUCCESS)
            << v.Nome;
    }
    RegCloseKey(Chave);
}

std::vector<std::pair<int, std::string>> Descobre(const std::vector<Valor> *Valores) {
    PoeChave(Valores);
    TabelaDePortas TabelaPortas;
    TabelaPortas.fill({"x", "y"}); // uma leitura anterior: tudo é apagado antes
    ListaPortasSeriais(TabelaPortas);
    std::vector<std::pair<int, std::string>> Preenchidas;
    for (int k = 0; k < QUANTIDADE_ENTRADAS_PORTAS; ++k)
        if (!TabelaPortas[k].Nome.empty() || !TabelaPortas[k].Dispositivo.empty())
            Preenchidas.emplace_back(k, TabelaPortas[k].Nome);
    return Preenchidas;
}

using Entradas = std::vector<std::pair<int, std::string>>;

} // namespace

TEST(PortasSeriais, SoDriversDaImpressoraNoIndiceDoValor) {
    // Ordem de nome: qn7201 (0), Serial0 (1), thcdcacm0 (2).
    std::vector<Valor> v = {{"\\Device\\thcdcacm0", "COM7"},
                            {"\\Device\\Serial0", "COM1"},
                            {"\\Device\\qn7201", "COM9"}};
    EXPECT_EQ(Descobre(&v), (Entradas{{0, "COM9"}, {2, "COM7"}}));
}

TEST(PortasSeriais, ListaDaPlataformaTrazONomeEODispositivo) {
    std::vector<Valor> v = {{"\\Device\\Serial0", "COM1"}, {"\\Device\\thcdcacm0", "COM7"}};
    PoeChave(&v);
    const std::vector<PortaListada> Portas = ListaPortas();
    ASSERT_EQ(Portas.size(), 1u);
    EXPECT_EQ(Portas[0].Nome, "COM7");
    EXPECT_EQ(Portas[0].Dispositivo, "\\Device\\thcdcacm0");
}

TEST(PortasSeriais, PalavraDoDriverSoNoComecoESoComEssaCaixa) {
    // Ordem: a (0), qn720x (1), Serial (2), THCDCACM0 (3), usbthcdcacm0 (4).
    std::vector<Valor> v = {{"\\Device\\usbthcdcacm0", "COM3"},
                            {"\\Device\\THCDCACM0", "COM4"},
                            {"\\Device\\qn720x", "COM5"},
                            {"\\Device\\Serial", "COM6"},
                            {"\\Device\\a", "COM8"}};
    EXPECT_EQ(Descobre(&v), (Entradas{{1, "COM5"}}));
}

TEST(PortasSeriais, SoOsDezesseisPrimeirosIndicesSaoVistos) {
    std::vector<Valor> v;
    for (int i = 0; i < 15; ++i) // índices 0 a 14
        v.push_back({"\\Device\\Serial" + std::string(i < 10 ? "0" : "") + std::to_string(i),
                     "COM" + std::to_string(i + 1)});
    for (int i = 0; i < 5; ++i) // índices 15 a 19
        v.push_back({"\\Device\\thcdcacm" + std::to_string(i), "COM" + std::to_string(i + 20)});
    EXPECT_EQ(Descobre(&v), (Entradas{{15, "COM20"}}));
}

TEST(PortasSeriais, DadosQueNaoSaoComEntramNaTabelaMasNaoNaLista) {
    std::vector<Valor> v = {{"\\Device\\qn720a", "LPT3"},
                            {"\\Device\\qn720b", "com4"},
                            {"\\Device\\qn720c", "COM8", REG_BINARY}}; // sem zero final
    Entradas e = Descobre(&v);
    EXPECT_EQ(e, (Entradas{{0, "LPT3"}, {1, "com4"}, {2, "COM8"}}));
    std::vector<std::string> Lista;
    for (const auto &[k, Porta] : e)
        if (EntraNaListaDePortas(Porta))
            Lista.push_back(Porta);
    EXPECT_EQ(Lista, std::vector<std::string>{"COM8"});
}

TEST(PortasSeriais, ValoresQueNaoCabemNosBuffersSaoPulados) {
    std::vector<Valor> v = {{"\\Device\\qn720a", std::string(300, 'C')}, // dado > 256 bytes
                            {"\\Device\\qn720b", "COM11"},
                            {"abc", "COM12"}}; // nome sem o \Device\ inteiro
    EXPECT_EQ(Descobre(&v), (Entradas{{1, "COM11"}}));
}

TEST(PortasSeriais, SemAChaveATabelaFicaVazia) {
    EXPECT_EQ(Descobre(nullptr), Entradas{});
    std::vector<Valor> Vazia;
    EXPECT_EQ(Descobre(&Vazia), Entradas{});
}
