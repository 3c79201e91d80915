// O que um comportamento deixa escrito: o diário (só quando se repete uma semente), com o
// instante virtual de cada coisa, e a assinatura, um resumo de 64 bits do que o produto fez,
// que a rodada paralela compara com a sequencial.
#pragma once

#include "Canal.h"
#include "Tempo.h"

#include <cstdint>
#include <string>

class Diario {
  public:
    void Anota(Us Instante, const char *Formato, ...) __attribute__((format(printf, 3, 4)));
    std::string Texto;
};

// Texto hexadecimal curto de uns bytes (para o diário e as mensagens de falha).
std::string Hex(const unsigned char *Bytes, std::size_t Quantidade, std::size_t Maximo = 24);

// FNV-1a de 64 bits.
class Assinatura {
  public:
    void Junta(const void *Bytes, std::size_t Quantidade);
    void Junta(std::int64_t Valor) { Junta(&Valor, sizeof Valor); }
    void Junta(const std::string &Texto) { Junta(Texto.data(), Texto.size()); }
    std::uint64_t Valor() const { return Estado; }

  private:
    std::uint64_t Estado = 0xCBF29CE484222325ull;
};

// O observador de quadros do canal: cada quadro que sai ou chega entra na assinatura (o
// tamanho, os primeiros bytes e o instante) e, com diário, numa linha dele. Conta os que o
// canal mandou sair (cheguem ou não à impressora) e as leituras que trouxeram algo.
class DiarioDeQuadros : public ObservadorDeQuadros {
  public:
    explicit DiarioDeQuadros(Diario *D) : Registro(D) {}
    void Quadro(Sentido S, const unsigned char *Bytes, std::size_t Quantidade,
                std::int64_t InstanteUs) override;
    Assinatura Resumo;
    long Enviados = 0;
    long Recebidos = 0;

  private:
    Diario *Registro;
};
