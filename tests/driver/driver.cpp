// driver.cpp — operador remoto da interface, de fora do processo.
//
// Programa de console genérico (não conhece o código do aplicativo): lê os controles de
// uma janela de outro processo e age sobre eles como um operador faria. Serve aos testes
// de ponta a ponta.
//
// Em quatro partes: json (o JSON do fio, pelo nlohmann/json, e os campos do pedido), janelas
// (mensagens com prazo, a enumeração e a descrição de janelas, controles, caixas de mensagem
// e ícones), captura (a cópia da tela em BMP) e este arquivo, com os comandos e o laço
// principal.
//
// Protocolo: um pedido JSON por linha na entrada padrão e exatamente uma resposta JSON por
// linha na saída padrão, até a entrada fechar ou chegar {"cmd":"sair"}. Respostas:
// {"ok":true,...} ou {"ok":false,"erro":"..."}. Toda mensagem enviada ao outro processo
// passa por SendMessageTimeoutW com prazo (2 s), porque o alvo pode estar ocupado: um valor
// que não veio no prazo sai null com "ocupado":true no objeto; uma ação sai ok:false com
// "ocupado":true. hwnd e pid são inteiros decimais (o pid é o do Windows, dado por "janela").
//
// Comandos:
//   janela {titulo[,pid]}      janela de topo visível com esse título exato (hwnd 0 se não há)
//   janelas {pid}              janelas de topo visíveis do processo
//   estado {hwnd}              a janela, o foco e todos os controles filhos
//   caixas {[pid]}             caixas de mensagem (#32770) visíveis: texto, botões, ícone
//   clica {hwnd,id}            BM_CLICK no controle (visível, habilitado, janela não bloqueada)
//   responde {hwnd,botao}      BM_CLICK no botão IDOK/IDCANCEL/IDYES/IDNO/... da caixa
//   escolhe {hwnd,id,indice}   CB_SETCURSEL e CBN_SELCHANGE ao pai, como o operador
//   escreve {hwnd,id,texto}    WM_SETTEXT e EN_CHANGE ao pai
//   fecha {hwnd}               WM_CLOSE
//   syscomando {hwnd,sc}       WM_SYSCOMMAND SC_CLOSE/SC_MINIMIZE/SC_MAXIMIZE/SC_RESTORE
//   tecla {hwnd,vk[,alt][,id]} WM_(SYS)KEYDOWN e WM_(SYS)KEYUP (Alt+F4: vk 115, alt true)
//   captura {hwnd,arquivo}     cópia da tela no retângulo da janela, BMP de 24 bits
//   espera {ms}                pausa de até 10000 ms
//   envia {hwnd,msg[,wparam,lparam]}  SendMessageTimeoutW de uma mensagem qualquer (números);
//                              responde o resultado (p.ex. o de WM_QUERYENDSESSION)
//   pinga {hwnd,ms,prazo_ms}   por ms (até 30000) milissegundos, WM_NULL à janela a cada ~20 ms,
//                              cada um esperando até prazo_ms (1..10000); responde envios,
//                              expirados (os que estouraram o prazo) e maior_ms (a maior
//                              latência, a dos expirados inclusive)
//   sair                       responde e termina com 0
// WIN32_LEAN_AND_MEAN, NOMINMAX e a versão do Windows vêm da compilação (opcoes_qn720).
#include "captura.h"
#include "janelas.h"
#include "json.h"

#include <windows.h>
#include <commctrl.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t LINHA_MAXIMA_BYTES = 4u << 20; // pedido maior que isto é recusado
constexpr long long ESPERA_MAXIMA_MS = 10000;
constexpr long long PINGA_MAXIMO_MS = 30000;       // duração de uma medida do "pinga"
constexpr long long PINGA_PRAZO_MAXIMO_MS = 10000; // prazo de cada WM_NULL do "pinga"
constexpr DWORD PINGA_PAUSA_MS = 20;               // entre dois WM_NULL

// ---------------------------------------------------------------------------------------
// Comandos
// ---------------------------------------------------------------------------------------
void CmdJanela(const Json &pedido, Json &resposta) {
    const std::wstring titulo = ParaUtf16(ExigeTexto(pedido, "titulo"));
    const bool filtraPid = TemCampo(pedido, "pid");
    const long long pid = filtraPid ? ExigeInteiro(pedido, "pid") : 0;
    for (HWND h : JanelasDeTopo()) {
        if (!IsWindowVisible(h))
            continue;
        if (filtraPid && static_cast<long long>(ProcessoDe(h)) != pid)
            continue;
        if (Titulo(h) == titulo) {
            DescreveJanela(h, resposta);
            return;
        }
    }
    resposta["hwnd"] = 0;
}

void CmdJanelas(const Json &pedido, Json &resposta) {
    const long long pid = ExigeInteiro(pedido, "pid");
    Json lista = Json::array();
    for (HWND h : JanelasDeTopo()) {
        if (!IsWindowVisible(h) || static_cast<long long>(ProcessoDe(h)) != pid)
            continue;
        Json j = Json::object();
        j["hwnd"] = NumeroDoHandle(h);
        j["classe"] = ParaUtf8(Classe(h));
        j["titulo"] = ParaUtf8(Titulo(h));
        lista.push_back(std::move(j));
    }
    resposta["janelas"] = std::move(lista);
}

void CmdEstado(const Json &pedido, Json &resposta) {
    HWND h = ExigeJanela(pedido);
    DescreveJanela(h, resposta);

    GUITHREADINFO gti{};
    gti.cbSize = sizeof gti;
    long long foco = 0;
    HWND hFoco = nullptr;
    bool ativa = false;
    const DWORD thread = GetWindowThreadProcessId(h, nullptr);
    if (thread && GetGUIThreadInfo(thread, &gti)) {
        hFoco = gti.hwndFocus;
        if (hFoco && IsChild(h, hFoco))
            foco = GetDlgCtrlID(hFoco);
        ativa = gti.hwndActive == h;
    }
    resposta["foco"] = foco;
    resposta["foco_hwnd"] = NumeroDoHandle(hFoco);
    resposta["ativa"] = ativa;

    Json controles = Json::array();
    for (HWND c : Filhas(h))
        if (IsWindow(c))
            controles.push_back(DescreveControle(h, c));
    resposta["controles"] = std::move(controles);
}

void CmdCaixas(const Json &pedido, Json &resposta) {
    const bool filtraPid = TemCampo(pedido, "pid");
    const long long pid = filtraPid ? ExigeInteiro(pedido, "pid") : 0;
    Json caixas = Json::array();
    for (HWND caixa : JanelasDeTopo()) {
        if (!IsWindowVisible(caixa) || !MesmaClasse(Classe(caixa), L"#32770"))
            continue;
        if (filtraPid && static_cast<long long>(ProcessoDe(caixa)) != pid)
            continue;
        caixas.push_back(DescreveCaixa(caixa));
    }
    resposta["caixas"] = std::move(caixas);
}

void CmdClica(const Json &pedido, Json &) {
    HWND h = ExigeJanela(pedido);
    HWND c = ControleOperavel(h, ExigeInteiro(pedido, "id"));
    PostaOuFalha(c, BM_CLICK, 0, 0);
}

int BotaoPorNome(const Json &pedido) {
    const Json *v = Campo(pedido, "botao");
    if (!v)
        Falha("falta o campo \"botao\"");
    long long n = 0;
    if (TentaInteiro(*v, n))
        return static_cast<int>(n);
    if (!v->is_string())
        Falha("o campo \"botao\" deve ser um texto (IDOK, IDYES, ...) ou um número");
    const auto &nome = v->get_ref<const std::string &>();
    static const struct {
        const char *nome;
        int id;
    } nomes[] = {{"IDOK", IDOK},
                 {"IDCANCEL", IDCANCEL},
                 {"IDABORT", IDABORT},
                 {"IDRETRY", IDRETRY},
                 {"IDIGNORE", IDIGNORE},
                 {"IDYES", IDYES},
                 {"IDNO", IDNO},
                 {"IDCLOSE", IDCLOSE},
                 {"IDHELP", IDHELP},
                 {"IDTRYAGAIN", IDTRYAGAIN},
                 {"IDCONTINUE", IDCONTINUE}};
    for (const auto &n2 : nomes)
        if (nome == n2.nome)
            return n2.id;
    Falha("botão desconhecido: " + nome);
}

void CmdResponde(const Json &pedido, Json &resposta) {
    HWND caixa = ExigeJanela(pedido);
    const int id = BotaoPorNome(pedido);
    HWND b = ControleOperavel(caixa, id);
    if (!MesmaClasse(Classe(b), L"Button"))
        Falha("o controle " + std::to_string(id) + " não é um botão");
    PostaOuFalha(b, BM_CLICK, 0, 0);
    resposta["id"] = id;
}

void CmdEscolhe(const Json &pedido, Json &) {
    HWND h = ExigeJanela(pedido);
    const long long id = ExigeInteiro(pedido, "id");
    const long long indice = ExigeInteiro(pedido, "indice");
    HWND c = ControleOperavel(h, id);
    if (!MesmaClasse(Classe(c), WC_COMBOBOXW))
        Falha("o controle " + std::to_string(id) + " não é uma ComboBox");
    const auto total = static_cast<LRESULT>(EnviaOuFalha(c, CB_GETCOUNT, 0, 0));
    if (indice < 0 || indice >= static_cast<long long>(total))
        Falha("índice fora da lista (" + std::to_string(total) + " itens)");
    const auto r =
        static_cast<LRESULT>(EnviaOuFalha(c, CB_SETCURSEL, static_cast<WPARAM>(indice), 0));
    if (r == CB_ERR)
        Falha("CB_SETCURSEL recusou o índice");
    // Seleção feita por código não avisa o pai; a do operador avisa.
    HWND pai = GetParent(c);
    PostaOuFalha(pai ? pai : h, WM_COMMAND,
                 MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(c)), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(c));
}

void CmdEscreve(const Json &pedido, Json &resposta) {
    HWND h = ExigeJanela(pedido);
    const long long id = ExigeInteiro(pedido, "id");
    const std::wstring texto = ParaUtf16(ExigeTexto(pedido, "texto"));
    HWND c = ControleOperavel(h, id);
    if (MesmaClasse(Classe(c), WC_EDITW) && (EstiloDe(c) & ES_READONLY))
        Falha("o campo " + std::to_string(id) + " é somente leitura");
    const DWORD_PTR aceito =
        EnviaOuFalha(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(texto.c_str()));
    HWND pai = GetParent(c);
    PostaOuFalha(pai ? pai : h, WM_COMMAND,
                 MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(c)), EN_CHANGE),
                 reinterpret_cast<LPARAM>(c));
    resposta["aceito"] = aceito != 0;
    std::wstring final;
    if (LeTexto(c, final) == Envio::Ok)
        resposta["texto"] = ParaUtf8(final);
}

void CmdFecha(const Json &pedido, Json &) {
    PostaOuFalha(ExigeJanela(pedido), WM_CLOSE, 0, 0);
}

void CmdSysComando(const Json &pedido, Json &) {
    HWND h = ExigeJanela(pedido);
    const Json *v = Campo(pedido, "sc");
    if (!v)
        Falha("falta o campo \"sc\"");
    long long sc = 0;
    if (!TentaInteiro(*v, sc)) {
        if (!v->is_string())
            Falha("o campo \"sc\" deve ser SC_CLOSE, SC_MINIMIZE, SC_MAXIMIZE ou SC_RESTORE");
        const auto &nome = v->get_ref<const std::string &>();
        if (nome == "SC_CLOSE")
            sc = SC_CLOSE;
        else if (nome == "SC_MINIMIZE")
            sc = SC_MINIMIZE;
        else if (nome == "SC_MAXIMIZE")
            sc = SC_MAXIMIZE;
        else if (nome == "SC_RESTORE")
            sc = SC_RESTORE;
        else
            Falha("comando de sistema desconhecido: " + nome);
    }
    if (sc < 0 || sc > 0xFFFF)
        Falha("comando de sistema fora do intervalo");
    PostaOuFalha(h, WM_SYSCOMMAND, static_cast<WPARAM>(sc), 0);
}

bool TeclaEstendida(UINT vk) {
    switch (vk) {
    case VK_INSERT:
    case VK_DELETE:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_NUMLOCK:
    case VK_DIVIDE:
    case VK_RCONTROL:
    case VK_RMENU:
    case VK_SNAPSHOT:
        return true;
    default:
        return false;
    }
}

void CmdTecla(const Json &pedido, Json &) {
    HWND h = ExigeJanela(pedido);
    const long long vk = ExigeInteiro(pedido, "vk");
    if (vk <= 0 || vk > 0xFE)
        Falha("tecla virtual fora do intervalo (1..254)");
    const bool alt = LogicoOpcional(pedido, "alt", false);
    HWND destino = h;
    if (TemCampo(pedido, "id"))
        destino = ControleOperavel(h, ExigeInteiro(pedido, "id"));
    const UINT tecla = static_cast<UINT>(vk);
    const UINT varredura = MapVirtualKeyW(tecla, MAPVK_VK_TO_VSC) & 0xFF;
    std::uint32_t desce = 1u | (varredura << 16);
    if (TeclaEstendida(tecla))
        desce |= 1u << 24;
    if (alt)
        desce |= 1u << 29; // código de contexto: Alt pressionada
    const std::uint32_t sobe = desce | (1u << 30) | (1u << 31);
    PostaOuFalha(destino, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, tecla,
                 static_cast<LPARAM>(static_cast<ULONG_PTR>(desce)));
    PostaOuFalha(destino, alt ? WM_SYSKEYUP : WM_KEYUP, tecla,
                 static_cast<LPARAM>(static_cast<ULONG_PTR>(sobe)));
}

void CmdCaptura(const Json &pedido, Json &resposta) {
    HWND h = ExigeJanela(pedido);
    const std::wstring caminho = ParaUtf16(ExigeTexto(pedido, "arquivo"));
    if (caminho.empty())
        Falha("caminho vazio");
    if (!IsWindowVisible(h))
        Falha("a janela não está visível");
    if (IsIconic(h))
        Falha("a janela está minimizada");
    RECT r{};
    if (!GetWindowRect(h, &r))
        Falha("GetWindowRect falhou");
    // Cópia da tela no retângulo da janela (PrintWindow de outro processo não é confiável
    // no Wine e não tem prazo).
    std::vector<std::uint32_t> pixels;
    if (!CapturaRegiao(r, pixels))
        Falha("não foi possível copiar a tela");
    const long largura = r.right - r.left;
    const long altura = r.bottom - r.top;
    if (!GravaBmp(caminho, pixels, largura, altura))
        Falha("não foi possível gravar o arquivo (erro " + std::to_string(GetLastError()) + ")");
    resposta["largura"] = largura;
    resposta["altura"] = altura;
}

void CmdEspera(const Json &pedido, Json &) {
    const long long ms = ExigeInteiro(pedido, "ms");
    if (ms < 0 || ms > ESPERA_MAXIMA_MS)
        Falha("ms deve estar entre 0 e " + std::to_string(ESPERA_MAXIMA_MS));
    Sleep(static_cast<DWORD>(ms));
}

// Manda uma mensagem qualquer (números) à janela e devolve o resultado, como o Windows
// faria (por exemplo WM_QUERYENDSESSION, para ver se a janela deixa a sessão acabar).
void CmdEnvia(const Json &pedido, Json &resposta) {
    HWND h = ExigeJanela(pedido);
    const long long msg = ExigeInteiro(pedido, "msg");
    long long wp = 0, lp = 0;
    if (const Json *v = Campo(pedido, "wparam"); v && !TentaInteiro(*v, wp))
        Falha("o campo \"wparam\" deve ser um número");
    if (const Json *v = Campo(pedido, "lparam"); v && !TentaInteiro(*v, lp))
        Falha("o campo \"lparam\" deve ser um número");
    DWORD_PTR resultado = 0;
    if (!SendMessageTimeoutW(h, static_cast<UINT>(msg), static_cast<WPARAM>(wp),
                             static_cast<LPARAM>(lp), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                             PRAZO_MENSAGEM_MS, &resultado))
        Falha("a janela não respondeu");
    resposta["resultado"] = static_cast<long long>(resultado);
}

// Mede quanto a janela demora a atender mensagens: WM_NULL repetido por "ms"
// milissegundos. Sem SMTO_ABORTIFHUNG, de propósito: com ele, uma janela que o sistema dá
// como travada devolveria na hora, e a latência medida seria falsa.
void CmdPinga(const Json &pedido, Json &resposta) {
    HWND h = ExigeJanela(pedido);
    const long long ms = ExigeInteiro(pedido, "ms");
    if (ms < 1 || ms > PINGA_MAXIMO_MS)
        Falha("ms deve estar entre 1 e " + std::to_string(PINGA_MAXIMO_MS));
    const long long prazo = ExigeInteiro(pedido, "prazo_ms");
    if (prazo < 1 || prazo > PINGA_PRAZO_MAXIMO_MS)
        Falha("prazo_ms deve estar entre 1 e " + std::to_string(PINGA_PRAZO_MAXIMO_MS));
    LARGE_INTEGER frequencia{};
    QueryPerformanceFrequency(&frequencia);
    const auto agora_ms = [&] {
        LARGE_INTEGER t{};
        QueryPerformanceCounter(&t);
        return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(frequencia.QuadPart);
    };
    const double inicio = agora_ms();
    long long envios = 0, expirados = 0;
    double maior = 0;
    // O relógio encerra a medida; a contagem só limita as voltas se o Sleep voltar cedo.
    const long long voltas = 2 * (ms / PINGA_PAUSA_MS) + 2;
    for (long long i = 0; i < voltas && agora_ms() - inicio < static_cast<double>(ms); ++i) {
        DWORD_PTR r = 0;
        const double antes = agora_ms();
        const LRESULT entregue =
            SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(prazo), &r);
        const double latencia = agora_ms() - antes;
        ++envios;
        if (latencia > maior)
            maior = latencia;
        if (!entregue) {
            // WM_NULL não falha numa janela viva: o que não voltou estourou o prazo.
            if (!IsWindow(h))
                Falha("a janela deixou de existir durante a medida");
            ++expirados;
        }
        Sleep(PINGA_PAUSA_MS);
    }
    resposta["envios"] = envios;
    resposta["expirados"] = expirados;
    resposta["maior_ms"] = std::round(maior * 10.0) / 10.0;
}

struct Comando {
    const char *nome;
    void (*executa)(const Json &, Json &);
};

constexpr Comando COMANDOS[] = {
    {"janela", CmdJanela},         {"janelas", CmdJanelas}, {"estado", CmdEstado},
    {"caixas", CmdCaixas},         {"clica", CmdClica},     {"responde", CmdResponde},
    {"escolhe", CmdEscolhe},       {"escreve", CmdEscreve}, {"fecha", CmdFecha},
    {"syscomando", CmdSysComando}, {"tecla", CmdTecla},     {"captura", CmdCaptura},
    {"espera", CmdEspera},         {"envia", CmdEnvia},     {"pinga", CmdPinga},
};

// ---------------------------------------------------------------------------------------
// Laço principal
// ---------------------------------------------------------------------------------------
HANDLE g_saida = INVALID_HANDLE_VALUE;

// Escreve uma linha na saída padrão. Falso se a saída fechou.
bool EscreveLinha(const Json &resposta) {
    std::string linha = Serializa(resposta);
    linha += '\n';
    size_t feito = 0;
    while (feito < linha.size()) {
        DWORD n = 0;
        const size_t falta = linha.size() - feito;
        const DWORD pedaco = falta > (1u << 20) ? (1u << 20) : static_cast<DWORD>(falta);
        if (!WriteFile(g_saida, linha.data() + feito, pedaco, &n, nullptr) || n == 0)
            return false;
        feito += n;
    }
    FlushFileBuffers(g_saida);
    return true;
}

Json RespostaDeErro(const std::string &mensagem, bool ocupado) {
    Json r = Json::object();
    r["ok"] = false;
    r["erro"] = mensagem;
    if (ocupado)
        r["ocupado"] = true;
    return r;
}

enum class Continua { Sim, Nao };

// Atende uma linha e escreve a resposta. Nao: é hora de sair.
// O \r de quem escreve CRLF e um BOM no começo o leitor de JSON já aceita.
Continua Atende(const std::string &linha) {
    g_mensageiro.Reinicia();
    Json resposta;
    bool sair = false;
    try {
        if (linha.find_first_not_of(" \t\r") == std::string::npos)
            Falha("linha vazia");
        const Json pedido = LeJson(linha);
        if (!pedido.is_object())
            Falha("o pedido deve ser um objeto JSON");
        const std::string cmd = ExigeTexto(pedido, "cmd");
        resposta = Json::object();
        resposta["ok"] = true;
        if (cmd == "sair") {
            sair = true;
        } else {
            bool achou = false;
            for (const Comando &c : COMANDOS)
                if (cmd == c.nome) {
                    achou = true;
                    c.executa(pedido, resposta);
                    break;
                }
            if (!achou)
                Falha("comando desconhecido: " + cmd);
        }
    } catch (const ErroPedido &e) {
        resposta = RespostaDeErro(e.mensagem, e.ocupado);
        sair = false;
    } catch (const std::exception &e) {
        resposta = RespostaDeErro(std::string("erro interno: ") + e.what(), false);
        sair = false;
    } catch (...) {
        resposta = RespostaDeErro("erro interno", false);
        sair = false;
    }
    if (!EscreveLinha(resposta))
        return Continua::Nao;
    return sair ? Continua::Nao : Continua::Sim;
}

// Pede ao sistema coordenadas reais (sem virtualização de DPI), quando houver como.
void AjustaDpi() {
    using FnContexto = BOOL(WINAPI *)(HANDLE);
    const auto contexto =
        FuncaoOpcional<FnContexto>(L"user32.dll", "SetProcessDpiAwarenessContext");
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 = (HANDLE)-4
    if (contexto && contexto(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-4))))
        return;
    SetProcessDPIAware();
}

} // namespace

int main() {
    AjustaDpi();
    HANDLE entrada = GetStdHandle(STD_INPUT_HANDLE);
    g_saida = GetStdHandle(STD_OUTPUT_HANDLE);
    if (entrada == nullptr || entrada == INVALID_HANDLE_VALUE || g_saida == nullptr ||
        g_saida == INVALID_HANDLE_VALUE)
        return 1;

    std::string pendente;
    bool descartando = false; // linha longa demais: joga fora até o fim dela
    std::vector<char> buf(64 * 1024);
    for (;;) {
        size_t fim;
        while ((fim = pendente.find('\n')) != std::string::npos) {
            std::string linha = pendente.substr(0, fim);
            pendente.erase(0, fim + 1);
            if (descartando) {
                descartando = false;
                if (!EscreveLinha(RespostaDeErro("linha longa demais", false)))
                    return 0;
                continue;
            }
            if (Atende(linha) == Continua::Nao)
                return 0;
        }
        if (pendente.size() > LINHA_MAXIMA_BYTES) {
            pendente.clear();
            descartando = true;
        }
        DWORD lidos = 0;
        if (!ReadFile(entrada, buf.data(), static_cast<DWORD>(buf.size()), &lidos, nullptr) ||
            lidos == 0)
            break;
        pendente.append(buf.data(), lidos);
    }
    if (descartando)
        EscreveLinha(RespostaDeErro("linha longa demais", false));
    else if (pendente.find_first_not_of(" \t\r") != std::string::npos)
        Atende(pendente);
    return 0;
}
