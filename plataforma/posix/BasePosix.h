// O que as peças POSIX têm em comum: o texto dos erros do sistema e o relógio monotônico.
#pragma once

#include "Ligacao.h"

#include <cstdint>
#include <string>

// Microssegundos do CLOCK_MONOTONIC: não anda para trás quando alguém acerta a hora.
std::int64_t AgoraMonotonicoUs();

// O erro Codigo (um errno) com o texto que o sistema dá para ele, depois de Contexto:
// "Contexto: texto do sistema.".
ErroSistema ErroPosix(int Codigo, const std::string &Contexto);
// O mesmo, levantado como ErroLigacao.
[[noreturn]] void LevantaErroPosix(int Codigo, const std::string &Contexto);
