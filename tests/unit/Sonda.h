// Apoio dos testes: mede se a thread principal atende as mensagens enviadas (SendMessage)
// enquanto espera. O Windows dá como "Não respondendo" a janela cuja thread passa 5 s sem
// olhar a fila; aqui, uma mensagem que não é atendida em 1 s já conta.
#pragma once

#include <windows.h>

#include <atomic>
#include <thread>

class Sonda {
  public:
    // Cria, na thread que chama (a principal), uma janela só de mensagens; uma outra
    // thread passa a mandar WM_NULL a ela a cada 20 ms, com prazo de 1 s.
    Sonda();
    // Para de mandar e espera a outra thread (no máximo o prazo de uma mensagem).
    ~Sonda();
    Sonda(const Sonda &) = delete;
    Sonda &operator=(const Sonda &) = delete;

    int Envios() const { return FEnvios; }
    int Expirados() const { return FExpirados; }

  private:
    HWND FJanela = nullptr;
    std::atomic<bool> FParar{false};
    std::atomic<int> FEnvios{0};
    std::atomic<int> FExpirados{0};
    std::thread FThread;
};
