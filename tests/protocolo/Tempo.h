// O tempo virtual dos comportamentos, em microssegundos.
#pragma once

#include <cstdint>

using Us = std::int64_t;
constexpr Us US_POR_MS = 1000;
constexpr Us NUNCA = INT64_MAX / 4;

constexpr Us Ms(std::int64_t Valor) {
    return Valor * US_POR_MS;
}

// Instante virtual em que cada comportamento começa (longe do zero, para "antes de tudo"
// ter um instante próprio).
constexpr Us INICIO_US = Ms(1000);
