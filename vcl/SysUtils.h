// Camada fina no lugar da VCL: objeto base e exceções.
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
