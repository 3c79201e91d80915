// O que o qn720 pede do sistema, com uma implementação para o Windows (SistemaWindows.cpp) e
// uma para o POSIX (SistemaPosix.cpp).
#pragma once

#include "Execucao.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct PortaDaImpressora {
    std::string Nome;        // o que se passa em --serial
    std::string Dispositivo; // o que está por trás dele (o \Device\ do Windows, o /dev do Linux)
};

// As portas da impressora que este computador tem agora.
std::vector<PortaDaImpressora> ListaPortas();

// A ligação com a impressora do alvo. DeveParar é consultado nas esperas (no máximo a cada
// PASSO_ESPERA_MS): true levanta Interrupcao ali mesmo.
std::unique_ptr<Acesso> CriaAcesso(const Alvo &Onde, std::function<bool()> DeveParar);

// Um só qn720 por porta ou por impressora, no computador todo. Vazio quando outro já a tem
// (Ocupada) ou quando não deu para criar a trava (Erro).
class Trava {
  public:
    virtual ~Trava() = default;
};
std::unique_ptr<Trava> PegaTrava(const Alvo &Onde, bool &Ocupada, std::string &Erro);

// Os pedidos de parada do sistema (Ctrl+C, Ctrl+Break, SIGTERM, a janela do console fechada, o
// fim da sessão ou o desligamento) passam a pedir Parada. Chamado uma vez, no começo.
void PreparaParada(CancelamentoAtomico &Parada);

// Enquanto existe, com a impressora talvez no modo de atualização: o computador não dorme, e
// o fim da sessão e o desligamento esperam, com o motivo na tela, onde o sistema deixa.
class Vigilia {
  public:
    virtual ~Vigilia() = default;
};
std::unique_ptr<Vigilia> ComecaVigilia();

// A saída de erro é um terminal (para a barra de progresso).
bool ErroEhTerminal();
// Escreve texto UTF-8 na saída padrão ou na de erro, inteiro.
void Escreve(bool NaSaidaDeErro, const std::string &Texto);
// Os argumentos da linha de comando em UTF-8.
std::vector<std::string> Argumentos(int argc, char **argv);
