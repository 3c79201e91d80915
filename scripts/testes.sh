#!/usr/bin/env bash
# Comando de testes: instala o que falta, compila o programa e os testes (para Windows e o qn720
# nativo do Linux) e roda tudo, cada conjunto com o seu prazo: o protocolo em tempo virtual no
# Linux, com os sanitizadores e com 8 impressoras ao mesmo tempo (scripts/protocolo.sh); as
# peças POSIX; o simulador; o qn720 do Linux contra o simulador; a implantação pelo Ansible; e o
# resto sob o Wine (testes de unidade e de ponta a ponta). Tudo o
# que fala com impressoras roda num espaço de rede só com loopback. Um conjunto que falha não
# impede os seguintes; no fim, a lista dos que falharam.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/comum.sh"

FALHARAM=()
conjunto() {
    local nome=$1
    shift
    echo "== $nome"
    local inicio=$SECONDS
    if "$@"; then
        echo "-- $nome: certo ($((SECONDS - inicio)) s)"
    else
        echo "-- $nome: FALHOU ($((SECONDS - inicio)) s)"
        FALHARAM+=("$nome")
    fi
}

conjunto "protocolo em tempo virtual (AddressSanitizer e UndefinedBehaviorSanitizer)" \
    timeout 900 bash "$RAIZ/scripts/protocolo.sh"
conjunto "protocolo com 8 impressoras ao mesmo tempo (ThreadSanitizer)" \
    timeout 900 bash "$RAIZ/scripts/protocolo.sh" --paralelo 8
conjunto "peças POSIX (GoogleTest nativo)" \
    isolado ctest --test-dir "$COMPILACAO-linux" --output-on-failure --timeout 60
conjunto "simulador" isolado timeout 300 python3 -m unittest discover -s tests/sim
conjunto "qn720 no Linux" isolado timeout 900 python3 -m unittest discover -s tests/cli -v
conjunto "implantação pelo Ansible" \
    isolado timeout --kill-after=30 900 bash tests/implantacao/executa.sh "$COMPILACAO-linux/cli/qn720"
export BANCADA_XVFB=1
conjunto "Windows sob o Wine (testes de unidade e de ponta a ponta)" \
    isolado timeout --kill-after=30 2400 bash tests/bancada.sh "$COMPILACAO" \
    bash tests/executa_testes.sh "$COMPILACAO"

if ((${#FALHARAM[@]})); then
    printf 'FALHARAM: %s\n' "${FALHARAM[@]}"
    exit 1
fi
echo "RESULTADO: todos os conjuntos passaram"
