/*
 * Turns the text of an IPv4 range into host addresses and runs the single-printer identification
 * on them from a pool of threads. LeFaixa is the gate: it masks the network and refuses oversized
 * ranges, so that Enderecos can build its list in memory. In Procura the threads share one queue
 * index under a mutex and write results into separate slots. After the join, a single pass sorts
 * the slots by result code, in address order.
 */
#include "Procura.h"

#include "AjustesDoQn720.h"
#include "Lote.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

std::string TextoDoIpv4(std::uint32_t Ip) {
    return std::to_string(Ip >> 24) + "." + std::to_string((Ip >> 16) & 255) + "." +
           std::to_string((Ip >> 8) & 255) + "." + std::to_string(Ip & 255);
}

// "a.b.c.d" só com números decimais de 0 a 255, sem nada a mais.
std::optional<std::uint32_t> LeIpv4(const std::string &Texto) {
    std::uint32_t Ip = 0;
    std::size_t i = 0;
    for (int Parte = 0; Parte < 4; ++Parte) {
        // The size test comes first so the index is never read past the end; the i++ consumes the
        // dot.
        if (Parte > 0 && (i >= Texto.size() || Texto[i++] != '.'))
            return std::nullopt;
        const std::size_t Comeco = i;
        unsigned Valor = 0;
        // Three digits at most keep Valor under 1000. A fourth digit stays unread and fails the
        // next dot test or the final length test.
        while (i < Texto.size() && i - Comeco < 3 && Texto[i] >= '0' && Texto[i] <= '9')
            Valor = Valor * 10 + static_cast<unsigned>(Texto[i++] - '0');
        if (i == Comeco || Valor > 255)
            return std::nullopt;
        // The first number ends up in the top byte: 10.1 gives 10, then 10 * 256 + 1 = 2561.
        Ip = (Ip << 8) | Valor;
    }
    return i == Texto.size() ? std::optional<std::uint32_t>(Ip) : std::nullopt;
}

} // namespace

std::uint32_t OrdemDoIpv4(const std::string &Texto) {
    return LeIpv4(Texto).value_or(0);
}

std::vector<std::string> FaixaIpv4::Enderecos() const {
    // 64 bits, because a /0 has 2^32 addresses. Prefixo must be within 0 to 32, as LeFaixa leaves
    // it.
    const std::uint64_t Tamanho = std::uint64_t{1} << (32 - Prefixo);
    std::vector<std::string> Lista;
    // Numa /31 e numa /32 não há endereço de rede nem de difusão.
    const std::uint64_t Primeiro = Prefixo >= 31 ? 0 : 1;
    // Exclusive limit: a /24 has Tamanho 256 and runs k from 1 to 254; a /31 runs 0 and 1.
    const std::uint64_t Ultimo = Prefixo >= 31 ? Tamanho : Tamanho - 1;
    for (std::uint64_t k = Primeiro; k < Ultimo; ++k)
        Lista.push_back(TextoDoIpv4(Rede + static_cast<std::uint32_t>(k)));
    return Lista;
}

std::optional<FaixaIpv4> LeFaixa(const std::string &Texto, std::string &Erro) {
    const auto Barra = Texto.find('/');
    const std::string Prefixo = Barra == std::string::npos ? "" : Texto.substr(Barra + 1);
    const std::optional<std::uint32_t> Ip = LeIpv4(Texto.substr(0, Barra));
    // The order matters: std::stoi only sees one or two digits, so it cannot throw.
    const bool PrefixoOk =
        !Prefixo.empty() && Prefixo.size() <= 2 &&
        std::all_of(Prefixo.begin(), Prefixo.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        std::stoi(Prefixo) <= 32;
    if (!Ip || !PrefixoOk) {
        Erro = "--rede: '" + Texto + "' não é uma faixa IPv4 (ENDERECO/PREFIXO, como 10.1.2.0/24)";
        return std::nullopt;
    }
    FaixaIpv4 F;
    F.Prefixo = std::stoi(Prefixo);
    F.Rede = F.Prefixo == 0 ? 0 : *Ip & (~std::uint32_t{0} << (32 - F.Prefixo));
    F.Texto = TextoDoIpv4(F.Rede) + "/" + std::to_string(F.Prefixo);
    // Same count that Enderecos produces: 4094 for a /20, 2 for a /31, 1 for a /32.
    const std::uint64_t Aparelhos =
        (std::uint64_t{1} << (32 - F.Prefixo)) - (F.Prefixo >= 31 ? 0 : 2);
    if (Aparelhos > static_cast<std::uint64_t>(ENDERECOS_MAXIMOS_PROCURA)) {
        Erro = "--rede: '" + Texto + "' tem " + std::to_string(Aparelhos) +
               " endereços; o máximo é " + std::to_string(ENDERECOS_MAXIMOS_PROCURA) + " (uma /20)";
        return std::nullopt;
    }
    return F;
}

ResultadoDaProcura Procura(const FaixaIpv4 &Faixa, int Porta, const Cancelamento &Parada) {
    const std::vector<std::string> Enderecos = Faixa.Enderecos();
    // Sized before the threads start and never resized, so each thread can fill its own slot
    // without the lock. An empty slot means the address was not tried.
    std::vector<std::optional<Resultado>> Resultados(Enderecos.size());
    std::size_t Proximo = 0;
    std::mutex Fila;
    OpcoesDaExecucao Opcoes; // só identifica: nada de diário, histórico ou vigília
    auto Trabalha = [&] {
        // Cada volta tira um endereço da faixa ou acaba: a faixa tem fim.
        for (;;) {
            std::size_t i;
            {
                std::lock_guard<std::mutex> G(Fila);
                // A stop only keeps new addresses from being taken; one already taken still goes
                // through ExecutaUma, which receives Parada too.
                if (Proximo >= Enderecos.size() || Parada.Pedido())
                    return;
                i = Proximo++;
            }
            Alvo Onde;
            Onde.Tcp = true;
            Onde.Endereco = Enderecos[i];
            Onde.PortaTcp = Porta;
            Onde.EsperaConexaoMs = ESPERA_CONEXAO_PROCURA_MS;
            Resultados[i] = ExecutaUma(Onde, Opcoes, Parada, nullptr);
        }
    };
    std::vector<std::thread> Threads;
    const std::size_t Quantas =
        std::min<std::size_t>(PROCURA_EM_PARALELO, std::max<std::size_t>(Enderecos.size(), 1));
    for (std::size_t t = 0; t < Quantas; ++t)
        Threads.emplace_back(Trabalha);
    for (std::thread &T : Threads)
        T.join();

    ResultadoDaProcura P;
    P.Interrompida = Parada.Pedido();
    for (std::size_t i = 0; i < Enderecos.size(); ++i) {
        if (!Resultados[i])
            continue;
        // Counts addresses whose ExecutaUma returned, including those where nobody answered.
        ++P.Tentados;
        const Resultado &R = *Resultados[i];
        auto Outro = [&](const std::string &Motivo) {
            P.Outros.push_back({Enderecos[i], Porta, Motivo});
        };
        switch (R.Cod) {
        case Codigo::Sucesso:
            P.Impressoras.push_back(R);
            break;
        case Codigo::Ocupada:
            // A busy printer goes into both lists, EmUso with its full result and Outros with the
            // reason.
            P.EmUso.push_back(R);
            Outro("em uso por outro programa (outro qn720 ou o atualizador)");
            break;
        case Codigo::ModeloDesconhecido:
            Outro("respondeu à consulta de modelo com algo que não é um modelo do catálogo");
            break;
        case Codigo::SemResposta:
            Outro("respondeu ao modelo e não à consulta de versão");
            break;
        case Codigo::SemImpressora:
            // Ninguém aceitou a conexão: um endereço vazio, e não um aparelho.
            if (R.Erro && R.Erro->Fase == "abertura")
                break;
            Outro("aceitou a conexão e não respondeu como uma QN720 (sem resposta à consulta "
                  "de modelo)");
            break;
        // Other codes show up only in Tentados.
        default:
            break;
        }
    }
    return P;
}
