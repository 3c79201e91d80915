// Gerador pseudoaleatório dos comportamentos (splitmix64), com o sorteio de faixas feito
// aqui mesmo: a mesma semente dá a mesma sequência com qualquer biblioteca padrão, e um
// comportamento que falhou se repete só pela semente.
// Com qualquer compilador também, desde que dois sorteios do mesmo Sorteio nunca fiquem em
// argumentos diferentes de uma chamada nem nos operandos de um mesmo + - * < == (a ordem em
// que eles são avaliados pode mudar de um compilador para outro): cada um vai antes para uma
// variável com nome, na ordem desejada. Listas entre chaves, && || ?: e a vírgula já têm ordem.
#pragma once

#include "Tempo.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

class Sorteio {
  public:
    explicit Sorteio(std::uint64_t Semente)
        : Estado(Semente * 0x9E3779B97F4A7C15ull ^ 0xD1B54A32D192ED03ull) {}

    std::uint64_t Proximo() {
        std::uint64_t z = (Estado += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Inteiro em [Min, Max]. O resto da divisão deixa um viés desprezível para faixas
    // pequenas como as daqui.
    std::int64_t Entre(std::int64_t Min, std::int64_t Max) {
        if (Max <= Min) {
            return Min;
        }
        const std::uint64_t Faixa = static_cast<std::uint64_t>(Max - Min) + 1;
        return Min + static_cast<std::int64_t>(Proximo() % Faixa);
    }

    int Inteiro(int Min, int Max) { return static_cast<int>(Entre(Min, Max)); }

    // Verdadeiro com a chance dada em milésimos.
    bool Chance(int PorMil) { return Entre(0, 999) < PorMil; }

    unsigned char Byte() { return static_cast<unsigned char>(Proximo() >> 56); }

    // n bytes sorteados, um Byte() cada, na ordem.
    void Preenche(unsigned char *B, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            B[i] = Byte();
        }
    }

    // Corta Total bytes em até Pedacos peças (não mais que uma por byte), cada uma com ao
    // menos um byte e a última com o resto: a primeira em Inicio, cada seguinte depois de um
    // intervalo sorteado entre IntervaloMin e IntervaloMax. Guarda(Quando, De, n) recebe cada
    // peça (n bytes a partir de De).
    template <typename Registro>
    void CortaEmPedacos(std::size_t Total, int Pedacos, Us Inicio, Us IntervaloMin, Us IntervaloMax,
                        Registro &&Guarda) {
        Pedacos = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(Pedacos), Total));
        std::size_t De = 0;
        Us Quando = Inicio;
        for (int i = 0; i < Pedacos; ++i) {
            const std::size_t Resto = Total - De;
            const std::size_t n =
                i == Pedacos - 1 ? Resto
                                 : static_cast<std::size_t>(Entre(
                                       1, static_cast<std::int64_t>(Resto - (Pedacos - 1 - i))));
            Guarda(Quando, De, n);
            De += n;
            Quando += Entre(IntervaloMin, IntervaloMax);
        }
    }

  private:
    std::uint64_t Estado;
};
