// As famílias de verificações além da atualização: a leitura e a limpeza do canal, o envio,
// e a identificação da impressora. Cada uma tem casos de tabela (fixos) e comportamentos
// sorteados por semente.
#pragma once

#include "Linha.h"

#include <cstdint>
#include <string>
#include <vector>

// Uma lista de conferências que não passaram; o texto só é montado quando falha.
class ListaFalhas {
  public:
    void Confere(bool Certo, const char *Formato, ...) __attribute__((format(printf, 3, 4)));
    std::vector<std::string> Lista;
    std::string Contexto;
};

// Grava o que o atualizador escreveu (para conferir os envios).
class Gravador : public Ouvinte {
  public:
    void Ouve(const unsigned char *Bytes, std::size_t Quantidade, Us Instante,
              bool Entregue) override;
    std::vector<unsigned char> Bytes;
    long Chamadas = 0;
    long NaoEntregues = 0;
};

// Casos fixos do canal; devolve as falhas (cada uma já com o nome do caso).
std::vector<std::string> CasosDoCanal();
// Um comportamento sorteado da leitura (serial ou TCP) ou da limpeza TCP.
std::vector<std::string> LeituraSorteada(std::uint64_t Semente, bool Detalhado);

// Casos fixos da identificação.
std::vector<std::string> CasosDaIdentificacao();
// Um comportamento sorteado da identificação.
std::vector<std::string> IdentificacaoSorteada(std::uint64_t Semente, bool Detalhado);
