// Unidade Main: a transferência do firmware.
#include "Main.h"

void TfmMain::btEnviarClick(TObject *) {}
