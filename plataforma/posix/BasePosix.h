// O que as peças POSIX têm em comum: o texto dos erros do sistema.
#pragma once

#include "Ligacao.h"

#include <string>

// O erro Codigo (um errno) com o texto que o sistema dá para ele, depois de Contexto:
// "Contexto: texto do sistema.".
ErroSistema ErroPosix(int Codigo, const std::string &Contexto);
