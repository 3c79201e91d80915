// Referência de memória: uma janela Win32 vazia, medida na mesma execução que o
// atualizador (sob o Wine, uma janela vazia já ocupa uns 21 MiB).
#include <windows.h>

namespace {
LRESULT CALLBACK Procedimento(HWND Janela, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (Msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(Janela, Msg, wParam, lParam);
}
} // namespace

int WINAPI wWinMain(HINSTANCE Instancia, HINSTANCE, LPWSTR, int) {
    WNDCLASSW Classe{};
    Classe.lpfnWndProc = Procedimento;
    Classe.hInstance = Instancia;
    Classe.lpszClassName = L"JanelaVazia";
    RegisterClassW(&Classe);
    CreateWindowExW(0, L"JanelaVazia", L"Janela vazia", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                    CW_USEDEFAULT, CW_USEDEFAULT, 351, 470, nullptr, nullptr, Instancia, nullptr);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
