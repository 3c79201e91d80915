// Ponto de entrada do Atualizador QN720.
#include "Forms.h"
#include "Main.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    try {
        Application->Initialize();
        Application->Title = L"Atualizador QN720";
        Application->CreateForm(fmMain);
        Application->Run();
    } catch (const Exception &E) {
        Application->ShowException(&E);
    } catch (...) {
        // Anything thrown that does not derive from Exception has no message readable here, so an
        // empty one is shown.
        Exception Vazia(L"");
        Application->ShowException(&Vazia);
    }
    // Both handlers also end here, so a caught exception still exits with 0.
    return 0;
}
