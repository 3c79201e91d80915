#!/usr/bin/env bash
# Medidas (bench/mede.py): compila e mede o atualizador contra o simulador, na bancada.
set -euo pipefail
RAIZ=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
COMPILACAO="$RAIZ/build"
bash "$RAIZ/scripts/instala.sh"
bash "$RAIZ/scripts/compila.sh" "$COMPILACAO"
if unshare -n true 2>/dev/null; then ISOLA=(unshare -n); else ISOLA=(unshare -r -n); fi
"${ISOLA[@]}" bash "$RAIZ/tests/bancada.sh" "$COMPILACAO" env E2E_COMPILACAO="$COMPILACAO" \
    python3 "$RAIZ/bench/mede.py"
