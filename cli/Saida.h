// O resultado do qn720 como as máquinas o leem: um objeto JSON por execução (--json), numa
// linha.
#pragma once

#include "Diario.h"
#include "Execucao.h"
#include "Historico.h"
#include "Plataforma.h"
#include "Procura.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// Uma impressora em identifica e atualiza (todas as chaves, null no que não houve), com a
// tentativa cortada que o histórico tem dela.
nlohmann::ordered_json ObjetoDoResultado(const Resultado &R,
                                         const std::optional<Tentativa> &Interrompida);
// O de uma impressora só, e o diário da execução (nullptr: sem --diario).
std::string Json(const Resultado &R, const std::optional<Tentativa> &Interrompida,
                 const ArquivoDoDiario *Diario);

// Várias impressoras: o resultado de cada uma, o resumo (quantas em cada resultado) e, com
// --rede, a faixa, os endereços tentados e os outros aparelhos.
struct ResultadoDoLote {
    Codigo Cod = Codigo::Sucesso;
    std::string Comando; // "identifica" ou "atualiza"
    std::string Mensagem;
    std::vector<Resultado> Resultados;
    std::vector<std::optional<Tentativa>> Interrompidas; // no mesmo índice
    const ResultadoDaProcura *Procura = nullptr;
    const FaixaIpv4 *Rede = nullptr;
};
std::string JsonDoLote(const ResultadoDoLote &L, const ArquivoDoDiario *Diario);
// "resumo": quantas impressoras acabaram em cada resultado.
nlohmann::ordered_json Resumo(const std::vector<Resultado> &Resultados);

std::string JsonDaProcura(Codigo C, const std::string &Mensagem, const FaixaIpv4 &Rede,
                          const ResultadoDaProcura &P);
std::string JsonDoHistorico(const std::string &Mensagem, const std::vector<Tentativa> &Lista);
std::string JsonDasPortas(const std::vector<PortaListada> &Portas);
// Um resultado sem impressora (erro de uso, erro interno, ajuda, versão): as mesmas chaves,
// com Codigo, Situacao e Mensagem.
std::string JsonSimples(Codigo C, const std::string &Situacao, const std::string &Mensagem);
