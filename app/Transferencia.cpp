// Unidade Main: a transferência do firmware (o clique em "Atualizar"), toda na thread
// principal.
#include "Main.h"

#include "Ajustes.h"
#include "CatalogoFirmware.h"
#include "Configuracao.h"
#include "Quadros.h"

#include <shobjidl.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Do travamento da janela até o fim: a janela não fecha e o Windows não encerra a sessão.
bool TransferenciaEmCurso = false;
// A última recusa (NAK) do bloco atual desde o último ACK: 0 nenhuma, 1 NAK 1 ou 5,
// 2 NAK 2, 3 NAK 3. Escolhe a mensagem de um NAK 4.
unsigned char UltimaRejeicao = 0;

constexpr unsigned char CONSULTA_VERSAO[] = {0x1B, 0xC7};
constexpr int MENSAGENS_POR_DRENAGEM = 1000;

const wchar_t *const SUCESSO =
    L"Arquivo transferido com sucesso!\r\n\nA impressora se reiniciará automaticamente!";

void Erro(const std::wstring &Texto) {
    Application->MessageBox(Texto, L"Erro", MB_OK | MB_ICONERROR);
}

std::wstring ErroTransferencia(int n) {
    return L"Erro ao transferir arquivo [" + std::to_wstring(n) + L"].";
}

std::wstring ErroPorRejeicao() {
    return ErroTransferencia(UltimaRejeicao == 1 ? 1 : UltimaRejeicao == 2 ? 2 : 3);
}

// Espera Ms milissegundos sem atender a janela. A fila é olhada (PM_NOREMOVE, sem
// despachar nada) a cada PASSO_ESPERA_MS: assim o Windows não a dá como travada nas
// esperas longas, e as mensagens enviadas de outras threads (o pedido de fim de sessão,
// por exemplo) são respondidas.
void Espera(int Ms) {
    const ULONGLONG Fim = GetTickCount64() + static_cast<ULONGLONG>(Ms);
    for (ULONGLONG Agora = GetTickCount64(); Agora < Fim; Agora = GetTickCount64()) {
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(Fim - Agora, PASSO_ESPERA_MS)));
        OlhaFila();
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

int Le() {
    return LeResposta(BufferResposta);
}

// A trava da transferência, em duas partes.
// - Do pedido do modo de atualização em diante (o construtor): a janela não fecha, o
//   Windows não encerra a sessão (com o motivo na tela de desligamento) e o sistema não
//   dorme. Começa antes de o pedido sair: uma sessão encerrada entre o pedido e a trava
//   deixaria a impressora no modo de atualização. O destrutor desfaz tudo isso em
//   qualquer caminho, também numa exceção.
// - Depois de a impressora aceitar o pedido (TravaJanela): sem botão de fechar, sem
//   "Atualizar", "Aguarde..." à vista, a ligação fixa e o progresso no botão da barra de
//   tarefas. Isso nunca é desfeito: daí em diante todo caminho encerra o programa.
class Trava {
  public:
    explicit Trava(TfmMain *Janela) : FJanela(Janela) {
        TransferenciaEmCurso = true;
        ShutdownBlockReasonCreate(Janela->Handle(),
                                  L"Atualização de firmware da impressora em andamento. Não "
                                  L"desligue o computador.");
        SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    }
    ~Trava() {
        if (FBarra) {
            FBarra->SetProgressState(FJanela->Handle(), TBPF_NOPROGRESS);
            FBarra->Release();
        }
        if (FCom)
            CoUninitialize();
        SetThreadExecutionState(ES_CONTINUOUS);
        ShutdownBlockReasonDestroy(FJanela->Handle());
        TransferenciaEmCurso = false;
    }
    Trava(const Trava &) = delete;
    Trava &operator=(const Trava &) = delete;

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
        FCom = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        if (FCom &&
            SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_ITaskbarList3, reinterpret_cast<void **>(&FBarra))) &&
            FAILED(FBarra->HrInit())) {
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
    ITaskbarList3 *FBarra = nullptr;
    bool FCom = false;
};

// Passos 7 a 16, da espera pelo modo de atualização ao quadro de fim. Cada caminho de
// erro mostra a sua mensagem antes de o buffer de trabalho ser liberado.
void Transfere(TfmMain *Janela, Trava &Travada) {
    Espera(ESPERA_MODO_ATUALIZACAO_MS);

    // A impressora anuncia o modo de atualização com "DEADBEEF".
    const ULONGLONG Limite = GetTickCount64() + LIMITE_PROCURA_DEADBEEF_MS;
    for (;;) {
        Le();
        if (RespostaDeadbeef())
            break;
        if (GetTickCount64() >= Limite) {
            Erro(L"Impressora não responde!");
            return;
        }
        Espera(INTERVALO_PROCURA_DEADBEEF_MS);
    }
    LimpaPorta();

    // Buffer de trabalho zerado: o enchimento do último bloco é zero.
    const TFirmware *Firmware = FirmwarePorModelo(ModeloDetectado);
    auto Trabalho = std::make_unique<unsigned char[]>(TAMANHO_MAXIMO_IMAGEM_BYTES);
    std::memcpy(Trabalho.get(), Firmware->Imagem, Firmware->Tamanho);
    const int Blocos = QuantidadeBlocos(Firmware->Tamanho);

    Janela->lbAguarde->Hide();
    Janela->ProgressBar->Show();
    Janela->ProgressBar->SetPosition(0);
    Janela->ProgressBar->SetMax(Blocos);
    const std::uint16_t Soma =
        SomaImagem(Trabalho.get(), static_cast<std::size_t>(Blocos) * TAMANHO_BLOCO_BYTES);

    // Cabeçalho.
    const int TamanhoCabecalho = MontaCabecalho(Blocos, Soma);
    for (int Envios = 1;; ++Envios) {
        EnviaComando(BufferEnvio, TamanhoCabecalho);
        Espera(ESPERA_RESPOSTA_CABECALHO_MS);
        const int Lidos = Le();
        if (RespostaAck())
            break;
        if (RespostaNak(4) || (RespostaNak(2) && Envios >= LIMITE_ENVIOS_CABECALHO)) {
            Erro(ErroTransferencia(0));
            return;
        }
        if (RespostaNak(2)) {
            Espera(ESPERA_REENVIO_CABECALHO_MS);
            LimpaPorta();
            continue;
        }
        if (Lidos)
            break; // qualquer outra resposta conta como aceite
        Erro(ErroTransferencia(4));
        return;
    }

    // Blocos.
    int Reinicios = 0;
    for (int Indice = 0; Indice < Blocos;) {
        Janela->ProgressBar->SetPosition(Indice);
        Travada.Progresso(Indice, Blocos);
        Janela->Repaint();
        Drena();
        const int TamanhoBloco = MontaBloco(
            Indice, Trabalho.get() + static_cast<std::size_t>(Indice) * TAMANHO_BLOCO_BYTES);
        for (int Envios = 1;; ++Envios) {
            EnviaComando(BufferEnvio, TamanhoBloco);
            int Tentativas = TENTATIVAS_LEITURA_BLOCO;
            for (;;) {
                Espera(ESPERA_RESPOSTA_BLOCO_MS);
                if (Le())
                    break;
                Espera(ESPERA_APOS_LEITURA_VAZIA_MS);
                // No TCP a leitura já esperou o prazo de recepção: desiste na primeira.
                if (--Tentativas == 0 || ModoEthernet) {
                    Erro(L"Impressora não responde!");
                    return;
                }
            }
            if (RespostaAck()) {
                UltimaRejeicao = 0;
                ++Indice;
                break;
            }
            if (RespostaNak(4)) {
                Erro(ErroPorRejeicao());
                return;
            }
            if (RespostaNak(3)) {
                UltimaRejeicao = 3;
                if (++Reinicios > LIMITE_REINICIOS_BLOCOS) {
                    Erro(ErroTransferencia(3));
                    return;
                }
                Espera(ESPERA_NAK3_MS);
                LimpaPorta();
                Indice = 0; // sem repetir o cabeçalho
                break;
            }
            int Pausa;
            if (RespostaNak(1)) {
                UltimaRejeicao = 1;
                Pausa = ESPERA_NAK1_MS;
            } else if (RespostaNak(2)) {
                UltimaRejeicao = 2;
                Pausa = ESPERA_NAK2_MS;
            } else if (RespostaNak(5)) {
                UltimaRejeicao = 1;
                Pausa = ESPERA_NAK5_MS;
            } else {
                ++Indice; // resposta desconhecida: segue, sem mexer em UltimaRejeicao
                break;
            }
            // O mesmo quadro sai de novo, sem ser remontado; no limite, é a mensagem
            // que um NAK 4 daria.
            if (Envios >= LIMITE_ENVIOS_BLOCO) {
                Erro(ErroPorRejeicao());
                return;
            }
            Espera(Pausa);
            LimpaPorta();
        }
    }

    // Fim. Só uma resposta nova ao quadro de fim conta: os bytes da resposta ao último
    // bloco, ainda no buffer, nunca valem como sucesso.
    Janela->ProgressBar->Hide();
    EnviaComando(BufferEnvio, MontaFim());
    Espera(ESPERA_RESPOSTA_FIM_MS);
    const bool Nova = Le() != 0;
    Trabalho.reset();
    if (Nova && RespostaAck())
        Application->MessageBox(SUCESSO, L"Aviso", MB_OK | MB_ICONINFORMATION);
    else if (Nova && RespostaNak(4))
        Erro(ErroTransferencia(5));
}

} // namespace

bool TransferenciaEmAndamento() {
    return TransferenciaEmCurso;
}

void TfmMain::btEnviarClick(TObject *) {
    UltimaRejeicao = 0;
    // Só um Sim explícito começa. Um pedido de fechar que chega com a pergunta aberta é
    // atendido pelo laço da própria caixa: a aplicação passa a terminar e a caixa volta
    // com outra coisa que não IDNO; daí em diante nada mais vai para a impressora.
    if (Application->MessageBox(L"Confirma atualização?", L"Confirmação",
                                MB_YESNO | MB_ICONQUESTION) != IDYES ||
        Application->Terminated())
        return;

    // Daqui em diante a transferência é a única usuária da ligação e dos buffers.
    EncerraDeteccao();
    // A identificação tem de ser a desta ligação, e ter dado certo: o botão pode ter sido
    // apertado com a de uma porta anterior na tela, enquanto a nova passada corria.
    if (Application->Terminated() || !IdentificacaoPermiteAtualizar())
        return;

    // A impressora ainda responde?
    std::memcpy(BufferEnvio, CONSULTA_VERSAO, sizeof CONSULTA_VERSAO);
    EnviaComando(BufferEnvio, sizeof CONSULTA_VERSAO);
    Espera(PAUSA_APOS_CONSULTA_MS);
    if (!Le()) {
        Erro(L"Tente novamente!");
        return;
    }
    // A espera atende mensagens enviadas: um pedido de fim pode ter chegado nela.
    if (Application->Terminated())
        return;
    LimpaPorta();

    // Pedido do modo de atualização: qualquer resposta é aceite. Com ela, a impressora
    // entrou no modo de atualização, e todo caminho encerra o programa, também o de uma
    // exceção no meio (uma conexão TCP derrubada, por exemplo).
    bool Aceito = false;
    {
        Trava Travada(this);
        EnviaComando(BufferEnvio, MontaPedidoAtualizacao(DataHoraFirmware));
        Espera(PAUSA_APOS_CONSULTA_MS);
        Aceito = Le() != 0;
        if (Aceito) {
            Travada.TravaJanela();
            try {
                Transfere(this, Travada);
            } catch (...) {
                Application->HandleException();
            }
        }
    }
    if (!Aceito) {
        Erro(L"Tente novamente!");
        return;
    }
    Application->Terminate();
}
