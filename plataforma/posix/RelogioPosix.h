// O relógio de verdade no POSIX: CLOCK_MONOTONIC e clock_nanosleep.
#pragma once

#include "Relogio.h"

class RelogioPosix : public RelogioDoSistema {
  public:
    std::int64_t AgoraUs() override;

  protected:
    // Um sinal pode acordar a pausa antes: a espera confere o contador e dorme de novo.
    void Dorme(int Ms) override;
};
