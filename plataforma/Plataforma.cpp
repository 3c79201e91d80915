/*
 * Turns raw address bytes into one canonical EnderecoIp and takes the locks for a list of them.
 * The text built by EnderecoDosBytes goes straight into the key from ChaveDoEndereco, so changing
 * its format changes which lock a printer gets.
 */
#include "Plataforma.h"

#include <algorithm>
#include <cstdio>

std::string TravaDaImpressora::ChaveDoEndereco(const EnderecoIp &E) {
    return "tcp-" + E.Texto + "-" + std::to_string(E.Porta);
}

std::vector<std::unique_ptr<TravaDaImpressora>>
PegaTravasDosEnderecos(const std::vector<EnderecoIp> &Enderecos, bool &Ocupada, ErroSistema &Erro) {
    std::vector<std::unique_ptr<TravaDaImpressora>> Travas;
    Ocupada = false;
    for (const EnderecoIp &E : Enderecos) {
        // Each lock is owned by the vector, so leaving early on a failure destroys the ones
        // already taken.
        auto T = TravaDaImpressora::Pega(TravaDaImpressora::ChaveDoEndereco(E), Ocupada, Erro);
        if (!T)
            return {}; // as que já vieram se soltam aqui
        Travas.push_back(std::move(T));
    }
    return Travas;
}

EnderecoIp EnderecoDosBytes(const std::uint8_t *Bytes, bool Ipv6, int Porta) {
    static const std::uint8_t MAPEADO[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // Bytes 12 to 15 hold the IPv4, and the recursive call passes false, so it goes one level deep
    // at most.
    if (Ipv6 && std::equal(MAPEADO, MAPEADO + 12, Bytes))
        return EnderecoDosBytes(Bytes + 12, false, Porta);
    EnderecoIp E;
    E.Ipv6 = Ipv6;
    E.Porta = Porta;
    std::copy(Bytes, Bytes + (Ipv6 ? 16 : 4), E.Bytes.begin());
    if (!Ipv6) {
        E.Texto = std::to_string(Bytes[0]) + "." + std::to_string(Bytes[1]) + "." +
                  std::to_string(Bytes[2]) + "." + std::to_string(Bytes[3]);
        return E;
    }
    unsigned Grupos[8];
    for (int i = 0; i < 8; ++i)
        Grupos[i] = static_cast<unsigned>(Bytes[2 * i] << 8 | Bytes[2 * i + 1]);
    // A sequência de grupos zero mais longa (de dois ou mais; a primeira, no empate) vira "::".
    int Comeco = -1, Tamanho = 1;
    // Tamanho starts at 1 and must be exceeded, so a lone zero group stays "0". For
    // fe80:0:0:0:1:0:0:2 this leaves Comeco = 1 and Tamanho = 3.
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && Grupos[j] == 0)
            ++j;
        if (j - i > Tamanho)
            Comeco = i, Tamanho = j - i;
        i = j > i ? j : i + 1;
    }
    // That example prints "fe80", "::", then resumes at group 4 without another colon:
    // "fe80::1:0:0:2".
    for (int i = 0; i < 8; ++i) {
        if (i == Comeco) {
            E.Texto += "::";
            i += Tamanho - 1;
            continue;
        }
        char Grupo[8];
        std::snprintf(Grupo, sizeof Grupo, "%x", Grupos[i]);
        if (!E.Texto.empty() && E.Texto.back() != ':')
            E.Texto += ':';
        E.Texto += Grupo;
    }
    return E;
}

void AcrescentaEndereco(std::vector<EnderecoIp> &Lista, EnderecoIp E) {
    if (Lista.size() >= ENDERECOS_POR_NOME)
        return;
    // The port is not compared: ResolveEndereco fills a list with a single port.
    for (const EnderecoIp &V : Lista)
        if (V.Ipv6 == E.Ipv6 && V.Bytes == E.Bytes)
            return;
    Lista.push_back(std::move(E));
}
