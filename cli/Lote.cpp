#include "Lote.h"

#include "Plataforma.h"
#include "Sistema.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

// O andamento de uma impressora do lote: uma linha por etapa e, num terminal, uma a cada
// décimo dos blocos, cada uma com o alvo na frente (as linhas das impressoras em conversa se
// alternam na saída de erro).
class AndamentoDaImpressora : public Acompanhamento {
  public:
    AndamentoDaImpressora(SaidaDeErro &Saida, std::string Alvo, bool Terminal)
        : FSaida(Saida), FAlvo(std::move(Alvo)), FTerminal(Terminal) {}
    void Etapa(const std::string &Texto) override { FSaida.Escreve(Linha(Texto)); }
    void Bloco(int Indice, int Blocos) override {
        const int Decimo = Blocos > 0 ? (Indice + 1) * 10 / Blocos : 0;
        if (!FTerminal || Decimo == FDecimo)
            return;
        FDecimo = Decimo;
        FSaida.Escreve(Linha("bloco " + std::to_string(Indice + 1) + "/" + std::to_string(Blocos)));
    }

  private:
    std::string Linha(const std::string &Texto) const {
        return "qn720: " + FAlvo + ": " + Texto + "\n";
    }
    SaidaDeErro &FSaida;
    std::string FAlvo;
    bool FTerminal;
    int FDecimo = -1;
};

} // namespace

Resultado ExecutaUma(const Alvo &Onde, const OpcoesDaExecucao &O, const Cancelamento &Parada,
                     Acompanhamento *Andamento) {
    Execucao *Executando = nullptr;
    const std::unique_ptr<Acesso> Ligacao = CriaAcesso(Onde, [&Executando] {
        if (Executando != nullptr)
            Executando->Vigia();
    });
    std::optional<DiarioDaImpressora> Diario;
    if (O.Diario != nullptr) {
        Diario.emplace(*O.Diario, Onde.Texto(), Ligacao->Tempo());
        Ligacao->Diario = &*Diario;
    }
    std::optional<RegistroNoHistorico> Registro;
    Execucao Exec(*Ligacao, Onde, Parada, Andamento, O.PrazoS);
    Executando = &Exec;
    if (!O.Atualizar)
        return Exec.Identifica();
    if (O.Registro != nullptr) {
        Registro.emplace(*O.Registro, Onde);
        Exec.Registro = &*Registro;
    }
    // Nesta thread: o computador não dorme enquanto esta impressora pode estar no modo de
    // atualização.
    const std::unique_ptr<Vigilia> Acordado = ComecaVigilia();
    Resultado R = Exec.Atualiza(O.EsperaReinicioS);
    // O fim que não se gravou deixa a tentativa como cortada no histórico: quem lê o
    // resultado fica sabendo agora.
    if (Registro && Registro->ErroNoFim)
        R.Mensagem +=
            " (O fim desta tentativa não foi gravado no histórico: " + Registro->ErroNoFim.Texto +
            ")";
    return R;
}

Resultado NaoIniciada(const Alvo &Onde, const std::string &Motivo) {
    Resultado R;
    R.Onde = Onde;
    R.Situacao = "nao_iniciada";
    R.Mensagem = Motivo;
    return R;
}

std::vector<Resultado> ExecutaLote(const std::vector<Alvo> &Alvos,
                                   const std::vector<std::optional<Resultado>> &Prontos,
                                   const OpcoesDaExecucao &O, int Paralelo,
                                   const Cancelamento &Parada, SaidaDeErro &Saida, bool Terminal) {
    std::vector<std::optional<Resultado>> Resultados(Alvos.size());
    std::vector<std::size_t> AExecutar;
    for (std::size_t i = 0; i < Alvos.size(); ++i) {
        if (i < Prontos.size() && Prontos[i])
            Resultados[i] = Prontos[i];
        else
            AExecutar.push_back(i);
    }
    std::atomic<bool> Falhou{false};
    auto Uma = [&](std::size_t i) {
        AndamentoDaImpressora Andamento(Saida, Alvos[i].Texto(), Terminal);
        Resultados[i] = ExecutaUma(Alvos[i], O, Parada, &Andamento);
        if (Resultados[i]->Cod != Codigo::Sucesso)
            Falhou = true;
    };
    std::size_t Proxima = 0;
    // A canária, sozinha (nem ela começa depois de uma parada pedida).
    if (O.Atualizar && !AExecutar.empty() && !Parada.Pedido())
        Uma(AExecutar[Proxima++]);
    std::mutex Fila;
    auto Trabalha = [&] {
        // Cada volta tira uma impressora da fila ou acaba: a fila tem fim.
        for (;;) {
            std::size_t i;
            {
                std::lock_guard<std::mutex> G(Fila);
                if (Proxima >= AExecutar.size() || (O.Atualizar && Falhou) || Parada.Pedido())
                    return;
                i = AExecutar[Proxima++];
            }
            Uma(i);
        }
    };
    std::vector<std::thread> Threads;
    const std::size_t Quantas =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(Paralelo, 1)),
                              AExecutar.size() - std::min(Proxima, AExecutar.size()));
    for (std::size_t t = 0; t < Quantas; ++t)
        Threads.emplace_back(Trabalha);
    for (std::thread &T : Threads)
        T.join();

    std::vector<Resultado> Lista;
    const std::string Motivo =
        Parada.Pedido() ? "Não começou: a parada foi pedida antes."
        : O.Atualizar && Falhou
            ? "Não começou: uma impressora anterior desta execução não acabou bem (a canária, ou "
              "uma falha no meio), e nenhuma atualização nova começa depois disso."
            : "Não começou.";
    for (std::size_t i = 0; i < Alvos.size(); ++i)
        Lista.push_back(Resultados[i] ? *Resultados[i] : NaoIniciada(Alvos[i], Motivo));
    return Lista;
}
