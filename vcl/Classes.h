// Camada fina no lugar da VCL: a thread de trabalho (TThread) com Synchronize.
#pragma once

#include "SysUtils.h"

#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>

// Id da thread principal (a que roda as inicializações estáticas e o laço de mensagens).
extern const DWORD MainThreadID;

// Acorda a thread principal quando há um Synchronize pendente (a aplicação põe aqui uma
// função que posta uma mensagem para a sua janela oculta).
extern std::function<void()> WakeMainThread;

// Roda, na thread principal, os métodos pendentes de Synchronize. true se rodou algum.
bool CheckSynchronize();

// Na thread principal, olha a fila sem tirar nada dela (PM_NOREMOVE): isso atende as
// mensagens que outras threads e processos mandam com SendMessage e mostra ao Windows que
// a janela não travou. O Windows dá como "Não respondendo" (e troca por um fantasma que
// oferece fechar o programa) a janela cuja thread passa 5 s sem olhar a fila (documentação
// de IsHungAppWindow). Toda espera longa da thread principal chama isto a cada
// PASSO_FILA_MS. Em outra thread, não faz nada.
void OlhaFila();
// De quanto em quanto, no máximo, uma espera longa da thread principal olha a fila: bem
// abaixo dos 5 s em que o Windows dá a janela como travada, e sem gastar CPU à toa.
constexpr unsigned PASSO_FILA_MS = 100;

// Cria a thread do sistema (com _beginthreadex, como pede o runtime de C). Devolve o
// handle, ou nullptr quando o sistema não a cria (falta de memória ou de recursos). Os
// testes trocam esta função para provocar essa falha.
using TCriaThread = HANDLE (*)(unsigned(__stdcall *Corpo)(void *), void *Argumento);
extern TCriaThread CriaThreadDoSistema;

class EThread : public Exception {
  public:
    using Exception::Exception;
};

class TThread : public TObject {
  public:
    // Criada suspensa, a thread só começa em Start(); a classe derivada chama Start() no
    // fim do seu construtor, quando o objeto já está inteiro.
    explicit TThread(bool CreateSuspended);
    ~TThread() override;
    TThread(const TThread &) = delete;
    TThread &operator=(const TThread &) = delete;

    // Se o sistema não cria a thread, Execute nunca roda: a thread já conta como
    // terminada (FatalException diz por quê), e WaitFor e o destrutor voltam na hora.
    void Start();
    // Só pede o fim: Execute decide se olha Terminated.
    void Terminate();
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
    // Espera Ms milissegundos, ou menos se o fim for pedido nesse meio. true: fim pedido.
    bool AguardaOuTermina(int Ms);
    // Roda Metodo na thread principal e espera ele acabar. Uma exceção dele volta aqui.
    void Synchronize(const std::function<void()> &Metodo);

  private:
    static unsigned __stdcall Corpo(void *Objeto);
    void Procedimento();

    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    HANDLE FFim;              // evento: a thread terminou
    HANDLE FPedidoFim;        // evento: Terminate foi chamado
    HANDLE FThread = nullptr; // nullptr: não iniciada, ou o sistema não a criou
};
