// Camada fina no lugar da VCL: o soquete cliente bloqueante (TClientSocket) e o
// soquete que ele expõe (TCustomWinSocket), sobre Winsock.
#pragma once

#include "SysUtils.h"

#include <winsock2.h>

#include <atomic>
#include <functional>
#include <string>

class ESocketError : public Exception {
  public:
    using Exception::Exception;
};

// A conexão aberta. Um só usuário por vez: nada aqui é protegido por trava, com uma exceção,
// Interrompe, feita para ser chamada de outra thread.
class TCustomWinSocket {
  public:
    // Um envio bloqueante. Devolve os bytes enviados; 0 sem conexão.
    // Erro do soquete: ESocketError.
    int SendBuf(const void *Buf, int Count);
    // Uma recepção bloqueante de até Count bytes. Espera até chegar ao menos um byte
    // ou o par fechar. Devolve os bytes recebidos; 0 sem conexão ou com ela fechada
    // pelo par. Erro do soquete: ESocketError.
    int ReceiveBuf(void *Buf, int Count);
    // Quantos bytes já chegaram e esperam leitura (sem bloquear); 0 sem conexão.
    // Erro do soquete: ESocketError.
    int ReceiveLength();
    bool Connected() const { return FConectado && !FInterrompida; }
    // Corta a conexão de qualquer thread, sem fechá-la: uma espera por dados em curso volta
    // na próxima fatia (no máximo PASSO_ESPERA_MS), sem nada, e daí em diante a conexão
    // conta como fechada. Quem fecha a janela não espera uma recepção de 5 s cujo resultado
    // ninguém quer mais. O soquete continua aberto até Close, na thread de quem o usa.
    void Interrompe();

  private:
    friend class TClientSocket;
    friend class TWinSocketStream;
    SOCKET FSocket = INVALID_SOCKET;
    std::atomic<bool> FConectado{false};
    std::atomic<bool> FInterrompida{false};
};

// Espera limitada por dados, como no modo bloqueante da VCL.
class TWinSocketStream {
  public:
    TWinSocketStream(TCustomWinSocket *ASocket, int TimeOut)
        : FSocket(ASocket), FTimeOut(TimeOut) {}
    // true quando há bytes para ler (ou o par fechou) dentro de Timeout ms;
    // false quando o prazo passa ou não há conexão. Erro do soquete: ESocketError.
    // Na thread principal, olha a fila a cada PASSO_ESPERA_MS enquanto espera.
    bool WaitForData(int Timeout);
    int TimeOut() const { return FTimeOut; }

  private:
    TCustomWinSocket *FSocket;
    int FTimeOut;
};

enum TClientType { ctBlocking };

class TClientSocket : public TObject {
  public:
    TClientSocket();
    ~TClientSocket() override;
    TClientSocket(const TClientSocket &) = delete;
    TClientSocket &operator=(const TClientSocket &) = delete;

    // Endereço IPv4 numérico em pontos (não há consulta de nomes).
    std::string Address;
    int Port = 0;
    TClientType ClientType = ctBlocking;
    // Chamado dentro de Open, assim que a conexão se estabelece.
    std::function<void(TObject *Sender, TCustomWinSocket *Socket)> OnConnect;

    // Conecta antes de voltar (no máximo ESPERA_CONEXAO_TCP_MS; na thread principal,
    // olhando a fila a cada PASSO_ESPERA_MS). Falha: ESocketError. Já aberta: não faz nada.
    void Open();
    // Fecha a conexão; sem conexão, não faz nada.
    void Close();
    bool Active() const { return FConexao.FSocket != INVALID_SOCKET; }

  private:
    TCustomWinSocket FConexao;

  public:
    // A conexão, como ClientSocket1->Socket na VCL.
    TCustomWinSocket *const Socket = &FConexao;
};
