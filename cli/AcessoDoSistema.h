// A ligação do qn720 com a impressora sobre as peças de um sistema (o relógio, a porta serial
// e a conexão TCP dele): o canal usa a porta ou a conexão, conforme o alvo, e as esperas
// consultam o pedido de parada.
#pragma once

#include "Execucao.h"

#include <functional>

// Sistema fornece os tipos Relogio, Porta e Conexao e:
//   static bool AbreSerial(Porta &, const Alvo &, ErroSistema &, bool &Ocupada);
//   static void Conecta(Conexao &, const Alvo &);   // falha: ErroLigacao
template <class Sistema> class AcessoDoSistema : public Acesso {
  public:
    AcessoDoSistema(const Alvo &Onde, std::function<bool()> DeveParar) : FAlvo(Onde) {
        auto Confere = [DeveParar] {
            if (DeveParar())
                throw Interrupcao{};
        };
        FRelogio.AoAcordar = Confere;
        FConexao.AoEsperar = Confere;
    }
    Canal *Abre(ErroSistema &Erro, bool &Ocupada) override {
        Fecha();
        Ocupada = false;
        if (FAlvo.Tcp) {
            try {
                Sistema::Conecta(FConexao, FAlvo);
            } catch (const ErroLigacao &E) {
                Erro = E.Erro;
                return nullptr;
            }
            FCanal.Usa(&FMeioTcp);
        } else {
            if (!Sistema::AbreSerial(FPorta, FAlvo, Erro, Ocupada))
                return nullptr;
            FCanal.Usa(&FMeioSerial);
        }
        return &FCanal;
    }
    void Fecha() override {
        FCanal.Usa(nullptr);
        FConexao.Fecha();
        FPorta.FechaPorta();
    }
    Relogio &Tempo() override { return FRelogio; }

  private:
    Alvo FAlvo;
    typename Sistema::Relogio FRelogio;
    typename Sistema::Porta FPorta;
    MeioSerial FMeioSerial{FPorta};
    typename Sistema::Conexao FConexao;
    MeioTcp FMeioTcp{FConexao};
    Canal FCanal{FRelogio};
};
