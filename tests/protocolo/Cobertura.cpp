// A cobertura: as marcas do que cada comportamento exercitou (a resposta vista em cada
// posição; as outras marcas saem dos temas e da caminhada) e os nomes delas, que a rodada
// inteira tem de ver ao menos uma vez cada.
#include "Referencia.h"

#include <string>

// Posição de um bloco, para a cobertura.
namespace {

// Each position in the transfer owns a run of consecutive Marca values, one per Sinal and in the
// order of Sinal. Base is the first of that run, so the ordinal of C is the distance to walk from
// it. Reordering Sinal, or putting a mark inside a run, breaks this sum and the division in
// NomeMarca alike.
Marca MarcaDaResposta(Marca Base, Sinal C) {
    return static_cast<Marca>(static_cast<int>(Base) + static_cast<int>(C));
}

} // namespace

// Turns the reply of one step into coverage marks, choosing the run of marks by the kind of frame
// and the entry within it by the signal. Frames other than the header, the blocks and the end
// leave no position mark.
void Referencia::MarcaResposta(const Passo &P) {
    // A reply counts only if it was delivered. A connection drop normally disqualifies the step,
    // but one set for NaEspera falls in the pause after the reading, when the reply has already
    // been taken, so that step still counts.
    if (!P.Entregue || (P.Cai != Queda::Nenhuma && P.Quando != Momento::NaEspera)) {
        return;
    }
    // This mark is added to the position mark below and does not replace it: a short reply to the
    // header sets both.
    if (P.Resposta == Sinal::Curta) {
        R.Marca(Marca::RespostaCurtaComAntigo);
    }
    switch (P.Quadro) {
    case TipoQuadro::Cabecalho:
        R.Marca(MarcaDaResposta(Marca::CabecalhoAck, P.Resposta));
        break;
    case TipoQuadro::Fim:
        R.Marca(MarcaDaResposta(Marca::FimAck, P.Resposta));
        break;
    case TipoQuadro::Bloco:
        // The three tests are independent because one block can hold two positions. With Blocos =
        // 1, index 0 is marked as first and as last, and never as middle; with Blocos = 3, only
        // index 1 is middle.
        if (P.Indice == 0) {
            R.Marca(MarcaDaResposta(Marca::BlocoPrimeiroAck, P.Resposta));
        }
        if (P.Indice == R.Blocos - 1) {
            R.Marca(MarcaDaResposta(Marca::BlocoUltimoAck, P.Resposta));
        }
        if (P.Indice > 0 && P.Indice < R.Blocos - 1) {
            R.Marca(MarcaDaResposta(Marca::BlocoMeioAck, P.Resposta));
        }
        break;
    default:
        break;
    }
}

// Gives the readable name of a mark by undoing the layout that MarcaDaResposta relies on. M must
// be a real mark, below QUANTIDADE_MARCAS, since both tables are indexed without a range check.
std::string NomeMarca(Marca M) {
    const int i = static_cast<int>(M);
    // The first five runs are the position marks. The quotient picks the position and the
    // remainder the signal: i = QUANTIDADE_SINAIS + 2 gives "primeiro bloco" followed by the name
    // of the signal with ordinal 2.
    if (i < 5 * QUANTIDADE_SINAIS) {
        static const char *const POSICOES[] = {"cabeçalho", "primeiro bloco", "bloco do meio",
                                               "último bloco", "fim"};
        return std::string(POSICOES[i / QUANTIDADE_SINAIS]) + ": " +
               NomeSinal(static_cast<Sinal>(i % QUANTIDADE_SINAIS));
    }
    // The entries follow the order of Marca, starting at the first value after the five runs. A
    // new mark needs its name at the same place here as in the enum.
    static const char *NOMES[] = {"sonda respondida",
                                  "sonda sem resposta",
                                  "pedido respondido",
                                  "pedido sem resposta",
                                  "pedido respondido com DEADBEEF",
                                  "DEADBEEF uma vez",
                                  "DEADBEEF repetido",
                                  "DEADBEEF a cada poucos ms até o cabeçalho",
                                  "DEADBEEF depois de lixo",
                                  "DEADBEEF só o antigo no buffer",
                                  "DEADBEEF junto do ACK ao pedido",
                                  "DEADBEEF junto do ACK ao pedido, depois de lixo",
                                  "DEADBEEF velho no buffer depois do ACK ao pedido",
                                  "sem DEADBEEF",
                                  "DEADBEEF no limite, por dentro",
                                  "DEADBEEF no limite, por fora",
                                  "DEADBEEF reconhecido",
                                  "cabeçalho aceito no 9º envio",
                                  "cabeçalho aceito no 10º envio (o último)",
                                  "cabeçalho recusado no 10º envio",
                                  "bloco aceito no 9º envio",
                                  "bloco aceito no 10º envio (o último)",
                                  "bloco recusado no 10º envio",
                                  "NAK 3 no meio das recusas do bloco 0",
                                  "3 recomeços",
                                  "4º NAK 3",
                                  "4 leituras seriais vazias e a 5ª com resposta",
                                  "5 leituras seriais vazias",
                                  "resposta em pedaços",
                                  "resposta em pedaços durante a leitura",
                                  "resposta durante a leitura",
                                  "resposta atrasada (TCP)",
                                  "resposta numa leitura posterior",
                                  "resposta com bytes a mais",
                                  "resposta curta com byte antigo",
                                  "bytes soltos na pausa antes da limpeza",
                                  "queda antes de tudo",
                                  "queda na sonda",
                                  "queda no pedido",
                                  "queda na espera do DEADBEEF",
                                  "queda no cabeçalho",
                                  "queda num bloco",
                                  "queda no fim",
                                  "FIN",
                                  "RST",
                                  "cabo solto",
                                  "escrita serial que falha (cabo solto)",
                                  "sem resposta, com o erro da leitura",
                                  "cancelamento pedido",
                                  "parada levantada pelo vigia na espera",
                                  "prazo na espera da consulta de presença",
                                  "prazo na espera do pedido",
                                  "prazo na espera do DEADBEEF",
                                  "prazo na espera do cabeçalho",
                                  "prazo na espera de um bloco",
                                  "prazo na espera do fim",
                                  "escrita serial em partes",
                                  "imagem do catálogo",
                                  "imagem de 1 byte",
                                  "imagem múltipla de 1024",
                                  "imagem de 1025 bytes",
                                  "data e hora com byte zero"};
    // This stops the build when a name is missing or left over, but two swapped names pass it, so
    // the order has to be kept by hand.
    static_assert(std::size(NOMES) == QUANTIDADE_MARCAS - 5 * QUANTIDADE_SINAIS);
    return NOMES[i - 5 * QUANTIDADE_SINAIS];
}
