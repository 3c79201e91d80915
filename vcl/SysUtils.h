// Camada fina no lugar da VCL: objeto base, exceções e conversões.
#pragma once

#include <exception>
#include <string>

class TObject {
  public:
    virtual ~TObject() = default;
};

// Exceção da plataforma. Message é o texto mostrado ao operador.
class Exception : public std::exception {
  public:
    explicit Exception(std::wstring Mensagem) : Message(std::move(Mensagem)) {}
    const char *what() const noexcept override { return "Exception"; }
    std::wstring Message;
};

class EConvertError : public Exception {
  public:
    using Exception::Exception;
};

// Texto para inteiro, como a VCL: brancos à esquerda, sinal, decimal ou hexadecimal
// ($1F ou 0x1F). Qualquer outra coisa, ou um valor fora de int: EConvertError com a
// mensagem "'<texto>' não é um valor inteiro válido".
int StrToInt(const std::wstring &S);

// Conversões entre UTF-8 (as fontes) e UTF-16 (as funções W do Win32).
std::wstring UTF8ParaTexto(const std::string &S);
std::string TextoParaUTF8(const std::wstring &S);
// Conversões entre a página de código ANSI (as funções A do Win32) e UTF-16.
std::wstring AnsiParaTexto(const std::string &S);
std::string TextoParaAnsi(const std::wstring &S);
