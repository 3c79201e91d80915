#!/usr/bin/env bash
# Comando de testes: instala o que falta, compila o programa e os testes para Windows e
# roda tudo: o protocolo em tempo virtual no Linux, com os sanitizadores (scripts/
# protocolo.sh), e o resto sob o Wine contra o simulador de impressora, num espaço de rede
# só com loopback.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/comum.sh"
echo "== protocolo em tempo virtual (Linux, AddressSanitizer e UndefinedBehaviorSanitizer)"
timeout 900 bash "$RAIZ/scripts/protocolo.sh"
export BANCADA_XVFB=1
"${ISOLA[@]}" bash -c '
    set -e
    ip link set lo up
    echo "== simulador"
    (cd "$1" && timeout 300 python3 -m unittest discover -s tests/sim)
    timeout --kill-after=30 2400 bash "$1/tests/bancada.sh" "$2" \
        bash "$1/tests/executa_testes.sh" "$2"
' testes "$RAIZ" "$COMPILACAO"
