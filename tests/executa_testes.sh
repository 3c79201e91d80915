#!/usr/bin/env bash
# Roda dentro da bancada (tests/bancada.sh): os testes sob o Wine (ctest) e os de ponta a
# ponta (o executável, o simulador e o driver de interface). Falha se algum falhar.
#   tests/executa_testes.sh PASTA_DE_COMPILACAO [FILTRO_E2E...]
set -uo pipefail

RAIZ=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
COMPILACAO=$1
shift

echo "== testes sob o Wine (ctest)"
ctest --test-dir "$COMPILACAO" --output-on-failure --timeout 120
rc_unidade=$?

echo "== testes de ponta a ponta"
export E2E_COMPILACAO="$COMPILACAO"
(cd "$RAIZ/tests/e2e" && timeout --kill-after=30 1200 python3 -m unittest -v "${@:-discover}")
rc_e2e=$?

passaram=$(( (rc_unidade == 0) + (rc_e2e == 0) ))
echo "$passaram passed, $((2 - passaram)) failed"
[[ $rc_unidade -eq 0 && $rc_e2e -eq 0 ]]
