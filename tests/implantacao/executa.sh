#!/usr/bin/env bash
# Testes da implantação pelo Ansible (implantacao/): os de unidade do módulo firmware, as
# plays da frota por loja (a implantação e o relatório) diante de lojas de mentira (hosts
# locais com um qn720 falso cada, sem rede), o ansible-lint e o ansible-doc da coleção e das
# plays, e a integração, o ansible-playbook e o qn720 de verdade diante de impressoras
# simuladas em endereços de loopback: a frota por loja (20 lojas de 10 impressoras) e a
# alternativa de uma impressora por host (20 impressoras). Não compila nada: o qn720 do Linux
# vem no argumento ou em QN720.
# Sai com erro se algo falhar; a última linha é o resumo. O que as plays geram fica em
# IMPLANTACAO_TRABALHO (sem ela, numa pasta temporária, apagada se tudo passar).
#   tests/implantacao/executa.sh [CAMINHO_DO_QN720]
# Num espaço de rede só com loopback, como na CI:
#   unshare -n sh -c 'ip link set lo up; bash tests/implantacao/executa.sh build-linux/cli/qn720'
set -uo pipefail

RAIZ=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
COLECAO="$RAIZ/implantacao/ansible_collections/qn720/impressoras"
QN720=${1:-${QN720:-}}
if [[ -z $QN720 || ! -x $QN720 ]]; then
    echo "executa.sh: informe o qn720 do Linux compilado (argumento ou QN720), não '$QN720'" >&2
    exit 2
fi
QN720=$(realpath "$QN720")

# O Python que tem o Ansible: o python3 do PATH pode ser outro (o do pyenv, por exemplo).
PYTHON=
for candidato in python3 /usr/bin/python3; do
    if "$candidato" -c 'import ansible, yaml' 2>/dev/null; then
        PYTHON=$candidato
        break
    fi
done
if [[ -z $PYTHON ]]; then
    echo "executa.sh: nenhum python3 com o ansible-core" >&2
    exit 2
fi

SAIDAS=$(mktemp -d)
trap 'rm -rf "$SAIDAS"' EXIT
TRABALHO=${IMPLANTACAO_TRABALHO:-$(mktemp -d)}
passaram=0
falharam=0

# Soma ao resumo o que um python -m unittest escreveu em $1 (com o código de saída $2).
conta_unittest() {
    local total falhas
    total=$(sed -n 's/^Ran \([0-9]*\) tests\{0,1\} in.*/\1/p' "$1" | tail -n 1)
    falhas=$(grep -o -E '(failures|errors)=[0-9]+' "$1" | awk -F= '{s += $2} END {print s + 0}')
    if [[ $2 -ne 0 && $falhas -eq 0 ]]; then
        falhas=1 # um conjunto que nem chegou a contar falhou por inteiro
    fi
    passaram=$((passaram + ${total:-0} - falhas))
    falharam=$((falharam + falhas))
}

# Uma conferência que passa ou falha inteira.
confere() {
    local nome=$1
    shift
    echo "== $nome"
    if "$@"; then
        passaram=$((passaram + 1))
    else
        echo "FALHOU: $nome"
        falharam=$((falharam + 1))
    fi
}

echo "== módulo firmware (unidade, com um qn720 falso)"
(cd "$COLECAO/tests/unit/plugins/modules" &&
    timeout 120 "$PYTHON" -m unittest discover -v -s .) 2>&1 | tee "$SAIDAS/unidade.txt"
conta_unittest "$SAIDAS/unidade.txt" "${PIPESTATUS[0]}"

echo "== as plays da frota por loja (ansible-playbook, lojas de mentira com um qn720 falso)"
(cd "$RAIZ/tests/implantacao" &&
    IMPLANTACAO_TRABALHO="$TRABALHO" timeout --kill-after=30 240 \
        "$PYTHON" -m unittest -v test_lojas test_relatorio) 2>&1 | tee "$SAIDAS/lojas.txt"
conta_unittest "$SAIDAS/lojas.txt" "${PIPESTATUS[0]}"

export ANSIBLE_COLLECTIONS_PATH="$RAIZ/implantacao"
# O ansible-lint não consegue carregar o módulo para conferir as opções das tarefas: o
# carregador de coleções dá a ele o firmware.ps1 (e ele avisa). Os testes de unidade conferem
# as opções dos exemplos; os das plays da frota e a integração, as das plays.
lint() (cd "$COLECAO" && timeout 300 ansible-lint --offline --nocolor)
documentacao() {
    timeout 60 ansible-doc -t module qn720.impressoras.firmware >/dev/null &&
        timeout 60 ansible-doc -t filter qn720.impressoras.relatorio \
            qn720.impressoras.linha_csv >/dev/null
}
confere "ansible-lint da coleção e das plays" lint
confere "ansible-doc do módulo e dos filtros" documentacao

# Cada conjunto da integração com o seu prazo: o tempo deles é o das esperas do protocolo
# (uns 25 s por atualização), em lotes, e quase nada de CPU.
integracao() {
    local modulo=$1 prazo=$2
    (cd "$RAIZ/tests/implantacao" &&
        QN720="$QN720" IMPLANTACAO_TRABALHO="$TRABALHO" \
            timeout --kill-after=30 "$prazo" nice "$PYTHON" -m unittest -v "$modulo") 2>&1 |
        tee "$SAIDAS/$modulo.txt"
    conta_unittest "$SAIDAS/$modulo.txt" "${PIPESTATUS[0]}"
}
echo "== integração: a frota por loja (20 lojas de 10 impressoras simuladas; uns 4 minutos)"
integracao test_frota_lojas 480
echo "== integração: uma impressora por host (20 impressoras simuladas; uns 2 minutos)"
integracao test_frota 420

if [[ $falharam -eq 0 && -z ${IMPLANTACAO_TRABALHO:-} ]]; then
    rm -rf "$TRABALHO"
elif [[ $falharam -ne 0 ]]; then
    echo "o que as plays geraram (inventários, saídas do ansible-playbook, simuladores): $TRABALHO"
fi
echo "implantacao: $passaram passed, $falharam failed"
[[ $falharam -eq 0 ]]
