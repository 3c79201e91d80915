/*
 * Turns the way an update ended into the box the operator sees. Mensagem chooses by reason first
 * and, for a missing reply, a NAK 4 or exhausted repeats, by phase as well. The helpers above it
 * build the error boxes, and an empty result means that nothing is shown.
 */
#include "Mensagens.h"

namespace {

MensagemDoDesfecho Erro(std::string Texto) {
    return {TipoDeCaixa::Erro, std::move(Texto), -1};
}

// The same n goes into the text and into Numero, so the two cannot disagree.
MensagemDoDesfecho ErroTransferencia(int n) {
    return {TipoDeCaixa::Erro, "Erro ao transferir arquivo [" + std::to_string(n) + "].", n};
}

// O NAK 4 de um bloco (ou o limite dos reenvios dele) diz qual foi a última recusa.
MensagemDoDesfecho ErroDaRejeicao(unsigned char UltimaRejeicao) {
    // A last refusal other than 1 or 2, including 0, is reported as 3.
    return ErroTransferencia(UltimaRejeicao == 1 ? 1 : UltimaRejeicao == 2 ? 2 : 3);
}

} // namespace

MensagemDoDesfecho Mensagem(const Desfecho &D) {
    switch (D.PorQue) {
    case Motivo::Concluida:
        return {TipoDeCaixa::Aviso,
                "Arquivo transferido com sucesso!\r\n\nA impressora se reiniciará "
                "automaticamente!",
                -1};
    case Motivo::Cancelada:
    case Motivo::FimNaoConfirmado:
        return {};
    case Motivo::ErroDeLigacao:
        return {TipoDeCaixa::Excecao, D.Erro.Texto, -1};
    case Motivo::PrazoEsgotado:
        return Erro("Prazo da atualização esgotado.");
    case Motivo::SemResposta:
        switch (D.Onde) {
        case Fase::ConsultaVersao:
        case Fase::PedidoAtualizacao:
            return Erro("Tente novamente!");
        case Fase::Cabecalho:
            return ErroTransferencia(4);
        case Fase::Fim:
            return {}; // só a resposta nova ao fim fala; sem ela, nada se mostra
        case Fase::EsperaDeadbeef:
        case Fase::Blocos:
            return Erro("Impressora não responde!");
        }
        // A phase with no case above goes on to the generic message at the end.
        break;
    case Motivo::Nak4:
    case Motivo::Repeticoes:
        switch (D.Onde) {
        case Fase::Cabecalho:
            return ErroTransferencia(0);
        case Fase::Fim:
            return ErroTransferencia(5);
        // Outside the header and the end, the last refusal gives the number: UltimaRejeicao 2
        // shows "[2]".
        default:
            return ErroDaRejeicao(D.UltimaRejeicao);
        }
    }
    return Erro("Impressora não responde!");
}
