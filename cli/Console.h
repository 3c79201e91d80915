// A saída de erro do qn720 (o texto para quem olha: as etapas, a barra de progresso), escrita
// numa thread própria. Quem lê pode parar de ler sem fechar (um cano cheio, um terminal
// suspenso): a escrita ficaria presa, e com ela a transferência que a chamou. Aqui quem
// escreve só põe o texto na fila e segue. A fila tem teto (o que passa dele se perde, e uma
// linha diz quanto), e uma saída que falhou (quem lia foi embora) não é mais tentada.
#pragma once

#include <memory>
#include <string>

class SaidaDeErro {
  public:
    SaidaDeErro();
    // Esvazia a fila no prazo de ESPERA_FIM_SAIDA_DE_ERRO_MS; uma escrita presa além dele fica
    // para trás, e o processo acaba assim mesmo.
    ~SaidaDeErro();
    SaidaDeErro(const SaidaDeErro &) = delete;
    SaidaDeErro &operator=(const SaidaDeErro &) = delete;

    void Escreve(std::string Texto);

  private:
    struct Estado;
    std::shared_ptr<Estado> FEstado;
};
