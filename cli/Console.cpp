#include "Console.h"

#include "AjustesDoQn720.h"
#include "Sistema.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// O estado é dividido com a thread: se ela fica presa numa escrita além do fim do programa,
// ele continua valendo para ela.
struct SaidaDeErro::Estado {
    std::mutex Trava;
    std::condition_variable Mudou;
    std::deque<std::string> Fila;
    long Perdidos = 0;
    bool Acabar = false;
    bool Vazia = true; // nada na fila e nada sendo escrito
    bool Falhou = false;

    void Laco() {
        std::unique_lock<std::mutex> G(Trava);
        // Cada volta tira um texto da fila, ou acaba: a fila tem teto e Acabar encerra.
        for (;;) {
            Mudou.wait(G, [this] { return Acabar || !Fila.empty(); });
            if (Fila.empty())
                return;
            std::string Texto = std::move(Fila.front());
            Fila.pop_front();
            if (Perdidos > 0 && Fila.empty()) {
                Texto += "\n(qn720: " + std::to_string(Perdidos) +
                         " linhas do andamento não couberam na saída de erro)\n";
                Perdidos = 0;
            }
            Vazia = false;
            G.unlock();
            const bool Ok = Falhou || EscreveNaSaida(true, Texto);
            G.lock();
            Falhou = Falhou || !Ok;
            Vazia = Fila.empty();
            Mudou.notify_all();
        }
    }
};

SaidaDeErro::SaidaDeErro() : FEstado(std::make_shared<Estado>()) {
    std::thread([E = FEstado] { E->Laco(); }).detach();
}

SaidaDeErro::~SaidaDeErro() {
    std::unique_lock<std::mutex> G(FEstado->Trava);
    FEstado->Mudou.wait_for(G, std::chrono::milliseconds(ESPERA_FIM_SAIDA_DE_ERRO_MS),
                            [this] { return FEstado->Vazia; });
    FEstado->Acabar = true;
    FEstado->Mudou.notify_all();
}

void SaidaDeErro::Escreve(std::string Texto) {
    std::lock_guard<std::mutex> G(FEstado->Trava);
    if (FEstado->Falhou)
        return;
    if (FEstado->Fila.size() >= FILA_SAIDA_DE_ERRO_TEXTOS) {
        ++FEstado->Perdidos;
        return;
    }
    FEstado->Fila.push_back(std::move(Texto));
    FEstado->Vazia = false;
    FEstado->Mudou.notify_all();
}
