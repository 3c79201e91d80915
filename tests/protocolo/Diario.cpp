/*
 * Turns the frames seen on the channel into a running 64-bit digest and, when a diary is attached,
 * into readable timed lines. Each frame feeds the digest and one counter before the diary pointer
 * is tested, so a run gives the same digest with or without a diary.
 */
#include "Diario.h"

#include "Roteiro.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

void Diario::Anota(Us Instante, const char *Formato, ...) {
    char Linha[512];
    std::snprintf(Linha, sizeof Linha, "%10.3f ms  ", static_cast<double>(Instante) / US_POR_MS);
    Texto += Linha;
    va_list Args;
    va_start(Args, Formato);
    // Reuses the prefix buffer, already copied to Texto; text past 511 bytes is cut, not
    // overflowed.
    std::vsnprintf(Linha, sizeof Linha, Formato, Args);
    va_end(Args);
    Texto += Linha;
    Texto += '\n';
}

std::string Hex(const unsigned char *Bytes, std::size_t Quantidade, std::size_t Maximo) {
    std::string Texto;
    char Par[4];
    for (std::size_t i = 0; i < Quantidade && i < Maximo; ++i) {
        std::snprintf(Par, sizeof Par, i ? " %02X" : "%02X", Bytes[i]);
        Texto += Par;
    }
    if (Quantidade > Maximo) {
        Texto += " … (" + std::to_string(Quantidade) + " bytes)";
    }
    return Texto;
}

void Assinatura::Junta(const void *Bytes, std::size_t Quantidade) {
    const auto *b = static_cast<const unsigned char *>(Bytes);
    for (std::size_t i = 0; i < Quantidade; ++i) {
        // Unsigned multiplication wraps modulo 2^64. Estado carries over between calls, so order
        // matters but boundaries don't: "ab" then "c" equals "abc".
        Estado = (Estado ^ b[i]) * 0x100000001B3ull;
    }
}

namespace {

// O nome do quadro pelo tipo, com o índice nos blocos.
std::string NomeDoQuadro(const unsigned char *Bytes, std::size_t Quantidade) {
    TipoQuadro Tipo;
    if (!TipoDoQuadro(Bytes, Quantidade, Tipo)) {
        return "?";
    }
    // The size test guards Bytes[2]. The index is big-endian: 01 02 gives block 258.
    if (Tipo == TipoQuadro::Bloco && Quantidade > 2) {
        return "bloco " + std::to_string(Bytes[1] << 8 | Bytes[2]);
    }
    return NomeQuadro(Tipo);
}

} // namespace

void DiarioDeQuadros::Quadro(Sentido S, const unsigned char *Bytes, std::size_t Quantidade,
                             std::int64_t InstanteUs) {
    Resumo.Junta(static_cast<std::int64_t>(S));
    Resumo.Junta(static_cast<std::int64_t>(Quantidade));
    // At most 8 bytes enter, so a difference further on shows only if the length or instant, also
    // digested, changes.
    Resumo.Junta(Bytes, std::min<std::size_t>(Quantidade, 8));
    Resumo.Junta(InstanteUs);
    (S == Sentido::Enviado ? Enviados : Recebidos) += 1;
    if (Registro == nullptr) {
        return;
    }
    if (S == Sentido::Enviado) {
        Registro->Anota(InstanteUs, "→ %s", NomeDoQuadro(Bytes, Quantidade).c_str());
    } else {
        Registro->Anota(InstanteUs, "← %s", Hex(Bytes, Quantidade, 12).c_str());
    }
}
