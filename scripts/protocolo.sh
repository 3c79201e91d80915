#!/usr/bin/env bash
# Teste do protocolo em tempo virtual: compila para o Linux (g++, AddressSanitizer e
# UndefinedBehaviorSanitizer) o código portátil do atualizador junto com a impressora de
# mentira (tests/protocolo), em build-nativo/, e roda o gerador de comportamentos. Os
# argumentos vão direto para ele:
#   bash scripts/protocolo.sh                    a rodada da CI: casos de tabela e 100 000
#                                                comportamentos da atualização (mais os da
#                                                identificação e da leitura)
#   bash scripts/protocolo.sh --semente N        repete só o comportamento N, com o roteiro
#                                                e o diário dos quadros
#   bash scripts/protocolo.sh --prolongado       2 000 000 comportamentos
#   bash scripts/protocolo.sh --ajuda            as opções e a fórmula do pior caso
# Sai com código diferente de zero em qualquer falha, e cada falha traz a semente e o
# comando que a repete.
set -euo pipefail

RAIZ=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
COMPILACAO="$RAIZ/build-nativo"

# Compila (cmake e ninja só refazem o que mudou). A saída só aparece se der errado.
mkdir -p "$COMPILACAO"
if ! {
    cmake -S "$RAIZ/tests/protocolo" -B "$COMPILACAO" -G Ninja -DCMAKE_CXX_COMPILER=g++ &&
        cmake --build "$COMPILACAO"
} >"$COMPILACAO/compilacao.txt" 2>&1; then
    cat "$COMPILACAO/compilacao.txt"
    echo "protocolo.sh: a compilação falhou" >&2
    exit 2
fi

# Os comandos que o gerador imprime para repetir uma semente partem da raiz.
cd "$RAIZ"
exec "$COMPILACAO/protocolo" "$@"
