// Referência de tempo: uma janela com os mesmos 24 controles do atualizador (classes,
// estilos, posições, fontes e o tema dos controles comuns 6), criada e mostrada do mesmo
// jeito, mas sem o programa: sem portas, thread, imagens nem ordem do Tab. O quanto o
// atualizador demora a mais que ela é o custo do que ele faz antes de aparecer; o quanto
// ela demora a mais que a janela vazia é o custo dos controles.
#include <windows.h>

#include <commctrl.h>

namespace {

struct Controle {
    const wchar_t *Classe;
    DWORD Estilo, EstiloEx;
    int x, y, Largura, Altura;
    const wchar_t *Texto;
    int Fonte; // índice em FONTES; -1: a da classe
    bool Visivel = true;
};

struct Fonte {
    const wchar_t *Nome;
    int Altura;
};

constexpr Fonte FONTES[] = {
    {L"Arial", 16}, {L"Arial", 21}, {L"Arial", 12}, {L"Arial", 19}, {L"Arial Black", 16}};

constexpr DWORD ROTULO = SS_LEFT | SS_NOPREFIX;
constexpr DWORD DESENHADO = SS_OWNERDRAW;
constexpr DWORD BOTAO = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD EDICAO = ES_AUTOHSCROLL | ES_LEFT | WS_TABSTOP;

// Na ordem de criação do atualizador.
constexpr Controle CONTROLES[] = {
    {L"STATIC", DESENHADO, 0, 16, 68, 321, 145, L"", -1},
    {L"STATIC", ROTULO, 0, 82, 74, 182, 19, L" Porta de Comunicação ", 0},
    {L"STATIC", ROTULO, 0, 31, 241, 140, 19, L"Versão Detectada:", 0},
    {L"STATIC", ROTULO, 0, 183, 241, 62, 19, L"", 0},
    {L"STATIC", DESENHADO, 0, 6, 221, 22, 20, L"", -1},
    {L"STATIC", DESENHADO, 0, 312, 227, 22, 20, L"", -1, false},
    {L"STATIC", ROTULO, 0, 277, 2, 58, 23, L"V.01.02", 4},
    {L"STATIC", ROTULO, 0, 9, 420, 77, 19, L"Aguarde...", 0, false},
    {L"STATIC", ROTULO, 0, 33, 155, 65, 19, L"Ethernet", 0},
    {L"STATIC", ROTULO, 0, 33, 99, 35, 19, L"USB", 0},
    {L"STATIC", ROTULO, 0, 171, 174, 7, 24, L":", 1},
    {L"STATIC", DESENHADO, 0, 7, 8, 145, 57, L"", -1},
    {L"STATIC", ROTULO, 0, 183, 221, 51, 19, L"", 0},
    {L"STATIC", ROTULO, 0, 31, 221, 144, 19, L"Modelo Detectado:", 0},
    {L"STATIC", ROTULO, 0, 31, 265, 197, 19, L"", 0, false},
    {PROGRESS_CLASSW, 0, 0, 16, 417, 145, 25, L"", -1},
    {L"BUTTON", BOTAO, 0, 196, 417, 145, 43, L"Atualizar", 3},
    {L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 31, 118, 121, 187, L"", 0},
    {L"STATIC", ROTULO, 0, 16, 304, 321, 105,
     L"Todos os dados da FLASH serão apagados!\r\n\nNÃO INTERROMPA O PROCESSO!", 2},
    {L"EDIT", EDICAO, WS_EX_CLIENTEDGE, 32, 174, 137, 27, L"192.168.192.168", 0},
    {L"EDIT", EDICAO, WS_EX_CLIENTEDGE, 180, 174, 73, 27, L"50000", 0},
    {L"BUTTON", BOTAO, 0, 260, 179, 63, 21, L"Conectar", 2},
};

LRESULT CALLBACK Procedimento(HWND Janela, UINT Msg, WPARAM wParam, LPARAM lParam) {
    switch (Msg) {
    case WM_DRAWITEM: {
        const auto *Item = reinterpret_cast<const DRAWITEMSTRUCT *>(lParam);
        FillRect(Item->hDC, &Item->rcItem, GetSysColorBrush(COLOR_BTNFACE));
        return TRUE;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(Janela, Msg, wParam, lParam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE Instancia, HINSTANCE, LPWSTR, int) {
    INITCOMMONCONTROLSEX Comuns{sizeof Comuns, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&Comuns);
    WNDCLASSW Classe{};
    Classe.lpfnWndProc = Procedimento;
    Classe.hInstance = Instancia;
    Classe.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    Classe.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    Classe.lpszClassName = L"JanelaControles";
    RegisterClassW(&Classe);
    const DWORD Estilo = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    RECT r{0, 0, 351, 470};
    AdjustWindowRectEx(&r, Estilo, FALSE, WS_EX_CONTROLPARENT);
    const int Largura = r.right - r.left, Altura = r.bottom - r.top;
    HWND Janela = CreateWindowExW(
        WS_EX_CONTROLPARENT, L"JanelaControles", L"Janela com os controles", Estilo,
        (GetSystemMetrics(SM_CXSCREEN) - Largura) / 2, (GetSystemMetrics(SM_CYSCREEN) - Altura) / 2,
        Largura, Altura, nullptr, nullptr, Instancia, nullptr);
    HFONT Fontes[sizeof FONTES / sizeof FONTES[0]];
    for (size_t i = 0; i < sizeof FONTES / sizeof FONTES[0]; ++i)
        Fontes[i] = CreateFontW(-FONTES[i].Altura, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                                CLEARTYPE_QUALITY, 0, FONTES[i].Nome);
    HWND Moldura = nullptr;
    for (const Controle &c : CONTROLES) {
        HWND h =
            CreateWindowExW(c.EstiloEx, c.Classe, c.Texto,
                            c.Estilo | WS_CHILD | WS_CLIPSIBLINGS | (c.Visivel ? WS_VISIBLE : 0),
                            c.x, c.y, c.Largura, c.Altura, Janela, nullptr, Instancia, nullptr);
        if (c.Fonte >= 0)
            SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(Fontes[c.Fonte]), FALSE);
        if (Moldura == nullptr)
            Moldura = h;
    }
    // A moldura, a primeira criada, fica embaixo de tudo o que ela envolve.
    SetWindowPos(Moldura, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Como o atualizador: mostra e pinta antes de ativar.
    ShowWindow(Janela, SW_SHOWNA);
    UpdateWindow(Janela);
    SetForegroundWindow(Janela);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    for (HFONT f : Fontes)
        DeleteObject(f);
    return 0;
}
