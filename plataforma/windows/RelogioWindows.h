// O relógio de verdade no Windows e o tique de 1 ms.
#pragma once

#include "Relogio.h"

#include <cstdint>

// O contador é o de alta resolução (QueryPerformanceCounter): a frequência dele é fixa desde a
// partida do sistema e igual em todos os processadores (documentação de
// QueryPerformanceFrequency). GetTickCount64 anda em passos do tique (15,6 ms), e um prazo
// tirado dele podia terminar até um tique antes. A pausa é o Sleep.
class RelogioWindows : public RelogioDoSistema {
  public:
    RelogioWindows();
    std::int64_t AgoraUs() override;

  protected:
    void Dorme(int Ms) override;

  private:
    std::int64_t FFrequencia;
};

// Enquanto existe, pede ao Windows um tique de 1 ms (timeBeginPeriod(1), desfeito no
// destrutor com timeEndPeriod(1)). Com o tique padrão de 15,625 ms, cada espera do
// protocolo acaba no tique seguinte ao fim dela, e os prazos de leitura da porta serial
// também: um bloco pela serial levaria uns 109 ms em vez de 80. Só durante a conversa com
// a impressora, porque o tique curto gasta energia do computador todo.
class ResolucaoDeUmMs {
  public:
    ResolucaoDeUmMs();
    ~ResolucaoDeUmMs();
    ResolucaoDeUmMs(const ResolucaoDeUmMs &) = delete;
    ResolucaoDeUmMs &operator=(const ResolucaoDeUmMs &) = delete;

  private:
    bool FPedida;
};
