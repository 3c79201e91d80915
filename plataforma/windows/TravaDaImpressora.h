// Um só programa por porta ou por impressora no computador todo: a janela e cada qn720 pegam
// um mutex com nome antes de falar com a impressora. Na porta serial a abertura sem
// compartilhamento já garante isso; na rede, nada impediria duas conexões à mesma impressora,
// e uma derrubaria a atualização da outra.
#pragma once

#include "Ligacao.h"

#include <windows.h>

#include <memory>
#include <string>

class TravaDaImpressora {
  public:
    ~TravaDaImpressora();
    TravaDaImpressora(const TravaDaImpressora &) = delete;
    TravaDaImpressora &operator=(const TravaDaImpressora &) = delete;

    // O nome da trava de uma porta serial ("COM7", com ou sem o \\.\) ou de uma impressora na
    // rede (o endereço como foi dado e a porta TCP), sem diferença de caixa.
    static std::wstring DaPorta(const std::string &Porta);
    static std::wstring DoEndereco(const std::string &Endereco, int Porta);
    // A trava, ou nullptr: Ocupada quando outro programa já a tem; senão Erro diz por quê.
    static std::unique_ptr<TravaDaImpressora> Pega(const std::wstring &Nome, bool &Ocupada,
                                                   ErroSistema &Erro);

  private:
    explicit TravaDaImpressora(HANDLE Mutex) : FMutex(Mutex) {}
    HANDLE FMutex;
};
