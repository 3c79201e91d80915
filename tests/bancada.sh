#!/usr/bin/env bash
# Bancada de testes: prefixo Wine próprio, wineserver persistente, Xvfb (se não houver
# tela) e um simulador de impressora num pty ligado como COM12 e em TCP no 127.0.0.1.
# Roda o comando dado com QN720_SIM_COM, QN720_SIM_TCP e QN720_SIM_CTL no ambiente e,
# no fim (também em falha ou interrupção), encerra pelo pid tudo o que iniciou.
#
#   tests/bancada.sh PASTA_DE_COMPILACAO COMANDO [ARGUMENTOS...]
#
# Deve rodar num espaço de rede só com loopback (scripts/testes.sh cuida disso).
set -euo pipefail

RAIZ=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
COMPILACAO=$(cd "$1" && pwd)
shift

# Uma bancada por vez em cada pasta de compilação: uma segunda apagaria o trabalho da
# primeira e tomaria o wineserver dela por sobra de outra bancada (abaixo).
DONA="$COMPILACAO/bancada.pid"
if outra=$(cat "$DONA" 2>/dev/null) && [[ $outra != "$$" ]] &&
    tr '\0' ' ' 2>/dev/null <"/proc/$outra/cmdline" | grep -q 'bancada\.sh'; then
    echo "bancada: a bancada $outra ainda usa $COMPILACAO" >&2
    exit 1
fi
echo "$$" >"$DONA"

export WINEPREFIX="$COMPILACAO/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
TRABALHO="$COMPILACAO/bancada"
rm -rf "$TRABALHO"
mkdir -p "$TRABALHO"
# A saída de cada passo do Wine fica em $TRABALHO/wine-PASSO.txt, com os erros do Wine (o
# canal err, que o resto da bancada cala); os serviços que um passo sobe herdam a dele e
# escrevem ali até o fim.
registro_wine() { echo "$TRABALHO/wine-$1.txt"; }

PIDS=()
encerra() {
    local rc=$? pid
    # Primeiro o comando e o resto do que iniciamos, menos o servidor: um programa do Wine
    # que o comando iniciasse depois do wineserver -k subiria outro servidor, que ficaria de
    # pé depois da bancada com os serviços do prefixo.
    for pid in "${PIDS[@]}"; do
        [[ $pid == "${SERVIDOR:-}" ]] || kill "$pid" 2>/dev/null || true
    done
    for pid in "${PIDS[@]}"; do
        [[ $pid == "${SERVIDOR:-}" ]] || wait "$pid" 2>/dev/null || true
    done
    # Depois os processos Wine deste prefixo (todos iniciados por nós) e o servidor: só o
    # wineserver -k encerra os dois juntos; um TERM faria o servidor sair sem eles, órfãos.
    timeout 30 wineserver -k >>"$(registro_wine servidor)" 2>&1 || true
    if [[ -n ${SERVIDOR:-} ]]; then
        wait "$SERVIDOR" 2>/dev/null || true
    fi
    rm -f "$DONA"
    exit "$rc"
}
trap encerra EXIT
trap 'exit 130' INT TERM

# Só loopback: nada sai desta máquina, faça o teste o que fizer.
ip link set lo up 2>/dev/null || true

# A tela vem antes de qualquer processo do Wine (wineboot, wineserver, regedit): um que
# nascesse sem DISPLAY ficaria com a área de trabalho virtual sem driver de vídeo, e as
# janelas de todos os programas seguintes não abririam.
# Os testes pedem sempre um Xvfb (BANCADA_XVFB=1): nada de janelas na tela de quem roda.
export BANCADA_SEM_TELA=0
if [[ -z "${DISPLAY:-}" || "${BANCADA_XVFB:-0}" == 1 ]]; then
    BANCADA_SEM_TELA=1
    exec {fd}<> <(:)
    Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    PIDS+=($!)
    read -r -t 15 -u "$fd" tela || { echo "bancada: o Xvfb não subiu em 15 s" >&2; exit 1; }
    exec {fd}>&-
    export DISPLAY=":$tela"
fi

# Numa falha, o fim do registro do passo vai para a saída de erro.
falha_wine() {
    local passo=$1 motivo=$2 registro
    registro=$(registro_wine "$passo")
    echo "bancada: $motivo (passo $passo); o fim de $registro:" >&2
    tail -n 25 "$registro" 2>/dev/null | sed 's/^/    /' >&2
    exit 1
}

# Roda um passo do Wine com prazo; se falhar ou passar dele, diz o que esperava.
passo_wine() {
    local passo=$1 prazo=$2 motivo=$3
    shift 3
    WINEDEBUG=-all,err+all timeout "$prazo" "$@" >>"$(registro_wine "$passo")" 2>&1 </dev/null &&
        return 0
    local rc=$?
    if [[ $rc -eq 124 ]]; then
        falha_wine "$passo" "passou o prazo de $prazo s esperando $motivo"
    fi
    falha_wine "$passo" "falhou ($rc) $motivo"
}

# O wineserver de um prefixo é quem tem aberta a trava dele (server-DISPOSITIVO-INODO/lock,
# numa pasta do Wine em /tmp).
trava_do_prefixo() {
    printf 'server-%x-%x/lock' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")"
}
# Os processos somem enquanto o find lê o /proc: o erro dele não conta.
servidores_do_prefixo() {
    [[ -d $WINEPREFIX ]] || return 0
    { find /proc/[0-9]*/fd -lname "*/$(trava_do_prefixo)" 2>/dev/null || true; } |
        cut -d/ -f3 | sort -u | paste -sd ' '
}

# Com um wineserver deste prefixo ainda de pé, o nosso sairia na hora, sem a trava. Um que
# está saindo (o de um wine rodado à mão no prefixo, por exemplo, sai uns 2 s depois do último
# processo dele) tem a espera; um que não sai é o persistente de uma bancada que não chegou ao
# fim (morta com SIGKILL: num grupo de processos próprio, ele não morre junto). Esse é
# encerrado pelo wineserver -k com o WINEPREFIX daqui, que só alcança o servidor deste prefixo
# e os processos dele: o prefixo é só desta pasta de compilação, e outra bancada nela já foi
# recusada acima.
sobra=$(servidores_do_prefixo)
if [[ -n $sobra ]]; then
    echo "bancada: esperando sair o wineserver que ainda usa o prefixo (pid $sobra)" >&2
    for _ in $(seq 100); do
        [[ -z $(servidores_do_prefixo) ]] && break
        sleep 0.1
    done
    if [[ -n $(servidores_do_prefixo) ]]; then
        echo "bancada: ele sobrou de outra bancada; encerrando-o (wineserver -k)" >&2
        timeout 30 wineserver -k >>"$(registro_wine servidor)" 2>&1 || true
        passo_wine servidor 30 "o wineserver que sobrou sair" wineserver -w
    fi
fi

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "bancada: criando o prefixo Wine em $WINEPREFIX"
    passo_wine criacao 600 "o wineboot criar o prefixo" wineboot -i
    passo_wine criacao 120 "os processos do prefixo novo terminarem" wineserver -w
fi

# Os valores de registro em HARDWARE vivem só enquanto o wineserver do prefixo roda. Num
# grupo de processos próprio (setsid): o TERM que o timeout dos scripts manda ao grupo inteiro
# da bancada o faria sair na hora sem encerrar os processos do prefixo, e o wineserver -k do
# fim não acharia mais servidor. Sem fork (a bancada não é líder de grupo), $! é o servidor.
setsid wineserver -p -f >>"$(registro_wine servidor)" 2>&1 </dev/null &
SERVIDOR=$!
PIDS+=($SERVIDOR)
# Pronto quando ele tem a trava do prefixo e o soquete de escuta dele existe: um cliente que
# chegasse antes subiria outro servidor.
pronto() {
    grep -Eq "^[0-9]+: POSIX +ADVISORY +WRITE +$SERVIDOR " /proc/locks || return 1
    local trava
    trava=$(find "/proc/$SERVIDOR/fd" -lname "*/$(trava_do_prefixo)" -printf '%l' -quit \
        2>/dev/null) || return 1
    [[ -S ${trava%/lock}/socket ]]
}
for _ in $(seq 100); do
    pronto && break
    sleep 0.1
done
pronto || falha_wine servidor "o wineserver não subiu"
# Sobe os serviços do prefixo agora, com a saída no registro do passo: se subissem com o
# primeiro teste, herdariam a saída dele e o ctest esperaria o fim dela para sempre.
passo_wine servicos 300 "o wineboot subir os serviços do prefixo" wineboot

# Arial e MS Sans Serif não existem aqui: a Liberation Sans tem as mesmas medidas (e o
# negrito de verdade, que a substituição automática do Wine não acha).
# E uma área de trabalho virtual do Wine, para as janelas terem moldura e barra de título
# mesmo sem gerenciador de janelas (sob o Xvfb).
cat >"$TRABALHO/bancada.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Arial"="Liberation Sans"
"Arial Black"="Liberation Sans"
"MS Sans Serif"="Liberation Sans"

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1024x768"
REG
passo_wine regedit 120 "o regedit gravar as fontes e a área de trabalho" \
    wine regedit /S "$(winepath -w "$TRABALHO/bancada.reg")"

export BANCADA_TRABALHO="$TRABALHO"

# Inicia um simulador; devolve a linha JSON dele em $SIM_INFO.
inicia_simulador() {
    local nome=$1
    shift
    local saida="$TRABALHO/$nome.info"
    python3 "$RAIZ/sim/simulador.py" --image-dir "$TRABALHO/$nome-imagens" \
        --log "$TRABALHO/$nome.log" --max-seconds 3600 --pai $$ "$@" \
        >"$saida" 2>"$TRABALHO/$nome.err" &
    PIDS+=($!)
    mkdir -p "$TRABALHO/$nome-imagens"
    for _ in $(seq 100); do
        [[ -s "$saida" ]] && break
        sleep 0.1
    done
    SIM_INFO=$(head -n 1 "$saida")
    [[ -n "$SIM_INFO" ]] || { echo "bancada: o simulador $nome não subiu" >&2; cat "$TRABALHO/$nome.err" >&2; exit 1; }
}

campo() { python3 -c 'import json,sys; v=json.loads(sys.argv[1])[sys.argv[2]]; print("" if v is None else v)' "$1" "$2"; }

inicia_simulador unidade --pty --tcp 0 --ctl 0
ln -sfn "$(campo "$SIM_INFO" pty)" "$WINEPREFIX/dosdevices/com12"
export QN720_SIM_COM=COM12
# A porta também consta no registro como a de um driver da impressora.
passo_wine serialcomm 60 "o reg add registrar a COM12 em SERIALCOMM" \
    wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\thcdcacm0' /d COM12 /f
export QN720_SIM_TCP=$(campo "$SIM_INFO" tcp)
export QN720_SIM_CTL=$(campo "$SIM_INFO" ctl)

# O comando roda em segundo plano e a bancada espera por ele com wait, que um sinal
# interrompe: assim um TERM (o timeout dos scripts) faz a limpeza na hora.
set +e
"$@" &
COMANDO=$!
PIDS+=($COMANDO)
wait "$COMANDO"
rc=$?
set -e
exit "$rc"
