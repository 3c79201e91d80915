#!/usr/bin/env bash
# Compila o programa e os testes: para Windows 64 bits (mingw-w64, CMake e Ninja) em PASTA, e o
# qn720 nativo do Linux (g++) em PASTA-linux.
#   scripts/compila.sh [PASTA_DE_COMPILACAO]
set -euo pipefail

RAIZ=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
COMPILACAO=${1:-"$RAIZ/build"}

cmake -S "$RAIZ" -B "$COMPILACAO" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$RAIZ/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$COMPILACAO"
cmake -S "$RAIZ" -B "$COMPILACAO-linux" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$COMPILACAO-linux"
