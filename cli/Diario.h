// O diário da ligação (--diario ARQUIVO): uma linha por quadro e por evento da ligação, para o
// suporte ler depois de uma atualização que falhou numa loja. Cada linha vai para o arquivo na
// hora (uma escrita acrescentada por linha): uma execução cortada no meio deixa o diário até
// ali. Um arquivo que não se escreve (o disco cheio) nunca para a atualização: o diário para,
// e o resultado diz por quê.
//
// A linha, com tabulações: os milissegundos desde o começo do diário, o alvo, o sentido ("->"
// o que sai, "<-" o que chega, "--" um evento), o tipo do quadro (TipoDoQuadro) e o tamanho,
// e os bytes em hexadecimal. Um bloco (1028 bytes) vai só com o cabeçalho dele (o código e o
// índice) e a soma, menos com Completo.
#pragma once

#include "Execucao.h"
#include "Plataforma.h"

#include <memory>
#include <mutex>
#include <string>

class ArquivoDoDiario {
  public:
    // Abre (acrescentando) o arquivo; Erro() diz se não deu.
    ArquivoDoDiario(const std::string &Caminho, bool Completo);

    // A linha de um quadro ou de um evento, do alvo, no instante (do relógio monotônico).
    void Quadro(const std::string &Alvo, Sentido S, const unsigned char *Bytes, std::size_t n,
                std::int64_t InstanteUs);
    void Evento(const std::string &Alvo, const std::string &Texto, std::int64_t InstanteUs);

    const std::string &Caminho() const { return FCaminho; }
    // O primeiro erro de escrita (vazio: nenhum); depois dele, nada mais é escrito.
    std::string Erro() const;

  private:
    void Linha(const std::string &Alvo, const char *Sentido, const std::string &Resto,
               std::int64_t InstanteUs);

    std::string FCaminho;
    bool FCompleto;
    mutable std::mutex FTrava; // as impressoras de uma execução escrevem de threads diferentes
    std::unique_ptr<ArquivoDeAcrescimo> FArquivo;
    std::int64_t FInicioUs = -1;
    std::string FErro;
};

// O diário de uma impressora: as linhas dela, com o alvo, no arquivo da execução.
class DiarioDaImpressora : public DiarioDaLigacao {
  public:
    DiarioDaImpressora(ArquivoDoDiario &Arquivo, std::string Alvo, Relogio &R)
        : FArquivo(Arquivo), FAlvo(std::move(Alvo)), FRelogio(R) {}
    void Quadro(Sentido S, const unsigned char *Bytes, std::size_t n,
                std::int64_t InstanteUs) override {
        FArquivo.Quadro(FAlvo, S, Bytes, n, InstanteUs);
    }
    void Evento(const std::string &Texto) override {
        FArquivo.Evento(FAlvo, Texto, FRelogio.AgoraUs());
    }

  private:
    ArquivoDoDiario &FArquivo;
    std::string FAlvo;
    Relogio &FRelogio;
};
