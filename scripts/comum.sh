# Partes comuns dos comandos (scripts/executa.sh, testes.sh e mede.sh): instala o que
# falta, compila e escolhe como isolar a rede. Uso: source scripts/comum.sh
RAIZ=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
COMPILACAO="$RAIZ/build"

bash "$RAIZ/scripts/instala.sh"
bash "$RAIZ/scripts/compila.sh" "$COMPILACAO"

# Espaço de rede próprio, só com loopback: nada do que roda lá alcança outro endereço.
if unshare -n true 2>/dev/null; then
    ISOLA=(unshare -n)
else
    ISOLA=(unshare -r -n)
fi
# Um comando nesse espaço, a partir da raiz.
isolado() {
    "${ISOLA[@]}" bash -c 'ip link set lo up && cd "$0" && exec "$@"' "$RAIZ" "$@"
}
