#include "RelogioWindows.h"

#include "BaseWindows.h"

#include <mmsystem.h>

RelogioWindows::RelogioWindows() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    FFrequencia = f.QuadPart > 0 ? f.QuadPart : 1;
}

std::int64_t RelogioWindows::AgoraUs() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart / FFrequencia * 1000000 + c.QuadPart % FFrequencia * 1000000 / FFrequencia;
}

void RelogioWindows::Dorme(int Ms) {
    Sleep(static_cast<DWORD>(Ms));
}

namespace {

// A partir do Windows 11, o tique pedido por um processo com janela deixa de valer quando
// a janela fica minimizada ou coberta (documentação de timeBeginPeriod); o processo pode
// pedir que não seja assim com SetProcessInformation(ProcessPowerThrottling), pondo
// PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION na máscara de controle e fora da de
// estado. A função existe do Windows 8 em diante: é procurada na hora, para o programa
// abrir nos mais antigos.
void MantemOTiqueComAJanelaEscondida() {
    using SetProcessInformationF = BOOL(WINAPI *)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
    const auto Funcao = FuncaoDaDll<SetProcessInformationF>(GetModuleHandleW(L"kernel32.dll"),
                                                            "SetProcessInformation");
    if (Funcao == nullptr)
        return;
    PROCESS_POWER_THROTTLING_STATE Estado{};
    Estado.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    Estado.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    Estado.StateMask = 0;
    Funcao(GetCurrentProcess(), ProcessPowerThrottling, &Estado, sizeof Estado);
}

// timeBeginPeriod e timeEndPeriod, de winmm.dll, carregada na primeira vez que a
// resolução é pedida (e não no começo do processo: ela e msacm32, que ela puxa,
// atrasavam a janela aparecer). Nunca descarregada.
struct Winmm {
    using PeriodoF = MMRESULT(WINAPI *)(UINT);
    PeriodoF Comeca = nullptr;
    PeriodoF Termina = nullptr;
};

const Winmm &FuncoesWinmm() {
    static const Winmm Funcoes = [] {
        Winmm w;
        const HMODULE Dll = LoadLibraryW(L"winmm.dll");
        w.Comeca = FuncaoDaDll<Winmm::PeriodoF>(Dll, "timeBeginPeriod");
        w.Termina = FuncaoDaDll<Winmm::PeriodoF>(Dll, "timeEndPeriod");
        if (w.Comeca == nullptr || w.Termina == nullptr)
            w = Winmm{};
        MantemOTiqueComAJanelaEscondida();
        return w;
    }();
    return Funcoes;
}

} // namespace

ResolucaoDeUmMs::ResolucaoDeUmMs() {
    const Winmm &w = FuncoesWinmm();
    FPedida = w.Comeca != nullptr && w.Comeca(1) == TIMERR_NOERROR;
}

ResolucaoDeUmMs::~ResolucaoDeUmMs() {
    if (FPedida)
        FuncoesWinmm().Termina(1);
}
