// O aviso de cada desfecho, pela tabela do teste: o que a janela mostra ao operador, escrito
// aqui de novo a partir das caixas que ele conhece, sem a tabela de mensagens do produto.
#include "Comportamento.h"

namespace {

constexpr int QUALQUER = -1;

struct LinhaDoAviso {
    Motivo PorQue;
    int Onde;     // a Fase, ou QUALQUER
    int Rejeicao; // a última recusa, ou QUALQUER
    Aviso Resultado;
};

constexpr int F(Fase X) {
    return static_cast<int>(X);
}

// O que a janela mostra: o texto da caixa de cada desfecho, como o operador o conhece. Uma
// combinação fora da tabela (o cancelamento depois do pedido, um limite de reenvios no fim)
// é um desfecho que não devia existir.
const LinhaDoAviso TABELA_DOS_AVISOS[] = {
    {Motivo::Concluida, F(Fase::Fim), QUALQUER, Aviso::Sucesso},
    {Motivo::Cancelada, F(Fase::ConsultaVersao), QUALQUER, Aviso::Cancelado},
    {Motivo::SemResposta, F(Fase::ConsultaVersao), QUALQUER, Aviso::TenteNovamente},
    {Motivo::SemResposta, F(Fase::PedidoAtualizacao), QUALQUER, Aviso::TenteNovamente},
    {Motivo::SemResposta, F(Fase::EsperaDeadbeef), QUALQUER, Aviso::NaoResponde},
    {Motivo::SemResposta, F(Fase::Cabecalho), QUALQUER, Aviso::Erro4},
    {Motivo::SemResposta, F(Fase::Blocos), QUALQUER, Aviso::NaoResponde},
    {Motivo::SemResposta, F(Fase::Fim), QUALQUER, Aviso::SemMensagem},
    {Motivo::Nak4, F(Fase::Cabecalho), QUALQUER, Aviso::Erro0},
    {Motivo::Repeticoes, F(Fase::Cabecalho), QUALQUER, Aviso::Erro0},
    {Motivo::Nak4, F(Fase::Blocos), 0, Aviso::Erro3},
    {Motivo::Nak4, F(Fase::Blocos), 1, Aviso::Erro1},
    {Motivo::Nak4, F(Fase::Blocos), 2, Aviso::Erro2},
    {Motivo::Nak4, F(Fase::Blocos), 3, Aviso::Erro3},
    {Motivo::Repeticoes, F(Fase::Blocos), 1, Aviso::Erro1},
    {Motivo::Repeticoes, F(Fase::Blocos), 2, Aviso::Erro2},
    {Motivo::Repeticoes, F(Fase::Blocos), 3, Aviso::Erro3},
    {Motivo::Nak4, F(Fase::Fim), QUALQUER, Aviso::Erro5},
    {Motivo::FimNaoConfirmado, F(Fase::Fim), QUALQUER, Aviso::SemMensagem},
    {Motivo::ErroDeLigacao, QUALQUER, QUALQUER, Aviso::ErroDeLigacao},
    {Motivo::PrazoEsgotado, QUALQUER, QUALQUER, Aviso::PrazoEsgotado},
};

} // namespace

bool AvisoDoDesfecho(const Desfecho &D, Aviso &Saida) {
    for (const LinhaDoAviso &L : TABELA_DOS_AVISOS) {
        if (L.PorQue == D.PorQue && (L.Onde == QUALQUER || L.Onde == F(D.Onde)) &&
            (L.Rejeicao == QUALQUER || L.Rejeicao == D.UltimaRejeicao)) {
            Saida = L.Resultado;
            return true;
        }
    }
    return false;
}
