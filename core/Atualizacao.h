// A atualização do firmware, da consulta de presença à resposta ao quadro de fim, com as
// esperas, os limites e o desfecho. Quem chama (a janela, a linha de comando, os testes)
// acompanha pelo Observador e decide o que mostrar a partir do Desfecho.
#pragma once

#include "Canal.h"
#include "CatalogoFirmware.h"
#include "Identificacao.h"

#include <atomic>
#include <cstdint>

// Os passos, na ordem.
enum class Fase : std::uint8_t {
    ConsultaVersao,    // a consulta de presença
    PedidoAtualizacao, // o pedido do modo de atualização
    EsperaDeadbeef,    // o pedido foi aceito: a procura do "DEADBEEF"
    Cabecalho,
    Blocos,
    Fim, // o quadro de fim
};

// Por que a atualização acabou.
enum class Motivo : std::uint8_t {
    Concluida,        // o quadro de fim recebeu ACK
    Cancelada,        // a parada chegou antes do pedido: nada mais saiu
    PrazoEsgotado,    // o prazo total da atualização acabou (Onde diz em que fase)
    SemResposta,      // a leitura ficou vazia (ou, no "DEADBEEF", o prazo da procura
                      // passou); se a leitura falhou, Erro diz por quê
    Nak4,             // a impressora recusou com NAK 4
    Repeticoes,       // o limite de reenvios (NAK 1, 2, 5) ou de recomeços (NAK 3) passou
    ErroDeLigacao,    // um envio falhou (Erro diz por quê)
    FimNaoConfirmado, // o quadro de fim teve resposta que não é ACK nem NAK 4
};

struct Desfecho {
    Fase Onde = Fase::ConsultaVersao;
    Motivo PorQue = Motivo::SemResposta;
    // Em Fase::Blocos, o índice do bloco em que acabou.
    int Bloco = -1;
    // A última recusa do bloco desde o último ACK (0 nenhuma, 1 NAK 1 ou 5, 2 NAK 2, 3 NAK 3).
    unsigned char UltimaRejeicao = 0;
    ErroSistema Erro;
    // A impressora aceitou o pedido do modo de atualização: pode ter deixado o firmware
    // antigo, e só o fim confirmado diz que ficou com o novo.
    bool ImpressoraEmAtualizacao = false;
    // Quantos blocos a imagem tem, quantos quadros saíram de novo (NAK 1, 2, 5 no cabeçalho e
    // nos blocos) e quantas vezes os blocos recomeçaram (NAK 3).
    int Blocos = 0;
    int Reenvios = 0;
    int Recomecos = 0;
};

// O que acontece ao longo da atualização, na ordem.
class Observador {
  public:
    virtual ~Observador() = default;
    // Uma fase começa: PedidoAtualizacao logo antes de o pedido sair; EsperaDeadbeef com o
    // pedido aceito; Cabecalho com o "DEADBEEF" visto; Blocos logo antes do primeiro bloco;
    // Fim antes do quadro de fim. Blocos é a quantidade de blocos da imagem.
    virtual void Fase(::Fase, int) {}
    // Uma vez por bloco em cada passada, depois do primeiro envio dele e dentro da espera pela
    // resposta (o trabalho de quem ouve não atrasa o bloco).
    virtual void Bloco(int, int) {}
    // O mesmo quadro vai sair de novo, por causa de um NAK (Indice -1: o cabeçalho).
    virtual void Reenvio(int, int) {}
    // NAK 3: os blocos recomeçam do 0 (Vez: 1 no primeiro recomeço).
    virtual void Recomeco(int) {}
    // O desfecho, uma vez, por último.
    virtual void Termina(const Desfecho &) {}
};

// Um pedido de parada vindo de fora (o fim da janela, Ctrl+C), consultado entre os passos. Só
// vale antes do pedido do modo de atualização: depois dele, a atualização vai até o fim. (Quem
// vigia as esperas também pode parar no meio de uma, com Interrupcao: Relogio.h.)
class Cancelamento {
  public:
    virtual ~Cancelamento() = default;
    virtual bool Pedido() const = 0;
};

// Um cancelamento que qualquer thread (ou um tratador de sinal) pode pedir.
class CancelamentoAtomico : public Cancelamento {
  public:
    void Pede() { FPedido = true; }
    bool Pedido() const override { return FPedido; }

  private:
    std::atomic<bool> FPedido{false};
};

// A atualização da impressora identificada (Id) com a imagem Firmware. Usa a data e hora que
// a impressora deu na identificação. Chama O.Termina com o desfecho antes de devolvê-lo, em todo
// caminho: também quando a parada (Interrupcao) ou o prazo (PrazoEsgotado) a encerram no meio
// de uma espera.
Desfecho AtualizaFirmware(Canal &C, const TFirmware &Firmware, const Identificacao &Id,
                          Observador &O, const Cancelamento *Parada = nullptr);
