// Unidade Main: a janela principal, a ligação dela com a impressora e a thread de detecção.
#pragma once

#include "Atualizacao.h"
#include "Canal.h"
#include "Classes.h"
#include "ClientSocket.h"
#include "ComCtrls.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Identificacao.h"
#include "PortaSerialWindows.h"
#include "PortasSeriais.h"
#include "RelogioWindows.h"
#include "Plataforma.h"
#include "StdCtrls.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class TfmMain;

// ----------------------------------------------------- thread de detecção

// Uma passada de identificação em segundo plano, no canal da janela; o resultado vai para a
// janela pela thread principal (Synchronize). Sem resposta nenhuma, repete a cada
// INTERVALO_NOVA_DETECCAO_MS. Começa a rodar ao ser construída; o dono a destrói.
class ThreadTestaImpr : public TThread {
  public:
    explicit ThreadTestaImpr(TfmMain *Janela);
    ~ThreadTestaImpr() override;
    // Só pela thread principal, via Synchronize.
    void MostraIdentificacao();
    void LimpaIdentificacao();

  protected:
    void Execute() override;

  private:
    TfmMain *FJanela;
    // A passada em curso; a janela só a lê no Synchronize, com esta thread parada nele.
    Identificacao FResultado;
};

// ------------------------------------------------------- janela principal

class TfmMain : public TForm {
  public:
    explicit TfmMain(TObject *Owner);

    // Controles, na ordem de declaração.
    std::unique_ptr<TButton> btEnviar;
    std::unique_ptr<TProgressBar> ProgressBar;
    std::unique_ptr<TBevel> Bevel3;
    std::unique_ptr<TLabel> Label1;
    std::unique_ptr<TComboBox> cbPorta;
    std::unique_ptr<TTimer> TimerNoImpr;
    std::unique_ptr<TLabel> Label2;
    std::unique_ptr<TLabel> lbVersion;
    std::unique_ptr<TStaticText> StaticText1;
    std::unique_ptr<TImage> Led;
    std::unique_ptr<TImage> LedVerde;
    std::unique_ptr<TLabel> lbMain;
    std::unique_ptr<TLabel> lbAguarde;
    std::unique_ptr<TEdit> edAddress;
    std::unique_ptr<TEdit> edPorta;
    // Criada já aqui: o meio TCP da ligação (abaixo) guarda a conexão dela.
    std::unique_ptr<TClientSocket> ClientSocket1 = std::make_unique<TClientSocket>();
    std::unique_ptr<TButton> btConectar;
    std::unique_ptr<TLabel> lbEthernet;
    std::unique_ptr<TLabel> lbUSB;
    std::unique_ptr<TLabel> Label7;
    std::unique_ptr<TImage> Image1;
    std::unique_ptr<TLabel> lbModelo;
    std::unique_ptr<TLabel> Label4;
    std::unique_ptr<TLabel> lbMSG;

    // A ligação com a impressora. Um usuário por vez (a thread de detecção ou a
    // transferência): quem precisa dela encerra a detecção antes.
    // O relógio olha a fila da janela a cada pausa (na thread principal).
    RelogioWindows Relogio;
    // A porta serial aberta (a da lista) e a conexão TCP (ClientSocket1), cada uma com a sua
    // regra de leitura; o canal usa a da ligação ativa.
    PortaSerialWindows Porta;
    MeioSerial MeioDaPorta{Porta};
    MeioTcp MeioDaConexao{ClientSocket1->Socket};
    Canal Ligacao{Relogio};
    // 0: a ligação é a porta serial; 1: a conexão TCP (uma vez conectada, até o fim).
    unsigned char ModoEthernet = 0;

    // A última identificação na ligação atual (vazia depois de uma troca de ligação).
    Identificacao Impressora;
    // A thread de detecção atual, ou nullptr. No máximo uma existe.
    ThreadTestaImpr *ThreadTesta = nullptr;
    // A impressora respondeu à última identificação. Escrita pela thread de detecção e lida
    // pelo timer da janela enquanto as duas rodam: atômica.
    std::atomic<bool> ImpressoraPresente{false};
    // As portas da impressora no registro (a entrada k é a do valor de índice k).
    TabelaDePortas TabelaPortas;

    // Encerra a thread de detecção, se houver: pede o fim, espera a passada acabar (rodando
    // os Synchronize pendentes), destrói e zera ThreadTesta. Quem precisa da ligação chama
    // isto antes.
    void EncerraDeteccao();
    // A última identificação na ligação atual deu certo e oferece uma imagem mais nova: só
    // então a atualização pode mandar algo à impressora. Só sem thread de detecção.
    bool IdentificacaoPermiteAtualizar() const;

    // Tratadores.
    void FormDestroy(TObject *Sender);
    void btEnviarClick(TObject *Sender);
    void TimerNoImprTimer(TObject *Sender);
    void cbPortaChange(TObject *Sender);
    void btConectarClick(TObject *Sender);
    void ClientSocket1Connect(TObject *Sender, ConexaoTcpWindows *Socket);
    void FormShow(TObject *Sender);

    // Relê a lista de portas depois de avisos de dispositivos do Windows (juntados).
    std::unique_ptr<TTimer> TimerPortas;
    void TimerPortasTimer(TObject *Sender);

  protected:
    bool WndProc(UINT Msg, WPARAM wParam, LPARAM lParam, LRESULT &Resultado) override;

  private:
    void CriaControles();
    // A ligação mudou: a impressora identificada antes não é mais a da ligação. Zera a
    // identificação e a tela volta ao começo (rótulos vazios, "Atualizar" desabilitado,
    // o LED piscando). Só sem thread de detecção.
    void EsqueceImpressora();
    // A configuração de ligação pela lista de portas: com portas, a USB (a primeira aberta
    // e a detecção começada; a rede desabilitada); sem nenhuma, a Ethernet.
    void EscolheConfiguracao();
    // Os nomes de TabelaPortas que entram na lista, na ordem da tabela.
    std::vector<std::wstring> PortasDaLista() const;
    // Põe no canal o meio da ligação ativa: a conexão TCP, a porta aberta, ou nenhum.
    void AtualizaMeio();
    // Relê as portas e aplica a nova lista (a porta escolhida que some, a primeira que
    // aparece). Adiada enquanto um tratador da janela está em curso.
    void AtualizaPortas();

    // Um tratador da janela em curso (troca de porta, conexão, atualização, releitura das
    // portas): a releitura espera ele acabar. É uma contagem, porque as caixas de mensagem
    // rodam tratadores dentro de tratadores.
    class Ocupada {
      public:
        explicit Ocupada(TfmMain *Janela);
        ~Ocupada();
        Ocupada(const Ocupada &) = delete;
        Ocupada &operator=(const Ocupada &) = delete;

      private:
        TfmMain *FJanela;
    };
    int FOcupada = 0;
    bool FPortasPendentes = false;
    HDEVNOTIFY FAvisoPortas = nullptr;
    // As travas da porta aberta e da impressora na rede (um qn720 nelas recebe "em uso").
    std::unique_ptr<TravaDaImpressora> FTravaDaPorta;
    std::vector<std::unique_ptr<TravaDaImpressora>> FTravaDaRede;
};

// Do travamento da janela, na transferência, até o fim dela.
bool TransferenciaEmAndamento();

// A janela única. A aplicação o preenche antes de o construtor rodar.
extern TfmMain *fmMain;
