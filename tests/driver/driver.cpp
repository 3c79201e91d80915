// driver.cpp — operador remoto da interface, de fora do processo.
//
// Programa de console genérico (não conhece o código do aplicativo): lê os controles de
// uma janela de outro processo e age sobre eles como um operador faria. Serve aos testes
// de ponta a ponta.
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
//   pinga {hwnd,ms,prazo_ms}   por ms (até 30000) milissegundos, WM_NULL à janela a cada ~20 ms,
//                              cada um esperando até prazo_ms (1..10000); responde envios,
//                              expirados (os que estouraram o prazo) e maior_ms (a maior
//                              latência, a dos expirados inclusive)
//   sair                       responde e termina com 0
// WIN32_LEAN_AND_MEAN, NOMINMAX e a versão do Windows vêm da compilação (opcoes_qn720).
#include <windows.h>
#include <commctrl.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------
// Limites
// ---------------------------------------------------------------------------------------
constexpr UINT PRAZO_MENSAGEM_MS = 2000;             // cada SendMessageTimeoutW
constexpr size_t LINHA_MAXIMA_BYTES = 4u << 20;      // pedido maior que isto é recusado
constexpr size_t TEXTO_MAXIMO_CARACTERES = 1u << 20; // WM_GETTEXT e afins
constexpr size_t JANELAS_MAXIMAS = 20000;            // enumerações
constexpr long long ITENS_MAXIMOS_LISTA = 5000;      // itens lidos de combo/lista
constexpr long long ESPERA_MAXIMA_MS = 10000;
constexpr long long PINGA_MAXIMO_MS = 30000;       // duração de uma medida do "pinga"
constexpr long long PINGA_PRAZO_MAXIMO_MS = 10000; // prazo de cada WM_NULL do "pinga"
constexpr DWORD PINGA_PAUSA_MS = 20;               // entre dois WM_NULL
constexpr int PROFUNDIDADE_MAXIMA_JSON = 64;
constexpr int DIMENSAO_MAXIMA_CAPTURA = 16384;
constexpr double DISTANCIA_MAXIMA_ICONE = 16.0; // média por canal (0..255)

// Erro de um pedido: vira {"ok":false,"erro":...}.
struct ErroPedido {
    std::string mensagem;
    bool ocupado = false;
};

[[noreturn]] void Falha(const std::string &mensagem, bool ocupado = false) {
    throw ErroPedido{mensagem, ocupado};
}

// ---------------------------------------------------------------------------------------
// Valor JSON (entrada e saída)
// ---------------------------------------------------------------------------------------
struct Json {
    enum class Tipo { Nulo, Logico, Inteiro, Natural, Real, Texto, Lista, Objeto };
    Tipo tipo = Tipo::Nulo;
    bool logico = false;
    long long inteiro = 0;          // números negativos
    unsigned long long natural = 0; // números não negativos
    double real = 0;
    std::string texto;               // UTF-8
    std::vector<std::string> chaves; // objeto: chaves na ordem de inserção
    std::vector<Json> itens;         // lista, ou valores do objeto

    static Json Objeto() {
        Json j;
        j.tipo = Tipo::Objeto;
        return j;
    }
    static Json Lista() {
        Json j;
        j.tipo = Tipo::Lista;
        return j;
    }
    // Põe (ou substitui) um campo do objeto.
    Json &Poe(const std::string &chave, Json valor) {
        for (size_t i = 0; i < chaves.size(); ++i)
            if (chaves[i] == chave) {
                itens[i] = std::move(valor);
                return *this;
            }
        chaves.push_back(chave);
        itens.push_back(std::move(valor));
        return *this;
    }
    void Anexa(Json valor) { itens.push_back(std::move(valor)); }
    const Json *Campo(const std::string &chave) const {
        if (tipo != Tipo::Objeto)
            return nullptr;
        for (size_t i = 0; i < chaves.size(); ++i)
            if (chaves[i] == chave)
                return &itens[i];
        return nullptr;
    }
};

Json JLogico(bool v) {
    Json j;
    j.tipo = Json::Tipo::Logico;
    j.logico = v;
    return j;
}

Json JInteiro(long long v) {
    Json j;
    if (v < 0) {
        j.tipo = Json::Tipo::Inteiro;
        j.inteiro = v;
    } else {
        j.tipo = Json::Tipo::Natural;
        j.natural = static_cast<unsigned long long>(v);
    }
    return j;
}

Json JNatural(unsigned long long v) {
    Json j;
    j.tipo = Json::Tipo::Natural;
    j.natural = v;
    return j;
}

Json JReal(double v) {
    Json j;
    j.tipo = Json::Tipo::Real;
    j.real = v;
    return j;
}

Json JTexto(std::string v) {
    Json j;
    j.tipo = Json::Tipo::Texto;
    j.texto = std::move(v);
    return j;
}

template <class H> Json JHandle(H h) {
    return JNatural(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(h)));
}

// ---------------------------------------------------------------------------------------
// UTF-16 <-> UTF-8
// ---------------------------------------------------------------------------------------
std::string ParaUtf8(const wchar_t *texto, size_t n) {
    if (n == 0)
        return {};
    if (n > static_cast<size_t>(INT_MAX))
        n = static_cast<size_t>(INT_MAX);
    const int tamanho =
        WideCharToMultiByte(CP_UTF8, 0, texto, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (tamanho <= 0)
        return {};
    std::string saida(static_cast<size_t>(tamanho), '\0');
    WideCharToMultiByte(CP_UTF8, 0, texto, static_cast<int>(n), saida.data(), tamanho, nullptr,
                        nullptr);
    return saida;
}

std::string ParaUtf8(const std::wstring &texto) {
    return ParaUtf8(texto.data(), texto.size());
}

std::wstring ParaUtf16(const std::string &texto) {
    if (texto.empty() || texto.size() > static_cast<size_t>(INT_MAX))
        return {};
    const int tamanho =
        MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0);
    if (tamanho <= 0)
        return {};
    std::wstring saida(static_cast<size_t>(tamanho), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), saida.data(),
                        tamanho);
    return saida;
}

Json JTexto(const std::wstring &v) {
    return JTexto(ParaUtf8(v));
}

void AcrescentaUtf8(std::string &saida, unsigned long ponto) {
    if (ponto < 0x80) {
        saida += static_cast<char>(ponto);
    } else if (ponto < 0x800) {
        saida += static_cast<char>(0xC0 | (ponto >> 6));
        saida += static_cast<char>(0x80 | (ponto & 0x3F));
    } else if (ponto < 0x10000) {
        saida += static_cast<char>(0xE0 | (ponto >> 12));
        saida += static_cast<char>(0x80 | ((ponto >> 6) & 0x3F));
        saida += static_cast<char>(0x80 | (ponto & 0x3F));
    } else {
        saida += static_cast<char>(0xF0 | (ponto >> 18));
        saida += static_cast<char>(0x80 | ((ponto >> 12) & 0x3F));
        saida += static_cast<char>(0x80 | ((ponto >> 6) & 0x3F));
        saida += static_cast<char>(0x80 | (ponto & 0x3F));
    }
}

// ---------------------------------------------------------------------------------------
// Escrita de JSON
// ---------------------------------------------------------------------------------------

// Tamanho da sequência UTF-8 válida que começa em t[i], ou 0 se inválida.
size_t SequenciaUtf8(const std::string &t, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(t[k]); };
    const unsigned char c = byte(i);
    size_t tamanho;
    unsigned long ponto;
    if (c >= 0xC2 && c <= 0xDF) {
        tamanho = 2;
        ponto = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        tamanho = 3;
        ponto = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        tamanho = 4;
        ponto = c & 0x07u;
    } else {
        return 0;
    }
    if (i + tamanho > t.size())
        return 0;
    for (size_t k = 1; k < tamanho; ++k) {
        const unsigned char d = byte(i + k);
        if ((d & 0xC0) != 0x80)
            return 0;
        ponto = (ponto << 6) | (d & 0x3Fu);
    }
    if ((tamanho == 3 && ponto < 0x800) || (tamanho == 4 && ponto < 0x10000) ||
        (ponto >= 0xD800 && ponto <= 0xDFFF) || ponto > 0x10FFFF)
        return 0;
    return tamanho;
}

// Escreve um texto JSON entre aspas; bytes que não formam UTF-8 válido viram U+FFFD.
void EscreveTexto(std::string &saida, const std::string &t) {
    static const char hex[] = "0123456789abcdef";
    saida += '"';
    size_t i = 0;
    while (i < t.size()) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c < 0x80) {
            switch (c) {
            case '"':
                saida += "\\\"";
                break;
            case '\\':
                saida += "\\\\";
                break;
            case '\b':
                saida += "\\b";
                break;
            case '\f':
                saida += "\\f";
                break;
            case '\n':
                saida += "\\n";
                break;
            case '\r':
                saida += "\\r";
                break;
            case '\t':
                saida += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    saida += "\\u00";
                    saida += hex[c >> 4];
                    saida += hex[c & 0xF];
                } else {
                    saida += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        const size_t tamanho = SequenciaUtf8(t, i);
        if (tamanho == 0) {
            saida += "\\ufffd";
            ++i;
            continue;
        }
        saida.append(t, i, tamanho);
        i += tamanho;
    }
    saida += '"';
}

void Serializa(const Json &j, std::string &saida) {
    switch (j.tipo) {
    case Json::Tipo::Nulo:
        saida += "null";
        break;
    case Json::Tipo::Logico:
        saida += j.logico ? "true" : "false";
        break;
    case Json::Tipo::Inteiro:
        saida += std::to_string(j.inteiro);
        break;
    case Json::Tipo::Natural:
        saida += std::to_string(j.natural);
        break;
    case Json::Tipo::Real: {
        if (!std::isfinite(j.real)) {
            saida += "null";
            break;
        }
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.6g", j.real);
        saida += buf;
        break;
    }
    case Json::Tipo::Texto:
        EscreveTexto(saida, j.texto);
        break;
    case Json::Tipo::Lista:
        saida += '[';
        for (size_t i = 0; i < j.itens.size(); ++i) {
            if (i)
                saida += ',';
            Serializa(j.itens[i], saida);
        }
        saida += ']';
        break;
    case Json::Tipo::Objeto:
        saida += '{';
        for (size_t i = 0; i < j.chaves.size(); ++i) {
            if (i)
                saida += ',';
            EscreveTexto(saida, j.chaves[i]);
            saida += ':';
            Serializa(j.itens[i], saida);
        }
        saida += '}';
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Leitura de JSON
// ---------------------------------------------------------------------------------------
class LeitorJson {
  public:
    explicit LeitorJson(const std::string &texto) : t_(texto) {}

    Json Documento() {
        PulaEspaco();
        Json v = Valor(0);
        PulaEspaco();
        if (p_ != t_.size())
            Erro("sobra texto depois do valor");
        return v;
    }

  private:
    const std::string &t_;
    size_t p_ = 0;

    [[noreturn]] void Erro(const char *motivo) {
        Falha(std::string("JSON inválido: ") + motivo + " (posição " + std::to_string(p_) + ")");
    }

    bool Fim() const { return p_ >= t_.size(); }
    char Atual() const { return t_[p_]; }

    void PulaEspaco() {
        while (!Fim() && (Atual() == ' ' || Atual() == '\t' || Atual() == '\r' || Atual() == '\n'))
            ++p_;
    }

    void Espera(char c) {
        if (Fim() || Atual() != c)
            Erro("caractere inesperado");
        ++p_;
    }

    Json Valor(int profundidade) {
        if (profundidade > PROFUNDIDADE_MAXIMA_JSON)
            Erro("aninhamento profundo demais");
        if (Fim())
            Erro("fim inesperado");
        switch (Atual()) {
        case '{':
            return Objeto(profundidade);
        case '[':
            return Lista(profundidade);
        case '"':
            return JTexto(Texto());
        case 't':
            Palavra("true");
            return JLogico(true);
        case 'f':
            Palavra("false");
            return JLogico(false);
        case 'n':
            Palavra("null");
            return Json{};
        default:
            if (Atual() == '-' || (Atual() >= '0' && Atual() <= '9'))
                return Numero();
            Erro("valor inesperado");
        }
    }

    void Palavra(const char *palavra) {
        for (const char *c = palavra; *c; ++c) {
            if (Fim() || Atual() != *c)
                Erro("palavra desconhecida");
            ++p_;
        }
    }

    Json Objeto(int profundidade) {
        Json o = Json::Objeto();
        Espera('{');
        PulaEspaco();
        if (!Fim() && Atual() == '}') {
            ++p_;
            return o;
        }
        for (;;) {
            PulaEspaco();
            if (Fim() || Atual() != '"')
                Erro("esperava uma chave entre aspas");
            std::string chave = Texto();
            PulaEspaco();
            Espera(':');
            PulaEspaco();
            o.Poe(chave, Valor(profundidade + 1));
            PulaEspaco();
            if (!Fim() && Atual() == ',') {
                ++p_;
                continue;
            }
            Espera('}');
            return o;
        }
    }

    Json Lista(int profundidade) {
        Json l = Json::Lista();
        Espera('[');
        PulaEspaco();
        if (!Fim() && Atual() == ']') {
            ++p_;
            return l;
        }
        for (;;) {
            PulaEspaco();
            l.Anexa(Valor(profundidade + 1));
            PulaEspaco();
            if (!Fim() && Atual() == ',') {
                ++p_;
                continue;
            }
            Espera(']');
            return l;
        }
    }

    unsigned Hex4() {
        if (p_ + 4 > t_.size())
            Erro("escape \\u incompleto");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = t_[p_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                Erro("dígito hexadecimal inválido");
        }
        return v;
    }

    std::string Texto() {
        Espera('"');
        std::string saida;
        for (;;) {
            if (Fim())
                Erro("texto sem aspas de fechamento");
            const unsigned char c = static_cast<unsigned char>(t_[p_]);
            if (c == '"') {
                ++p_;
                return saida;
            }
            if (c < 0x20)
                Erro("caractere de controle cru dentro de texto");
            if (c != '\\') {
                saida += static_cast<char>(c);
                ++p_;
                continue;
            }
            ++p_;
            if (Fim())
                Erro("escape incompleto");
            const char e = t_[p_++];
            switch (e) {
            case '"':
                saida += '"';
                break;
            case '\\':
                saida += '\\';
                break;
            case '/':
                saida += '/';
                break;
            case 'b':
                saida += '\b';
                break;
            case 'f':
                saida += '\f';
                break;
            case 'n':
                saida += '\n';
                break;
            case 'r':
                saida += '\r';
                break;
            case 't':
                saida += '\t';
                break;
            case 'u': {
                unsigned long ponto = Hex4();
                if (ponto >= 0xD800 && ponto <= 0xDBFF) {
                    // Par substituto: só vale se vier o segundo \uDC00..\uDFFF.
                    if (p_ + 6 <= t_.size() && t_[p_] == '\\' && t_[p_ + 1] == 'u') {
                        const size_t antes = p_;
                        p_ += 2;
                        const unsigned baixo = Hex4();
                        if (baixo >= 0xDC00 && baixo <= 0xDFFF) {
                            ponto = 0x10000 + ((ponto - 0xD800) << 10) + (baixo - 0xDC00);
                        } else {
                            p_ = antes;
                            ponto = 0xFFFD;
                        }
                    } else {
                        ponto = 0xFFFD;
                    }
                } else if (ponto >= 0xDC00 && ponto <= 0xDFFF) {
                    ponto = 0xFFFD;
                }
                AcrescentaUtf8(saida, ponto);
                break;
            }
            default:
                Erro("escape desconhecido");
            }
        }
    }

    Json Numero() {
        const size_t inicio = p_;
        bool negativo = false;
        bool inteiro = true;
        if (Atual() == '-') {
            negativo = true;
            ++p_;
        }
        const auto digitos = [&] {
            const size_t antes = p_;
            while (!Fim() && Atual() >= '0' && Atual() <= '9')
                ++p_;
            if (p_ == antes)
                Erro("número sem dígitos");
        };
        digitos();
        if (!Fim() && Atual() == '.') {
            inteiro = false;
            ++p_;
            digitos();
        }
        if (!Fim() && (Atual() == 'e' || Atual() == 'E')) {
            inteiro = false;
            ++p_;
            if (!Fim() && (Atual() == '+' || Atual() == '-'))
                ++p_;
            digitos();
        }
        const std::string lexema = t_.substr(inicio, p_ - inicio);
        errno = 0;
        Json j;
        if (inteiro && negativo) {
            j.tipo = Json::Tipo::Inteiro;
            j.inteiro = std::strtoll(lexema.c_str(), nullptr, 10);
        } else if (inteiro) {
            j.tipo = Json::Tipo::Natural;
            j.natural = std::strtoull(lexema.c_str(), nullptr, 10);
        } else {
            j.tipo = Json::Tipo::Real;
            j.real = std::strtod(lexema.c_str(), nullptr);
        }
        if (errno == ERANGE)
            Erro("número fora do intervalo");
        return j;
    }
};

// ---------------------------------------------------------------------------------------
// Campos do pedido
// ---------------------------------------------------------------------------------------
bool TentaInteiro(const Json &v, long long &saida) {
    switch (v.tipo) {
    case Json::Tipo::Inteiro:
        saida = v.inteiro;
        return true;
    case Json::Tipo::Natural:
        if (v.natural > static_cast<unsigned long long>(LLONG_MAX))
            return false;
        saida = static_cast<long long>(v.natural);
        return true;
    case Json::Tipo::Real:
        if (!(v.real >= -9.0e18 && v.real <= 9.0e18) || std::floor(v.real) != v.real)
            return false;
        saida = static_cast<long long>(v.real);
        return true;
    default:
        return false;
    }
}

long long ExigeInteiro(const Json &pedido, const char *chave) {
    const Json *v = pedido.Campo(chave);
    if (!v)
        Falha(std::string("falta o campo \"") + chave + "\"");
    long long n = 0;
    if (!TentaInteiro(*v, n))
        Falha(std::string("o campo \"") + chave + "\" deve ser um número inteiro");
    return n;
}

bool TemCampo(const Json &pedido, const char *chave) {
    const Json *v = pedido.Campo(chave);
    return v && v->tipo != Json::Tipo::Nulo;
}

std::string ExigeTexto(const Json &pedido, const char *chave) {
    const Json *v = pedido.Campo(chave);
    if (!v)
        Falha(std::string("falta o campo \"") + chave + "\"");
    if (v->tipo != Json::Tipo::Texto)
        Falha(std::string("o campo \"") + chave + "\" deve ser um texto");
    return v->texto;
}

bool LogicoOpcional(const Json &pedido, const char *chave, bool padrao) {
    const Json *v = pedido.Campo(chave);
    if (!v || v->tipo == Json::Tipo::Nulo)
        return padrao;
    if (v->tipo != Json::Tipo::Logico)
        Falha(std::string("o campo \"") + chave + "\" deve ser true ou false");
    return v->logico;
}

// hwnd chega como inteiro decimal; tem de ser uma janela existente.
HWND ExigeJanela(const Json &pedido, const char *chave = "hwnd") {
    const Json *v = pedido.Campo(chave);
    if (!v)
        Falha(std::string("falta o campo \"") + chave + "\"");
    std::uintptr_t valor = 0;
    if (v->tipo == Json::Tipo::Natural) {
        if (v->natural > static_cast<unsigned long long>(UINTPTR_MAX))
            Falha("hwnd fora do intervalo");
        valor = static_cast<std::uintptr_t>(v->natural);
    } else if (v->tipo == Json::Tipo::Inteiro) {
        valor = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(v->inteiro));
    } else {
        long long n = 0;
        if (!TentaInteiro(*v, n))
            Falha(std::string("o campo \"") + chave + "\" deve ser um número inteiro");
        valor = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(n));
    }
    HWND h = reinterpret_cast<HWND>(valor);
    if (valor == 0 || !IsWindow(h))
        Falha("janela inexistente");
    return h;
}

// ---------------------------------------------------------------------------------------
// Mensagens com prazo para o outro processo
// ---------------------------------------------------------------------------------------
enum class Envio { Ok, Ocupado, Falhou };

// Envia mensagens com SendMessageTimeoutW. Quando uma thread do alvo estoura o prazo, as
// mensagens seguintes para ela, no mesmo pedido, nem são tentadas: o "estado" de uma
// janela ocupada volta depois de um prazo só, e não de um por controle.
class Mensageiro {
  public:
    void Reinicia() { ocupadas_.clear(); }

    Envio Envia(HWND h, UINT mensagem, WPARAM w, LPARAM l, DWORD_PTR *resultado = nullptr) {
        const DWORD thread = GetWindowThreadProcessId(h, nullptr);
        if (thread == 0)
            return Envio::Falhou;
        for (DWORD t : ocupadas_)
            if (t == thread)
                return Envio::Ocupado;
        DWORD_PTR r = 0;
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
        if (IsWindow(h) && (erro == ERROR_TIMEOUT || decorrido + 50 >= PRAZO_MENSAGEM_MS ||
                            IsHungAppWindow(raiz ? raiz : h))) {
            ocupadas_.push_back(thread);
            return Envio::Ocupado;
        }
        return Envio::Falhou;
    }

  private:
    std::vector<DWORD> ocupadas_;
};

Mensageiro g_mensageiro;

// Envia e exige resposta: para ações (o erro vira ok:false).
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

void PostaOuFalha(HWND h, UINT mensagem, WPARAM w, LPARAM l) {
    if (!PostMessageW(h, mensagem, w, l))
        Falha("PostMessageW falhou (erro " + std::to_string(GetLastError()) + ")");
}

// Texto de um controle por WM_GETTEXT (com prazo).
Envio LeTexto(HWND h, std::wstring &saida) {
    saida.clear();
    constexpr size_t CURTO = 1024;
    wchar_t buf[CURTO];
    buf[0] = L'\0';
    DWORD_PTR n = 0;
    Envio e = g_mensageiro.Envia(h, WM_GETTEXT, CURTO, reinterpret_cast<LPARAM>(buf), &n);
    if (e != Envio::Ok)
        return e;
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
    std::vector<wchar_t> grande(static_cast<size_t>(tamanho) + 1, L'\0');
    n = 0;
    e = g_mensageiro.Envia(h, WM_GETTEXT, static_cast<WPARAM>(grande.size()),
                           reinterpret_cast<LPARAM>(grande.data()), &n);
    if (e != Envio::Ok)
        return e;
    if (n > tamanho)
        n = tamanho;
    saida.assign(grande.data(), static_cast<size_t>(n));
    return Envio::Ok;
}

// ---------------------------------------------------------------------------------------
// Janelas
// ---------------------------------------------------------------------------------------
BOOL CALLBACK ColetaJanela(HWND h, LPARAM contexto) {
    auto *lista = reinterpret_cast<std::vector<HWND> *>(contexto);
    lista->push_back(h);
    return lista->size() < JANELAS_MAXIMAS;
}

std::vector<HWND> JanelasDeTopo() {
    std::vector<HWND> lista;
    EnumWindows(ColetaJanela, reinterpret_cast<LPARAM>(&lista));
    return lista;
}

std::vector<HWND> Filhas(HWND pai) {
    std::vector<HWND> lista;
    EnumChildWindows(pai, ColetaJanela, reinterpret_cast<LPARAM>(&lista));
    return lista;
}

std::wstring Classe(HWND h) {
    wchar_t buf[256];
    const int n = GetClassNameW(h, buf, 256);
    return n > 0 ? std::wstring(buf, static_cast<size_t>(n)) : std::wstring();
}

bool MesmaClasse(const std::wstring &classe, const wchar_t *nome) {
    return CompareStringOrdinal(classe.c_str(), static_cast<int>(classe.size()), nome, -1, TRUE) ==
           CSTR_EQUAL;
}

// Título de uma janela de topo. Para janelas de outro processo, GetWindowTextW lê o título
// guardado pelo sistema, sem mandar mensagem (não trava se o alvo estiver ocupado).
std::wstring Titulo(HWND h) {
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

DWORD EstiloExDe(HWND h) {
    return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_EXSTYLE));
}

// Função de uma DLL do sistema que pode faltar (versões antigas): carregada na hora.
template <class F> F FuncaoOpcional(const wchar_t *modulo, const char *nome) {
    HMODULE m = GetModuleHandleW(modulo);
    if (!m)
        return nullptr;
    FARPROC p = GetProcAddress(m, nome);
    if (!p)
        return nullptr;
    // Passa pelo tipo genérico void(*)() para a conversão ficar explícita e sem aviso.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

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

Json Retangulo(const RECT &r, bool comOrigem) {
    Json o = Json::Objeto();
    if (comOrigem) {
        o.Poe("x", JInteiro(r.left));
        o.Poe("y", JInteiro(r.top));
    }
    o.Poe("largura", JInteiro(static_cast<long long>(r.right) - r.left));
    o.Poe("altura", JInteiro(static_cast<long long>(r.bottom) - r.top));
    return o;
}

// Campos comuns a "janela" e "estado".
void DescreveJanela(HWND h, Json &o) {
    const DWORD estilo = EstiloDe(h);
    o.Poe("hwnd", JHandle(h));
    o.Poe("pid", JNatural(ProcessoDe(h)));
    o.Poe("classe", JTexto(Classe(h)));
    o.Poe("titulo", JTexto(Titulo(h)));

    Json e = Json::Objeto();
    e.Poe("sysmenu", JLogico((estilo & WS_SYSMENU) != 0));
    e.Poe("minimizar", JLogico((estilo & WS_MINIMIZEBOX) != 0));
    e.Poe("maximizar", JLogico((estilo & WS_MAXIMIZEBOX) != 0));
    e.Poe("redimensiona", JLogico((estilo & WS_THICKFRAME) != 0));
    e.Poe("visivel", JLogico(IsWindowVisible(h) != FALSE));
    e.Poe("habilitada", JLogico(IsWindowEnabled(h) != FALSE));
    e.Poe("valor", JNatural(estilo));
    o.Poe("estilo", std::move(e));
    o.Poe("estilo_ex", JNatural(EstiloExDe(h)));
    o.Poe("minimizada", JLogico(IsIconic(h) != FALSE));
    o.Poe("maximizada", JLogico(IsZoomed(h) != FALSE));
    o.Poe("dono", JHandle(GetWindow(h, GW_OWNER)));

    RECT r{};
    GetClientRect(h, &r);
    o.Poe("cliente", Retangulo(r, false));
    r = RECT{};
    GetWindowRect(h, &r);
    o.Poe("janela", Retangulo(r, true));

    Json tela = Json::Objeto();
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    HMONITOR monitor = MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST);
    if (monitor && GetMonitorInfoW(monitor, &mi)) {
        tela = Retangulo(mi.rcMonitor, true);
        tela.Poe("trabalho", Retangulo(mi.rcWork, true));
    } else {
        tela.Poe("largura", JInteiro(GetSystemMetrics(SM_CXSCREEN)));
        tela.Poe("altura", JInteiro(GetSystemMetrics(SM_CYSCREEN)));
    }
    o.Poe("tela", std::move(tela));
    o.Poe("dpi", JNatural(DpiDe(h)));
}

// Controle filho com o id dado: primeiro entre as filhas diretas, depois entre todas.
HWND ProcuraControle(HWND pai, long long id) {
    if (id < INT_MIN || id > INT_MAX)
        return nullptr;
    if (HWND c = GetDlgItem(pai, static_cast<int>(id)))
        return c;
    for (HWND c : Filhas(pai))
        if (GetDlgCtrlID(c) == static_cast<int>(id))
            return c;
    return nullptr;
}

// Controle sobre o qual um operador pode agir: existe, visível, habilitado, e a janela
// dele não está bloqueada por uma janela modal.
HWND ControleOperavel(HWND pai, long long id) {
    HWND c = ProcuraControle(pai, id);
    if (!c)
        Falha("controle inexistente: id " + std::to_string(id));
    if (!IsWindowVisible(c))
        Falha("controle invisível: id " + std::to_string(id));
    if (!IsWindowEnabled(c))
        Falha("controle desabilitado: id " + std::to_string(id));
    HWND raiz = GetAncestor(c, GA_ROOT);
    if (raiz && !IsWindowEnabled(raiz))
        Falha("a janela do controle está desabilitada (há uma janela modal aberta?)");
    return c;
}

// Texto sem os '&' de atalho ("&&" vira "&").
std::wstring SemAtalho(const std::wstring &texto) {
    std::wstring saida;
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

// DIB de 32 bits, linha de cima primeiro, com os bits acessíveis em *Bits.
HBITMAP CriaDib32(HDC Dc, long Largura, long Altura, void **Bits) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = Largura;
    bi.bmiHeader.biHeight = -Altura;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    *Bits = nullptr;
    return CreateDIBSection(Dc, &bi, DIB_RGB_COLORS, Bits, nullptr, 0);
}

// ---------------------------------------------------------------------------------------
// Captura de tela e ícones
// ---------------------------------------------------------------------------------------

// Copia uma região da tela (coordenadas de tela) em pixels BGRA, linhas de cima para baixo.
bool CapturaRegiao(const RECT &r, std::vector<std::uint32_t> &pixels) {
    const long largura = r.right - r.left;
    const long altura = r.bottom - r.top;
    if (largura <= 0 || altura <= 0 || largura > DIMENSAO_MAXIMA_CAPTURA ||
        altura > DIMENSAO_MAXIMA_CAPTURA)
        return false;
    HDC tela = GetDC(nullptr);
    if (!tela)
        return false;
    bool ok = false;
    HDC memoria = CreateCompatibleDC(tela);
    void *bits = nullptr;
    HBITMAP bitmap = CriaDib32(tela, largura, altura, &bits);
    if (memoria && bitmap && bits) {
        HGDIOBJ antigo = SelectObject(memoria, bitmap);
        if (BitBlt(memoria, 0, 0, largura, altura, tela, r.left, r.top, SRCCOPY | CAPTUREBLT)) {
            GdiFlush();
            const auto *p = static_cast<const std::uint32_t *>(bits);
            pixels.assign(p, p + static_cast<size_t>(largura) * static_cast<size_t>(altura));
            ok = true;
        }
        SelectObject(memoria, antigo);
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (memoria)
        DeleteDC(memoria);
    ReleaseDC(nullptr, tela);
    return ok;
}

// Diferença média por canal entre a imagem capturada e o ícone desenhado por nós no mesmo
// tamanho, sobre o fundo tirado do canto da captura. Negativa se não deu para desenhar.
double DistanciaIcone(const std::vector<std::uint32_t> &captura, long largura, long altura,
                      HICON icone) {
    HDC tela = GetDC(nullptr);
    if (!tela)
        return -1;
    double distancia = -1;
    HDC memoria = CreateCompatibleDC(tela);
    void *bits = nullptr;
    HBITMAP bitmap = CriaDib32(tela, largura, altura, &bits);
    if (memoria && bitmap && bits) {
        HGDIOBJ antigo = SelectObject(memoria, bitmap);
        auto *p = static_cast<std::uint32_t *>(bits);
        const size_t total = static_cast<size_t>(largura) * static_cast<size_t>(altura);
        const std::uint32_t fundo = captura[0];
        for (size_t i = 0; i < total; ++i)
            p[i] = fundo;
        if (DrawIconEx(memoria, 0, 0, icone, largura, altura, 0, nullptr, DI_NORMAL)) {
            GdiFlush();
            double soma = 0;
            for (size_t i = 0; i < total; ++i)
                for (int canal = 0; canal < 3; ++canal) {
                    const int a = static_cast<int>((captura[i] >> (8 * canal)) & 0xFF);
                    const int b = static_cast<int>((p[i] >> (8 * canal)) & 0xFF);
                    soma += a > b ? a - b : b - a;
                }
            distancia = soma / (static_cast<double>(total) * 3.0);
        }
        SelectObject(memoria, antigo);
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (memoria)
        DeleteDC(memoria);
    ReleaseDC(nullptr, tela);
    return distancia;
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

HICON IconeDoSistema(WORD recurso) {
    return LoadIconW(nullptr, MAKEINTRESOURCEW(recurso));
}

// Descobre qual ícone padrão a caixa mostra. Primeiro compara o handle (no Windows os
// ícones do sistema são compartilhados); se não bater, compara os pixels na tela com
// cada ícone padrão desenhado aqui.
void DescreveIcone(HWND caixa, const std::vector<HWND> &filhas, Json &saida) {
    HWND estatico = nullptr;
    HWND porId = GetDlgItem(caixa, 20);
    if (porId && MesmaClasse(Classe(porId), L"Static") &&
        (EstiloDe(porId) & SS_TYPEMASK) == SS_ICON)
        estatico = porId;
    for (size_t i = 0; !estatico && i < filhas.size(); ++i)
        if (MesmaClasse(Classe(filhas[i]), L"Static") &&
            (EstiloDe(filhas[i]) & SS_TYPEMASK) == SS_ICON && IsWindowVisible(filhas[i]))
            estatico = filhas[i];
    if (!estatico || !IsWindowVisible(estatico)) {
        saida.Poe("icone", JTexto(std::string("nenhum")));
        return;
    }
    saida.Poe("icone_id", JInteiro(GetDlgCtrlID(estatico)));
    DWORD_PTR h = 0;
    const Envio e = g_mensageiro.Envia(estatico, STM_GETICON, 0, 0, &h);
    if (e == Envio::Ocupado) {
        saida.Poe("icone", JTexto(std::string("desconhecido")));
        saida.Poe("ocupado", JLogico(true));
        return;
    }
    if (e != Envio::Ok || h == 0) {
        saida.Poe("icone", JTexto(std::string(e == Envio::Ok ? "nenhum" : "desconhecido")));
        return;
    }
    const HICON alheio = reinterpret_cast<HICON>(h);
    for (const IconeSistema &i : ICONES_SISTEMA)
        if (IconeDoSistema(i.recurso) == alheio) {
            saida.Poe("icone", JTexto(std::string(i.nome)));
            saida.Poe("icone_metodo", JTexto(std::string("handle")));
            return;
        }
    RECT r{};
    GetWindowRect(estatico, &r);
    std::vector<std::uint32_t> captura;
    const char *melhor = nullptr;
    double menor = -1;
    if (r.right - r.left <= 256 && r.bottom - r.top <= 256 && CapturaRegiao(r, captura)) {
        for (const IconeSistema &i : ICONES_SISTEMA) {
            const double d = DistanciaIcone(captura, r.right - r.left, r.bottom - r.top,
                                            IconeDoSistema(i.recurso));
            if (d >= 0 && (menor < 0 || d < menor)) {
                menor = d;
                melhor = i.nome;
            }
        }
    }
    if (menor >= 0)
        saida.Poe("icone_distancia", JReal(menor));
    if (melhor && menor <= DISTANCIA_MAXIMA_ICONE) {
        saida.Poe("icone", JTexto(std::string(melhor)));
        saida.Poe("icone_metodo", JTexto(std::string("pixels")));
    } else {
        saida.Poe("icone", JTexto(std::string("desconhecido")));
    }
}

// Grava pixels BGRA (de cima para baixo) como BMP de 24 bits.
bool GravaBmp(const std::wstring &caminho, const std::vector<std::uint32_t> &pixels, long largura,
              long altura) {
    const size_t passo = (static_cast<size_t>(largura) * 3 + 3) & ~static_cast<size_t>(3);
    const size_t tamanhoImagem = passo * static_cast<size_t>(altura);
    BITMAPFILEHEADER arquivo{};
    BITMAPINFOHEADER info{};
    arquivo.bfType = 0x4D42; // "BM"
    arquivo.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    arquivo.bfSize = static_cast<DWORD>(arquivo.bfOffBits + tamanhoImagem);
    info.biSize = sizeof info;
    info.biWidth = largura;
    info.biHeight = altura; // de baixo para cima
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = static_cast<DWORD>(tamanhoImagem);
    info.biXPelsPerMeter = 3780;
    info.biYPelsPerMeter = 3780;

    std::vector<unsigned char> dados;
    dados.reserve(arquivo.bfSize);
    const auto *a = reinterpret_cast<const unsigned char *>(&arquivo);
    dados.insert(dados.end(), a, a + sizeof arquivo);
    const auto *b = reinterpret_cast<const unsigned char *>(&info);
    dados.insert(dados.end(), b, b + sizeof info);
    for (long y = altura - 1; y >= 0; --y) {
        const size_t inicio = dados.size();
        for (long x = 0; x < largura; ++x) {
            const std::uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(largura) +
                                           static_cast<size_t>(x)];
            dados.push_back(static_cast<unsigned char>(p & 0xFF));
            dados.push_back(static_cast<unsigned char>((p >> 8) & 0xFF));
            dados.push_back(static_cast<unsigned char>((p >> 16) & 0xFF));
        }
        dados.resize(inicio + passo, 0);
    }

    HANDLE f = CreateFileW(caminho.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    size_t escrito = 0;
    while (ok && escrito < dados.size()) {
        DWORD n = 0;
        const size_t falta = dados.size() - escrito;
        const DWORD pedaco = falta > (1u << 20) ? (1u << 20) : static_cast<DWORD>(falta);
        ok = WriteFile(f, dados.data() + escrito, pedaco, &n, nullptr) && n > 0;
        escrito += n;
    }
    CloseHandle(f);
    return ok;
}

// ---------------------------------------------------------------------------------------
// Descrição dos controles ("estado")
// ---------------------------------------------------------------------------------------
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
    Json itens = Json::Lista();
    DWORD_PTR total = 0;
    Envio e = g_mensageiro.Envia(c, msgConta, 0, 0, &total);
    if (e == Envio::Ocupado)
        o.Poe("ocupado", JLogico(true));
    long long n = e == Envio::Ok ? static_cast<long long>(static_cast<LRESULT>(total)) : 0;
    if (n < 0)
        n = 0;
    if (n > ITENS_MAXIMOS_LISTA) {
        n = ITENS_MAXIMOS_LISTA;
        o.Poe("itens_truncados", JLogico(true));
    }
    for (long long i = 0; i < n && !semTextos; ++i) {
        DWORD_PTR tamanho = 0;
        e = g_mensageiro.Envia(c, msgTamanho, static_cast<WPARAM>(i), 0, &tamanho);
        const LRESULT t = static_cast<LRESULT>(tamanho);
        if (e != Envio::Ok || t < 0 || static_cast<size_t>(t) > TEXTO_MAXIMO_CARACTERES) {
            if (e == Envio::Ocupado)
                o.Poe("ocupado", JLogico(true));
            itens.Anexa(Json{});
            continue;
        }
        std::vector<wchar_t> buf(static_cast<size_t>(t) + 1, L'\0');
        DWORD_PTR lido = 0;
        e = g_mensageiro.Envia(c, msgTexto, static_cast<WPARAM>(i),
                               reinterpret_cast<LPARAM>(buf.data()), &lido);
        const LRESULT l = static_cast<LRESULT>(lido);
        if (e != Envio::Ok || l < 0) {
            if (e == Envio::Ocupado)
                o.Poe("ocupado", JLogico(true));
            itens.Anexa(Json{});
            continue;
        }
        const size_t usados = static_cast<size_t>(l) > static_cast<size_t>(t)
                                  ? static_cast<size_t>(t)
                                  : static_cast<size_t>(l);
        itens.Anexa(JTexto(ParaUtf8(buf.data(), usados)));
    }
    o.Poe("itens", std::move(itens));
    DWORD_PTR selecao = 0;
    e = g_mensageiro.Envia(c, msgSelecao, 0, 0, &selecao);
    if (e == Envio::Ok)
        o.Poe("selecionado", JInteiro(static_cast<long long>(static_cast<LRESULT>(selecao))));
    else
        o.Poe("selecionado", Json{});
    if (e == Envio::Ocupado)
        o.Poe("ocupado", JLogico(true));
}

void LeProgresso(HWND c, Json &o) {
    DWORD_PTR pos = 0, minimo = 0, maximo = 0;
    const Envio a = g_mensageiro.Envia(c, PBM_GETPOS, 0, 0, &pos);
    const Envio b = g_mensageiro.Envia(c, PBM_GETRANGE, TRUE, 0, &minimo);
    const Envio d = g_mensageiro.Envia(c, PBM_GETRANGE, FALSE, 0, &maximo);
    const auto numero = [](Envio e, DWORD_PTR v) {
        return e == Envio::Ok ? JInteiro(static_cast<int>(static_cast<LRESULT>(v))) : Json{};
    };
    o.Poe("posicao", numero(a, pos));
    o.Poe("minimo", numero(b, minimo));
    o.Poe("maximo", numero(d, maximo));
    if (a == Envio::Ocupado || b == Envio::Ocupado || d == Envio::Ocupado)
        o.Poe("ocupado", JLogico(true));
}

void LeImagemEstatico(HWND c, DWORD estilo, Json &o) {
    const DWORD tipo = estilo & SS_TYPEMASK;
    const bool imagem = tipo == SS_BITMAP || tipo == SS_ICON;
    o.Poe("imagem", JLogico(imagem));
    if (!imagem)
        return;
    DWORD_PTR h = 0;
    const Envio e =
        g_mensageiro.Envia(c, STM_GETIMAGE, tipo == SS_BITMAP ? IMAGE_BITMAP : IMAGE_ICON, 0, &h);
    if (e == Envio::Ok)
        o.Poe("tem_imagem", JLogico(h != 0));
    else if (e == Envio::Ocupado)
        o.Poe("ocupado", JLogico(true));
}

// Fonte do controle. WM_GETFONT devolve um HFONT do outro processo; no Windows os objetos
// GDI são do processo (só os de estoque servem aqui), então GetObjectW pode falhar: nesse
// caso "fonte" fica de fora e só o handle é informado.
void LeFonte(HWND c, Json &o) {
    DWORD_PTR h = 0;
    const Envio e = g_mensageiro.Envia(c, WM_GETFONT, 0, 0, &h);
    if (e != Envio::Ok) {
        if (e == Envio::Ocupado)
            o.Poe("ocupado", JLogico(true));
        return;
    }
    o.Poe("fonte_hfont", JNatural(static_cast<unsigned long long>(h)));
    if (h == 0)
        return;
    HGDIOBJ fonte = reinterpret_cast<HGDIOBJ>(h);
    if (GetObjectType(fonte) != OBJ_FONT)
        return;
    LOGFONTW lf{};
    if (GetObjectW(fonte, sizeof lf, &lf) != static_cast<int>(sizeof lf))
        return;
    size_t n = 0;
    while (n < LF_FACESIZE && lf.lfFaceName[n])
        ++n;
    Json f = Json::Objeto();
    f.Poe("nome", JTexto(ParaUtf8(lf.lfFaceName, n)));
    f.Poe("altura", JInteiro(lf.lfHeight));
    f.Poe("peso", JInteiro(lf.lfWeight));
    o.Poe("fonte", std::move(f));
}

Json DescreveControle(HWND janela, HWND c) {
    Json o = Json::Objeto();
    const std::wstring classe = Classe(c);
    const DWORD estilo = EstiloDe(c);
    const bool progresso = MesmaClasse(classe, PROGRESS_CLASSW);
    o.Poe("hwnd", JHandle(c));
    o.Poe("id", JInteiro(GetDlgCtrlID(c)));
    o.Poe("classe", JTexto(classe));
    if (!progresso) {
        std::wstring texto;
        const Envio e = LeTexto(c, texto);
        if (e == Envio::Ok) {
            o.Poe("texto", JTexto(texto));
        } else {
            o.Poe("texto", Json{});
            if (e == Envio::Ocupado)
                o.Poe("ocupado", JLogico(true));
        }
    }
    o.Poe("visivel", JLogico(IsWindowVisible(c) != FALSE));
    o.Poe("habilitado", JLogico(IsWindowEnabled(c) != FALSE));
    RECT r{};
    GetWindowRect(c, &r);
    // Retângulo na área cliente da janela consultada.
    POINT cantos[2] = {{r.left, r.top}, {r.right, r.bottom}};
    MapWindowPoints(HWND_DESKTOP, janela, cantos, 2);
    const long esquerda = cantos[0].x < cantos[1].x ? cantos[0].x : cantos[1].x;
    o.Poe("x", JInteiro(esquerda));
    o.Poe("y", JInteiro(cantos[0].y));
    o.Poe("largura", JInteiro(static_cast<long long>(r.right) - r.left));
    o.Poe("altura", JInteiro(static_cast<long long>(r.bottom) - r.top));
    o.Poe("estilo", JNatural(estilo));
    o.Poe("estilo_ex", JNatural(EstiloExDe(c)));
    o.Poe("pai", JHandle(GetParent(c)));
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
    resposta.Poe("hwnd", JInteiro(0));
}

void CmdJanelas(const Json &pedido, Json &resposta) {
    const long long pid = ExigeInteiro(pedido, "pid");
    Json lista = Json::Lista();
    for (HWND h : JanelasDeTopo()) {
        if (!IsWindowVisible(h) || static_cast<long long>(ProcessoDe(h)) != pid)
            continue;
        Json j = Json::Objeto();
        j.Poe("hwnd", JHandle(h));
        j.Poe("classe", JTexto(Classe(h)));
        j.Poe("titulo", JTexto(Titulo(h)));
        lista.Anexa(std::move(j));
    }
    resposta.Poe("janelas", std::move(lista));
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
    resposta.Poe("foco", JInteiro(foco));
    resposta.Poe("foco_hwnd", JHandle(hFoco));
    resposta.Poe("ativa", JLogico(ativa));

    Json controles = Json::Lista();
    for (HWND c : Filhas(h))
        if (IsWindow(c))
            controles.Anexa(DescreveControle(h, c));
    resposta.Poe("controles", std::move(controles));
}

void CmdCaixas(const Json &pedido, Json &resposta) {
    const bool filtraPid = TemCampo(pedido, "pid");
    const long long pid = filtraPid ? ExigeInteiro(pedido, "pid") : 0;
    Json caixas = Json::Lista();
    for (HWND caixa : JanelasDeTopo()) {
        if (!IsWindowVisible(caixa) || !MesmaClasse(Classe(caixa), L"#32770"))
            continue;
        if (filtraPid && static_cast<long long>(ProcessoDe(caixa)) != pid)
            continue;
        Json cx = Json::Objeto();
        cx.Poe("hwnd", JHandle(caixa));
        cx.Poe("pid", JNatural(ProcessoDe(caixa)));
        cx.Poe("titulo", JTexto(Titulo(caixa)));
        cx.Poe("dono", JHandle(GetWindow(caixa, GW_OWNER)));
        const std::vector<HWND> filhas = Filhas(caixa);

        // Texto: o estático de id 0xFFFF (onde MessageBox põe a mensagem) ou, sem ele, o
        // texto estático mais longo.
        bool achou = false;
        bool ocupado = false;
        std::wstring texto;
        for (HWND c : filhas) {
            const int id = GetDlgCtrlID(c);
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
                if (e == Envio::Ok && t.size() > maior.size())
                    maior = t;
            }
            texto = maior;
        }
        cx.Poe("texto", JTexto(texto));

        Json botoes = Json::Lista();
        for (HWND c : filhas) {
            if (!MesmaClasse(Classe(c), L"Button") || !IsWindowVisible(c))
                continue;
            Json b = Json::Objeto();
            b.Poe("id", JInteiro(GetDlgCtrlID(c)));
            std::wstring t;
            const Envio e = LeTexto(c, t);
            ocupado = ocupado || e == Envio::Ocupado;
            b.Poe("texto", e == Envio::Ok ? JTexto(t) : Json{});
            b.Poe("rotulo", e == Envio::Ok ? JTexto(SemAtalho(t)) : Json{});
            b.Poe("habilitado", JLogico(IsWindowEnabled(c) != FALSE));
            botoes.Anexa(std::move(b));
        }
        cx.Poe("botoes", std::move(botoes));
        DescreveIcone(caixa, filhas, cx);
        if (ocupado)
            cx.Poe("ocupado", JLogico(true));
        caixas.Anexa(std::move(cx));
    }
    resposta.Poe("caixas", std::move(caixas));
}

void CmdClica(const Json &pedido, Json &) {
    HWND h = ExigeJanela(pedido);
    HWND c = ControleOperavel(h, ExigeInteiro(pedido, "id"));
    PostaOuFalha(c, BM_CLICK, 0, 0);
}

int BotaoPorNome(const Json &pedido) {
    const Json *v = pedido.Campo("botao");
    if (!v)
        Falha("falta o campo \"botao\"");
    long long n = 0;
    if (TentaInteiro(*v, n))
        return static_cast<int>(n);
    if (v->tipo != Json::Tipo::Texto)
        Falha("o campo \"botao\" deve ser um texto (IDOK, IDYES, ...) ou um número");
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
        if (v->texto == n2.nome)
            return n2.id;
    Falha("botão desconhecido: " + v->texto);
}

void CmdResponde(const Json &pedido, Json &resposta) {
    HWND caixa = ExigeJanela(pedido);
    const int id = BotaoPorNome(pedido);
    HWND b = ControleOperavel(caixa, id);
    if (!MesmaClasse(Classe(b), L"Button"))
        Falha("o controle " + std::to_string(id) + " não é um botão");
    PostaOuFalha(b, BM_CLICK, 0, 0);
    resposta.Poe("id", JInteiro(id));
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
    resposta.Poe("aceito", JLogico(aceito != 0));
    std::wstring final;
    if (LeTexto(c, final) == Envio::Ok)
        resposta.Poe("texto", JTexto(final));
}

void CmdFecha(const Json &pedido, Json &) {
    PostaOuFalha(ExigeJanela(pedido), WM_CLOSE, 0, 0);
}

void CmdSysComando(const Json &pedido, Json &) {
    HWND h = ExigeJanela(pedido);
    const Json *v = pedido.Campo("sc");
    if (!v)
        Falha("falta o campo \"sc\"");
    long long sc = 0;
    if (!TentaInteiro(*v, sc)) {
        if (v->tipo != Json::Tipo::Texto)
            Falha("o campo \"sc\" deve ser SC_CLOSE, SC_MINIMIZE, SC_MAXIMIZE ou SC_RESTORE");
        if (v->texto == "SC_CLOSE")
            sc = SC_CLOSE;
        else if (v->texto == "SC_MINIMIZE")
            sc = SC_MINIMIZE;
        else if (v->texto == "SC_MAXIMIZE")
            sc = SC_MAXIMIZE;
        else if (v->texto == "SC_RESTORE")
            sc = SC_RESTORE;
        else
            Falha("comando de sistema desconhecido: " + v->texto);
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
    resposta.Poe("largura", JInteiro(largura));
    resposta.Poe("altura", JInteiro(altura));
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
    if (const Json *v = pedido.Campo("wparam"); v && !TentaInteiro(*v, wp))
        Falha("o campo \"wparam\" deve ser um número");
    if (const Json *v = pedido.Campo("lparam"); v && !TentaInteiro(*v, lp))
        Falha("o campo \"lparam\" deve ser um número");
    DWORD_PTR resultado = 0;
    if (!SendMessageTimeoutW(h, static_cast<UINT>(msg), static_cast<WPARAM>(wp),
                             static_cast<LPARAM>(lp), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                             PRAZO_MENSAGEM_MS, &resultado))
        Falha("a janela não respondeu");
    resposta.Poe("resultado", JInteiro(static_cast<long long>(resultado)));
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
    resposta.Poe("envios", JInteiro(envios));
    resposta.Poe("expirados", JInteiro(expirados));
    resposta.Poe("maior_ms", JReal(std::round(maior * 10.0) / 10.0));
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
    std::string linha;
    Serializa(resposta, linha);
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
    Json r = Json::Objeto();
    r.Poe("ok", JLogico(false));
    r.Poe("erro", JTexto(mensagem));
    if (ocupado)
        r.Poe("ocupado", JLogico(true));
    return r;
}

enum class Continua { Sim, Nao };

// Atende uma linha e escreve a resposta. Nao: é hora de sair.
Continua Atende(std::string linha) {
    while (!linha.empty() && (linha.back() == '\r' || linha.back() == ' ' || linha.back() == '\t'))
        linha.pop_back();
    if (linha.size() >= 3 && static_cast<unsigned char>(linha[0]) == 0xEF &&
        static_cast<unsigned char>(linha[1]) == 0xBB &&
        static_cast<unsigned char>(linha[2]) == 0xBF)
        linha.erase(0, 3);
    g_mensageiro.Reinicia();
    Json resposta;
    bool sair = false;
    try {
        if (linha.find_first_not_of(" \t") == std::string::npos)
            Falha("linha vazia");
        const Json pedido = LeitorJson(linha).Documento();
        if (pedido.tipo != Json::Tipo::Objeto)
            Falha("o pedido deve ser um objeto JSON");
        const std::string cmd = ExigeTexto(pedido, "cmd");
        resposta = Json::Objeto();
        resposta.Poe("ok", JLogico(true));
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
            if (Atende(std::move(linha)) == Continua::Nao)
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
        Atende(std::move(pendente));
    return 0;
}
