// O resultado do qn720 como o operador e as máquinas o leem: um objeto JSON (--json) e uma
// linha de texto.
#pragma once

#include "Diario.h"
#include "Execucao.h"
#include "Plataforma.h"

#include <string>
#include <vector>

// O objeto JSON do resultado de identifica e atualiza (todas as chaves, null no que não
// houve), numa linha. Diario: o da execução (nullptr: sem --diario).
std::string Json(const Resultado &R, const ArquivoDoDiario *Diario);
// O resultado de portas.
std::string JsonDasPortas(const std::vector<PortaListada> &Portas);
// Um resultado sem impressora (erro de uso, erro interno, ajuda, versão): as mesmas chaves,
// com Codigo, Situacao e Mensagem.
std::string JsonSimples(Codigo C, const std::string &Situacao, const std::string &Mensagem);
