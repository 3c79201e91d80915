#!/usr/bin/env bash
# Comando de execução: instala o que falta, compila e abre o Atualizador QN720 sob o
# Wine contra o simulador de impressora (numa COM virtual registrada como
# \Device\thcdcacm0). Sem tela, roda sob o Xvfb e faz o papel do operador
# (scripts/demonstracao.py), com capturas em build/capturas/.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/comum.sh"
isolado bash tests/bancada.sh "$COMPILACAO" bash scripts/demonstracao.sh "$COMPILACAO"
