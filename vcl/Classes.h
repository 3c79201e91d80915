// Camada fina no lugar da VCL: a thread de trabalho (TThread) com Synchronize.
#pragma once

#include "SysUtils.h"

#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

// Id da thread principal (a que roda as inicializações estáticas e o laço de mensagens).
extern const DWORD MainThreadID;

// Acorda a thread principal quando há um Synchronize pendente (a aplicação põe aqui uma
// função que posta uma mensagem para a sua janela oculta).
extern std::function<void()> WakeMainThread;

// Roda, na thread principal, os métodos pendentes de Synchronize. true se rodou algum.
bool CheckSynchronize();

class TThread : public TObject {
  public:
    // Criada suspensa, a thread só começa em Start(); a classe derivada chama Start() no
    // fim do seu construtor, quando o objeto já está inteiro.
    explicit TThread(bool CreateSuspended);
    ~TThread() override;
    TThread(const TThread &) = delete;
    TThread &operator=(const TThread &) = delete;

    void Start();
    // Só pede o fim: Execute decide se olha Terminated.
    void Terminate() { FTerminated = true; }
    // Espera a thread acabar. Na thread principal, continua rodando os Synchronize
    // pendentes enquanto espera: a thread pode estar parada num Synchronize, esperando
    // justamente a principal, e uma espera simples travaria as duas.
    void WaitFor();

    bool FreeOnTerminate = false; // só false é suportado: o dono destrói o objeto
    bool Finished() const { return FFinished; }
    // Exceção que escapou de Execute: guardada aqui, não mostrada.
    std::exception_ptr FatalException;

  protected:
    virtual void Execute() = 0;
    bool Terminated() const { return FTerminated; }
    // Roda Metodo na thread principal e espera ele acabar. Uma exceção dele volta aqui.
    void Synchronize(const std::function<void()> &Metodo);

  private:
    void Procedimento();

    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    bool FIniciada = false;
    HANDLE FFim; // evento: a thread terminou
    std::thread FThread;
};
