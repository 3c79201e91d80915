// A impressora da linha de comando inteira: responde à identificação e à atualização do
// começo ao fim e, depois do quadro de fim, se reinicia: sai do ar (a porta some, a conexão é
// recusada; ou a porta abre e ninguém responde) e volta a tempo, atrasada, nunca, ou com a
// versão antiga. Ou emperra numa fase: cala, e na serial a linha não para mais de chegar. E o
// Acesso virtual da execução (cli/Execucao.h), que abre a ligação com ela pelo canal da
// bancada, com as esperas vigiadas pela execução, como no qn720.
#pragma once

#include "Execucao.h"
#include "Impressora.h"
#include "Linha.h"
#include "Sorteio.h"

#include <functional>
#include <string>
#include <vector>

enum class RespostaAoFim : std::uint8_t { Ack, Silencio, Desconhecida, Nak4 };
enum class Volta : std::uint8_t { ATempo, Atrasada, Nunca, OutraVersao };
// Onde a impressora emperra: a partir do primeiro quadro da fase (na espera do "DEADBEEF",
// depois de aceitar o pedido), nada mais responde; na serial, um byte a cada 29 ms, para
// sempre, e uma leitura nunca acha a linha calada.
enum class Emperra : std::uint8_t {
    Nunca,
    Identificacao,
    Versao,
    Pedido,
    Deadbeef,
    Cabecalho,
    Blocos,
    Fim
};
const char *NomeRespostaAoFim(RespostaAoFim R);
const char *NomeVolta(Volta V);
const char *NomeEmperra(Emperra E);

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
    // Onde ela emperra (nos blocos, em BlocoEmperrado), e a semente dos bytes da linha.
    Emperra Onde = Emperra::Nunca;
    int BlocoEmperrado = 0;
    std::uint64_t SementeDoRuido = 0;
};

// As respostas desta impressora chegam logo, bem antes da leitura: a leitura de uma delas volta
// na hora no TCP e, na serial, depois do intervalo entre bytes e de uma ReadFile calada.
Us LeituraDaResposta(bool Tcp);
// Uma identificação respondida leva as três pausas e as três leituras; calada, ela acaba na
// segunda leitura vazia.
Us DuracaoDaIdentificacao(bool Tcp, bool Respondida);

class ImpressoraQueReinicia : public ImpressoraDeMentira {
  public:
    ImpressoraQueReinicia(Bancada &B, const PlanoDoReinicio &P);
    // A porta abre (ou a conexão é aceita) agora? Uma ligação aberta com ela fora do ar fica
    // calada até fechar, mesmo que ela volte no meio.
    bool Atende(Us Agora);

    bool PedidoRecebido = false;
    int BlocosCertos = 0; // blocos certos, em ordem, com a imagem do catálogo
    Us FimChegou = -1;    // a chegada do quadro de fim (< 0: não chegou)
    Us EmperrouEm = -1;   // a chegada do quadro em que ela emperrou (< 0: não emperrou)
    Us UltimoQuadro = -1; // a chegada do último quadro escrito (< 0: nenhum)

  private:
    enum class Estado : std::uint8_t { Antes, EmAtualizacao, Fora, Depois };
    void Quadro(TipoQuadro Tipo, const unsigned char *Bytes, Us Instante, bool Entregue) override;
    void Responde(Us Instante, const unsigned char *Bytes, std::size_t Quantidade);
    // true: o quadro é o da fase em que ela emperra (e ela emperra nele).
    bool EmperraEm(TipoQuadro Tipo, const unsigned char *Bytes, Us Instante);

    Bancada &Linha;
    const PlanoDoReinicio &P;
    Estado E = Estado::Antes;
    Us VoltaEm = NUNCA;
    bool LigacaoCalada = false;
    int VersoesConsultadas = 0;
    Sorteio Ruido;
};

// O diário da ligação da execução (o --diario) sobre a bancada: a execução o põe como o
// observador de quadros do canal, e os quadros seguem para o da bancada; os eventos vão para o
// diário dela.
class DiarioDaBancada : public DiarioDaLigacao {
  public:
    explicit DiarioDaBancada(Bancada &B) : B(B) {}
    void Quadro(Sentido S, const unsigned char *Bytes, std::size_t Quantidade,
                std::int64_t InstanteUs) override {
        B.Quadros.Quadro(S, Bytes, Quantidade, InstanteUs);
    }
    void Evento(const std::string &Texto) override;

  private:
    Bancada &B;
};

// O Acesso da execução sobre a bancada: abrir é trocar de ligação (a fila e a conexão
// novas), e a impressora fora do ar recusa. Vigia é chamado nas esperas, como o do sistema.
class AcessoVirtual : public Acesso {
  public:
    AcessoVirtual(Bancada &B, ImpressoraQueReinicia &I, const std::function<void()> &Vigia)
        : B(B), Imp(I), Ligacao(B) {
        B.C.Usa(nullptr);
        B.VigiaAsEsperas(Vigia);
        Diario = &Ligacao;
    }
    Canal *Abre(ErroSistema &Erro, bool &Ocupada) override;
    void Fecha() override { B.C.Usa(nullptr); }
    Relogio &Tempo() override { return B.Rel; }
    // O instante de cada abertura, e se deu certo.
    std::vector<Us> Aberturas;
    std::vector<bool> Abriu;

  private:
    Bancada &B;
    ImpressoraQueReinicia &Imp;
    DiarioDaBancada Ligacao;
};

// A execução da linha de comando sobre a bancada, montada como o qn720 a monta: a execução
// vigia as esperas do seu Acesso (o prazo, a parada pedida em Parada).
struct ExecucaoNaBancada {
    ExecucaoNaBancada(Bancada &B, ImpressoraQueReinicia &I, int PrazoS);
    AcessoVirtual A;
    CancelamentoAtomico Parada;
    Execucao E;
};

extern const ErroSistema ERRO_CONEXAO_RECUSADA;
extern const ErroSistema ERRO_PORTA_SUMIU;
