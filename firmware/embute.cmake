# Transforma uma imagem de firmware num vetor constante de C++, para que o programa a
# carregue dentro de si e não abra arquivo nenhum ao rodar.
#   cmake -DNOME=FirmwareL -DENTRADA=FirmwareL.bin -DREGISTRO=SHA256SUMS -DSAIDA_H=... -DSAIDA_CPP=... -P embute.cmake
# Antes de gerar, confere a imagem com o SHA-256 registrado ao lado dela.
foreach(v NOME ENTRADA REGISTRO SAIDA_H SAIDA_CPP)
    if(NOT DEFINED ${v})
        message(FATAL_ERROR "embute.cmake: falta -D${v}")
    endif()
endforeach()

get_filename_component(arquivo "${ENTRADA}" NAME)
file(STRINGS "${REGISTRO}" linhas REGEX "  ${arquivo}$")
if(NOT linhas)
    message(FATAL_ERROR "embute.cmake: ${arquivo} não está em ${REGISTRO}")
endif()
string(SUBSTRING "${linhas}" 0 64 esperado)
file(SHA256 "${ENTRADA}" obtido)
if(NOT obtido STREQUAL esperado)
    message(FATAL_ERROR "embute.cmake: ${arquivo} não confere com o SHA-256 registrado")
endif()

file(SIZE "${ENTRADA}" tamanho)
file(READ "${ENTRADA}" hex HEX)
# 32 bytes por linha: 64 dígitos hexadecimais viram "0x..,0x..,...\n".
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," corpo "${hex}")
string(REPEAT "0x[0-9a-f][0-9a-f]," 32 linha)
string(REGEX REPLACE "(${linha})" "\\1\n" corpo "${corpo}")

string(TOUPPER "${NOME}" maiusculo)
file(WRITE "${SAIDA_H}"
"// Gerado por embute.cmake a partir de ${arquivo}. Não editar.
#pragma once
#include <cstdint>
constexpr std::uint32_t TAMANHO_${maiusculo}_BYTES = ${tamanho};
extern const unsigned char ${NOME}[TAMANHO_${maiusculo}_BYTES];
")
file(WRITE "${SAIDA_CPP}"
"// Gerado por embute.cmake a partir de ${arquivo}. Não editar.
#include \"${NOME}.h\"
extern const unsigned char ${NOME}[TAMANHO_${maiusculo}_BYTES] = {
${corpo}};
")
