// O qn720 no Windows: a porta COM, a conexão Winsock, o contador de alta resolução, a trava
// num mutex com nome, os pedidos de fim do console e da sessão.
#include "Sistema.h"

#include "AcessoDoSistema.h"

#include "ConexaoTcpWindows.h"
#include "PortaSerialWindows.h"
#include "PortasSeriais.h"
#include "RelogioWindows.h"
#include "TravaDaImpressora.h"
#include "BaseWindows.h"

#include "Ajustes.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// O relógio com o tique de 1 ms durante toda a conversa: sem ele, cada espera acaba no
// tique seguinte (15,625 ms) e um bloco pela serial leva uns 109 ms em vez de 80.
class RelogioComTique : public RelogioWindows {
    ResolucaoDeUmMs FTique;
};

struct Windows {
    using Relogio = RelogioComTique;
    using Porta = PortaSerialWindows;
    using Conexao = ConexaoTcpWindows;
    static bool AbreSerial(Porta &P, const Alvo &Onde, ErroSistema &Erro, bool &Ocupada) {
        if (P.AbrePorta(Porta::CaminhoDaPorta(Onde.Porta), VELOCIDADE_SERIAL_BPS))
            return true;
        Erro = P.UltimoErro();
        // A porta é aberta sem compartilhamento: com outro programa nela (a janela do
        // atualizador, outro qn720), CreateFile dá ERROR_ACCESS_DENIED.
        Ocupada = Erro.Codigo == ERROR_ACCESS_DENIED;
        return false;
    }
    static void Conecta(Conexao &C, const Alvo &Onde) {
        C.Conecta(Onde.Endereco, Onde.PortaTcp, true);
    }
};

class TravaWindows : public Trava {
  public:
    explicit TravaWindows(std::unique_ptr<TravaDaImpressora> T) : FTrava(std::move(T)) {}

  private:
    std::unique_ptr<TravaDaImpressora> FTrava;
};

// ------------------------------------------------- pedidos de parada e fim da sessão

CancelamentoAtomico *ParadaDoConsole = nullptr;
// Sinalizado com a impressora fora do modo de atualização (a vigília acabou ou não começou).
HANDLE ForaDaVigilia = nullptr;

BOOL WINAPI AoSinalDoConsole(DWORD Tipo) {
    if (ParadaDoConsole != nullptr)
        ParadaDoConsole->Pede();
    if (Tipo == CTRL_C_EVENT || Tipo == CTRL_BREAK_EVENT)
        return TRUE; // tratado: a execução para sozinha, ou espera a transferência acabar
    // O console fechado, o fim da sessão e o desligamento (estes dois só chegam a serviços):
    // o processo acaba quando este tratador volta. Com a impressora no modo de atualização,
    // ele espera a transferência acabar, até o prazo que o sistema dá a ele (documentação de
    // HandlerRoutine).
    WaitForSingleObject(ForaDaVigilia, INFINITE);
    return TRUE;
}

// A janela oculta que recebe WM_QUERYENDSESSION: um programa de console com janela não recebe
// mais os sinais de fim da sessão, e sim esta mensagem (documentação de SetConsoleCtrlHandler).
// Com a vigília, ela recusa o fim da sessão e diz o motivo na tela de desligamento
// (ShutdownBlockReasonCreate, que só vale na thread que criou a janela).
class JanelaDaSessao {
  public:
    static JanelaDaSessao &Unica() {
        static JanelaDaSessao J;
        return J;
    }
    void Vigia(bool Sim) {
        HWND h = FJanela.load();
        if (h != nullptr)
            SendMessageW(h, MENSAGEM_VIGIA, Sim ? 1 : 0, 0);
    }

  private:
    static constexpr UINT MENSAGEM_VIGIA = WM_APP + 1;

    JanelaDaSessao() {
        HANDLE Pronta = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread([this, Pronta] { Laco(Pronta); }).detach();
        // A janela nasce em milissegundos; sem ela, só os sinais do console valem.
        WaitForSingleObject(Pronta, 5000);
        CloseHandle(Pronta);
    }

    static LRESULT CALLBACK Procedimento(HWND h, UINT Msg, WPARAM w, LPARAM l) {
        static bool Vigiando = false;
        switch (Msg) {
        case MENSAGEM_VIGIA:
            Vigiando = w != 0;
            if (Vigiando)
                ShutdownBlockReasonCreate(h, L"Atualização de firmware da impressora em "
                                             L"andamento. Não desligue o computador.");
            else
                ShutdownBlockReasonDestroy(h);
            return 0;
        case WM_QUERYENDSESSION:
            if (ParadaDoConsole != nullptr)
                ParadaDoConsole->Pede();
            return Vigiando ? FALSE : TRUE;
        }
        return DefWindowProcW(h, Msg, w, l);
    }

    void Laco(HANDLE Pronta) {
        WNDCLASSW Classe{};
        Classe.lpfnWndProc = Procedimento;
        Classe.hInstance = GetModuleHandleW(nullptr);
        Classe.lpszClassName = L"qn720";
        RegisterClassW(&Classe);
        // De topo (e não só de mensagens): só janelas de topo recebem WM_QUERYENDSESSION.
        HWND h = CreateWindowExW(0, L"qn720", L"qn720", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                 Classe.hInstance, nullptr);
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
};

class VigiliaWindows : public Vigilia {
  public:
    VigiliaWindows() {
        // Nesta thread (a da transferência): o sistema não dorme enquanto ela durar.
        SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
        ResetEvent(ForaDaVigilia);
        JanelaDaSessao::Unica().Vigia(true);
    }
    ~VigiliaWindows() override {
        JanelaDaSessao::Unica().Vigia(false);
        SetEvent(ForaDaVigilia);
        SetThreadExecutionState(ES_CONTINUOUS);
    }
};

} // namespace

std::vector<PortaDaImpressora> ListaPortas() {
    TabelaDePortas Tabela;
    ListaPortasSeriais(Tabela);
    std::vector<PortaDaImpressora> Portas;
    for (const std::string &Nome : PortasDaTabela(Tabela))
        Portas.push_back({Nome, ""});
    return Portas;
}

std::unique_ptr<Acesso> CriaAcesso(const Alvo &Onde, std::function<bool()> DeveParar) {
    return std::make_unique<AcessoDoSistema<Windows>>(Onde, std::move(DeveParar));
}

std::unique_ptr<Trava> PegaTrava(const Alvo &Onde, bool &Ocupada, std::string &Erro) {
    // A mesma trava da janela, que a pega ao conectar numa impressora na rede.
    ErroSistema E;
    auto T = TravaDaImpressora::Pega(
        Onde.Tcp ? TravaDaImpressora::DoEndereco(Onde.Endereco, Onde.PortaTcp)
                 : TravaDaImpressora::DaPorta(Onde.Porta),
        Ocupada, E);
    if (!T) {
        Erro = E.Texto;
        return nullptr;
    }
    return std::make_unique<TravaWindows>(std::move(T));
}

void PreparaParada(CancelamentoAtomico &Parada) {
    ParadaDoConsole = &Parada;
    ForaDaVigilia = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    SetConsoleCtrlHandler(AoSinalDoConsole, TRUE);
    JanelaDaSessao::Unica();
}

std::unique_ptr<Vigilia> ComecaVigilia() {
    return std::make_unique<VigiliaWindows>();
}

bool ErroEhTerminal() {
    DWORD Modo = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &Modo) != 0;
}

void Escreve(bool NaSaidaDeErro, const std::string &Texto) {
    HANDLE h = GetStdHandle(NaSaidaDeErro ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD Modo = 0;
    if (GetConsoleMode(h, &Modo)) {
        // No console, em UTF-16: a página de código dele não importa.
        const std::wstring Largo = Utf8ParaUtf16(Texto);
        DWORD Escritos = 0;
        WriteConsoleW(h, Largo.data(), static_cast<DWORD>(Largo.size()), &Escritos, nullptr);
        return;
    }
    // Num arquivo ou cano (quem lê é outro programa), os bytes UTF-8, inteiros.
    std::size_t Feito = 0;
    while (Feito < Texto.size()) {
        DWORD n = 0;
        if (!WriteFile(h, Texto.data() + Feito, static_cast<DWORD>(Texto.size() - Feito), &n,
                       nullptr) ||
            n == 0)
            return;
        Feito += n;
    }
}

std::vector<std::string> Argumentos(int, char **) {
    // Os argumentos em UTF-16, do sistema: os de main vêm na página de código ANSI.
    int n = 0;
    LPWSTR *Lista = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> Args;
    for (int i = 0; i < n; ++i)
        Args.push_back(Utf16ParaUtf8(Lista[i]));
    LocalFree(Lista);
    return Args;
}
