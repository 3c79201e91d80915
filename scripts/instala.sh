#!/usr/bin/env bash
# Instala, só quando faltam, os pacotes Debian que a compilação e os testes usam.
# Idempotente: numa máquina que já tem tudo, não faz nada além de conferir.
set -euo pipefail

PACOTES=(
    cmake ninja-build g++
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    googletest libcli11-dev nlohmann-json3-dev
    wine wine64
    xvfb xauth imagemagick fonts-liberation fonts-wine
    python3 python3-pil iproute2 util-linux procps
    ansible-core ansible-lint
)

faltam=()
for p in "${PACOTES[@]}"; do
    estado=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$estado" == "install ok installed" ]] || faltam+=("$p")
done

if ((${#faltam[@]})); then
    echo "instala.sh: instalando ${faltam[*]}"
    sudo_=""
    [[ $(id -u) -eq 0 ]] || sudo_="sudo"
    $sudo_ apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo_ apt-get install -y -q --no-install-recommends "${faltam[@]}"
fi
