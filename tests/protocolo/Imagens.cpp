/*
 * Sums a firmware image as a whole and block by block, and checks a received block frame against
 * those sums. Calcula fills them, SomasDoCatalogo runs it over the catalogue once and hands out
 * the stored result, and ConfereBloco needs sums taken from the same image and size it is given.
 */
#include "Imagens.h"

#include <algorithm>
#include <array>
#include <cstring>

void SomasDaImagem::Calcula(const unsigned char *Imagem, std::uint32_t Tamanho) {
    PorBloco.assign(static_cast<std::size_t>(QuantidadeBlocos(Tamanho)), 0);
    std::uint32_t Soma = 0;
    for (std::uint32_t i = 0; i < Tamanho; ++i) {
        Soma += Imagem[i];
        unsigned char &b = PorBloco[i / TAMANHO_BLOCO_BYTES];
        b = static_cast<unsigned char>(b + Imagem[i]);
    }
    // A wrap of the 32-bit sum would not matter, since its low 16 bits stay right.
    Total = static_cast<std::uint16_t>(Soma & 0xFFFF);
}

const SomasDaImagem &SomasDoCatalogo(const TFirmware &F) {
    static const std::array<SomasDaImagem, QUANTIDADE_MODELOS> SOMAS = [] {
        std::array<SomasDaImagem, QUANTIDADE_MODELOS> A;
        for (int i = 0; i < QUANTIDADE_MODELOS; ++i) {
            A[i].Calcula(CatalogoFirmware[i].Imagem, CatalogoFirmware[i].Tamanho);
        }
        return A;
    }();
    for (int i = 0; i < QUANTIDADE_MODELOS; ++i) {
        if (CatalogoFirmware[i].Imagem == F.Imagem) {
            return SOMAS[i];
        }
    }
    return SOMAS[0];
}

Conferido ConfereBloco(const unsigned char *Quadro, const unsigned char *Imagem,
                       std::uint32_t Tamanho, const SomasDaImagem &S, int &Diferente) {
    const int Indice = Quadro[1] << 8 | Quadro[2];
    if (Indice >= static_cast<int>(S.PorBloco.size())) {
        return Conferido::ForaDaImagem;
    }
    // Os dados: os da imagem e zeros depois do fim dela.
    static const unsigned char ZEROS[TAMANHO_BLOCO_BYTES] = {};
    const std::uint32_t Inicio = static_cast<std::uint32_t>(Indice) * TAMANHO_BLOCO_BYTES;
    // The index check above keeps Inicio inside the image, so the subtraction cannot wrap. With
    // 2500 bytes, block 2 starts at 2048, n is 452 and the other 572 data bytes must be zero.
    const std::uint32_t n = std::min<std::uint32_t>(Tamanho - Inicio, TAMANHO_BLOCO_BYTES);
    const unsigned char *Dados = Quadro + 3;
    if (std::memcmp(Dados, Imagem + Inicio, n) != 0 ||
        std::memcmp(Dados + n, ZEROS, TAMANHO_BLOCO_BYTES - n) != 0) {
        // Stops at n when the image bytes agree and the difference is in the padding.
        Diferente = 0;
        while (Diferente < static_cast<int>(n) && Dados[Diferente] == Imagem[Inicio + Diferente]) {
            ++Diferente;
        }
        return Conferido::DadosDiferentes;
    }
    // Os 1028 bytes somam 0 módulo 256.
    const unsigned char Soma = static_cast<unsigned char>(Quadro[0] + Quadro[1] + Quadro[2] +
                                                          S.PorBloco[Indice] + Quadro[1027]);
    return Soma == 0 ? Conferido::Certo : Conferido::SomaErrada;
}
