// O que o operador lê no fim de uma atualização: o texto da caixa da janela para cada
// desfecho. Uma tabela só, que a janela mostra e a linha de comando repete no resultado.
#pragma once

#include "Atualizacao.h"

#include <string>

enum class TipoDeCaixa : std::uint8_t {
    Nenhuma, // nada se mostra (cancelado, ou o fim sem ACK nem NAK 4)
    Erro,    // título "Erro", ícone de erro
    Aviso,   // título "Aviso", ícone de informação
    Excecao, // a caixa de exceção da aplicação (o texto do erro do sistema)
};

struct MensagemDoDesfecho {
    TipoDeCaixa Caixa = TipoDeCaixa::Nenhuma;
    std::string Texto; // UTF-8
    // O número de "Erro ao transferir arquivo [n]."; -1 nas outras.
    int Numero = -1;
};

MensagemDoDesfecho Mensagem(const Desfecho &D);
