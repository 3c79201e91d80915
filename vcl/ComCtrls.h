// Camada fina no lugar da VCL: barra de progresso.
#pragma once

#include "Controls.h"

#include <commctrl.h>

// Barra contínua (PBS_SMOOTH), sem foco.
class TProgressBar : public TControl {
  public:
    TProgressBar(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight);
    // PBM_SETRANGE32 sets both ends at once, so the current maximum is read back and sent again
    // unchanged.
    void SetMin(int Valor) { SendMessageW(FHandle, PBM_SETRANGE32, Valor, Max()); }
    void SetMax(int Valor) { SendMessageW(FHandle, PBM_SETRANGE32, Min(), Valor); }
    // The wParam of PBM_GETRANGE picks the end: TRUE returns the lower limit, FALSE the upper one.
    int Min() const { return static_cast<int>(SendMessageW(FHandle, PBM_GETRANGE, TRUE, 0)); }
    int Max() const { return static_cast<int>(SendMessageW(FHandle, PBM_GETRANGE, FALSE, 0)); }
    // The control itself limits a value outside the range to the nearest end.
    void SetPosition(int Valor) {
        SendMessageW(FHandle, PBM_SETPOS, static_cast<WPARAM>(Valor), 0);
    }
    int Position() const { return static_cast<int>(SendMessageW(FHandle, PBM_GETPOS, 0, 0)); }
    void SetStep(int Valor) { SendMessageW(FHandle, PBM_SETSTEP, static_cast<WPARAM>(Valor), 0); }
};
