/*
 * A second thread keeps sending WM_NULL to a window owned by the creating thread, which answers
 * only while it attends to messages, so sends expire when it blocks too long.
 */
#include "Sonda.h"

namespace {

constexpr UINT PRAZO_MENSAGEM_MS = 1000;
constexpr DWORD INTERVALO_ENVIOS_MS = 20;

} // namespace

Sonda::Sonda() {
    WNDCLASSW Classe{};
    Classe.lpfnWndProc = DefWindowProcW;
    Classe.hInstance = GetModuleHandleW(nullptr);
    Classe.lpszClassName = L"SondaDeTeste";
    RegisterClassW(&Classe); // já registrada por uma sonda anterior: tudo bem
    FJanela = CreateWindowExW(0, Classe.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              Classe.hInstance, nullptr);
    HWND Janela = FJanela;
    FThread = std::thread([this, Janela] {
        while (!FParar) {
            DWORD_PTR r = 0;
            if (!SendMessageTimeoutW(Janela, WM_NULL, 0, 0, SMTO_NORMAL, PRAZO_MENSAGEM_MS, &r))
                ++FExpirados;
            ++FEnvios;
            Sleep(INTERVALO_ENVIOS_MS);
        }
    });
}

Sonda::~Sonda() {
    // Um SendMessageTimeout em curso volta em no máximo PRAZO_MENSAGEM_MS.
    FParar = true;
    // The join precedes DestroyWindow so that no send targets a destroyed window; Windows requires
    // the thread that created the window to destroy it.
    FThread.join();
    DestroyWindow(FJanela);
}
