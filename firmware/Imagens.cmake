# As imagens de firmware como vetores constantes de C++, gerados na compilação a partir de
# firmware/imagens (conferidas com o SHA-256 registrado, por embute.cmake). Usado pelo
# programa (firmware/CMakeLists.txt) e pelo teste do protocolo no Linux (tests/protocolo).
#   embute_imagens(VARIAVEL)  põe em VARIAVEL os .cpp gerados, em CMAKE_CURRENT_BINARY_DIR
set(_PASTA_FIRMWARE ${CMAKE_CURRENT_LIST_DIR})

function(embute_imagens variavel)
    set(registro ${_PASTA_FIRMWARE}/imagens/SHA256SUMS)
    set(gerados)
    foreach(nome FirmwareL FirmwareH FirmwareETH)
        set(h ${CMAKE_CURRENT_BINARY_DIR}/${nome}.h)
        set(cpp ${CMAKE_CURRENT_BINARY_DIR}/${nome}.cpp)
        add_custom_command(
            OUTPUT ${h} ${cpp}
            COMMAND ${CMAKE_COMMAND} -DNOME=${nome}
                    -DENTRADA=${_PASTA_FIRMWARE}/imagens/${nome}.bin
                    -DREGISTRO=${registro} -DSAIDA_H=${h} -DSAIDA_CPP=${cpp}
                    -P ${_PASTA_FIRMWARE}/embute.cmake
            DEPENDS ${_PASTA_FIRMWARE}/imagens/${nome}.bin ${registro}
                    ${_PASTA_FIRMWARE}/embute.cmake
            COMMENT "Embutindo ${nome}.bin"
            VERBATIM)
        list(APPEND gerados ${cpp})
    endforeach()
    set(${variavel} ${gerados} PARENT_SCOPE)
endfunction()
