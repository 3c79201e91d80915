#!/usr/bin/env bash
# Comando de execução: instala o que falta, compila e abre o Atualizador QN720 sob o
# Wine contra o simulador de impressora (numa COM virtual registrada como
# \Device\thcdcacm0). Sem tela, roda sob o Xvfb e guarda uma captura em
# build/capturas/.
set -euo pipefail

RAIZ=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
COMPILACAO="$RAIZ/build"

bash "$RAIZ/scripts/instala.sh"
bash "$RAIZ/scripts/compila.sh" "$COMPILACAO"

if unshare -n true 2>/dev/null; then
    ISOLA=(unshare -n)
else
    ISOLA=(unshare -r -n)
fi
"${ISOLA[@]}" bash "$RAIZ/tests/bancada.sh" "$COMPILACAO" bash "$RAIZ/scripts/demonstracao.sh" "$COMPILACAO"
