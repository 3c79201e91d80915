// Uma rodada do gerador: as sementes de cada família, divididas entre threads (a semente de
// ordem i vai para a thread i mod T), cada comportamento com a sua bancada; o resumo de cada
// thread junta-se no fim. A rodada pode guardar a assinatura de cada semente, para comparar
// uma rodada com outra.
#pragma once

#include "Familias.h"
#include "Roteiro.h"
#include "Tempo.h"

#include <cstdint>
#include <string>
#include <vector>

enum Familia { ATUALIZACAO, IDENTIFICACAO, LEITURA, REINICIO, PRAZO, FAMILIAS };
extern const char *const NOMES_FAMILIA[FAMILIAS];

// Quantas sementes de cada família uma rodada de Quantidade comportamentos da atualização
// roda.
long SementesDaFamilia(Familia F, long Quantidade);
// O comando que repete uma semente sozinha.
std::string Comando(Familia F, std::uint64_t Semente);

struct Plano {
    long Quantidade = 100000;
    std::uint64_t Base = 1;
    int Threads = 2;
    long Segundos = 0; // 0: sem limite de tempo
    bool GuardaAssinaturas = false;
};

struct Resumo {
    static constexpr std::size_t SEMENTES_GUARDADAS = 20;
    long Rodados[FAMILIAS] = {};
    long Falhas[FAMILIAS] = {};
    std::vector<std::uint64_t> Sementes[FAMILIAS]; // as primeiras que falharam
    // A assinatura de cada semente, pela ordem (com GuardaAssinaturas).
    std::vector<std::uint64_t> Assinaturas[FAMILIAS];
    Us MaiorTempo = 0;
    std::uint64_t SementeMaiorTempo = 0;
    int BlocosMaiorTempo = 0;
    bool TcpMaiorTempo = false;
    double MaiorFracao = 0;
    std::uint64_t SementeMaiorFracao = 0;
    long PorTema[static_cast<int>(Tema::Quantidade)] = {};
    long PorAviso[QUANTIDADE_AVISOS] = {};
    long Marcas[QUANTIDADE_MARCAS] = {};
    long Tcp = 0;
    // Quantas vezes cada classe de desfecho apareceu, por família (Apuracao::Classe).
    long PorClasse[FAMILIAS][CLASSES] = {};
    double Segundos = 0;
    void Junta(const Resumo &Outro);
};

// Roda o plano; as falhas saem na hora (as primeiras de cada família, com o detalhe).
Resumo Roda(const Plano &P);

// Um comportamento de uma família, sozinho e com o detalhe. false: falhou.
bool RodaUmaSemente(Familia F, std::uint64_t Semente);
