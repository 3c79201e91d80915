// Unidade Main: o protocolo da atualização do firmware, da consulta de presença à resposta
// ao quadro de fim, com as esperas, os limites e a escolha da mensagem.
//
// Código portátil: fala com a impressora só pelo canal (Canal.h) e espera só pelo relógio
// dele. O que é da janela (a trava, o progresso, a drenagem da fila e as caixas de
// mensagem) fica com quem chama, que o recebe pelo Andamento, na ordem dos passos.
#pragma once

#include "CatalogoFirmware.h"

enum class Desfecho {
    Cancelado,      // a aplicação passou a terminar antes do pedido: nada saiu, nada se mostra
    TenteNovamente, // "Tente novamente!": a consulta de presença ou o pedido sem resposta
    Sucesso,        // "Arquivo transferido com sucesso!..."
    Erro0,          // "Erro ao transferir arquivo [0]." (cabeçalho recusado)
    Erro1,          // [1]: bloco recusado depois de NAK 1 ou 5
    Erro2,          // [2]: bloco recusado depois de NAK 2
    Erro3,          // [3]: bloco recusado depois de um ACK ou de NAK 3
    Erro4,          // [4]: cabeçalho sem resposta
    Erro5,          // [5]: quadro de fim recusado
    NaoResponde,    // "Impressora não responde!"
    SemMensagem,    // a resposta ao quadro de fim não foi ACK nem NAK 4
};

// true: a impressora aceitou o pedido do modo de atualização, e o programa termina.
constexpr bool EntrouNoModoDeAtualizacao(Desfecho d) {
    return d != Desfecho::Cancelado && d != Desfecho::TenteNovamente;
}

// O que a janela faz ao longo da atualização.
class Andamento {
  public:
    virtual ~Andamento() = default;
    // Depois da consulta de presença: false quando a aplicação passou a terminar.
    virtual bool PodeSeguir() = 0;
    // Logo antes de o pedido do modo de atualização sair: a janela não fecha mais, o
    // Windows não encerra a sessão, o sistema não dorme.
    virtual void Trava() = 0;
    // O pedido ficou sem resposta: desfaz o que Trava fez (de volta ao repouso).
    virtual void Destrava() = 0;
    // A impressora aceitou o pedido: sem botão de fechar, "Aguarde...", a ligação fixa.
    virtual void TravaJanela() = 0;
    // A imagem carregada: "Aguarde..." some e a barra de progresso vai de 0 a Blocos.
    virtual void MostraProgresso(int Blocos) = 0;
    // Antes de cada bloco (também ao recomeçar do 0): a posição, a pintura e a drenagem.
    virtual void Bloco(int Indice, int Blocos) = 0;
    // Antes do quadro de fim: a barra some.
    virtual void EscondeProgresso() = 0;
    // A mensagem do desfecho (nenhuma para Cancelado e SemMensagem).
    virtual void Mostra(Desfecho d) = 0;
};

// A atualização com a imagem Firmware (a do modelo identificado), a partir da consulta de
// presença: usa DataHoraFirmware da última identificação, o canal e o relógio atuais.
// Chama A.Mostra com o desfecho antes de devolvê-lo. Uma exceção do canal (um envio TCP que
// falha) passa para quem chamou; depois de A.TravaJanela, quem chamou encerra o programa
// também nesse caso.
Desfecho AtualizaFirmware(const TFirmware &Firmware, Andamento &A);
