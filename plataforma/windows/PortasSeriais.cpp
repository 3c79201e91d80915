/*
 * Reads the registry's table of serial ports into a fixed array and narrows it to the ports of two
 * drivers whose names start with COM. ListaPortas chains the two steps: ListaPortasSeriais fills a
 * fresh table, then PortasDaTabela copies out the entries that pass the name test. Nothing is kept
 * between calls, so each call reads the registry again.
 */
#include "PortasSeriais.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr const char *CHAVE_PORTAS = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr DWORD TAMANHO_NOME_VALOR = 256;
constexpr DWORD TAMANHO_DADO_VALOR = 256;
// Os nomes dos valores começam por \Device\ e são seguidos do nome do driver.
constexpr std::size_t TAMANHO_PREFIXO_DISPOSITIVO = 8;

bool ComecaCom(const std::string &Texto, const char *Prefixo) {
    return Texto.compare(0, std::strlen(Prefixo), Prefixo) == 0;
}

// thcdcacm: o driver serial USB CDC-ACM; qn720: nome formado a partir da família.
bool DriverDaImpressora(const std::string &Dispositivo) {
    return ComecaCom(Dispositivo, "thcdcacm") || ComecaCom(Dispositivo, "qn720");
}

} // namespace

bool EntraNaListaDePortas(const std::string &Entrada) {
    return ComecaCom(Entrada, "COM");
}

std::vector<PortaListada> PortasDaTabela(const TabelaDePortas &TabelaPortas) {
    std::vector<PortaListada> Portas;
    // Empty entries fail the COM test too, so the gaps of the table disappear here.
    for (const PortaListada &Porta : TabelaPortas)
        if (EntraNaListaDePortas(Porta.Nome))
            Portas.push_back(Porta);
    return Portas;
}

std::vector<PortaListada> ListaPortas() {
    TabelaDePortas Tabela;
    ListaPortasSeriais(Tabela);
    return PortasDaTabela(Tabela);
}

void ListaPortasSeriais(TabelaDePortas &TabelaPortas) {
    // Cleared before the key is opened: if the opening fails, the caller gets an empty table and
    // not the ports of an earlier reading.
    for (PortaListada &Entrada : TabelaPortas)
        Entrada = {};
    HKEY Chave = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CHAVE_PORTAS, 0, KEY_READ, &Chave) != ERROR_SUCCESS)
        return;

    DWORD Valores = 0;
    if (RegQueryInfoKeyA(Chave, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &Valores,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        Valores = 0;
    // k also indexes TabelaPortas, so this cap keeps the writes below inside the array.
    if (Valores > QUANTIDADE_ENTRADAS_PORTAS)
        Valores = QUANTIDADE_ENTRADAS_PORTAS;

    for (DWORD k = 0; k < Valores; ++k) {
        char Nome[TAMANHO_NOME_VALOR] = {};
        BYTE Dado[TAMANHO_DADO_VALOR + 1] = {}; // + 1: sempre termina em zero
        DWORD TamanhoNome = TAMANHO_NOME_VALOR;
        if (RegEnumValueA(Chave, k, Nome, &TamanhoNome, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            continue;
        DWORD TamanhoDado = TAMANHO_DADO_VALOR;
        if (RegQueryValueExA(Chave, Nome, nullptr, nullptr, Dado, &TamanhoDado) != ERROR_SUCCESS)
            continue;

        const std::string Dispositivo(Nome);
        // \Device\thcdcacm0 becomes thcdcacm0. The min matters for names shorter than 8
        // characters: substr throws when the start is past the end, while here they give an empty
        // string, which matches no driver.
        if (DriverDaImpressora(
                Dispositivo.substr(std::min(Dispositivo.size(), TAMANHO_PREFIXO_DISPOSITIVO))))
            TabelaPortas[k] = {reinterpret_cast<const char *>(Dado), Dispositivo};
    }
    RegCloseKey(Chave);
}
