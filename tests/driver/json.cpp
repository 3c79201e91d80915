// json.cpp — leitura e escrita do JSON do driver, sem biblioteca de fora.
// WIN32_LEAN_AND_MEAN, NOMINMAX e a versão do Windows vêm da compilação (opcoes_qn720).
#include "json.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

[[noreturn]] void Falha(const std::string &mensagem, bool ocupado) {
    throw ErroPedido{mensagem, ocupado};
}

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

// ---------------------------------------------------------------------------------------
// Escrita de JSON
// ---------------------------------------------------------------------------------------
namespace {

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

} // namespace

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
namespace {

constexpr int PROFUNDIDADE_MAXIMA_JSON = 64;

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

} // namespace

Json LeJson(const std::string &texto) {
    return LeitorJson(texto).Documento();
}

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
