#include "Classes.h"

#include <process.h>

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

HANDLE CriaComBeginThreadEx(unsigned(__stdcall *Corpo)(void *), void *Argumento) {
    return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Corpo, Argumento, 0, nullptr));
}

} // namespace

TCriaThread CriaThreadDoSistema = CriaComBeginThreadEx;

void OlhaFila() {
    if (GetCurrentThreadId() != MainThreadID)
        return;
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
}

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

TThread::TThread(bool CreateSuspended)
    : FFim(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      FPedidoFim(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!CreateSuspended)
        Start();
}

TThread::~TThread() {
    if (FThread != nullptr) {
        if (!FFinished) {
            Terminate();
            WaitFor();
        }
        // O evento de fim sai pouco antes de a thread voltar: espera ela sair de vez.
        WaitForSingleObject(FThread, INFINITE);
        CloseHandle(FThread);
    }
    CloseHandle(FFim);
    CloseHandle(FPedidoFim);
}

void TThread::Terminate() {
    FTerminated = true;
    SetEvent(FPedidoFim);
}

bool TThread::AguardaOuTermina(int Ms) {
    if (FTerminated)
        return true;
    WaitForSingleObject(FPedidoFim, static_cast<DWORD>(Ms));
    return FTerminated;
}

void TThread::Start() {
    if (FThread != nullptr || FFinished)
        return;
    FThread = CriaThreadDoSistema(&TThread::Corpo, this);
    if (FThread == nullptr) {
        FatalException = std::make_exception_ptr(
            EThread(L"Erro ao criar a thread: " + std::to_wstring(GetLastError()) + L"."));
        FFinished = true;
        SetEvent(FFim);
    }
}

unsigned __stdcall TThread::Corpo(void *Objeto) {
    static_cast<TThread *>(Objeto)->Procedimento();
    return 0;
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
    if (FThread == nullptr)
        return; // nunca rodou: não há o que esperar
    if (GetCurrentThreadId() != MainThreadID) {
        WaitForSingleObject(FFim, INFINITE);
        return;
    }
    // Acorda a cada PASSO_FILA_MS para olhar a fila: a passada que se espera aqui pode
    // levar segundos (uma impressora TCP calada).
    HANDLE Espera[2] = {FFim, EventoPedido};
    for (;;) {
        const DWORD r = WaitForMultipleObjects(2, Espera, FALSE, PASSO_FILA_MS);
        if (r == WAIT_OBJECT_0 || r == WAIT_FAILED)
            break;
        CheckSynchronize();
        OlhaFila();
    }
    CheckSynchronize();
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
