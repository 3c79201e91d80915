#!/usr/bin/env bash
# Medidas: compila e mede, contra o simulador, a janela sob o Wine (bench/mede.py, na bancada),
# o qn720 do Linux (bench/mede_qn720.py), uma loja inteira num qn720 só (bench/mede_loja.py) e a
# implantação pelo Ansible com 20 lojas de 10 impressoras (bench/mede_frota.py). Não é teste: só
# imprime números.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/comum.sh"
export BANCADA_XVFB=1
isolado bash tests/bancada.sh "$COMPILACAO" env E2E_COMPILACAO="$COMPILACAO" python3 bench/mede.py
isolado python3 bench/mede_qn720.py
isolado python3 bench/mede_frota.py "$COMPILACAO-linux/cli/qn720"
isolado python3 bench/mede_loja.py
