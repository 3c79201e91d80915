// A ligação do qn720 com a impressora sobre as peças de um sistema (o relógio, a porta serial
// e a conexão TCP dele): a trava da impressora, o canal na porta ou na conexão, conforme o
// alvo, e as esperas vigiadas (a parada pedida, o prazo).
#pragma once

#include "Execucao.h"
#include "Plataforma.h"

#include <functional>

// Sistema fornece os tipos Relogio, Porta e Conexao e:
//   static std::string CaminhoDaPorta(const std::string &Nome); // o que Porta::AbrePorta abre
//   static bool PortaOcupada(const ErroSistema &);   // a abertura falhou por outro programa
template <class Sistema> class AcessoDoSistema : public Acesso {
  public:
    AcessoDoSistema(const Alvo &Onde, std::function<void()> Vigia) : FAlvo(Onde) {
        FRelogio.AoAcordar = Vigia;
        FConexao.AoEsperar = Vigia;
    }
    ~AcessoDoSistema() override {
        Diario = nullptr; // quem ouvia pode já ter acabado
        Fecha();
    }

    Canal *Abre(ErroSistema &Erro, bool &Ocupada) override {
        Fecha();
        Ocupada = false;
        try {
            // A trava vem antes de qualquer byte, e fica até o fim da execução: a leitura de
            // volta, depois do reinício, abre de novo a mesma impressora.
            if (FTravas.empty() && !Trava(Erro, Ocupada))
                return nullptr;
            if (FAlvo.Tcp) {
                const EnderecoIp &E =
                    ConectaNoPrimeiro(FConexao, FEnderecos, FAlvo.EsperaConexaoMs);
                Anota("conectada em " + E.Texto + " porta " + std::to_string(E.Porta));
                FCanal.Usa(&FMeioTcp);
            } else {
                FPorta.AbrePorta(Sistema::CaminhoDaPorta(FAlvo.Porta), VELOCIDADE_SERIAL_BPS);
                Anota("porta aberta");
                FCanal.Usa(&FMeioSerial);
            }
        } catch (const ErroLigacao &E) {
            Erro = E.Erro;
            Ocupada = !FAlvo.Tcp && Sistema::PortaOcupada(E.Erro);
            Anota("não abriu: " + E.Erro.Texto);
            return nullptr;
        }
        return &FCanal;
    }
    void Fecha() override {
        if (FCanal.MeioAtual() != nullptr)
            Anota(FAlvo.Tcp ? "conexão fechada" : "porta fechada");
        FCanal.Usa(nullptr);
        FConexao.Fecha();
        FPorta.FechaPorta();
    }
    Relogio &Tempo() override { return FRelogio; }

  private:
    // Resolve (no TCP) e pega a trava da impressora: de todos os endereços do nome.
    bool Trava(ErroSistema &Erro, bool &Ocupada) {
        if (FAlvo.Tcp) {
            FEnderecos = ResolveEndereco(FAlvo.Endereco, FAlvo.PortaTcp, true);
            FTravas = PegaTravasDosEnderecos(FEnderecos, Ocupada, Erro);
        } else if (auto T = TravaDaImpressora::Pega(TravaDaImpressora::ChaveDaPorta(FAlvo.Porta),
                                                    Ocupada, Erro)) {
            FTravas.push_back(std::move(T));
        }
        if (FTravas.empty())
            Anota(Ocupada ? "em uso por outro programa" : "sem trava: " + Erro.Texto);
        return !FTravas.empty();
    }
    void Anota(const std::string &Texto) {
        if (Diario != nullptr)
            Diario->Evento(Texto);
    }

    Alvo FAlvo;
    typename Sistema::Relogio FRelogio;
    typename Sistema::Porta FPorta;
    MeioSerial FMeioSerial{FPorta};
    typename Sistema::Conexao FConexao;
    MeioTcp FMeioTcp{FConexao};
    Canal FCanal{FRelogio};
    std::vector<EnderecoIp> FEnderecos;
    std::vector<std::unique_ptr<TravaDaImpressora>> FTravas;
};
