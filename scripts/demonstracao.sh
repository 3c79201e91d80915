#!/usr/bin/env bash
# Roda dentro da bancada (tests/bancada.sh): o simulador já atende na COM12.
set -euo pipefail

COMPILACAO=$1
CAPTURAS="$COMPILACAO/capturas"
mkdir -p "$CAPTURAS"

echo "Simulador: impressora QN720 L, firmware 03.10.07 de 05/02/2017, na COM12."
echo "(A janela principal ainda não existe: o programa identifica a impressora e mostra"
echo " o resultado numa caixa de mensagem.)"

wine "$COMPILACAO/app/AtualizadorQN720.exe" &
PROGRAMA=$!
if [[ "$BANCADA_SEM_TELA" == 1 ]]; then
    sleep 8
    import -window root "$CAPTURAS/identificacao.png"
    echo "Captura: $CAPTURAS/identificacao.png"
    kill "$PROGRAMA" 2>/dev/null || true
else
    wait "$PROGRAMA"
fi
