// json.cpp — o JSON do driver sobre o nlohmann/json: o que o protocolo pede a mais dele (o
// aninhamento limitado, os erros como Falha, os textos do Win32 em UTF-8).
// WIN32_LEAN_AND_MEAN, NOMINMAX e a versão do Windows vêm da compilação (opcoes_qn720).
#include "json.h"

#include <windows.h>

#include <climits>
#include <cmath>

namespace {

// Nada que o protocolo aceita passa de uns poucos níveis; o limite só impede que um pedido
// hostil leve um documento fundo ao resto do driver.
constexpr int PROFUNDIDADE_MAXIMA_JSON = 64;

} // namespace

[[noreturn]] void Falha(const std::string &mensagem, bool ocupado) {
    throw ErroPedido{mensagem, ocupado};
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

// ---------------------------------------------------------------------------------------
// Escrita e leitura
// ---------------------------------------------------------------------------------------
std::string Serializa(const Json &j) {
    // Os textos vêm do Win32 já em UTF-8 válido; o que escapar (um what() de exceção, por
    // exemplo) sai com U+FFFD em vez de derrubar a resposta.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json LeJson(const std::string &texto) {
    const auto limita = [](int profundidade, Json::parse_event_t evento, Json &) {
        if ((evento == Json::parse_event_t::object_start ||
             evento == Json::parse_event_t::array_start) &&
            profundidade > PROFUNDIDADE_MAXIMA_JSON)
            Falha("JSON inválido: aninhamento profundo demais (mais de " +
                  std::to_string(PROFUNDIDADE_MAXIMA_JSON) + " níveis)");
        return true;
    };
    try {
        return Json::parse(texto, limita);
    } catch (const Json::exception &e) {
        // O texto do nlohmann diz o motivo e a posição (linha e coluna), depois de um
        // "[json.exception.parse_error.101] " que só serve a quem depura a biblioteca.
        std::string motivo = e.what();
        if (const auto fim = motivo.find("] "); motivo.starts_with('[') && fim != std::string::npos)
            motivo.erase(0, fim + 2);
        Falha("JSON inválido: " + motivo);
    }
}

// ---------------------------------------------------------------------------------------
// Campos do pedido
// ---------------------------------------------------------------------------------------
const Json *Campo(const Json &pedido, const char *chave) {
    if (!pedido.is_object())
        return nullptr;
    const auto it = pedido.find(chave);
    return it == pedido.end() ? nullptr : &*it;
}

bool TentaInteiro(const Json &v, long long &saida) {
    // O sem sinal antes: is_number_integer() também vale para ele.
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(LLONG_MAX))
            return false;
        saida = static_cast<long long>(n);
        return true;
    }
    if (v.is_number_integer()) {
        saida = v.get<std::int64_t>();
        return true;
    }
    if (v.is_number_float()) {
        const double r = v.get<double>();
        if (!(r >= -9.0e18 && r <= 9.0e18) || std::floor(r) != r)
            return false;
        saida = static_cast<long long>(r);
        return true;
    }
    return false;
}

long long ExigeInteiro(const Json &pedido, const char *chave) {
    const Json *v = Campo(pedido, chave);
    if (!v)
        Falha(std::string("falta o campo \"") + chave + "\"");
    long long n = 0;
    if (!TentaInteiro(*v, n))
        Falha(std::string("o campo \"") + chave + "\" deve ser um número inteiro");
    return n;
}

bool TemCampo(const Json &pedido, const char *chave) {
    const Json *v = Campo(pedido, chave);
    return v && !v->is_null();
}

std::string ExigeTexto(const Json &pedido, const char *chave) {
    const Json *v = Campo(pedido, chave);
    if (!v)
        Falha(std::string("falta o campo \"") + chave + "\"");
    if (!v->is_string())
        Falha(std::string("o campo \"") + chave + "\" deve ser um texto");
    return v->get<std::string>();
}

bool LogicoOpcional(const Json &pedido, const char *chave, bool padrao) {
    const Json *v = Campo(pedido, chave);
    if (!v || v->is_null())
        return padrao;
    if (!v->is_boolean())
        Falha(std::string("o campo \"") + chave + "\" deve ser true ou false");
    return v->get<bool>();
}
