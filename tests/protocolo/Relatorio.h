// O que a rodada imprime no fim: o resumo, o pior caso, a cobertura e as sementes que
// falharam; e, na rodada paralela, a comparação das assinaturas semente a semente.
#pragma once

#include "Rodada.h"

// O resumo de uma rodada e a cobertura; false quando algo falhou ou faltou.
bool ImprimeResumo(const Plano &P, const Resumo &Total);

// As assinaturas da rodada paralela diante das da sequencial, das mesmas sementes; false
// quando alguma difere.
bool ComparaAssinaturas(const Plano &P, const Resumo &Uma, const Resumo &Varias);
