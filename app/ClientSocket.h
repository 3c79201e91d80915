// A conexão cliente da janela (ClientSocket1), com os nomes da VCL, sobre a conexão TCP do
// Windows (plataforma/windows): conecta em Open, chama OnConnect logo que a conexão se
// estabelece e a entrega ao canal pelo Socket.
#pragma once

#include "ConexaoTcpWindows.h"
#include "SysUtils.h"

#include <functional>
#include <string>

class ESocketError : public Exception {
  public:
    using Exception::Exception;
};

enum TClientType { ctBlocking };

class TClientSocket : public TObject {
  public:
    TClientSocket() = default;
    TClientSocket(const TClientSocket &) = delete;
    TClientSocket &operator=(const TClientSocket &) = delete;

    // Endereço IPv4 numérico em pontos (não há consulta de nomes).
    std::string Address;
    int Port = 0;
    TClientType ClientType = ctBlocking;
    // Chamado dentro de Open, assim que a conexão se estabelece.
    std::function<void(TObject *Sender, ConexaoTcpWindows *Socket)> OnConnect;

    // Conecta antes de voltar (no máximo ESPERA_CONEXAO_TCP_MS; as esperas chamam
    // Socket.AoEsperar). Falha: ESocketError. Já aberta: não faz nada.
    void Open();
    // Fecha a conexão; sem conexão, não faz nada.
    void Close() { Socket.Fecha(); }
    bool Active() const { return Socket.Aberta(); }

    // A conexão, como ClientSocket1->Socket na VCL.
    ConexaoTcpWindows Socket;
};
