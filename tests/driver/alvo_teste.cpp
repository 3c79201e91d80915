// alvo_teste.cpp — janela de teste para conferir o driver de interface.
//
// Tem um controle de cada tipo usado pelo aplicativo e registra na saída padrão, uma linha
// por evento, as notificações WM_COMMAND que recebe e o resultado das caixas de mensagem.
// WIN32_LEAN_AND_MEAN, NOMINMAX e a versão do Windows vêm da compilação (opcoes_qn720).
#include <windows.h>
#include <commctrl.h>

#include <cstdio>

namespace {

constexpr wchar_t TITULO[] = L"Alvo do Driver — Ação";
constexpr wchar_t CLASSE[] = L"AlvoDoDriver";

enum : int {
    ID_BOTAO_ERRO = 101,
    ID_ROTULO = 102,
    ID_CAMPO = 103,
    ID_COMBO = 104,
    ID_PROGRESSO = 105,
    ID_ICONE = 106,
    ID_BOTAO_DESABILITADO = 107,
    ID_BOTAO_OCUPA = 108,
    ID_BOTAO_PERGUNTA = 109,
    ID_BOTAO_AVISO = 110,
    ID_BOTAO_INFORMACAO = 111,
    ID_BOTAO_PAUSA = 112,
};

// Mais que dois prazos do driver (2 s cada): um "estado" e uma ação seguidos estouram.
constexpr DWORD OCUPADO_MS = 7000;
// Menos que o prazo das mensagens do driver (2 s): os outros comandos esperam a pausa sem
// dar "ocupado", e o "pinga" com prazo longo mede a latência dela inteira.
constexpr DWORD PAUSA_MS = 1500;

// Created in WinMain before the window, because the controls receive it during WM_CREATE.
// WM_SETFONT does not hand over ownership, so WinMain deletes it after the message loop. When
// null, the controls keep their default font.
HFONT g_fonte = nullptr;

// Uma linha na saída padrão, já descarregada.
void Registra(const char *formato, long a = 0, long b = 0) {
    char linha[160];
    const int n = std::snprintf(linha, sizeof linha, formato, a, b);
    if (n <= 0)
        return;
    HANDLE saida = GetStdHandle(STD_OUTPUT_HANDLE);
    // A program with a window may have been started without a standard output; the event is then
    // dropped.
    if (saida == nullptr || saida == INVALID_HANDLE_VALUE)
        return;
    DWORD escritos = 0;
    // snprintf returns the length the whole text would have, even when it was cut. With n = 200
    // only 159 characters are in the buffer, so 159 are written; with n = 20, all 20.
    const DWORD tamanho =
        static_cast<DWORD>(n < static_cast<int>(sizeof linha) ? n : sizeof linha - 1);
    WriteFile(saida, linha, tamanho, &escritos, nullptr);
    WriteFile(saida, "\n", 1, &escritos, nullptr);
    FlushFileBuffers(saida);
}

HWND Cria(HWND pai, const wchar_t *classe, const wchar_t *texto, DWORD estilo, int x, int y,
          int largura, int altura, int id) {
    // For a child window the menu parameter carries the control's id, which comes back in the low
    // word of WM_COMMAND. The cast through INT_PTR widens the int to pointer size first.
    HWND h = CreateWindowExW(0, classe, texto, WS_CHILD | WS_VISIBLE | estilo, x, y, largura,
                             altura, pai, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             GetModuleHandleW(nullptr), nullptr);
    if (h && g_fonte)
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(g_fonte), FALSE);
    return h;
}

// Runs inside WM_CREATE, so all the controls exist before CreateWindowExW returns in WinMain. The
// creation order is also the Tab order among the WS_TABSTOP controls.
void CriaControles(HWND janela) {
    Cria(janela, WC_BUTTONW, L"Mostrar &erro", WS_TABSTOP | BS_PUSHBUTTON, 10, 10, 120, 26,
         ID_BOTAO_ERRO);
    Cria(janela, WC_STATICW, L"Versão Detectada:", SS_LEFT, 10, 46, 140, 20, ID_ROTULO);
    HWND campo = Cria(janela, WC_EDITW, L"", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 160, 44, 200,
                      22, ID_CAMPO);
    // The height of 120 includes the dropped-down list, not just the closed field.
    HWND combo = Cria(janela, WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 10, 76,
                      200, 120, ID_COMBO);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Porta COM1 — padrão"));
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Porta COM2"));
    // Without this the list starts with nothing selected. CB_SETCURSEL sends no CBN_SELCHANGE, so
    // the initial choice does not log a selection change.
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    HWND progresso = Cria(janela, PROGRESS_CLASSW, L"", 0, 10, 110, 300, 18, ID_PROGRESSO);
    // The range goes to 200 so that position and percentage differ: position 42 is 21% of the bar.
    SendMessageW(progresso, PBM_SETRANGE32, 0, 200);
    SendMessageW(progresso, PBM_SETPOS, 42, 0);
    HWND icone = Cria(janela, WC_STATICW, L"", SS_ICON, 330, 100, 32, 32, ID_ICONE);
    // With a null instance LoadIconW returns a shared system icon, which must not be destroyed;
    // hence no cleanup for it.
    SendMessageW(icone, STM_SETICON,
                 reinterpret_cast<WPARAM>(LoadIconW(nullptr, MAKEINTRESOURCEW(32516))), 0);
    HWND desabilitado = Cria(janela, WC_BUTTONW, L"Indisponível", WS_TABSTOP | BS_PUSHBUTTON, 140,
                             10, 110, 26, ID_BOTAO_DESABILITADO);
    EnableWindow(desabilitado, FALSE);
    Cria(janela, WC_BUTTONW, L"Ocupar", WS_TABSTOP | BS_PUSHBUTTON, 260, 10, 80, 26,
         ID_BOTAO_OCUPA);
    Cria(janela, WC_BUTTONW, L"Pergunta", WS_TABSTOP | BS_PUSHBUTTON, 10, 140, 90, 26,
         ID_BOTAO_PERGUNTA);
    Cria(janela, WC_BUTTONW, L"Aviso", WS_TABSTOP | BS_PUSHBUTTON, 110, 140, 90, 26,
         ID_BOTAO_AVISO);
    Cria(janela, WC_BUTTONW, L"Informação", WS_TABSTOP | BS_PUSHBUTTON, 210, 140, 90, 26,
         ID_BOTAO_INFORMACAO);
    Cria(janela, WC_BUTTONW, L"Pausa", WS_TABSTOP | BS_PUSHBUTTON, 310, 140, 90, 26,
         ID_BOTAO_PAUSA);
    SetFocus(campo);
}

// MessageBoxW runs its own message loop and returns only when the box closes, so the CAIXA line
// marks the end of the box. Its number is the button's id, for example 6 (IDYES) or 7 (IDNO) for
// the question, or 0 if the box could not be created.
void Caixa(HWND janela, const wchar_t *texto, const wchar_t *titulo, UINT tipo) {
    const int r = MessageBoxW(janela, texto, titulo, tipo);
    Registra("CAIXA %ld", r);
}

LRESULT CALLBACK Procedimento(HWND janela, UINT mensagem, WPARAM w, LPARAM l) {
    switch (mensagem) {
    case WM_CREATE:
        CriaControles(janela);
        return 0;
    case WM_COMMAND: {
        const int id = LOWORD(w);
        const int codigo = HIWORD(w);
        // Logged before the filter below, so notifications from the field and the list appear too.
        // A click on the error button arrives as w = 101 and gives "COMANDO id=101 codigo=0", as
        // BN_CLICKED is 0.
        Registra("COMANDO id=%ld codigo=%ld", id, codigo);
        if (codigo != BN_CLICKED)
            return 0;
        switch (id) {
        case ID_BOTAO_ERRO:
            Caixa(janela, L"Falha na gravação do firmware.\nVerifique a conexão.",
                  L"Erro de Gravação", MB_OK | MB_ICONERROR);
            break;
        case ID_BOTAO_PERGUNTA:
            Caixa(janela, L"Deseja continuar?", L"Confirmação", MB_YESNO | MB_ICONQUESTION);
            break;
        case ID_BOTAO_AVISO:
            Caixa(janela, L"Atenção: não desligue a impressora.", L"Aviso",
                  MB_OKCANCEL | MB_ICONWARNING);
            break;
        case ID_BOTAO_INFORMACAO:
            Caixa(janela, L"Gravação concluída.", L"Informação", MB_OK | MB_ICONINFORMATION);
            break;
        case ID_BOTAO_OCUPA:
            Registra("OCUPADO");
            // Sleeping on the window's own thread is the point: no message is handled meanwhile,
            // and messages sent from other threads wait until it ends. The lines before and after
            // mark the interval for whoever reads the output.
            Sleep(OCUPADO_MS);
            Registra("LIVRE");
            break;
        case ID_BOTAO_PAUSA:
            Registra("PAUSA");
            Sleep(PAUSA_MS);
            Registra("RETOMA");
            break;
        default:
            break;
        }
        return 0;
    }
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of this value internally, so they are masked: 0xF063 is
        // logged as 0xF060 (SC_CLOSE). The break lets DefWindowProcW carry out the command.
        Registra("SYSCOMANDO 0x%lX", static_cast<long>(w & 0xFFF0));
        break;
    case WM_CLOSE:
        // DefWindowProcW then destroys the window, which brings WM_DESTROY: FECHAR comes before
        // FIM in the output.
        Registra("FECHAR");
        break;
    case WM_DESTROY:
        Registra("FIM");
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(janela, mensagem, w, l);
}

} // namespace

int WINAPI WinMain(HINSTANCE instancia, HINSTANCE, LPSTR, int mostrar) {
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof icc;
    // Registers the progress bar class, which CriaControles needs when the window is created.
    icc.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&icc);
    g_fonte = CreateFontW(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Procedimento;
    wc.hInstance = instancia;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    // A system colour given as a class brush must be its index plus one, so that index 0 is not
    // taken for a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = CLASSE;
    if (!RegisterClassExW(&wc))
        return 1;
    // Tamanho fixo: sem borda de redimensionar nem botão de maximizar.
    const DWORD estilo = WS_OVERLAPPEDWINDOW & ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    HWND janela = CreateWindowExW(0, CLASSE, TITULO, estilo, 100, 100, 420, 240, nullptr, nullptr,
                                  instancia, nullptr);
    if (!janela)
        return 1;
    ShowWindow(janela, mostrar == 0 ? SW_SHOWNORMAL : mostrar);
    UpdateWindow(janela);
    // Printed after the controls exist and the window has been shown, so a reader of the output
    // can wait for this line before looking for them.
    Registra("PRONTO");

    MSG msg;
    // Greater than zero, and not just nonzero: GetMessageW returns 0 for WM_QUIT and -1 on error,
    // and both must end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Gives the window dialog keys, such as Tab between controls. A message it handles is
        // already dispatched, so passing it on would process it twice. Esc arrives as WM_COMMAND
        // with id 2 (IDCANCEL), which is logged and matches no case.
        if (IsDialogMessageW(janela, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (g_fonte)
        DeleteObject(g_fonte);
    return static_cast<int>(msg.wParam);
}
