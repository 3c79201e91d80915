#include "VigiliaWindows.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace {

const wchar_t *const MOTIVO =
    L"Atualização de firmware da impressora em andamento. Não desligue o computador.";
// Quanto a janela oculta pode levar para nascer (milissegundos): nasce em milissegundos; sem
// ela, só os sinais do console valem.
constexpr DWORD ESPERA_JANELA_OCULTA_MS = 5000;

// As vigílias em curso no processo (várias impressoras ao mesmo tempo valem como uma).
struct Contagem {
    std::mutex Trava;
    int Vigilias = 0;
    // Sinalizado sem vigília nenhuma: o tratador de fim do console espera por ele.
    HANDLE SemVigilia = CreateEventW(nullptr, TRUE, TRUE, nullptr);
};
Contagem &Vigilias() {
    static Contagem C;
    return C;
}

// A janela oculta de topo de um programa de console: um programa de console com janela não
// recebe mais os sinais de fim da sessão do console, e sim WM_QUERYENDSESSION (documentação
// de SetConsoleCtrlHandler). Com uma vigília, ela recusa o fim da sessão e diz o motivo na
// tela de desligamento (ShutdownBlockReasonCreate, que só vale na thread que criou a janela:
// por isso a vigília fala com ela por mensagem).
class JanelaDaSessao {
  public:
    static JanelaDaSessao &Unica() {
        static JanelaDaSessao J;
        return J;
    }
    // +1 ou -1 vigília.
    void Vigia(int Delta) {
        if (HWND h = FJanela.load())
            SendMessageW(h, MENSAGEM_VIGIA, static_cast<WPARAM>(Delta > 0), 0);
    }
    void AoPedido(std::function<void()> Pede) {
        std::lock_guard<std::mutex> G(FTrava);
        FPede = std::move(Pede);
    }

  private:
    static constexpr UINT MENSAGEM_VIGIA = WM_APP + 1;

    JanelaDaSessao() {
        HANDLE Pronta = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread([this, Pronta] { Laco(Pronta); }).detach();
        WaitForSingleObject(Pronta, ESPERA_JANELA_OCULTA_MS);
        CloseHandle(Pronta);
    }

    // As mensagens da criação chegam com o construtor ainda esperando a janela: só as nossas,
    // que vêm depois, olham o objeto.
    static LRESULT CALLBACK Procedimento(HWND h, UINT Msg, WPARAM w, LPARAM l) {
        if (Msg != MENSAGEM_VIGIA && Msg != WM_QUERYENDSESSION)
            return DefWindowProcW(h, Msg, w, l);
        JanelaDaSessao &J = Unica();
        switch (Msg) {
        case MENSAGEM_VIGIA:
            J.FVigias += w != 0 ? 1 : -1;
            if (w != 0 && J.FVigias == 1)
                ShutdownBlockReasonCreate(h, MOTIVO);
            else if (w == 0 && J.FVigias == 0)
                ShutdownBlockReasonDestroy(h);
            return 0;
        case WM_QUERYENDSESSION: {
            std::function<void()> Pede;
            {
                std::lock_guard<std::mutex> G(J.FTrava);
                Pede = J.FPede;
            }
            if (Pede)
                Pede();
            return J.FVigias > 0 ? FALSE : TRUE;
        }
        }
        return DefWindowProcW(h, Msg, w, l);
    }

    void Laco(HANDLE Pronta) {
        WNDCLASSW Classe{};
        Classe.lpfnWndProc = Procedimento;
        Classe.hInstance = GetModuleHandleW(nullptr);
        Classe.lpszClassName = L"qn720-sessao";
        RegisterClassW(&Classe);
        // De topo (e não só de mensagens): só janelas de topo recebem WM_QUERYENDSESSION.
        HWND h = CreateWindowExW(0, Classe.lpszClassName, L"qn720", WS_OVERLAPPED, 0, 0, 0, 0,
                                 nullptr, nullptr, Classe.hInstance, nullptr);
        FJanela = h;
        SetEvent(Pronta);
        if (h == nullptr)
            return;
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }

    std::atomic<HWND> FJanela{nullptr};
    int FVigias = 0; // só na thread da janela
    std::mutex FTrava;
    std::function<void()> FPede;
};

} // namespace

VigiliaWindows::VigiliaWindows(HWND Janela) : FJanela(Janela) {
    // Nesta thread (a da transferência): o sistema não dorme enquanto ela durar.
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    {
        Contagem &C = Vigilias();
        std::lock_guard<std::mutex> G(C.Trava);
        if (C.Vigilias++ == 0)
            ResetEvent(C.SemVigilia);
    }
    if (FJanela != nullptr)
        ShutdownBlockReasonCreate(FJanela, MOTIVO);
    else
        JanelaDaSessao::Unica().Vigia(+1);
}

VigiliaWindows::~VigiliaWindows() {
    if (FJanela != nullptr)
        ShutdownBlockReasonDestroy(FJanela);
    else
        JanelaDaSessao::Unica().Vigia(-1);
    {
        Contagem &C = Vigilias();
        std::lock_guard<std::mutex> G(C.Trava);
        if (--C.Vigilias == 0)
            SetEvent(C.SemVigilia);
    }
    SetThreadExecutionState(ES_CONTINUOUS);
}

bool EsperaSemVigilia(DWORD Ms) {
    return WaitForSingleObject(Vigilias().SemVigilia, Ms) == WAIT_OBJECT_0;
}

std::unique_ptr<Vigilia> ComecaVigilia() {
    return std::make_unique<VigiliaWindows>();
}

void AoPedidoDeFimDaSessao(std::function<void()> Pede) {
    JanelaDaSessao::Unica().AoPedido(std::move(Pede));
}
