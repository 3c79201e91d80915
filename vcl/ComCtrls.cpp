/*
 * Creates the progress bar window without WS_VISIBLE, so it stays hidden until Show.
 */
#include "ComCtrls.h"

TProgressBar::TProgressBar(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight)
    : TControl(AOwner, PROGRESS_CLASSW, PBS_SMOOTH, 0, ALeft, ATop, AWidth, AHeight) {}
