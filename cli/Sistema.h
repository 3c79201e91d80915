// O que o qn720 pede do sistema além da plataforma (plataforma/Plataforma.h): a ligação com a
// impressora montada sobre as peças dele, os pedidos de parada, a saída no console e os
// argumentos. Uma implementação para o Windows (SistemaWindows.cpp) e uma para o POSIX
// (SistemaPosix.cpp).
#pragma once

#include "Execucao.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A ligação com a impressora do alvo. Vigia é chamado nas esperas (no máximo a cada
// PASSO_ESPERA_MS) e entre as leituras de uma resposta serial longa; ele levanta Interrupcao
// ou PrazoEsgotado quando a execução deve parar ali.
std::unique_ptr<Acesso> CriaAcesso(const Alvo &Onde, std::function<void()> Vigia);

// Os pedidos de parada do sistema (Ctrl+C, Ctrl+Break, SIGTERM, a janela do console fechada, o
// fim da sessão ou o desligamento) passam a pedir Parada. Chamado uma vez, no começo; daí em
// diante, escrever num cano que ninguém lê não mata o processo.
void PreparaParada(CancelamentoAtomico &Parada);

// A saída de erro é um terminal (para a barra de progresso).
bool ErroEhTerminal();
// Escreve texto UTF-8 na saída padrão ou na de erro, inteiro, e só volta depois (um leitor que
// não lê prende quem escreve: a saída de erro passa por Console.h). false: não deu (quem lia
// foi embora, o disco encheu).
bool EscreveNaSaida(bool NaSaidaDeErro, const std::string &Texto);
// Os argumentos da linha de comando em UTF-8.
std::vector<std::string> Argumentos(int argc, char **argv);
// Antes de abrir qualquer arquivo: as saídas padrão fechadas por quem chamou passam a ir para
// o nulo. Sem isto, o primeiro arquivo aberto (o diário, a trava) herdaria o número de uma
// delas, e o texto para o operador, ou o JSON, cairia dentro dele.
void GaranteSaidasPadrao();
