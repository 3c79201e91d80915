#!/usr/bin/env bash
# Roda dentro da bancada (tests/bancada.sh): os testes sob o Wine (ctest) e os de ponta a
# ponta (o executável, o simulador e o driver de interface). Falha se algum falhar.
#   tests/executa_testes.sh PASTA_DE_COMPILACAO [TESTES_E2E...]
set -uo pipefail

RAIZ=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
COMPILACAO=$1
shift
SAIDAS=$(mktemp -d)
trap 'rm -rf "$SAIDAS"' EXIT

echo "== testes sob o Wine (ctest)"
ctest --test-dir "$COMPILACAO" --output-on-failure --timeout 120 | tee "$SAIDAS/ctest.txt"
rc_unidade=${PIPESTATUS[0]}

echo "== testes de ponta a ponta"
export E2E_COMPILACAO="$COMPILACAO"
if [[ $# -eq 0 ]]; then
    set -- discover -v -s .
else
    set -- -v "$@"
fi
(cd "$RAIZ/tests/e2e" && timeout --kill-after=30 1500 python3 -m unittest "$@") 2>&1 |
    tee "$SAIDAS/e2e.txt"
rc_e2e=${PIPESTATUS[0]}

# Resumo dos dois: quantos testes passaram e quantos falharam.
total_u=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$SAIDAS/ctest.txt" | tail -n 1)
falhas_u=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$SAIDAS/ctest.txt" | tail -n 1)
total_e=$(sed -n 's/^Ran \([0-9]*\) tests\{0,1\} in.*/\1/p' "$SAIDAS/e2e.txt" | tail -n 1)
falhas_e=$(grep -o -E '(failures|errors)=[0-9]+' "$SAIDAS/e2e.txt" | awk -F= '{s += $2} END {print s + 0}')
total=$(( ${total_u:-0} + ${total_e:-0} ))
falhas=$(( ${falhas_u:-0} + ${falhas_e:-0} ))
if [[ $rc_unidade -ne 0 || $rc_e2e -ne 0 ]] && [[ $falhas -eq 0 ]]; then
    falhas=1 # um conjunto que nem chegou a contar falhou por inteiro
fi
echo "$((total - falhas)) passed, $falhas failed"
[[ $rc_unidade -eq 0 && $rc_e2e -eq 0 ]]
