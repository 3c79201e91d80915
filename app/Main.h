// Unidade Main: a janela principal e a descoberta das portas seriais da impressora.
#pragma once

#include "ComCtrls.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "ScktComp.h"
#include "StdCtrls.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

// ------------------------------------------------------- portas seriais

constexpr int QUANTIDADE_ENTRADAS_PORTAS = 16;

// Entrada k: o nome da porta (por exemplo COM7) do valor de registro de índice k, quando
// o driver dele é o da impressora; as demais ficam vazias (há lacunas).
extern std::array<std::string, QUANTIDADE_ENTRADAS_PORTAS> TabelaPortas;

// Lê HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (só os índices 0 a 15) e preenche TabelaPortas
// (as entradas de uma leitura anterior são apagadas antes).
void ListaPortasSeriais();

// A regra da lista de portas: entra quem começa com "COM" (com essa caixa).
bool EntraNaListaDePortas(const std::string &Entrada);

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
    std::unique_ptr<TClientSocket> ClientSocket1;
    std::unique_ptr<TButton> btConectar;
    std::unique_ptr<TLabel> lbEthernet;
    std::unique_ptr<TLabel> lbUSB;
    std::unique_ptr<TLabel> Label7;
    std::unique_ptr<TImage> Image1;
    std::unique_ptr<TLabel> lbModelo;
    std::unique_ptr<TLabel> Label4;
    std::unique_ptr<TLabel> lbMSG;

    // Tratadores.
    void FormDestroy(TObject *Sender);
    void btEnviarClick(TObject *Sender);
    void TimerNoImprTimer(TObject *Sender);
    void cbPortaChange(TObject *Sender);
    void btConectarClick(TObject *Sender);
    void ClientSocket1Connect(TObject *Sender, TCustomWinSocket *Socket);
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
    std::vector<std::wstring> PortasDaTabela() const;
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
};

// Do travamento da janela, na transferência, até o fim dela.
bool TransferenciaEmAndamento();

// A janela única. A aplicação o preenche antes de o construtor rodar.
extern TfmMain *fmMain;
