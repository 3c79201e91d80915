// As famílias de verificações além da atualização: a leitura e a limpeza do canal, o envio,
// e a identificação da impressora. Cada uma tem casos de tabela (fixos) e comportamentos
// sorteados por semente.
#pragma once

#include "Linha.h"

#include <cstdint>
#include <string>
#include <vector>

// O que um comportamento sorteado dá: as conferências que não passaram e o resumo do que o
// produto fez (a rodada paralela o compara com o da sequencial).
struct Apuracao {
    std::vector<std::string> Falhas;
    std::uint64_t Assinatura = 0;
    // Para a cobertura, a classe do desfecho (no reinício: o código de saída, e
    // CLASSE_JA_ATUALIZADA); -1: nenhuma.
    int Classe = -1;
};
constexpr int CLASSE_JA_ATUALIZADA = 11;
constexpr int CLASSES = 12;

// Uma lista de conferências que não passaram; o texto só é montado quando falha.
class ListaFalhas {
  public:
    void Confere(bool Certo, const char *Formato, ...) __attribute__((format(printf, 3, 4)));
    // Cada texto de outra lista vira uma falha, com o nome de quem a viu ("De: texto").
    void Repassa(const char *De, const std::vector<std::string> &Textos);
    // As falhas e a assinatura, com as falhas dentro dela.
    Apuracao Apura();
    std::vector<std::string> Lista;
    std::string Contexto;
    Assinatura Assina;
};

// Casos fixos do canal; devolve as falhas (cada uma já com o nome do caso).
std::vector<std::string> CasosDoCanal();
// Um comportamento sorteado da leitura (serial ou TCP) ou da limpeza TCP.
Apuracao LeituraSorteada(std::uint64_t Semente, bool Detalhado);

// Casos fixos da identificação.
std::vector<std::string> CasosDaIdentificacao();
// Um comportamento sorteado da identificação.
Apuracao IdentificacaoSorteada(std::uint64_t Semente, bool Detalhado);

// Um comportamento sorteado da execução da linha de comando: a atualização inteira e a
// leitura de volta depois do reinício (fora do ar, a impressora recusa a conexão, ou a aceita e
// não responde).
Apuracao ReinicioSorteado(std::uint64_t Semente, bool Detalhado);
// Um comportamento sorteado do prazo total da execução da linha de comando: a impressora
// emperra numa fase, e o prazo acaba no meio dela (ou, sem emperrar, na leitura de volta). A
// classe é a fase (Emperra).
Apuracao PrazoSorteado(std::uint64_t Semente, bool Detalhado);
