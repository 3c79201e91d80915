// Unidade Main: o clique em "Atualizar", todo na thread principal. O protocolo está em
// core/Atualizacao.cpp; aqui fica o que é da janela: a confirmação, a trava, o progresso, a
// drenagem da fila e as caixas de mensagem.
#include "Main.h"

#include "BaseWindows.h"
#include "Mensagens.h"
#include "VigiliaWindows.h"

#include <shobjidl.h>

#include <optional>

namespace {

// Do começo da trava até o fim: a janela não fecha e o Windows não encerra a sessão.
bool TransferenciaEmCurso = false;

constexpr int MENSAGENS_POR_DRENAGEM = 1000;

// A caixa do desfecho, pela tabela das mensagens.
void Mostra(const MensagemDoDesfecho &M) {
    const std::wstring Texto = UTF8ParaTexto(M.Texto);
    switch (M.Caixa) {
    case TipoDeCaixa::Nenhuma:
        break;
    case TipoDeCaixa::Erro:
        Application->MessageBox(Texto, L"Erro", MB_OK | MB_ICONERROR);
        break;
    case TipoDeCaixa::Aviso:
        Application->MessageBox(Texto, L"Aviso", MB_OK | MB_ICONINFORMATION);
        break;
    case TipoDeCaixa::Excecao: {
        // A conexão caiu: a caixa de exceção da aplicação, com o erro do soquete.
        const Exception E(Texto);
        Application->ShowException(&E);
        break;
    }
    }
}

// Atende as mensagens pendentes da janela (pintura, timer, cliques), entre blocos.
void Drena() {
    MSG m;
    for (int i = 0; i < MENSAGENS_POR_DRENAGEM && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// O COM (ole32.dll) só serve ao progresso no botão da barra de tarefas, na transferência: é
// carregado nessa hora. Importado, ele e o que ele puxa (combase, rpcrt4) entravam no
// começo do processo e atrasavam a janela aparecer.
class Ole {
  public:
    Ole() : FDll(LoadLibraryW(L"ole32.dll")) {}
    ~Ole() {
        if (FDll)
            FreeLibrary(FDll);
    }
    Ole(const Ole &) = delete;
    Ole &operator=(const Ole &) = delete;

    bool Inicia() {
        const auto CoInitializeExF = Funcao<decltype(&CoInitializeEx)>("CoInitializeEx");
        return CoInitializeExF && SUCCEEDED(CoInitializeExF(nullptr, COINIT_APARTMENTTHREADED));
    }
    // Só depois de um Inicia que deu certo.
    void Termina() {
        if (const auto CoUninitializeF = Funcao<decltype(&CoUninitialize)>("CoUninitialize"))
            CoUninitializeF();
    }
    bool CriaBarraDeTarefas(ITaskbarList3 **Barra) {
        const auto CoCreateInstanceF = Funcao<decltype(&CoCreateInstance)>("CoCreateInstance");
        return CoCreateInstanceF &&
               SUCCEEDED(CoCreateInstanceF(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_ITaskbarList3, reinterpret_cast<void **>(Barra)));
    }

  private:
    template <class F> F Funcao(const char *Nome) const { return FuncaoDaDll<F>(FDll, Nome); }
    HMODULE FDll;
};

// A trava da transferência, em duas partes.
// - Do pedido do modo de atualização em diante (o construtor): a janela não fecha, o
//   Windows não encerra a sessão (com o motivo na tela de desligamento) e o sistema não
//   dorme. Começa antes de o pedido sair: uma sessão encerrada entre o pedido e a trava
//   deixaria a impressora no modo de atualização. O destrutor desfaz tudo isso em
//   qualquer caminho, também numa exceção.
// - Depois de a impressora aceitar o pedido (TravaJanela): sem botão de fechar, sem
//   "Atualizar", "Aguarde..." à vista, a ligação fixa e o progresso no botão da barra de
//   tarefas. Isso nunca é desfeito: daí em diante todo caminho encerra o programa.
class TravaDaTransferencia {
  public:
    explicit TravaDaTransferencia(TfmMain *Janela) : FJanela(Janela), FVigilia(Janela->Handle()) {
        TransferenciaEmCurso = true;
    }
    ~TravaDaTransferencia() {
        if (FBarra) {
            FBarra->SetProgressState(FJanela->Handle(), TBPF_NOPROGRESS);
            FBarra->Release();
        }
        if (FCom)
            FOle.Termina();
        TransferenciaEmCurso = false;
    }
    TravaDaTransferencia(const TravaDaTransferencia &) = delete;
    TravaDaTransferencia &operator=(const TravaDaTransferencia &) = delete;

    void TravaJanela() {
        FJanela->SetBorderIcons(FJanela->BorderIcons() & ~biSystemMenu);
        FJanela->btEnviar->SetEnabled(false);
        FJanela->lbAguarde->Show();
        // A ligação não pode mudar debaixo da transferência.
        FJanela->cbPorta->SetEnabled(false);
        FJanela->edAddress->SetEnabled(false);
        FJanela->edPorta->SetEnabled(false);
        FJanela->btConectar->SetEnabled(false);
        FJanela->Repaint();
        FCom = FOle.Inicia();
        if (FCom && FOle.CriaBarraDeTarefas(&FBarra) && FAILED(FBarra->HrInit())) {
            FBarra->Release();
            FBarra = nullptr;
        }
    }

    void Progresso(int Posicao, int Maximo) {
        if (FBarra)
            FBarra->SetProgressValue(FJanela->Handle(), static_cast<ULONGLONG>(Posicao),
                                     static_cast<ULONGLONG>(Maximo));
    }

  private:
    TfmMain *FJanela;
    // O sistema não dorme e o desligamento espera, com o motivo na tela: a mesma vigília do
    // qn720, com a janela do atualizador mostrando o motivo.
    VigiliaWindows FVigilia;
    Ole FOle;
    // Da trava ao fim, com o tique de 1 ms: cada espera e cada prazo da porta serial acabam
    // no tempo pedido, não no tique seguinte.
    ResolucaoDeUmMs FTique;
    ITaskbarList3 *FBarra = nullptr;
    bool FCom = false;
};

// O que a atualização diz à janela, na ordem dos passos. A trava vive em Travada, que é de
// quem chamou, e se desfaz quando ela sai de cena, também numa exceção. O cancelamento é o
// fim da aplicação pedido durante uma espera (as esperas atendem mensagens enviadas).
class ObservadorDaJanela : public Observador, public Cancelamento {
  public:
    ObservadorDaJanela(TfmMain *Janela, std::optional<TravaDaTransferencia> &Travada)
        : FJanela(Janela), FTravada(Travada) {}

    bool Pedido() const override { return Application->Terminated(); }
    void Fase(::Fase F, int Blocos) override {
        switch (F) {
        case Fase::PedidoAtualizacao:
            FTravada.emplace(FJanela);
            break;
        case Fase::EsperaDeadbeef:
            FTravada->TravaJanela();
            FJanelaTravada = true;
            break;
        case Fase::Cabecalho:
            FJanela->lbAguarde->Hide();
            FJanela->ProgressBar->Show();
            FJanela->ProgressBar->SetPosition(0);
            FJanela->ProgressBar->SetMax(Blocos);
            break;
        case Fase::Fim:
            FJanela->ProgressBar->Hide();
            break;
        case Fase::ConsultaVersao:
        case Fase::Blocos:
            break;
        }
    }
    void Bloco(int Indice, int Blocos) override {
        FJanela->ProgressBar->SetPosition(Indice);
        FTravada->Progresso(Indice, Blocos);
        FJanela->Repaint();
        Drena();
    }
    void Termina(const Desfecho &D) override {
        // O pedido ficou sem resposta (ou nem saiu): de volta ao repouso, sem a trava.
        if (!D.ImpressoraEmAtualizacao)
            FTravada.reset();
        Mostra(Mensagem(D));
    }
    bool JanelaTravada() const { return FJanelaTravada; }

  private:
    TfmMain *FJanela;
    std::optional<TravaDaTransferencia> &FTravada;
    bool FJanelaTravada = false;
};

} // namespace

bool TransferenciaEmAndamento() {
    return TransferenciaEmCurso;
}

void TfmMain::btEnviarClick(TObject *) {
    Ocupada Trabalhando(this);
    // Só um Sim explícito começa. Um pedido de fechar que chega com a pergunta aberta é
    // atendido pelo laço da própria caixa: a aplicação passa a terminar e a caixa volta
    // com outra coisa que não IDNO; daí em diante nada mais vai para a impressora.
    if (Application->MessageBox(L"Confirma atualização?", L"Confirmação",
                                MB_YESNO | MB_ICONQUESTION) != IDYES ||
        Application->Terminated())
        return;

    // Daqui em diante a transferência é a única usuária da ligação e dos buffers.
    const bool Procurando = ThreadTesta != nullptr && !ThreadTesta->Finished();
    EncerraDeteccao();
    // A identificação tem de ser a desta ligação, e ter dado certo: o botão pode ter sido
    // apertado com a de uma porta anterior na tela, enquanto a nova passada corria.
    if (Application->Terminated())
        return;
    if (!IdentificacaoPermiteAtualizar()) {
        // Nada vai para a impressora. Uma detecção que ainda procurava (a da porta nova,
        // talvez à espera de uma impressora desligada) volta a procurar, como antes do clique.
        if (Procurando && Ligacao.MeioAtual() != nullptr)
            ThreadTesta = new ThreadTestaImpr(this);
        return;
    }

    std::optional<TravaDaTransferencia> Travada;
    ObservadorDaJanela Janela(this, Travada);
    try {
        // Sem a aceitação do pedido do modo de atualização, a janela volta ao repouso.
        if (!AtualizaFirmware(Ligacao, *Impressora.Firmware, Impressora, Janela, &Janela)
                 .ImpressoraEmAtualizacao)
            return;
    } catch (...) {
        // Antes do aceite do pedido, a exceção segue para a caixa da aplicação e a janela
        // volta ao repouso (a trava sai com Travada). Depois, todo caminho encerra o
        // programa, com a trava desfeita antes.
        if (!Janela.JanelaTravada())
            throw;
        Application->HandleException();
    }
    Travada.reset();
    Application->Terminate();
}
