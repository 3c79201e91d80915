#!/usr/bin/env bash
# Medidas (bench/mede.py): compila e mede o atualizador contra o simulador, na bancada.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/comum.sh"
export BANCADA_XVFB=1
"${ISOLA[@]}" bash "$RAIZ/tests/bancada.sh" "$COMPILACAO" env E2E_COMPILACAO="$COMPILACAO" \
    python3 "$RAIZ/bench/mede.py"
