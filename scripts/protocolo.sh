#!/usr/bin/env bash
# Teste do protocolo em tempo virtual: compila para o Linux o protocolo portátil (core/) e a
# execução da linha de comando (cli/Execucao.cpp) junto com a impressora de mentira
# (tests/protocolo) e roda o gerador de comportamentos. Os argumentos vão direto para ele:
#   bash scripts/protocolo.sh                    a rodada da CI, com AddressSanitizer e
#                                                UndefinedBehaviorSanitizer (build-nativo/):
#                                                casos de tabela e 100 000 comportamentos da
#                                                atualização (mais os das outras famílias)
#   bash scripts/protocolo.sh --paralelo N       com ThreadSanitizer (build-nativo-tsan/): as
#                                                mesmas sementes numa thread e em N threads, e
#                                                as assinaturas de cada semente comparadas
#   bash scripts/protocolo.sh --semente N        repete só o comportamento N, com o roteiro e
#                                                o diário dos quadros
#   bash scripts/protocolo.sh --prolongado       2 000 000 comportamentos
#   bash scripts/protocolo.sh --ajuda            as opções e a fórmula do pior caso
# Sai com código diferente de zero em qualquer falha (e em qualquer relato do
# ThreadSanitizer), e cada falha traz a semente e o comando que a repete.
set -euo pipefail

RAIZ=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
COMPILACAO="$RAIZ/build-nativo"
SANITIZADOR=enderecos
for ARGUMENTO in "$@"; do
    if [[ "$ARGUMENTO" == "--paralelo" ]]; then
        COMPILACAO="$RAIZ/build-nativo-tsan"
        SANITIZADOR=threads
    fi
done

# Compila (cmake e ninja só refazem o que mudou). A saída só aparece se der errado.
mkdir -p "$COMPILACAO"
if ! {
    cmake -S "$RAIZ/tests/protocolo" -B "$COMPILACAO" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
        -DSANITIZADOR="$SANITIZADOR" &&
        cmake --build "$COMPILACAO"
} >"$COMPILACAO/compilacao.txt" 2>&1; then
    cat "$COMPILACAO/compilacao.txt"
    echo "protocolo.sh: a compilação falhou" >&2
    exit 2
fi

# Os comandos que o gerador imprime para repetir uma semente partem da raiz.
cd "$RAIZ"
exec "$COMPILACAO/protocolo" "$@"
