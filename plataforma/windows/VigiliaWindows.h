// A vigília da atualização no Windows: o sistema não dorme, e o fim da sessão e o desligamento
// esperam, com o motivo na tela de desligamento. A janela do atualizador e o qn720 usam esta.
#pragma once

#include "Plataforma.h"

#include <windows.h>

class VigiliaWindows : public Vigilia {
  public:
    // Janela: a janela de topo que mostra o motivo, criada pela thread que chama (a janela do
    // atualizador: ShutdownBlockReasonCreate só vale na thread que criou a janela). nullptr: a
    // janela oculta do processo (a de um programa de console, como o qn720).
    explicit VigiliaWindows(HWND Janela = nullptr);
    ~VigiliaWindows() override;
    VigiliaWindows(const VigiliaWindows &) = delete;
    VigiliaWindows &operator=(const VigiliaWindows &) = delete;

  private:
    HWND FJanela;
};

// Espera até não haver vigília nenhuma no processo, por até Ms milissegundos (INFINITE: sem
// prazo). true: não há.
bool EsperaSemVigilia(DWORD Ms);
