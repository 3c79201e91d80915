#include "Classes.h"

#include <deque>
#include <mutex>

const DWORD MainThreadID = GetCurrentThreadId();
std::function<void()> WakeMainThread;

namespace {

struct Pedido {
    const std::function<void()> *Metodo;
    HANDLE Feito;
    std::exception_ptr Erro;
};

// Fila dos Synchronize pendentes: a thread de trabalho põe, a principal tira.
std::mutex TravaFila;
std::deque<Pedido *> Fila;
// Sinalizado quando há pedido na fila (para o WaitFor da thread principal acordar).
HANDLE EventoPedido = CreateEventW(nullptr, FALSE, FALSE, nullptr);

} // namespace

bool CheckSynchronize() {
    if (GetCurrentThreadId() != MainThreadID)
        return false;
    bool Rodou = false;
    for (;;) {
        Pedido *p;
        {
            std::lock_guard<std::mutex> t(TravaFila);
            if (Fila.empty())
                return Rodou;
            p = Fila.front();
            Fila.pop_front();
        }
        try {
            (*p->Metodo)();
        } catch (...) {
            p->Erro = std::current_exception();
        }
        Rodou = true;
        SetEvent(p->Feito);
    }
}

TThread::TThread(bool CreateSuspended) : FFim(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!CreateSuspended)
        Start();
}

TThread::~TThread() {
    if (FIniciada && !FFinished) {
        Terminate();
        WaitFor();
    }
    if (FThread.joinable())
        FThread.join();
    CloseHandle(FFim);
}

void TThread::Start() {
    if (FIniciada)
        return;
    FIniciada = true;
    FThread = std::thread([this] { Procedimento(); });
}

void TThread::Procedimento() {
    // Um pedido de fim antes de Execute começar pula Execute.
    if (!FTerminated) {
        try {
            Execute();
        } catch (...) {
            FatalException = std::current_exception();
        }
    }
    FFinished = true;
    SetEvent(FFim);
}

void TThread::WaitFor() {
    if (!FIniciada)
        return;
    if (GetCurrentThreadId() == MainThreadID) {
        HANDLE Espera[2] = {FFim, EventoPedido};
        while (WaitForMultipleObjects(2, Espera, FALSE, INFINITE) != WAIT_OBJECT_0)
            CheckSynchronize();
        CheckSynchronize();
    } else {
        WaitForSingleObject(FFim, INFINITE);
    }
    if (FThread.joinable())
        FThread.join();
}

void TThread::Synchronize(const std::function<void()> &Metodo) {
    if (GetCurrentThreadId() == MainThreadID) {
        Metodo();
        return;
    }
    Pedido p{&Metodo, CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr};
    {
        std::lock_guard<std::mutex> t(TravaFila);
        Fila.push_back(&p);
    }
    SetEvent(EventoPedido);
    if (WakeMainThread)
        WakeMainThread();
    WaitForSingleObject(p.Feito, INFINITE);
    CloseHandle(p.Feito);
    if (p.Erro)
        std::rethrow_exception(p.Erro);
}
