// json.h — o JSON do protocolo do driver (nlohmann/json): a leitura de um pedido, a escrita de
// uma resposta, os campos do pedido e a passagem dos textos do Win32 (UTF-16) para o UTF-8 do
// fio. Também o erro de um pedido (Falha), que o laço principal transforma em
// {"ok":false,"erro":...}.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

// As chaves da resposta saem na ordem em que os comandos as põem, como sempre saíram.
using Json = nlohmann::ordered_json;

// Erro de um pedido: vira {"ok":false,"erro":...}.
struct ErroPedido {
    std::string mensagem;
    bool ocupado = false;
};

[[noreturn]] void Falha(const std::string &mensagem, bool ocupado = false);

// UTF-16 (o das funções W do Win32) <-> UTF-8 (o do JSON).
std::string ParaUtf8(const wchar_t *texto, size_t n);
std::string ParaUtf8(const std::wstring &texto);
std::wstring ParaUtf16(const std::string &texto);

// Um handle do Windows como o número (sem sinal) que o pedido devolve.
template <class H> Json NumeroDoHandle(H h) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
}

// A linha da resposta, sem o fim de linha; bytes que não formam UTF-8 válido viram U+FFFD.
std::string Serializa(const Json &j);

// Lê um documento JSON inteiro (um valor, sem sobra); erro de sintaxe, UTF-8 inválido ou
// aninhamento fundo demais vira Falha.
Json LeJson(const std::string &texto);

// ---------------------------------------------------------------------------------------
// Campos do pedido (a falta ou o tipo errado vira Falha)
// ---------------------------------------------------------------------------------------
const Json *Campo(const Json &pedido, const char *chave);
bool TentaInteiro(const Json &v, long long &saida);
long long ExigeInteiro(const Json &pedido, const char *chave);
bool TemCampo(const Json &pedido, const char *chave);
std::string ExigeTexto(const Json &pedido, const char *chave);
bool LogicoOpcional(const Json &pedido, const char *chave, bool padrao);
