#!/usr/bin/env bash
# Roda dentro da bancada (tests/bancada.sh).
set -euo pipefail
export E2E_COMPILACAO=$1
exec python3 "$(dirname "${BASH_SOURCE[0]}")/demonstracao.py"
