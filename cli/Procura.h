// A procura das impressoras numa rede IPv4 (qn720 procura, --rede): cada endereço da faixa,
// muitos ao mesmo tempo, cada conexão com um prazo curto; quem aceita recebe as mesmas
// consultas de identifica (modelo e versão), e nada mais. É para a rede da própria loja: cada
// endereço que aceita a conexão na porta ouve as consultas.
#pragma once

#include "Execucao.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Uma faixa IPv4 "a.b.c.d/n".
struct FaixaIpv4 {
    std::uint32_t Rede = 0;
    int Prefixo = 32;
    std::string Texto; // como foi escrita, normalizada (a rede e o prefixo)
    // Os endereços dos aparelhos, na ordem: sem o da rede e o de difusão (numa /31 e numa
    // /32, todos).
    std::vector<std::string> Enderecos() const;
};
// O número de um IPv4 em pontos, para pôr endereços na ordem (0 para o que não é um).
std::uint32_t OrdemDoIpv4(const std::string &Texto);
// A faixa de Texto; nullopt (com Erro) quando não é um IPv4 CIDR, ou quando passa de
// ENDERECOS_MAXIMOS_PROCURA aparelhos.
std::optional<FaixaIpv4> LeFaixa(const std::string &Texto, std::string &Erro);

// Um endereço que aceitou a conexão e não respondeu como uma QN720 (ou que está em uso).
struct OutroAparelho {
    std::string Endereco;
    int Porta = 0;
    std::string Motivo;
};

struct ResultadoDaProcura {
    int Tentados = 0;
    std::vector<Resultado> Impressoras; // as identificadas, na ordem dos endereços
    std::vector<OutroAparelho> Outros;
    std::vector<Resultado> EmUso; // as que outro programa tem (código 9)
    bool Interrompida = false;    // a parada pedida encerrou a procura
};

ResultadoDaProcura Procura(const FaixaIpv4 &Faixa, int Porta, const Cancelamento &Parada);
