/*
 * Runs one update against a simulated printer, as drawn from a seed, and checks what happened
 * against what the reference predicts. RodaComportamento builds the script, sets up the bench,
 * calls AtualizaFirmware and hands the result to Conferencia. The link between them is the event
 * log in the Rascunho: the observer appends what it hears, and the frames written stand in the
 * same list, so a position in it serves as the order of events. Conferencia matches those
 * positions with the steps of the script, and each mismatch becomes a text in the Veredito. A
 * signature of the run closes the work.
 */
#include "Comportamento.h"

#include "AjustesDoProtocolo.h"
#include "Identificacao.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------------------
// O observador de mentira

void ObservadorRegistrado::Anota(Evento::Tipo Tipo, int A, int B) const {
    // The event is stamped with the virtual clock, and its place in the list is what the order
    // checks use later. The method is const because Pedido, which is const, also has to log.
    Evento E;
    E.Qual = Tipo;
    E.A = A;
    E.B = B;
    E.Instante = Rel.Agora;
    Eventos.push_back(E);
    // The diary exists only in a detailed run; otherwise Registro is null and just the event is
    // kept.
    if (Registro) {
        Registro->Anota(Rel.Agora, "   observador: %s(%d, %d)", NomeEvento(Tipo), A, B);
    }
}

void ObservadorRegistrado::Fase(::Fase F, int Blocos) {
    // The table is indexed by the ordinal of the phase, so it must keep the same order as the Fase
    // enum, as must NOMES_FASE below.
    static const Evento::Tipo TIPOS[] = {Evento::Tipo::FaseConsulta, Evento::Tipo::FasePedido,
                                         Evento::Tipo::FaseDeadbeef, Evento::Tipo::FaseCabecalho,
                                         Evento::Tipo::FaseBlocos,   Evento::Tipo::FaseFim};
    Anota(TIPOS[static_cast<int>(F)], Blocos);
}
void ObservadorRegistrado::Bloco(int Indice, int Blocos) {
    Anota(Evento::Tipo::Bloco, Indice, Blocos);
}
void ObservadorRegistrado::Reenvio(int Indice, int Recusa) {
    Anota(Evento::Tipo::Reenvio, Indice, Recusa);
}
void ObservadorRegistrado::Recomeco(int Vez) {
    Anota(Evento::Tipo::Recomeco, Vez);
}
void ObservadorRegistrado::Termina(const Desfecho &D) {
    // The whole outcome is kept because the event carries only the reason and the phase.
    // ConfereDesfecho later compares this copy with the value AtualizaFirmware returned.
    Ouvido = D;
    Anota(Evento::Tipo::Termina, static_cast<int>(D.PorQue), static_cast<int>(D.Onde));
}
bool ObservadorRegistrado::Pedido() const {
    // Each query is logged, whatever the answer, so that Observacoes can count the queries and
    // check where they fell.
    Anota(Evento::Tipo::Cancelamento, Cancela);
    return Cancela;
}

Rascunho::Rascunho() {
    // These sizes are reserved so that ordinary runs append without reallocating. They are not
    // limits: a longer run just makes the vectors grow.
    Guardado.Eventos.reserve(4096);
    R.Passos.reserve(4096);
    R.Pecas.reserve(8192);
    R.Bytes.reserve(65536);
}

namespace {

const char *const NOMES_FASE[] = {
    "ConsultaVersao", "PedidoAtualizacao", "EsperaDeadbeef", "Cabecalho", "Blocos", "Fim"};
const char *const NOMES_MOTIVO[] = {"Concluida", "Cancelada",  "PrazoEsgotado", "SemResposta",
                                    "Nak4",      "Repeticoes", "ErroDeLigacao", "FimNaoConfirmado"};

// This text goes into the failure messages and also into the signature of the run, so changing its
// wording changes the signature of every seed.
std::string Descreve(const Desfecho &D) {
    return std::string(NOMES_MOTIVO[static_cast<int>(D.PorQue)]) + " em " +
           NOMES_FASE[static_cast<int>(D.Onde)] + " (bloco " + std::to_string(D.Bloco) +
           ", última recusa " + std::to_string(D.UltimaRejeicao) + ", em atualização " +
           (D.ImpressoraEmAtualizacao ? "sim" : "não") + ", " + std::to_string(D.Blocos) +
           " blocos, " + std::to_string(D.Reenvios) + " reenvios, " + std::to_string(D.Recomecos) +
           " recomeços, erro " + TextoDoErro(D.Erro) + ")";
}

// O desfecho que a referência prevê.
Desfecho Previsto(const Roteiro &R) {
    // The prediction is built as a Desfecho so that Iguais and Descreve can treat it like the real
    // one. The printer counts as being in update from the moment the request was answered.
    Desfecho P;
    P.Onde = R.Onde;
    P.PorQue = R.PorQue;
    P.Bloco = R.BlocoFinal;
    P.UltimaRejeicao = static_cast<unsigned char>(R.Rejeicao);
    P.ImpressoraEmAtualizacao = R.PedidoRespondido;
    P.Blocos = R.Blocos;
    P.Reenvios = R.Reenvios;
    P.Recomecos = R.Recomecos;
    P.Erro = R.Erro;
    return P;
}

bool Iguais(const Desfecho &a, const Desfecho &b) {
    // Every field is compared exactly except Erro, which goes through MesmoErro. A field added to
    // Desfecho has to be added here and in Previsto, or a difference in it goes unnoticed.
    return a.Onde == b.Onde && a.PorQue == b.PorQue && a.Bloco == b.Bloco &&
           a.UltimaRejeicao == b.UltimaRejeicao && MesmoErro(a.Erro, b.Erro) &&
           a.ImpressoraEmAtualizacao == b.ImpressoraEmAtualizacao && a.Blocos == b.Blocos &&
           a.Reenvios == b.Reenvios && a.Recomecos == b.Recomecos;
}

// Checks one finished run. It keeps references to the log, the script, the printer and both
// outcomes, so all of them must outlive it. Faz fills the positions and appends to Quadros without
// clearing, so an object serves for a single call.
class Conferencia {
  public:
    Conferencia(const Rascunho &A, const Impressora &I, const Reclamacoes &Q, const Desfecho &D,
                const Desfecho &Ouvido, Veredito &V)
        : A(A), R(A.R), I(I), Queixas(Q), D(D), Ouvido(Ouvido), V(V) {}
    void Faz();

  private:
    void Falha(const std::string &Texto) { V.Falhas.push_back(Texto); }
    void ConfereDesfecho();
    void Limites();
    void Observacoes();
    void Blocos();
    void Reacoes();
    std::vector<int> Posicoes(Evento::Tipo Tipo) const;
    // Confere quantas vezes o observador ouviu Tipo e que cada vez veio depois de Depois e
    // antes de Antes (posições no registro; -1: sem limite).
    void Vezes(Evento::Tipo Tipo, int Quantas, int Depois, int Antes);

    const Rascunho &A;
    const Roteiro &R;
    const Impressora &I;
    const Reclamacoes &Queixas;
    const Desfecho &D;
    const Desfecho &Ouvido;
    // This is input as well as output: Duracao must be filled before Faz, ConfereDesfecho writes
    // Obtido, and every check appends to Falhas.
    Veredito &V;
    // Posições, no registro, dos quadros: o primeiro de cada tipo e os últimos.
    int Versao = -1, Pedido = -1, PrimeiroCabecalho = -1, UltimoCabecalho = -1, PrimeiroBloco = -1,
        UltimoBloco = -1, Fim = -1;
    // A posição de cada quadro escrito, na ordem (o k-ésimo é o passo k do roteiro).
    std::vector<int> Quadros;
};

// The positions come out in ascending order because the log is scanned from the start; the result
// is empty if the event was not heard.
std::vector<int> Conferencia::Posicoes(Evento::Tipo Tipo) const {
    std::vector<int> P;
    for (std::size_t i = 0; i < A.Guardado.Eventos.size(); ++i) {
        if (A.Guardado.Eventos[i].Qual == Tipo) {
            P.push_back(static_cast<int>(i));
        }
    }
    return P;
}

void Conferencia::Vezes(Evento::Tipo Tipo, int Quantas, int Depois, int Antes) {
    const std::vector<int> P = Posicoes(Tipo);
    const int n = static_cast<int>(P.size());
    // A wrong count does not end the check: the events that were heard still have their order
    // verified.
    if (n != Quantas) {
        Falha(std::string("o observador ouviu ") + NomeEvento(Tipo) + " " + std::to_string(n) +
              " vez(es); devia ser " + std::to_string(Quantas));
    }
    for (int p : P) {
        // The limits themselves are accepted. With Depois = 3 and Antes = 7, position 5 passes
        // while 2 and 8 fail. As the position of a frame that was never written is -1, its limit
        // simply drops out.
        if ((Depois >= 0 && p < Depois) || (Antes >= 0 && p > Antes)) {
            Falha(std::string(NomeEvento(Tipo)) + " fora de ordem (posição " + std::to_string(p) +
                  " do registro, devia estar entre " + std::to_string(Depois) + " e " +
                  std::to_string(Antes) + ")");
        }
    }
}

void Conferencia::Faz() {
    // This pass must come before the checks, because Observacoes, Blocos and Reacoes use the
    // positions it collects as their limits.
    for (std::size_t i = 0; i < A.Guardado.Eventos.size(); ++i) {
        const Evento &E = A.Guardado.Eventos[i];
        if (E.Qual != Evento::Tipo::Quadro) {
            continue;
        }
        const int p = static_cast<int>(i);
        Quadros.push_back(p);
        switch (E.Quadro) {
        case TipoQuadro::ConsultaVersao:
            // Only the first position is kept; repeated frames are counted in Limites.
            Versao = Versao < 0 ? p : Versao;
            break;
        case TipoQuadro::Pedido:
            Pedido = Pedido < 0 ? p : Pedido;
            break;
        case TipoQuadro::Cabecalho:
            PrimeiroCabecalho = PrimeiroCabecalho < 0 ? p : PrimeiroCabecalho;
            // Overwritten at each header, so the last one stays. The start of the blocks phase
            // must come after it, since earlier headers may have been refused.
            UltimoCabecalho = p;
            break;
        case TipoQuadro::Bloco:
            PrimeiroBloco = PrimeiroBloco < 0 ? p : PrimeiroBloco;
            UltimoBloco = p;
            break;
        case TipoQuadro::Fim:
            Fim = Fim < 0 ? p : Fim;
            break;
        default:
            break;
        }
    }

    // 1. O desfecho que as respostas da impressora pedem.
    ConfereDesfecho();
    // 2. Sucesso só com a imagem inteira na impressora e o fim confirmado por ela.
    if (V.Obtido == Aviso::Sucesso &&
        !(I.CabecalhoCerto && I.ImagemCompleta && I.FimRecebido && I.FimRespondidoComAck)) {
        Falha(std::string("sucesso sem a impressora ter: cabeçalho certo ") +
              (I.CabecalhoCerto ? "sim" : "não") + ", imagem inteira em ordem " +
              (I.ImagemCompleta ? "sim" : "não") + ", quadro de fim " +
              (I.FimRecebido ? "sim" : "não") + ", fim respondido com ACK " +
              (I.FimRespondidoComAck ? "sim" : "não"));
    }
    // 3. Nenhum quadro fora do pedido (a impressora confere um a um), nada depois do
    // desfecho, nem mesmo quadros que já não chegam.
    for (const std::string &T : I.Falhas) {
        Falha("impressora: " + T);
    }
    // Passos has one entry for each frame the reference foresees, so a frame beyond them was
    // written after the predicted outcome.
    if (Quadros.size() > R.Passos.size()) {
        Falha("o atualizador escreveu " + std::to_string(Quadros.size()) +
              " quadros; o desfecho vem depois de " + std::to_string(R.Passos.size()));
    }
    for (const std::string &T : Queixas.Lista) {
        Falha("linha: " + T);
    }
    // 4. Limites.
    Limites();
    // 5. A ordem do que o observador e o cancelamento ouviram.
    Observacoes();
}

void Conferencia::ConfereDesfecho() {
    // AvisoDoDesfecho writes the notice into V.Obtido and returns false if no notice fits the
    // outcome. The success check in Faz reads that field, which is why this method runs first.
    if (!AvisoDoDesfecho(D, V.Obtido)) {
        Falha("desfecho impossível: " + Descreve(D));
    }
    if (V.Obtido != R.Esperado) {
        Falha(std::string("aviso ") + NomeAviso(V.Obtido) + ", previsto " + NomeAviso(R.Esperado));
    }
    const Desfecho P = Previsto(R);
    if (!Iguais(D, P)) {
        Falha("desfecho " + Descreve(D) + "; previsto " + Descreve(P));
    }
    // The observer and the caller must get the same outcome; this is checked apart from the
    // prediction, since both could agree with each other and still be wrong.
    if (!Iguais(D, Ouvido)) {
        Falha("Termina ouviu " + Descreve(Ouvido) + ", e AtualizaFirmware devolveu " + Descreve(D));
    }
}

void Conferencia::Limites() {
    int Versoes = 0, Pedidos = 0, Cabecalhos = 0, Fins = 0, Blocos = 0, Seguidos = 0,
        MaisSeguidos = 0, Voltas = 0, Anterior = -1;
    for (const Evento &E : A.Guardado.Eventos) {
        if (E.Qual != Evento::Tipo::Quadro) {
            continue;
        }
        Versoes += E.Quadro == TipoQuadro::ConsultaVersao;
        Pedidos += E.Quadro == TipoQuadro::Pedido;
        Cabecalhos += E.Quadro == TipoQuadro::Cabecalho;
        Fins += E.Quadro == TipoQuadro::Fim;
        if (E.Quadro != TipoQuadro::Bloco) {
            continue;
        }
        ++Blocos;
        // Counts sends of the same index in a row. For the blocks 0, 1, 1, 1, 2 it reaches 3 at
        // the last send of block 1 and returns to 1 at block 2.
        Seguidos = E.A == Anterior ? Seguidos + 1 : 1;
        // A restart shows as an index that goes down: 0, 1, 2, 0 gives one. A restart on block 0
        // itself does not lower the index and is not counted here.
        Voltas += Anterior > E.A;
        Anterior = E.A;
        // O bloco 0 pode emendar duas passadas (NAK 3 no próprio bloco 0).
        if (E.A != 0) {
            MaisSeguidos = std::max(MaisSeguidos, Seguidos);
        }
    }
    // The first pass plus the permitted restarts. Multiplied by the blocks and by the sends
    // allowed per block, it gives the ceiling for block frames.
    const int Passadas = LIMITE_REINICIOS_BLOCOS + 1;
    if (Versoes > 1 || Pedidos > 1 || Fins > 1 || Cabecalhos > LIMITE_ENVIOS_CABECALHO ||
        MaisSeguidos > LIMITE_ENVIOS_BLOCO || Voltas > LIMITE_REINICIOS_BLOCOS ||
        Blocos > Passadas * R.Blocos * LIMITE_ENVIOS_BLOCO) {
        Falha("limites de envio passados: " + std::to_string(Versoes) + " consultas, " +
              std::to_string(Pedidos) + " pedidos, " + std::to_string(Cabecalhos) +
              " cabeçalhos, " + std::to_string(MaisSeguidos) + " envios seguidos de um bloco, " +
              std::to_string(Voltas) + " recomeços, " + std::to_string(Blocos) + " blocos, " +
              std::to_string(Fins) + " fins");
    }
    // O desfecho logo depois das leituras do último quadro.
    const std::vector<Us> &Chegadas = I.Chegadas();
    // The timing is checked only when the reference predicts it and the last frame has a known
    // arrival; a negative value on either side means there is nothing to measure.
    if (R.FimAposUltimo >= 0 && !Chegadas.empty() && Chegadas.back() >= 0) {
        // Duracao counts from the start of the update while the arrivals are on the bench clock,
        // so INICIO_US is added back before subtracting.
        const Us Fim = INICIO_US + V.Duracao;
        auto Perto = [&](Us Previsto, Us Janela) {
            // Desde is the distance from the predicted moment. With a prediction of 50 ms and a
            // window of 10 ms, an end 50 to 60 ms after the last frame passes, plus the tolerance
            // on both sides. A negative Previsto never matches, which is how an absent
            // FimAlternativo is ruled out.
            const Us Desde = Fim - (Chegadas.back() + Previsto);
            return Previsto >= 0 && Desde >= -FOLGA_TEMPO_US && Desde <= Janela + FOLGA_TEMPO_US;
        };
        if (!Perto(R.FimAposUltimo, R.FimJanela) && !Perto(R.FimAlternativo, 0)) {
            Falha("o desfecho veio " + std::to_string((Fim - Chegadas.back()) / 1000.0) +
                  " ms depois do último quadro; o previsto é " +
                  std::to_string(R.FimAposUltimo / 1000.0) + " ms" +
                  (R.FimJanela > 0
                       ? " a " + std::to_string((R.FimAposUltimo + R.FimJanela) / 1000.0) + " ms"
                       : std::string()) +
                  (R.FimAlternativo >= 0
                       ? " ou " + std::to_string(R.FimAlternativo / 1000.0) + " ms"
                       : std::string()));
        }
    }
    if (V.Duracao > R.PiorCasoUs) {
        Falha("levou " + std::to_string(V.Duracao / US_POR_MS) + " ms virtuais; o pior caso é " +
              std::to_string(R.PiorCasoUs / US_POR_MS) + " ms");
    }
}

void Conferencia::Observacoes() {
    using T = Evento::Tipo;
    // These positions serve as limits for other events, not only as things to check: the
    // cancellation query must precede the request phase, or the request frame if that phase was
    // not heard.
    const std::vector<int> FasePedido = Posicoes(T::FasePedido);
    const std::vector<int> FaseDeadbeef = Posicoes(T::FaseDeadbeef);
    // O cancelamento: consultado uma vez, depois da resposta à sonda e antes do pedido.
    Vezes(T::Cancelamento, R.SondaRespondida ? 1 : 0, Versao,
          FasePedido.empty() ? Pedido : FasePedido[0]);
    // The expected count is zero, so hearing this phase even once is a failure, wherever it falls.
    Vezes(T::FaseConsulta, 0, -1, -1);
    // Fase(PedidoAtualizacao): logo antes de o pedido sair (também quando o envio dele
    // levanta o erro da conexão).
    Vezes(T::FasePedido, R.PedidoSaiu ? 1 : 0, Versao, Pedido);
    // Fase(EsperaDeadbeef): com o pedido respondido, antes do cabeçalho.
    Vezes(T::FaseDeadbeef, R.PedidoRespondido ? 1 : 0, Pedido, PrimeiroCabecalho);
    // Fase(Cabecalho): com o "DEADBEEF" visto, antes do primeiro cabeçalho.
    Vezes(T::FaseCabecalho, R.DeadbeefVisto ? 1 : 0, FaseDeadbeef.empty() ? -1 : FaseDeadbeef[0],
          PrimeiroCabecalho);
    // Fase(Blocos): com o cabeçalho aceito, antes do primeiro bloco.
    Vezes(T::FaseBlocos, R.CabecalhoAceito ? 1 : 0, UltimoCabecalho, PrimeiroBloco);
    Blocos();
    Reacoes();
    // Fase(Fim): antes do quadro de fim, depois do último bloco.
    Vezes(T::FaseFim, R.FimSaiu ? 1 : 0, UltimoBloco, Fim);
    // Each of these phases must announce the block total of the image, even those that come before
    // any block is sent.
    for (T Tipo : {T::FasePedido, T::FaseDeadbeef, T::FaseCabecalho, T::FaseBlocos, T::FaseFim}) {
        for (int p : Posicoes(Tipo)) {
            if (A.Guardado.Eventos[p].A != R.Blocos) {
                Falha(std::string(NomeEvento(Tipo)) + " com " +
                      std::to_string(A.Guardado.Eventos[p].A) + " blocos; a imagem tem " +
                      std::to_string(R.Blocos));
            }
        }
    }
    // Termina: uma vez, por último.
    const std::vector<int> Termina = Posicoes(T::Termina);
    // Being the last entry of the log also rules out a frame or a cancellation query recorded
    // after the outcome.
    if (Termina.size() != 1 || Termina[0] != static_cast<int>(A.Guardado.Eventos.size()) - 1) {
        Falha("Termina devia vir uma vez, por último (veio " + std::to_string(Termina.size()) +
              " vez(es))");
    }
}

// Bloco(i, n): uma vez por índice em cada passada, entre o último envio do bloco anterior e
// o primeiro do seguinte (antes ou depois do primeiro envio do próprio bloco, tanto faz).
void Conferencia::Blocos() {
    struct Visita {
        int Indice;
        int Primeiro; // posição do primeiro envio
        int Ultimo;   // posição do último envio
    };
    std::vector<Visita> Visitas;
    // The block steps are set apart so that k can walk them in parallel with the block frames of
    // the log.
    std::vector<const Passo *> PassosDeBloco;
    for (const Passo &P : R.Passos) {
        if (P.Quadro == TipoQuadro::Bloco) {
            PassosDeBloco.push_back(&P);
        }
    }
    std::size_t k = 0;
    int Anterior = -1; // posição do quadro antes do primeiro bloco
    for (std::size_t i = 0; i < A.Guardado.Eventos.size(); ++i) {
        const Evento &E = A.Guardado.Eventos[i];
        if (E.Qual != Evento::Tipo::Quadro) {
            continue;
        }
        if (E.Quadro != TipoQuadro::Bloco) {
            // Once a visit exists, later frames such as the end must not move this limit, which
            // belongs to the first block only.
            if (Visitas.empty()) {
                Anterior = static_cast<int>(i);
            }
            continue;
        }
        // A escrita que falhou não chega à espera do bloco, onde Bloco é ouvido.
        if (k < PassosDeBloco.size() && PassosDeBloco[k]->EscritaFalhou) {
            // The failed write is still in the log and still has its step, so k advances to keep
            // the two sequences aligned.
            ++k;
            continue;
        }
        // Uma visita nova: outro índice, ou o mesmo num envio que a referência diz ser o
        // primeiro (recomeço no próprio bloco).
        const bool Novo = Visitas.empty() || Visitas.back().Indice != E.A ||
                          (k < PassosDeBloco.size() && PassosDeBloco[k]->Envio == 1);
        // Sends of block 0 numbered 1, 2, 1 give two visits, because the third opens a new pass;
        // numbered 1, 2, 3 they give one visit whose Ultimo is the third.
        if (Novo) {
            Visitas.push_back({E.A, static_cast<int>(i), static_cast<int>(i)});
        } else {
            Visitas.back().Ultimo = static_cast<int>(i);
        }
        ++k;
    }
    const std::vector<int> Chamadas = Posicoes(Evento::Tipo::Bloco);
    // The calls are paired with the visits by position, so the comparison below makes sense only
    // when there are as many of one as of the other.
    if (Chamadas.size() != Visitas.size()) {
        Falha("o observador ouviu Bloco " + std::to_string(Chamadas.size()) + " vezes para " +
              std::to_string(Visitas.size()) +
              " blocos visitados (cada passada chama uma vez por índice)");
        return;
    }
    for (std::size_t v = 0; v < Visitas.size(); ++v) {
        const Evento &E = A.Guardado.Eventos[Chamadas[v]];
        // The first visit has no predecessor and is bounded by the frame before the blocks; the
        // last one is bounded by the end frame or, without it, by the end of the log.
        const int Depois = v == 0 ? Anterior : Visitas[v - 1].Ultimo;
        const int Antes = v + 1 < Visitas.size()
                              ? Visitas[v + 1].Primeiro
                              : (Fim >= 0 ? Fim : static_cast<int>(A.Guardado.Eventos.size()));
        if (E.A != Visitas[v].Indice || E.B != R.Blocos || Chamadas[v] < Depois ||
            Chamadas[v] > Antes) {
            Falha("Bloco(" + std::to_string(E.A) + ", " + std::to_string(E.B) + ") na posição " +
                  std::to_string(Chamadas[v]) + "; esperado Bloco(" +
                  std::to_string(Visitas[v].Indice) + ", " + std::to_string(R.Blocos) +
                  ") entre as posições " + std::to_string(Depois) + " e " + std::to_string(Antes));
            return;
        }
    }
}

// Reenvio e Recomeco: os que a referência previu, na ordem, cada um entre o quadro recusado
// e o seguinte.
void Conferencia::Reacoes() {
    std::size_t k = 0; // o próximo passo a olhar
    for (std::size_t i = 0; i < A.Guardado.Eventos.size(); ++i) {
        const Evento &E = A.Guardado.Eventos[i];
        if (E.Qual != Evento::Tipo::Reenvio && E.Qual != Evento::Tipo::Recomeco) {
            continue;
        }
        // Steps without a reaction produce no event and are skipped. For the steps Nenhuma,
        // Reenvio, Recomeco, the first event heard is compared with the second step and the next
        // event with the third.
        while (k < R.Passos.size() && R.Passos[k].Depois == Reacao::Nenhuma) {
            ++k;
        }
        const std::string Ouvido =
            std::string(NomeEvento(E.Qual)) + "(" + std::to_string(E.A) +
            (E.Qual == Evento::Tipo::Reenvio ? ", " + std::to_string(E.B) : std::string()) + ")";
        if (k == R.Passos.size()) {
            Falha(Ouvido + " não previsto");
            return;
        }
        const Passo &P = R.Passos[k];
        // A resend of the header is reported with index -1, as it has no block, and its second
        // value is the refusal number. For a restart, Recusa is compared with the only value the
        // event carries.
        const bool Certo = P.Depois == Reacao::Reenvio
                               ? E.Qual == Evento::Tipo::Reenvio &&
                                     E.A == (P.Quadro == TipoQuadro::Cabecalho ? -1 : P.Indice) &&
                                     E.B == P.Recusa
                               : E.Qual == Evento::Tipo::Recomeco && E.A == P.Recusa;
        const int p = static_cast<int>(i);
        // The event must fall strictly between the frame of this step and the next one. If either
        // frame was not written, its side is left open.
        const bool EmOrdem = (k >= Quadros.size() || p > Quadros[k]) &&
                             (k + 1 >= Quadros.size() || p < Quadros[k + 1]);
        if (!Certo || !EmOrdem) {
            Falha(Ouvido + " na posição " + std::to_string(p) + "; previsto " +
                  (P.Depois == Reacao::Reenvio ? "Reenvio" : "Recomeco") + " com " +
                  std::to_string(P.Recusa) + " depois do passo " + std::to_string(k + 1));
            return;
        }
        ++k;
    }
    // Whatever reaction remains after the log ends was predicted but never heard.
    for (; k < R.Passos.size(); ++k) {
        if (R.Passos[k].Depois != Reacao::Nenhuma) {
            Falha(std::string("faltou ") +
                  (R.Passos[k].Depois == Reacao::Reenvio ? "Reenvio" : "Recomeco") +
                  " depois do passo " + std::to_string(k + 1));
            return;
        }
    }
}

} // namespace

Veredito RodaComportamento(Rascunho &A, std::uint64_t Semente, bool Detalhado) {
    Veredito V;
    Roteiro &R = A.R;
    // The script has to be ready first: the bench, the limits, the printer and the observer below
    // are all configured from it.
    MontaRoteiro(Semente, R, A.Imagem);
    Diario D;
    Diario *const Registro = Detalhado ? &D : nullptr;
    if (Detalhado) {
        std::fputs(DescreveRoteiro(R).c_str(), stdout);
    }

    Bancada B(R.Tcp, Registro);
    // The limit grows with the image so that long transfers are not cut: 100 blocks allow
    // 8,000,000 operations.
    B.Rel.Guarda.LimiteOperacoes = 2000000 + 60000L * R.Blocos;
    // The time limit is well above the worst case: with 100 s it lies 260 s after the start. A run
    // that is merely too slow can thus finish and be reported by Limites.
    B.Rel.Guarda.LimiteTempoUs = INICIO_US + 2 * R.PiorCasoUs + Ms(60000);
    if (!PreparaAreaDeRecepcao(B, R.AreaInicial)) {
        V.Falhas.push_back("LeResposta no TCP não copiou os 100 bytes recebidos");
    }
    Impressora Imp(B, R, A.Guardado);
    ObservadorRegistrado Obs(B.Rel, A.Guardado.Eventos, R.CancelamentoPedido, Registro);
    B.Serial.ParteEscrita = R.ParteEscrita;
    B.Derruba(R.QuedaInicial, INICIO_US);
    B.ArmaVigia(R.Vigia);
    // The reply buffer starts with bytes from the script instead of being empty. BufferResposta
    // must have room for the whole of RespostaInicial, whose size sets the length of the copy.
    std::memcpy(B.C.BufferResposta, R.RespostaInicial, sizeof R.RespostaInicial);
    // The update is given an identification already concluded, with the date and time of the
    // script, so no identification is run here.
    Identificacao Id;
    Id.Fim = FimIdentificacao::Identificada;
    std::memcpy(Id.DataHoraFirmware, R.DataHora, 19);

    Desfecho Obtido;
    // Stays true unless AtualizaFirmware returns normally, so every handler below leaves it set
    // without having to touch it.
    bool Escapou = true;
    // O que o vigia levanta vira desfecho: escapar daqui é perder o desfecho e o Termina.
    auto Perdeu = [&](const char *Qual) {
        // Counting Termina tells apart an exception that escaped before the observer heard the
        // outcome from one that escaped after.
        const long Terminas =
            std::count_if(A.Guardado.Eventos.begin(), A.Guardado.Eventos.end(),
                          [](const Evento &E) { return E.Qual == Evento::Tipo::Termina; });
        V.Falhas.push_back(std::string(Qual) +
                           " escapou de AtualizaFirmware, sem desfecho (Termina ouvido " +
                           std::to_string(Terminas) + " vez(es))");
    };
    try {
        Obtido = AtualizaFirmware(B.C, R.Firmware, Id, Obs, &Obs);
        Escapou = false;
    } catch (const LacoSemFim &L) {
        V.Falhas.push_back(L.Texto);
    } catch (const Interrupcao &) {
        Perdeu("a Interrupcao do vigia");
    } catch (const PrazoEsgotado &) {
        Perdeu("o PrazoEsgotado do vigia");
    } catch (const std::exception &E) {
        V.Falhas.push_back(std::string("escapou uma exceção: ") + E.what());
    }
    V.Duracao = B.Rel.Agora - INICIO_US;
    // After an escape, Obtido holds no result of the update and comparing it would only add
    // misleading failures; the escape itself is already in Falhas. Encerra comes before the check,
    // which reads the printer's state.
    if (!Escapou) {
        Imp.Encerra();
        Conferencia(A, Imp, B.Queixas, Obtido, Obs.Ouvido, V).Faz();
    }

    // The notice, duration, outcome and failures are added to the summary the bench already holds,
    // in a fixed order, so a change in any of them can show as a different signature.
    Assinatura &S = B.Quadros.Resumo;
    S.Junta(static_cast<std::int64_t>(V.Obtido));
    S.Junta(V.Duracao);
    S.Junta(Descreve(Obtido));
    for (const std::string &T : V.Falhas) {
        S.Junta(T);
    }
    V.Assinatura = S.Valor();
    if (Detalhado) {
        std::printf("\nDiário (instante virtual desde o início da atualização + %.0f ms):\n%s",
                    static_cast<double>(INICIO_US) / US_POR_MS, D.Texto.c_str());
        std::printf("\nDesfecho: %s, aviso %s\nPrevisto: %s, aviso %s\nEm %.3f s virtuais (pior "
                    "caso %.1f s)\n",
                    Descreve(Obtido).c_str(), NomeAviso(V.Obtido), Descreve(Previsto(R)).c_str(),
                    NomeAviso(R.Esperado), static_cast<double>(V.Duracao) / 1e6,
                    static_cast<double>(R.PiorCasoUs) / 1e6);
    }
    return V;
}
