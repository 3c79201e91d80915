// Gerador pseudoaleatório dos comportamentos (splitmix64), com o sorteio de faixas feito
// aqui mesmo: a mesma semente dá a mesma sequência com qualquer biblioteca padrão, e um
// comportamento que falhou se repete só pela semente.
#pragma once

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

  private:
    std::uint64_t Estado;
};
