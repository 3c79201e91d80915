#include "Forms.h"

#include "Classes.h"

#include <commctrl.h>

#include <algorithm>

namespace {

TApplication AplicacaoUnica;

// Funções de DPI do Windows 10: carregadas na hora, para o programa abrir também em
// versões sem elas (lá, o DPI do sistema).
using GetDpiForWindowF = UINT(WINAPI *)(HWND);
using AdjustWindowRectExForDpiF = BOOL(WINAPI *)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <class F> F FuncaoUser32(const char *Nome) {
    return reinterpret_cast<F>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"user32.dll"), Nome)));
}

int DpiDaJanela(HWND Janela) {
    static const auto Funcao = FuncaoUser32<GetDpiForWindowF>("GetDpiForWindow");
    if (Funcao)
        return static_cast<int>(Funcao(Janela));
    HDC Dc = GetDC(nullptr);
    int Dpi = GetDeviceCaps(Dc, LOGPIXELSX);
    ReleaseDC(nullptr, Dc);
    return Dpi;
}

constexpr UINT WM_SINCRONIZA = WM_APP + 1;

LRESULT CALLBACK ProcedimentoOculta(HWND Janela, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (Msg == WM_SINCRONIZA) {
        try {
            CheckSynchronize();
        } catch (...) {
            Application->HandleException();
        }
        return 0;
    }
    return DefWindowProcW(Janela, Msg, wParam, lParam);
}

} // namespace

TApplication *Application = &AplicacaoUnica;

// ------------------------------------------------------------------ TForm

TForm::TForm(TObject *, const wchar_t *NomeClasse) {
    FFundo = CreateSolidBrush(ColorToRGB(Color));
    WNDCLASSEXW Classe{};
    Classe.cbSize = sizeof Classe;
    Classe.lpfnWndProc = &TForm::Procedimento;
    Classe.hInstance = GetModuleHandleW(nullptr);
    Classe.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    Classe.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    Classe.lpszClassName = NomeClasse;
    // O primeiro ícone dos recursos é o da aplicação.
    Classe.hIcon = LoadIconW(Classe.hInstance, MAKEINTRESOURCEW(1));
    Classe.hIconSm = static_cast<HICON>(LoadImageW(Classe.hInstance, MAKEINTRESOURCEW(1),
                                                   IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                   GetSystemMetrics(SM_CYSMICON), 0));
    RegisterClassExW(&Classe); // já registrada numa segunda instância: tudo bem
    FHandle = CreateWindowExW(WS_EX_CONTROLPARENT, NomeClasse, L"",
                              WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, CW_USEDEFAULT,
                              CW_USEDEFAULT, 100, 100, nullptr, nullptr, Classe.hInstance, this);
    if (FHandle == nullptr) {
        DeleteObject(FFundo);
        throw Exception(L"Não foi possível criar a janela.");
    }
    FDpi = DpiDaJanela(FHandle);
}

TForm::~TForm() {
    for (const auto &[Id, Evento] : FTimers)
        KillTimer(FHandle, Id);
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
    DestroyWindow(FHandle);
    DeleteObject(FFundo);
    if (FDcMedidas)
        DeleteDC(FDcMedidas);
    // Os controles (membros da classe derivada) já se foram: ninguém mais usa as fontes.
    for (const auto &[Chave, Fonte] : FFontes)
        DeleteObject(Fonte);
}

SIZE TForm::MedeTexto(HFONT Fonte, const std::wstring &Texto) {
    if (FDcMedidas == nullptr)
        FDcMedidas = CreateCompatibleDC(nullptr);
    HGDIOBJ Antiga = SelectObject(FDcMedidas, Fonte);
    RECT r{0, 0, 0, 0};
    DrawTextW(FDcMedidas, Texto.c_str(), -1, &r, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
    SelectObject(FDcMedidas, Antiga);
    return SIZE{r.right, r.bottom};
}

HFONT TForm::Fonte(const TFont &Fonte) {
    const auto Chave = std::make_tuple(Fonte.Name, Escala(Fonte.Height), Fonte.Style & fsBold);
    if (auto i = FFontes.find(Chave); i != FFontes.end())
        return i->second;
    HFONT Nova =
        CreateFontW(-std::get<1>(Chave), 0, 0, 0, std::get<2>(Chave) ? FW_BOLD : FW_NORMAL, FALSE,
                    FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Fonte.Name.c_str());
    FFontes.emplace(Chave, Nova);
    return Nova;
}

void TForm::Registra(TControl *Controle) {
    FControles.push_back(Controle);
    // Ids a partir de 100 (longe de IDOK e IDCANCEL), na ordem de criação: leitores de
    // tela e o driver de interface dos testes acham cada controle por ele.
    SetWindowLongPtrW(Controle->Handle(), GWLP_ID, FProximoId++);
}

void TForm::Remove(TControl *Controle) {
    FControles.erase(std::remove(FControles.begin(), FControles.end(), Controle), FControles.end());
}

void TForm::SetClientSize(int Largura, int Altura) {
    FLargura = Largura;
    FAltura = Altura;
    // Antes de aparecer, o tamanho vai junto com a posição, em Mostra: cada mudança da
    // janela de topo é uma ida ao servidor gráfico, e a janela demoraria mais a aparecer.
    if (!IsWindowVisible(FHandle))
        return;
    RECT r = RetanguloJanela();
    SetWindowPos(FHandle, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT TForm::RetanguloJanela() const {
    static const auto Ajusta = FuncaoUser32<AdjustWindowRectExForDpiF>("AdjustWindowRectExForDpi");
    RECT r{0, 0, Escala(FLargura), Escala(FAltura)};
    DWORD Estilo = static_cast<DWORD>(GetWindowLongPtrW(FHandle, GWL_STYLE));
    DWORD EstiloEx = static_cast<DWORD>(GetWindowLongPtrW(FHandle, GWL_EXSTYLE));
    if (Ajusta)
        Ajusta(&r, Estilo, FALSE, EstiloEx, static_cast<UINT>(FDpi));
    else
        AdjustWindowRectEx(&r, Estilo, FALSE, EstiloEx);
    return r;
}

void TForm::SetBorderIcons(TBorderIcons Valor) {
    FBorderIcons = Valor;
    LONG_PTR Estilo = GetWindowLongPtrW(FHandle, GWL_STYLE);
    Estilo = (Valor & biSystemMenu) ? (Estilo | WS_SYSMENU) : (Estilo & ~LONG_PTR(WS_SYSMENU));
    SetWindowLongPtrW(FHandle, GWL_STYLE, Estilo);
    SetWindowPos(FHandle, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void TForm::Repaint() {
    // Pinta agora tudo o que está por pintar, na janela e nos controles (sem repintar o
    // que não mudou: entre blocos da transferência, é só a barra).
    RedrawWindow(FHandle, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void TForm::Close() {
    bool PodeFechar = true;
    if (OnCloseQuery)
        OnCloseQuery(this, PodeFechar);
    if (PodeFechar && Application->MainForm == this)
        Application->Terminate();
}

void TForm::DefineOrdemTab(std::initializer_list<TControl *> Ordem) {
    // Os filhos são percorridos do topo para baixo pelo Tab (IsDialogMessage).
    for (TControl *c : FControles)
        if (std::find(Ordem.begin(), Ordem.end(), c) == Ordem.end())
            SetWindowPos(c->Handle(), HWND_TOP, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    for (auto i = Ordem.end(); i != Ordem.begin();) {
        --i;
        SetWindowPos((*i)->Handle(), HWND_TOP, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
}

UINT_PTR TForm::RegistraTimer(std::function<void()> Evento) {
    UINT_PTR Id = FProximoTimer++;
    FTimers[Id] = std::move(Evento);
    return Id;
}

void TForm::RemoveTimer(UINT_PTR Id) {
    KillTimer(FHandle, Id);
    FTimers.erase(Id);
}

void TForm::Mostra() {
    if (OnShow)
        OnShow(this);
    RECT r = RetanguloJanela();
    int Largura = r.right - r.left, Altura = r.bottom - r.top;
    int x = (GetSystemMetrics(SM_CXSCREEN) - Largura) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - Altura) / 2;
    SetWindowPos(FHandle, nullptr, x, y, Largura, Altura, SWP_NOZORDER | SWP_NOACTIVATE);
    // Mostra e pinta antes de ativar: a janela aparece uns 10 ms antes (a ativação leva o
    // foco, a barra de título e a área de trabalho junto), e logo depois ganha o foco.
    ShowWindow(FHandle, SW_SHOWNA);
    UpdateWindow(FHandle);
    SetForegroundWindow(FHandle);
    // Foco no primeiro controle habilitado da ordem do Tab.
    if (HWND Primeiro = GetNextDlgTabItem(FHandle, nullptr, FALSE))
        SetFocus(Primeiro);
}

void TForm::DoDestroy() {
    if (OnDestroy)
        OnDestroy(this);
}

TControl *TForm::Controle(HWND Janela) const {
    for (TControl *c : FControles)
        if (c->Handle() == Janela)
            return c;
    return nullptr;
}

void TForm::AplicaEscala() {
    // As fontes da escala anterior saem depois que cada controle passou a usar a nova.
    std::map<std::tuple<std::wstring, int, int>, HFONT> Antigas;
    Antigas.swap(FFontes);
    for (TControl *c : FControles)
        c->AplicaEscala();
    for (const auto &[Chave, Fonte] : Antigas)
        DeleteObject(Fonte);
}

LRESULT CALLBACK TForm::Procedimento(HWND Janela, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (Msg == WM_NCCREATE) {
        auto *Criacao = reinterpret_cast<CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(Janela, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(Criacao->lpCreateParams));
    }
    auto *Formulario = reinterpret_cast<TForm *>(GetWindowLongPtrW(Janela, GWLP_USERDATA));
    if (Formulario == nullptr || Formulario->FHandle == nullptr)
        return DefWindowProcW(Janela, Msg, wParam, lParam);
    // Exceção que escapa de um tratador: a aplicação mostra, e o laço continua. Ela não
    // pode atravessar o código do Windows que chamou este procedimento.
    try {
        return Formulario->Mensagem(Msg, wParam, lParam);
    } catch (...) {
        Application->HandleException();
        return 0;
    }
}

bool TForm::WndProc(UINT, WPARAM, LPARAM, LRESULT &) {
    return false;
}

LRESULT TForm::Mensagem(UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT Resultado = 0; WndProc(Msg, wParam, lParam, Resultado))
        return Resultado;
    switch (Msg) {
    case WM_COMMAND:
        if (TControl *c = Controle(reinterpret_cast<HWND>(lParam))) {
            c->Notifica(HIWORD(wParam));
            return 0;
        }
        break;
    case WM_DRAWITEM: {
        auto *Item = reinterpret_cast<DRAWITEMSTRUCT *>(lParam);
        if (TControl *c = Controle(Item->hwndItem)) {
            c->Desenha(*Item);
            return TRUE;
        }
        break;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        if (TControl *c = Controle(reinterpret_cast<HWND>(lParam)))
            if (HBRUSH Pincel = c->Cores(reinterpret_cast<HDC>(wParam)))
                return reinterpret_cast<LRESULT>(Pincel);
        break;
    case WM_TIMER: {
        auto i = FTimers.find(wParam);
        if (i != FTimers.end()) {
            auto Evento = i->second; // o tratador pode desligar o próprio timer
            Evento();
            return 0;
        }
        break;
    }
    case WM_DPICHANGED: {
        FDpi = HIWORD(wParam);
        const RECT *Sugerido = reinterpret_cast<const RECT *>(lParam);
        SetWindowPos(FHandle, nullptr, Sugerido->left, Sugerido->top,
                     Sugerido->right - Sugerido->left, Sugerido->bottom - Sugerido->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        AplicaEscala();
        return 0;
    }
    case WM_CLOSE:
        Close();
        return 0;
    case WM_QUERYENDSESSION: {
        // Como a VCL: o fim da sessão pergunta ao OnCloseQuery.
        bool PodeFechar = true;
        if (OnCloseQuery)
            OnCloseQuery(this, PodeFechar);
        return PodeFechar ? TRUE : FALSE;
    }
    }
    return DefWindowProcW(FHandle, Msg, wParam, lParam);
}

// ------------------------------------------------------------ TApplication

TApplication::TApplication() = default;

TApplication::~TApplication() {
    if (FJanelaOculta)
        DestroyWindow(FJanelaOculta);
}

void TApplication::Initialize() {
    INITCOMMONCONTROLSEX Comuns{sizeof Comuns, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&Comuns);
    WNDCLASSEXW Classe{};
    Classe.cbSize = sizeof Classe;
    Classe.lpfnWndProc = ProcedimentoOculta;
    Classe.hInstance = GetModuleHandleW(nullptr);
    Classe.lpszClassName = L"TApplication";
    RegisterClassExW(&Classe);
    FJanelaOculta = CreateWindowExW(0, L"TApplication", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    Classe.hInstance, nullptr);
    HWND Janela = FJanelaOculta;
    WakeMainThread = [Janela] { PostMessageW(Janela, WM_SINCRONIZA, 0, 0); };
}

void TApplication::Adota(TForm *Formulario) {
    FFormularios.push_back(Formulario);
    if (MainForm == nullptr)
        MainForm = Formulario;
}

void TApplication::Run() {
    if (MainForm != nullptr && !FTerminated) {
        MainForm->Mostra();
        MSG m;
        while (!FTerminated && GetMessageW(&m, nullptr, 0, 0) > 0) {
            // IsDialogMessage dá o Tab entre os controles.
            if (!IsDialogMessageW(MainForm->Handle(), &m)) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
        }
    }
    // O fim foi pedido: a janela sai da tela já, antes do OnDestroy, que ainda pode esperar
    // o trabalho de outras threads acabar.
    if (MainForm != nullptr)
        ShowWindow(MainForm->Handle(), SW_HIDE);
    // Fim: cada formulário recebe o OnDestroy (com os controles ainda vivos) e é destruído.
    while (!FFormularios.empty()) {
        TForm *f = FFormularios.back();
        FFormularios.pop_back();
        try {
            f->DoDestroy();
        } catch (...) {
            HandleException();
        }
        delete f;
    }
    MainForm = nullptr;
}

int TApplication::MessageBox(const std::wstring &Text, const std::wstring &Caption, UINT Flags) {
    HWND Dono = MainForm ? MainForm->Handle() : nullptr;
    return MessageBoxW(Dono, Text.c_str(), Caption.c_str(), Flags);
}

void TApplication::Terminate() {
    if (!FTerminated) {
        FTerminated = true;
        PostQuitMessage(0);
    }
}

void TApplication::ShowException(const Exception *E) {
    MessageBox(E ? E->Message : std::wstring(), Title, MB_OK | MB_ICONERROR);
}

void TApplication::HandleException() {
    try {
        throw;
    } catch (const Exception &E) {
        ShowException(&E);
    } catch (const std::exception &E) {
        // As exceções de fora da VCL (um erro da ligação, falta de memória) trazem a causa no
        // what(), em UTF-8: ela vai para a caixa.
        const Exception Causa(UTF8ParaTexto(E.what()));
        ShowException(&Causa);
    } catch (...) {
        Exception Vazia(L"");
        ShowException(&Vazia);
    }
}
