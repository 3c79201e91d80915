// json.h — o JSON do protocolo do driver: o valor, a leitura de um pedido, a escrita de uma
// resposta e os campos do pedido. Também o erro de um pedido (Falha), que o laço principal
// transforma em {"ok":false,"erro":...}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Erro de um pedido: vira {"ok":false,"erro":...}.
struct ErroPedido {
    std::string mensagem;
    bool ocupado = false;
};

[[noreturn]] void Falha(const std::string &mensagem, bool ocupado = false);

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

Json JLogico(bool v);
Json JInteiro(long long v);
Json JNatural(unsigned long long v);
Json JReal(double v);
Json JTexto(std::string v);
Json JTexto(const std::wstring &v);

template <class H> Json JHandle(H h) {
    return JNatural(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(h)));
}

// UTF-16 (o das funções W do Win32) <-> UTF-8 (o do JSON).
std::string ParaUtf8(const wchar_t *texto, size_t n);
std::string ParaUtf8(const std::wstring &texto);
std::wstring ParaUtf16(const std::string &texto);

// Acrescenta o JSON de j a saida; bytes que não formam UTF-8 válido viram U+FFFD.
void Serializa(const Json &j, std::string &saida);

// Lê um documento JSON inteiro (um valor, sem sobra); erro de sintaxe vira Falha.
Json LeJson(const std::string &texto);

// ---------------------------------------------------------------------------------------
// Campos do pedido (a falta ou o tipo errado vira Falha)
// ---------------------------------------------------------------------------------------
bool TentaInteiro(const Json &v, long long &saida);
long long ExigeInteiro(const Json &pedido, const char *chave);
bool TemCampo(const Json &pedido, const char *chave);
std::string ExigeTexto(const Json &pedido, const char *chave);
bool LogicoOpcional(const Json &pedido, const char *chave, bool padrao);
