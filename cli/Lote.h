// A execução de uma impressora (a trava, a ligação, o diário, o histórico, a vigília e a
// Execucao) e a de várias numa execução só: a canária primeiro, depois Paralelo por vez, e
// nenhuma nova depois da primeira que não acaba bem.
#pragma once

#include "AjustesDoQn720.h"
#include "Console.h"
#include "Diario.h"
#include "Execucao.h"
#include "Historico.h"

#include <vector>

// O que vale para cada impressora de uma execução.
struct OpcoesDaExecucao {
    bool Atualizar = false;
    int EsperaReinicioS = ESPERA_REINICIO_PADRAO_S;
    int PrazoS = PRAZO_PADRAO_S;
    ArquivoDoDiario *Diario = nullptr;
    // Onde as atualizações ficam registradas (nullptr: em lugar nenhum).
    const Historico *Registro = nullptr;
};

// Uma impressora, do começo ao fim. Parada: o pedido de parada do processo.
Resultado ExecutaUma(const Alvo &Onde, const OpcoesDaExecucao &O, const Cancelamento &Parada,
                     Acompanhamento *Andamento);

// O resultado de uma impressora que não chegou a começar (resultado "nao_iniciada").
Resultado NaoIniciada(const Alvo &Onde, const std::string &Motivo);

// Várias impressoras, na ordem dada. Prontos: as que já têm resultado e não devem ser
// procuradas (as da procura em uso por outro programa), no mesmo índice (vazio: nenhuma).
//
// Com Atualizar, a primeira que vai ser executada é a canária e vai sozinha: se não acaba com
// 0, nenhuma outra recebe o pedido do modo de atualização. Depois, Paralelo por vez; na
// primeira que não acaba com 0, nenhuma começa mais. Uma parada pedida para as que ainda não
// passaram do ponto sem volta e espera as que passaram. As que não começam: "nao_iniciada".
std::vector<Resultado> ExecutaLote(const std::vector<Alvo> &Alvos,
                                   const std::vector<std::optional<Resultado>> &Prontos,
                                   const OpcoesDaExecucao &O, int Paralelo,
                                   const Cancelamento &Parada, SaidaDeErro &Saida, bool Terminal);
