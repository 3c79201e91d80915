// janelas.cpp — leitura das janelas e dos controles de outro processo, sempre com prazo:
// o alvo pode estar ocupado, e o driver não pode travar junto.
// WIN32_LEAN_AND_MEAN, NOMINMAX e a versão do Windows vêm da compilação (opcoes_qn720).
#include "janelas.h"

#include "captura.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

namespace {

// LeTexto cuts a longer text to this length, while LeItensCombo gives null for a longer list item.
// Both size a buffer from a length the other process reports, so the cap bounds the allocation.
constexpr size_t TEXTO_MAXIMO_CARACTERES = 1u << 20; // WM_GETTEXT e afins
constexpr size_t JANELAS_MAXIMAS = 20000;            // enumerações
// Each item costs two messages to the target, one for the length and one for the text. Longer
// lists are cut here and marked with "itens_truncados".
constexpr long long ITENS_MAXIMOS_LISTA = 5000;      // itens lidos de combo/lista
// Upper limit, inclusive, for the result of DistanciaIcone. Above it even the nearest standard
// icon is reported as "desconhecido".
constexpr double DISTANCIA_MAXIMA_ICONE = 16.0;      // média por canal (0..255)

} // namespace

// ---------------------------------------------------------------------------------------
// Mensagens com prazo para o outro processo
// ---------------------------------------------------------------------------------------
Envio Mensageiro::Envia(HWND h, UINT mensagem, WPARAM w, LPARAM l, DWORD_PTR *resultado) {
    // A message is answered by the thread that owns the window, so "busy" is tracked per thread
    // and not per window. Zero means the handle is no longer a window, and the call fails without
    // waiting.
    const DWORD thread = GetWindowThreadProcessId(h, nullptr);
    if (thread == 0)
        return Envio::Falhou;
    // A thread that has missed one deadline is not asked again while it stays in this list. With a
    // 2 s deadline, describing 50 controls of a stuck window costs about 2 s instead of 100 s.
    // Atende calls Reinicia before each request.
    for (DWORD t : ocupadas_)
        if (t == thread)
            return Envio::Ocupado;
    DWORD_PTR r = 0;
    // The call can return 0 without setting an error, and an older ERROR_TIMEOUT left in the
    // thread would then be read as a busy target.
    SetLastError(0);
    const ULONGLONG inicio = GetTickCount64();
    if (SendMessageTimeoutW(h, mensagem, w, l, SMTO_ABORTIFHUNG | SMTO_BLOCK, PRAZO_MENSAGEM_MS,
                            &r)) {
        if (resultado)
            *resultado = r;
        return Envio::Ok;
    }
    const DWORD erro = GetLastError();
    const ULONGLONG decorrido = GetTickCount64() - inicio;
    // Só é "ocupado" o que estourou o prazo ou a janela dada como travada. O Wine
    // também devolve 0 sem erro para mensagens que não atende entre processos
    // (WM_GETFONT, por exemplo): isso é falha da mensagem, não alvo ocupado.
    HWND raiz = GetAncestor(h, GA_ROOT);
    // The 50 ms of slack absorb the coarse tick of GetTickCount64: with a 2000 ms deadline, a wait
    // measured as 1960 ms still counts as expired. IsWindow comes first because a window destroyed
    // during the wait is a failure and must not mark its whole thread as busy.
    if (IsWindow(h) && (erro == ERROR_TIMEOUT || decorrido + 50 >= PRAZO_MENSAGEM_MS ||
                        IsHungAppWindow(raiz ? raiz : h))) {
        ocupadas_.push_back(thread);
        return Envio::Ocupado;
    }
    return Envio::Falhou;
}

// One instance serves the whole driver, so a thread found busy by one reader is skipped at once by
// the readers that follow in the same request.
Mensageiro g_mensageiro;

// Turns the outcome of Envia into a value or an error that ends the command. Only the busy case
// passes true, which Atende turns into "ocupado":true in the reply. The switch relies on Falha not
// returning.
DWORD_PTR EnviaOuFalha(HWND h, UINT mensagem, WPARAM w, LPARAM l) {
    DWORD_PTR r = 0;
    switch (g_mensageiro.Envia(h, mensagem, w, l, &r)) {
    case Envio::Ok:
        return r;
    case Envio::Ocupado:
        Falha("a janela não respondeu no prazo (ocupada)", true);
    case Envio::Falhou:
        break;
    }
    Falha("a mensagem não pôde ser entregue");
}

// Posting returns once the message is queued, so success doesn't mean it was handled. Commands
// that click or close depend on this: a sent BM_CLICK that opens a modal box would not return
// until that box closed, and would miss the deadline.
void PostaOuFalha(HWND h, UINT mensagem, WPARAM w, LPARAM l) {
    if (!PostMessageW(h, mensagem, w, l))
        Falha("PostMessageW falhou (erro " + std::to_string(GetLastError()) + ")");
}

// Tries a fixed buffer first, so a short text costs one message; a long one costs three. On any
// result other than Ok, saida is left empty.
Envio LeTexto(HWND h, std::wstring &saida) {
    saida.clear();
    constexpr size_t CURTO = 1024;
    wchar_t buf[CURTO];
    buf[0] = L'\0';
    DWORD_PTR n = 0;
    Envio e = g_mensageiro.Envia(h, WM_GETTEXT, CURTO, reinterpret_cast<LPARAM>(buf), &n);
    if (e != Envio::Ok)
        return e;
    // WM_GETTEXT returns the characters copied, without the terminator, so 1023 is the most this
    // buffer can give. A result of 1022 is surely complete; 1023 may be a cut text and takes the
    // long path, which also handles a text of exactly 1023.
    if (n < CURTO - 1) {
        saida.assign(buf, static_cast<size_t>(n));
        return Envio::Ok;
    }
    // Texto longo: pergunta o tamanho e lê de novo.
    DWORD_PTR tamanho = 0;
    e = g_mensageiro.Envia(h, WM_GETTEXTLENGTH, 0, 0, &tamanho);
    if (e != Envio::Ok)
        return e;
    if (tamanho > TEXTO_MAXIMO_CARACTERES)
        tamanho = TEXTO_MAXIMO_CARACTERES;
    // One extra position for the terminator, which WM_GETTEXT counts in the size it receives.
    std::vector<wchar_t> grande(static_cast<size_t>(tamanho) + 1, L'\0');
    n = 0;
    e = g_mensageiro.Envia(h, WM_GETTEXT, static_cast<WPARAM>(grande.size()),
                           reinterpret_cast<LPARAM>(grande.data()), &n);
    if (e != Envio::Ok)
        return e;
    // Keeps the assign below inside the buffer whatever count came back. The text may change
    // between the two messages: a shorter one gives its own length, a longer one comes cut.
    if (n > tamanho)
        n = tamanho;
    saida.assign(grande.data(), static_cast<size_t>(n));
    return Envio::Ok;
}

// Turns the number in the request into a handle that names an existing window at this moment. The
// target can still destroy it right afterwards, so later calls on it must cope with failure.
HWND ExigeJanela(const Json &pedido, const char *chave) {
    const Json *v = Campo(pedido, chave);
    if (!v)
        Falha(std::string("falta o campo \"") + chave + "\"");
    // Um handle passa de LLONG_MAX só como número sem sinal; os outros, pelo TentaInteiro.
    std::uintptr_t valor = 0;
    long long n = 0;
    // The parser stores non-negative integers as unsigned, so ordinary handles take this branch
    // and negative numbers take the next one.
    if (v->is_number_unsigned()) {
        const auto natural = v->get<std::uint64_t>();
        // Matters in a 32-bit build, where 4294967296 would otherwise be truncated to 0. In a
        // 64-bit build the condition can't be true.
        if (natural > static_cast<std::uint64_t>(UINTPTR_MAX))
            Falha("hwnd fora do intervalo");
        valor = static_cast<std::uintptr_t>(natural);
    } else if (TentaInteiro(*v, n)) {
        valor = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(n));
    } else {
        Falha(std::string("o campo \"") + chave + "\" deve ser um número inteiro");
    }
    HWND h = reinterpret_cast<HWND>(valor);
    if (valor == 0 || !IsWindow(h))
        Falha("janela inexistente");
    return h;
}

// ---------------------------------------------------------------------------------------
// Janelas
// ---------------------------------------------------------------------------------------
namespace {

// Shared callback of both enumerations; contexto is the address of the caller's vector, valid
// because they run synchronously. Returning FALSE stops the enumeration, so a list never holds
// more than JANELAS_MAXIMAS handles and the excess is dropped without notice.
BOOL CALLBACK ColetaJanela(HWND h, LPARAM contexto) {
    auto *lista = reinterpret_cast<std::vector<HWND> *>(contexto);
    lista->push_back(h);
    return lista->size() < JANELAS_MAXIMAS;
}

} // namespace

// The list is a snapshot: a window in it may be gone by the time it is used. The result of
// EnumWindows is ignored because it is also FALSE when the callback stops at the limit.
std::vector<HWND> JanelasDeTopo() {
    std::vector<HWND> lista;
    EnumWindows(ColetaJanela, reinterpret_cast<LPARAM>(&lista));
    return lista;
}

// EnumChildWindows also descends into children of children, so controls inside nested panels are
// included. ProcuraControle and CmdEstado depend on that.
std::vector<HWND> Filhas(HWND pai) {
    std::vector<HWND> lista;
    EnumChildWindows(pai, ColetaJanela, reinterpret_cast<LPARAM>(&lista));
    return lista;
}

// Gives an empty string when the window no longer exists. MesmaClasse then matches no real class
// name, so the window is skipped or described without the class-specific fields.
std::wstring Classe(HWND h) {
    wchar_t buf[256];
    const int n = GetClassNameW(h, buf, 256);
    return n > 0 ? std::wstring(buf, static_cast<size_t>(n)) : std::wstring();
}

// Window class names ignore case, so "BUTTON" and "Button" are the same class. The ordinal
// comparison keeps the result independent of the user's language settings.
bool MesmaClasse(const std::wstring &classe, const wchar_t *nome) {
    return CompareStringOrdinal(classe.c_str(), static_cast<int>(classe.size()), nome, -1, TRUE) ==
           CSTR_EQUAL;
}

// Título de uma janela de topo. Para janelas de outro processo, GetWindowTextW lê o título
// guardado pelo sistema, sem mandar mensagem (não trava se o alvo estiver ocupado).
std::wstring Titulo(HWND h) {
    // Titles are cut at 4095 characters. CmdJanela compares this result for equality, so a longer
    // title can't be matched in full.
    std::vector<wchar_t> buf(4096, L'\0');
    const int n = GetWindowTextW(h, buf.data(), static_cast<int>(buf.size()));
    return n > 0 ? std::wstring(buf.data(), static_cast<size_t>(n)) : std::wstring();
}

DWORD ProcessoDe(HWND h) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    return pid;
}

DWORD EstiloDe(HWND h) {
    return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
}

namespace {

DWORD EstiloExDe(HWND h) {
    return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_EXSTYLE));
}

// The function is looked up once, on the first call, because older systems don't export it.
// Without it, or when it returns 0 for an invalid window, the answer is 96, the DPI of 100% scale.
UINT DpiDe(HWND h) {
    using FnDpiJanela = UINT(WINAPI *)(HWND);
    static const FnDpiJanela dpiJanela =
        FuncaoOpcional<FnDpiJanela>(L"user32.dll", "GetDpiForWindow");
    if (dpiJanela) {
        const UINT dpi = dpiJanela(h);
        if (dpi)
            return dpi;
    }
    return 96;
}

// The origin is optional because a client rectangle starts at 0,0 by definition and its x and y
// would say nothing. Sizes are widened before subtracting, so the difference can't overflow a
// long.
Json Retangulo(const RECT &r, bool comOrigem) {
    Json o = Json::object();
    if (comOrigem) {
        o["x"] = r.left;
        o["y"] = r.top;
    }
    o["largura"] = static_cast<long long>(r.right) - r.left;
    o["altura"] = static_cast<long long>(r.bottom) - r.top;
    return o;
}

} // namespace

// Fills the object it is given instead of creating one: "janela" and "estado" pass the reply
// itself, so these keys sit beside "ok". All the values come from the window manager without a
// message to the target, so this works without delay even when the target is stuck.
void DescreveJanela(HWND h, Json &o) {
    const DWORD estilo = EstiloDe(h);
    o["hwnd"] = NumeroDoHandle(h);
    o["pid"] = ProcessoDe(h);
    o["classe"] = ParaUtf8(Classe(h));
    o["titulo"] = ParaUtf8(Titulo(h));

    Json e = Json::object();
    e["sysmenu"] = (estilo & WS_SYSMENU) != 0;
    e["minimizar"] = (estilo & WS_MINIMIZEBOX) != 0;
    e["maximizar"] = (estilo & WS_MAXIMIZEBOX) != 0;
    e["redimensiona"] = (estilo & WS_THICKFRAME) != 0;
    e["visivel"] = IsWindowVisible(h) != FALSE;
    e["habilitada"] = IsWindowEnabled(h) != FALSE;
    e["valor"] = estilo;
    o["estilo"] = std::move(e);
    o["estilo_ex"] = EstiloExDe(h);
    o["minimizada"] = IsIconic(h) != FALSE;
    o["maximizada"] = IsZoomed(h) != FALSE;
    o["dono"] = NumeroDoHandle(GetWindow(h, GW_OWNER));

    RECT r{};
    GetClientRect(h, &r);
    o["cliente"] = Retangulo(r, false);
    // Cleared again so that a failed GetWindowRect reports zeros and not the client size read just
    // above.
    r = RECT{};
    GetWindowRect(h, &r);
    o["janela"] = Retangulo(r, true);

    Json tela = Json::object();
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    // The nearest monitor is used even when the window lies outside all of them, as a minimized
    // one may.
    HMONITOR monitor = MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST);
    // Monitor coordinates are those of the virtual desktop, so a monitor left of the primary has a
    // negative x. The fallback knows only the size of the primary screen and leaves out x, y and
    // "trabalho".
    if (monitor && GetMonitorInfoW(monitor, &mi)) {
        tela = Retangulo(mi.rcMonitor, true);
        tela["trabalho"] = Retangulo(mi.rcWork, true);
    } else {
        tela["largura"] = GetSystemMetrics(SM_CXSCREEN);
        tela["altura"] = GetSystemMetrics(SM_CYSCREEN);
    }
    o["tela"] = std::move(tela);
    o["dpi"] = DpiDe(h);
}

namespace {

// Controle filho com o id dado: primeiro entre as filhas diretas, depois entre todas.
HWND ProcuraControle(HWND pai, long long id) {
    // Without this test the cast to int would wrap: id 4294967297 would become 1 and reach a
    // different control.
    if (id < INT_MIN || id > INT_MAX)
        return nullptr;
    // GetDlgItem sees direct children only; the loop below covers nested ones. With repeated ids a
    // direct child wins, then the first in enumeration order.
    if (HWND c = GetDlgItem(pai, static_cast<int>(id)))
        return c;
    for (HWND c : Filhas(pai))
        if (GetDlgCtrlID(c) == static_cast<int>(id))
            return c;
    return nullptr;
}

} // namespace

// Gate for the commands that act on a control: it refuses what an operator could not do by hand,
// since a message would reach a hidden or disabled control anyway. The checks hold only for the
// moment of the call.
HWND ControleOperavel(HWND pai, long long id) {
    HWND c = ProcuraControle(pai, id);
    if (!c)
        Falha("controle inexistente: id " + std::to_string(id));
    if (!IsWindowVisible(c))
        Falha("controle invisível: id " + std::to_string(id));
    if (!IsWindowEnabled(c))
        Falha("controle desabilitado: id " + std::to_string(id));
    // A modal box disables its owner window, but the controls inside keep their own enabled flag.
    // IsWindowEnabled on the control alone would therefore accept a click on a blocked window.
    HWND raiz = GetAncestor(c, GA_ROOT);
    if (raiz && !IsWindowEnabled(raiz))
        Falha("a janela do controle está desabilitada (há uma janela modal aberta?)");
    return c;
}

// ---------------------------------------------------------------------------------------
// Descrição dos controles ("estado")
// ---------------------------------------------------------------------------------------
namespace {

// Combo boxes and list boxes answer parallel messages with the same conventions, so one routine
// serves both and only the codes and style bits differ.
void LeItensCombo(HWND c, bool ehCombo, Json &o) {
    const UINT msgConta = ehCombo ? CB_GETCOUNT : LB_GETCOUNT;
    const UINT msgTamanho = ehCombo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN;
    const UINT msgTexto = ehCombo ? CB_GETLBTEXT : LB_GETTEXT;
    const UINT msgSelecao = ehCombo ? CB_GETCURSEL : LB_GETCURSEL;
    const DWORD estilo = EstiloDe(c);
    // Lista desenhada pelo dono sem textos guardados: não há texto a ler.
    const bool semTextos = ehCombo ? ((estilo & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) &&
                                      !(estilo & CBS_HASSTRINGS))
                                   : ((estilo & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) &&
                                      !(estilo & LBS_HASSTRINGS));
    Json itens = Json::array();
    DWORD_PTR total = 0;
    Envio e = g_mensageiro.Envia(c, msgConta, 0, 0, &total);
    if (e == Envio::Ocupado)
        o["ocupado"] = true;
    // The signed conversion matters: an error comes back as -1, which as an unsigned DWORD_PTR
    // would be a huge count. It becomes 0 items here.
    long long n = e == Envio::Ok ? static_cast<long long>(static_cast<LRESULT>(total)) : 0;
    if (n < 0)
        n = 0;
    if (n > ITENS_MAXIMOS_LISTA) {
        n = ITENS_MAXIMOS_LISTA;
        o["itens_truncados"] = true;
    }
    // A list without stored texts keeps "itens" empty even when it has entries; its selected index
    // is still read below.
    for (long long i = 0; i < n && !semTextos; ++i) {
        DWORD_PTR tamanho = 0;
        // The length is asked first because the message that copies the text takes no buffer size.
        e = g_mensageiro.Envia(c, msgTamanho, static_cast<WPARAM>(i), 0, &tamanho);
        const LRESULT t = static_cast<LRESULT>(tamanho);
        if (e != Envio::Ok || t < 0 || static_cast<size_t>(t) > TEXTO_MAXIMO_CARACTERES) {
            if (e == Envio::Ocupado)
                o["ocupado"] = true;
            // The null holds the place of the unread item, so positions in "itens" still match
            // "selecionado" and the "indice" of the "escolhe" command.
            itens.push_back(nullptr);
            continue;
        }
        std::vector<wchar_t> buf(static_cast<size_t>(t) + 1, L'\0');
        DWORD_PTR lido = 0;
        e = g_mensageiro.Envia(c, msgTexto, static_cast<WPARAM>(i),
                               reinterpret_cast<LPARAM>(buf.data()), &lido);
        const LRESULT l = static_cast<LRESULT>(lido);
        if (e != Envio::Ok || l < 0) {
            if (e == Envio::Ocupado)
                o["ocupado"] = true;
            itens.push_back(nullptr);
            continue;
        }
        const size_t usados = static_cast<size_t>(l) > static_cast<size_t>(t)
                                  ? static_cast<size_t>(t)
                                  : static_cast<size_t>(l);
        itens.push_back(ParaUtf8(buf.data(), usados));
    }
    o["itens"] = std::move(itens);
    DWORD_PTR selecao = 0;
    e = g_mensageiro.Envia(c, msgSelecao, 0, 0, &selecao);
    // With no selection the target answers -1, which is passed on as a number; null means the
    // question itself was not answered.
    if (e == Envio::Ok)
        o["selecionado"] = static_cast<long long>(static_cast<LRESULT>(selecao));
    else
        o["selecionado"] = nullptr;
    if (e == Envio::Ocupado)
        o["ocupado"] = true;
}

void LeProgresso(HWND c, Json &o) {
    DWORD_PTR pos = 0, minimo = 0, maximo = 0;
    const Envio a = g_mensageiro.Envia(c, PBM_GETPOS, 0, 0, &pos);
    // TRUE asks for the lower limit and FALSE for the upper one. The pointer argument stays 0
    // because the system doesn't translate pointers between processes for messages of this range;
    // the return value carries the limit.
    const Envio b = g_mensageiro.Envia(c, PBM_GETRANGE, TRUE, 0, &minimo);
    const Envio d = g_mensageiro.Envia(c, PBM_GETRANGE, FALSE, 0, &maximo);
    // Keeping the low 32 bits as int restores negative limits: 0xFFFFFFF6 becomes -10. A value
    // that did not arrive becomes null.
    const auto numero = [](Envio e, DWORD_PTR v) {
        return e == Envio::Ok ? Json(static_cast<int>(static_cast<LRESULT>(v))) : Json();
    };
    o["posicao"] = numero(a, pos);
    o["minimo"] = numero(b, minimo);
    o["maximo"] = numero(d, maximo);
    if (a == Envio::Ocupado || b == Envio::Ocupado || d == Envio::Ocupado)
        o["ocupado"] = true;
}

void LeImagemEstatico(HWND c, DWORD estilo, Json &o) {
    // The masked bits hold one kind number and not independent flags, so the kind must be compared
    // for equality; testing single bits would confuse kinds.
    const DWORD tipo = estilo & SS_TYPEMASK;
    const bool imagem = tipo == SS_BITMAP || tipo == SS_ICON;
    o["imagem"] = imagem;
    if (!imagem)
        return;
    DWORD_PTR h = 0;
    const Envio e =
        g_mensageiro.Envia(c, STM_GETIMAGE, tipo == SS_BITMAP ? IMAGE_BITMAP : IMAGE_ICON, 0, &h);
    if (e == Envio::Ok)
        o["tem_imagem"] = h != 0;
    else if (e == Envio::Ocupado)
        o["ocupado"] = true;
}

// Fonte do controle. WM_GETFONT devolve um HFONT do outro processo; no Windows os objetos
// GDI são do processo (só os de estoque servem aqui), então GetObjectW pode falhar: nesse
// caso "fonte" fica de fora e só o handle é informado.
void LeFonte(HWND c, Json &o) {
    DWORD_PTR h = 0;
    const Envio e = g_mensageiro.Envia(c, WM_GETFONT, 0, 0, &h);
    if (e != Envio::Ok) {
        if (e == Envio::Ocupado)
            o["ocupado"] = true;
        return;
    }
    // Zero is reported too: it means the control was given no font and draws with the system one.
    o["fonte_hfont"] = static_cast<unsigned long long>(h);
    if (h == 0)
        return;
    HGDIOBJ fonte = reinterpret_cast<HGDIOBJ>(h);
    if (GetObjectType(fonte) != OBJ_FONT)
        return;
    LOGFONTW lf{};
    if (GetObjectW(fonte, sizeof lf, &lf) != static_cast<int>(sizeof lf))
        return;
    // Bounded search for the terminator, so a name that fills the whole array is not read past its
    // end.
    size_t n = 0;
    while (n < LF_FACESIZE && lf.lfFaceName[n])
        ++n;
    Json f = Json::object();
    f["nome"] = ParaUtf8(lf.lfFaceName, n);
    f["altura"] = lf.lfHeight;
    f["peso"] = lf.lfWeight;
    o["fonte"] = std::move(f);
}

} // namespace

// Values that need a message to the target can come null or be left out, with "ocupado" set on a
// timeout; handle, styles and position come from the window manager and are present even for a
// stuck target.
Json DescreveControle(HWND janela, HWND c) {
    Json o = Json::object();
    const std::wstring classe = Classe(c);
    const DWORD estilo = EstiloDe(c);
    const bool progresso = MesmaClasse(classe, PROGRESS_CLASSW);
    o["hwnd"] = NumeroDoHandle(c);
    o["id"] = GetDlgCtrlID(c);
    o["classe"] = ParaUtf8(classe);
    // A progress bar has no "texto" key at all, which differs from the null of a text that could
    // not be read.
    if (!progresso) {
        std::wstring texto;
        const Envio e = LeTexto(c, texto);
        if (e == Envio::Ok) {
            o["texto"] = ParaUtf8(texto);
        } else {
            o["texto"] = nullptr;
            if (e == Envio::Ocupado)
                o["ocupado"] = true;
        }
    }
    o["visivel"] = IsWindowVisible(c) != FALSE;
    o["habilitado"] = IsWindowEnabled(c) != FALSE;
    RECT r{};
    GetWindowRect(c, &r);
    // Retângulo na área cliente da janela consultada.
    POINT cantos[2] = {{r.left, r.top}, {r.right, r.bottom}};
    MapWindowPoints(HWND_DESKTOP, janela, cantos, 2);
    // In a right-to-left window x grows from the right edge, so either corner may end with the
    // smaller x. With 300 and 200, x is 200. The size is taken from the screen rectangle, so
    // mapping doesn't affect it.
    const long esquerda = cantos[0].x < cantos[1].x ? cantos[0].x : cantos[1].x;
    o["x"] = esquerda;
    o["y"] = cantos[0].y;
    o["largura"] = static_cast<long long>(r.right) - r.left;
    o["altura"] = static_cast<long long>(r.bottom) - r.top;
    o["estilo"] = estilo;
    o["estilo_ex"] = EstiloExDe(c);
    o["pai"] = NumeroDoHandle(GetParent(c));
    // The extra fields depend on the exact class name: a control registered under another name,
    // even if derived from these, gets only the common fields.
    if (MesmaClasse(classe, WC_COMBOBOXW))
        LeItensCombo(c, true, o);
    else if (MesmaClasse(classe, WC_LISTBOXW))
        LeItensCombo(c, false, o);
    else if (progresso)
        LeProgresso(c, o);
    else if (MesmaClasse(classe, WC_STATICW))
        LeImagemEstatico(c, estilo, o);
    LeFonte(c, o);
    return o;
}

// ---------------------------------------------------------------------------------------
// Caixas de mensagem e ícones
// ---------------------------------------------------------------------------------------
namespace {

// Texto sem os '&' de atalho ("&&" vira "&").
std::wstring SemAtalho(const std::wstring &texto) {
    std::wstring saida;
    // Example: "Salvar && &Sair" gives "Salvar & Sair". The first pair yields one '&' and skips
    // its second half; the single '&' before S is dropped, as is one at the very end.
    for (size_t i = 0; i < texto.size(); ++i) {
        if (texto[i] == L'&') {
            if (i + 1 < texto.size() && texto[i + 1] == L'&') {
                saida += L'&';
                ++i;
            }
            continue;
        }
        saida += texto[i];
    }
    return saida;
}

// Diferença média por canal entre a imagem capturada e o ícone desenhado por nós no mesmo
// tamanho, sobre o fundo tirado do canto da captura. Negativa se não deu para desenhar.
double DistanciaIcone(const std::vector<std::uint32_t> &captura, long largura, long altura,
                      HICON icone) {
    // The caller must pass a capture of exactly largura x altura with at least one pixel, because
    // the background is read from index 0 and both images are walked with the same index.
    const size_t total = static_cast<size_t>(largura) * static_cast<size_t>(altura);
    const std::uint32_t fundo = captura[0];
    std::vector<std::uint32_t> nosso;
    const bool desenhou = DesenhaEmPixels(
        largura, altura,
        [&](HDC memoria, HDC, std::uint32_t *p) {
            // Painting comes before drawing because the transparent parts of the icon let the
            // background show. With another colour there, those pixels would count as differences
            // even for the right icon.
            std::fill(p, p + total, fundo);
            return DrawIconEx(memoria, 0, 0, icone, largura, altura, 0, nullptr, DI_NORMAL) !=
                   FALSE;
        },
        nosso);
    if (!desenhou)
        return -1;
    double soma = 0;
    for (size_t i = 0; i < total; ++i)
        for (int canal = 0; canal < 3; ++canal) {
            // Channels 0 to 2 are blue, green and red; the top byte is skipped because GDI drawing
            // doesn't keep a meaningful alpha there. Red 0xFF against 0xF0 adds 15.
            const int a = static_cast<int>((captura[i] >> (8 * canal)) & 0xFF);
            const int b = static_cast<int>((nosso[i] >> (8 * canal)) & 0xFF);
            soma += a > b ? a - b : b - a;
        }
    // The mean lies between 0 and 255. If every channel of a 32 x 32 icon differs by 16, the sum
    // is 49152 over 3072 channels, which gives 16 and is still accepted.
    return soma / (static_cast<double>(total) * 3.0);
}

struct IconeSistema {
    WORD recurso;
    const char *nome;
};

constexpr IconeSistema ICONES_SISTEMA[] = {
    {32513, "erro"},       // IDI_ERROR (IDI_HAND)
    {32514, "pergunta"},   // IDI_QUESTION
    {32515, "aviso"},      // IDI_WARNING (IDI_EXCLAMATION)
    {32516, "informacao"}, // IDI_INFORMATION (IDI_ASTERISK)
};

// System icons loaded without a module are shared: they must not be destroyed, and repeated calls
// give the same handle, which is what makes the comparison by handle possible.
HICON IconeDoSistema(WORD recurso) {
    return LoadIconW(nullptr, MAKEINTRESOURCEW(recurso));
}

// Descobre qual ícone padrão a caixa mostra. Primeiro compara o handle (no Windows os
// ícones do sistema são compartilhados); se não bater, compara os pixels na tela com
// cada ícone padrão desenhado aqui.
void DescreveIcone(HWND caixa, const std::vector<HWND> &filhas, Json &saida) {
    HWND estatico = nullptr;
    // Id 20 has preference and the loop runs only if it is not an icon control. Its visibility is
    // tested after the loop, so a hidden one gives "nenhum" without trying the others.
    HWND porId = GetDlgItem(caixa, 20);
    if (porId && MesmaClasse(Classe(porId), L"Static") &&
        (EstiloDe(porId) & SS_TYPEMASK) == SS_ICON)
        estatico = porId;
    for (size_t i = 0; !estatico && i < filhas.size(); ++i)
        if (MesmaClasse(Classe(filhas[i]), L"Static") &&
            (EstiloDe(filhas[i]) & SS_TYPEMASK) == SS_ICON && IsWindowVisible(filhas[i]))
            estatico = filhas[i];
    if (!estatico || !IsWindowVisible(estatico)) {
        saida["icone"] = "nenhum";
        return;
    }
    saida["icone_id"] = GetDlgCtrlID(estatico);
    DWORD_PTR h = 0;
    const Envio e = g_mensageiro.Envia(estatico, STM_GETICON, 0, 0, &h);
    if (e == Envio::Ocupado) {
        saida["icone"] = "desconhecido";
        saida["ocupado"] = true;
        return;
    }
    // An answered zero means the control holds no icon, hence "nenhum"; a failed message says
    // nothing about it, hence "desconhecido".
    if (e != Envio::Ok || h == 0) {
        saida["icone"] = e == Envio::Ok ? "nenhum" : "desconhecido";
        return;
    }
    const HICON alheio = reinterpret_cast<HICON>(h);
    for (const IconeSistema &i : ICONES_SISTEMA)
        if (IconeDoSistema(i.recurso) == alheio) {
            saida["icone"] = i.nome;
            saida["icone_metodo"] = "handle";
            return;
        }
    RECT r{};
    GetWindowRect(estatico, &r);
    std::vector<std::uint32_t> captura;
    const char *melhor = nullptr;
    double menor = -1;
    // The size limit bounds the work, since each of the four icons is drawn and compared pixel by
    // pixel. The pixels come from the screen, so anything covering the box raises the distance.
    if (r.right - r.left <= 256 && r.bottom - r.top <= 256 && CapturaRegiao(r, captura)) {
        for (const IconeSistema &i : ICONES_SISTEMA) {
            const double d = DistanciaIcone(captura, r.right - r.left, r.bottom - r.top,
                                            IconeDoSistema(i.recurso));
            // A negative menor means no candidate yet. Distances of 40, 3, -1 and 25 leave 3 and
            // the second name: the failed drawing is ignored, and a tie keeps the earlier icon.
            if (d >= 0 && (menor < 0 || d < menor)) {
                menor = d;
                melhor = i.nome;
            }
        }
    }
    // Reported even when it exceeds the limit, so the reader can tell how close the nearest icon
    // was.
    if (menor >= 0)
        saida["icone_distancia"] = menor;
    // The test of melhor is needed because menor is still -1 when nothing could be compared, and
    // that would pass the limit.
    if (melhor && menor <= DISTANCIA_MAXIMA_ICONE) {
        saida["icone"] = melhor;
        saida["icone_metodo"] = "pixels";
    } else {
        saida["icone"] = "desconhecido";
    }
}

} // namespace

Json DescreveCaixa(HWND caixa) {
    Json cx = Json::object();
    cx["hwnd"] = NumeroDoHandle(caixa);
    cx["pid"] = ProcessoDe(caixa);
    cx["titulo"] = ParaUtf8(Titulo(caixa));
    cx["dono"] = NumeroDoHandle(GetWindow(caixa, GW_OWNER));
    const std::vector<HWND> filhas = Filhas(caixa);

    // Texto: o estático de id 0xFFFF (onde MessageBox põe a mensagem) ou, sem ele, o
    // texto estático mais longo.
    bool achou = false;
    bool ocupado = false;
    std::wstring texto;
    for (HWND c : filhas) {
        const int id = GetDlgCtrlID(c);
        // The 16-bit id 0xFFFF can be read back as 65535 or, sign-extended, as -1, so both forms
        // are accepted. The search ends at the first such control; if its text can't be read, the
        // fallback below takes over.
        if ((id == 0xFFFF || id == -1) && MesmaClasse(Classe(c), L"Static")) {
            const Envio e = LeTexto(c, texto);
            ocupado = ocupado || e == Envio::Ocupado;
            achou = e == Envio::Ok;
            break;
        }
    }
    if (!achou) {
        std::wstring maior;
        for (HWND c : filhas) {
            if (!MesmaClasse(Classe(c), L"Static") || !IsWindowVisible(c))
                continue;
            const DWORD tipo = EstiloDe(c) & SS_TYPEMASK;
            if (tipo == SS_ICON || tipo == SS_BITMAP)
                continue;
            std::wstring t;
            const Envio e = LeTexto(c, t);
            ocupado = ocupado || e == Envio::Ocupado;
            // The strict comparison keeps the first of equally long texts. If nothing readable is
            // found, "texto" is an empty string and not null.
            if (e == Envio::Ok && t.size() > maior.size())
                maior = t;
        }
        texto = maior;
    }
    cx["texto"] = ParaUtf8(texto);

    Json botoes = Json::array();
    for (HWND c : filhas) {
        // Check boxes and group boxes also belong to the Button class, so visible ones are listed
        // here too.
        if (!MesmaClasse(Classe(c), L"Button") || !IsWindowVisible(c))
            continue;
        Json b = Json::object();
        // This is the number that the "responde" command accepts in "botao".
        b["id"] = GetDlgCtrlID(c);
        std::wstring t;
        const Envio e = LeTexto(c, t);
        ocupado = ocupado || e == Envio::Ocupado;
        b["texto"] = e == Envio::Ok ? Json(ParaUtf8(t)) : Json();
        b["rotulo"] = e == Envio::Ok ? Json(ParaUtf8(SemAtalho(t))) : Json();
        b["habilitado"] = IsWindowEnabled(c) != FALSE;
        botoes.push_back(std::move(b));
    }
    cx["botoes"] = std::move(botoes);
    DescreveIcone(caixa, filhas, cx);
    // Only ever adds the mark: DescreveIcone may already have set it in cx, and writing false here
    // would erase that.
    if (ocupado)
        cx["ocupado"] = true;
    return cx;
}
