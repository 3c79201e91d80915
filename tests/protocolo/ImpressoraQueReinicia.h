// A impressora da linha de comando inteira: responde à identificação e à atualização do
// começo ao fim e, depois do quadro de fim, se reinicia: sai do ar (a porta some, a conexão é
// recusada; ou a porta abre e ninguém responde) e volta a tempo, atrasada, nunca, ou com a
// versão antiga. E o Acesso virtual da execução (cli/Execucao.h), que abre a ligação com ela
// pelo canal da bancada.
#pragma once

#include "Execucao.h"
#include "Impressora.h"
#include "Linha.h"

#include <string>
#include <vector>

enum class RespostaAoFim : std::uint8_t { Ack, Silencio, Desconhecida, Nak4 };
enum class Volta : std::uint8_t { ATempo, Atrasada, Nunca, OutraVersao };
const char *NomeRespostaAoFim(RespostaAoFim R);
const char *NomeVolta(Volta V);

struct PlanoDoReinicio {
    bool Tcp = false;
    const TFirmware *Firmware = nullptr; // a entrada do catálogo do modelo dela
    // A versão (8 caracteres) e a data e hora (19) que ela dá antes e depois do reinício.
    char VersaoAntes[9] = {};
    char DataHoraAntes[20] = {};
    char VersaoDepois[9] = {};
    char DataHoraDepois[20] = {};
    RespostaAoFim Fim = RespostaAoFim::Ack;
    Volta Como = Volta::ATempo;
    // Fora do ar, a porta abre (ou a conexão é aceita) e nada responde.
    bool Calada = false;
    int EsperaReinicioS = 0;
    // Quando ela volta, contado da chegada do quadro de fim (NUNCA: não volta).
    Us VoltaAposFim = NUNCA;
};

class ImpressoraQueReinicia : public ImpressoraDeMentira {
  public:
    ImpressoraQueReinicia(Bancada &B, const PlanoDoReinicio &P);
    // A porta abre (ou a conexão é aceita) agora? Uma ligação aberta com ela fora do ar fica
    // calada até fechar, mesmo que ela volte no meio.
    bool Atende(Us Agora);

    bool PedidoRecebido = false;
    int BlocosCertos = 0; // blocos certos, em ordem, com a imagem do catálogo
    Us FimChegou = -1;    // a chegada do quadro de fim (< 0: não chegou)

  private:
    enum class Estado : std::uint8_t { Antes, EmAtualizacao, Fora, Depois };
    void Quadro(TipoQuadro Tipo, const unsigned char *Bytes, Us Instante, bool Entregue) override;
    void Responde(Us Instante, const unsigned char *Bytes, std::size_t Quantidade);

    Bancada &Linha;
    const PlanoDoReinicio &P;
    Estado E = Estado::Antes;
    Us VoltaEm = NUNCA;
    bool LigacaoCalada = false;
};

// O Acesso da execução sobre a bancada: abrir é trocar de ligação (a fila e a conexão
// novas), e a impressora fora do ar recusa.
class AcessoVirtual : public Acesso {
  public:
    AcessoVirtual(Bancada &B, ImpressoraQueReinicia &I) : B(B), Imp(I) { B.C.Usa(nullptr); }
    Canal *Abre(ErroSistema &Erro, bool &Ocupada) override;
    void Fecha() override { B.C.Usa(nullptr); }
    Relogio &Tempo() override { return B.Rel; }
    // O instante de cada abertura, e se deu certo.
    std::vector<Us> Aberturas;
    std::vector<bool> Abriu;

  private:
    Bancada &B;
    ImpressoraQueReinicia &Imp;
};

extern const ErroSistema ERRO_CONEXAO_RECUSADA;
extern const ErroSistema ERRO_PORTA_SUMIU;
