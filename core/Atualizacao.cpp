#include "Atualizacao.h"

#include "AjustesDoProtocolo.h"
#include "Quadros.h"

#include <algorithm>
#include <cstdint>

namespace {

// Uma atualização: o estado dela (a última recusa, as contagens) vive só enquanto ela roda.
class Atualizacao {
  public:
    Atualizacao(Canal &C, const TFirmware &F, const Identificacao &Id, Observador &O,
                const Cancelamento *Parada)
        : C(C), Firmware(F), Id(Id), O(O), Parada(Parada) {
        D.Blocos = QuantidadeBlocos(F.Tamanho);
    }

    Desfecho Executa() {
        C.EsqueceErro();
        try {
            Passos();
            // Sem resposta depois de uma leitura que falhou: a causa é o erro dela.
            if (D.PorQue == Motivo::SemResposta)
                D.Erro = C.UltimoErro();
        } catch (const ErroLigacao &E) {
            // Um envio falhou: nada mais sai; o passo em curso é o desfecho.
            D.PorQue = Motivo::ErroDeLigacao;
            D.Erro = E.Erro;
        } catch (const Interrupcao &) {
            // Só chega antes do pedido do modo de atualização: quem vigia as esperas sabe.
            D.PorQue = Motivo::Cancelada;
        } catch (const PrazoEsgotado &) {
            D.PorQue = Motivo::PrazoEsgotado;
        }
        O.Termina(D);
        return D;
    }

  private:
    int Le() { return C.LeResposta(C.BufferResposta); }
    bool Ack() const { return RespostaAck(C.BufferResposta); }
    bool Nak(int n) const { return RespostaNak(C.BufferResposta, n); }
    bool Cancelado() const { return Parada != nullptr && Parada->Pedido(); }

    // Termina no passo atual, por Motivo.
    void Acaba(Motivo M) { D.PorQue = M; }
    void Entra(Fase F) {
        D.Onde = F;
        O.Fase(F, D.Blocos);
    }

    void Passos() {
        D.Onde = Fase::ConsultaVersao;
        // A impressora ainda responde?
        C.EnviaComando(C.BufferEnvio, MontaConsulta(C.BufferEnvio, CONSULTA_VERSAO));
        C.Espera(PAUSA_APOS_CONSULTA_MS);
        if (!Le())
            return Acaba(Motivo::SemResposta);
        // A espera pode ter atendido um pedido de fim (na janela, as mensagens enviadas a ela).
        if (Cancelado())
            return Acaba(Motivo::Cancelada);
        C.LimpaPorta();

        // Pedido do modo de atualização: qualquer resposta é aceite. Quem observa trava a
        // sessão antes de ele sair: uma sessão encerrada entre o pedido e a trava deixaria a
        // impressora no modo de atualização.
        Entra(Fase::PedidoAtualizacao);
        C.EnviaComando(C.BufferEnvio, MontaPedidoAtualizacao(C.BufferEnvio, Id.DataHoraFirmware));
        C.Espera(PAUSA_APOS_CONSULTA_MS);
        const int Resposta = Le();
        if (!Resposta)
            return Acaba(Motivo::SemResposta);
        // A impressora aceita o pedido com ACK e manda o "DEADBEEF" logo depois: se a leitura
        // da resposta atrasou (um computador carregado, muitas impressoras ao mesmo tempo), os
        // dois chegam juntos, e o "DEADBEEF" não está no começo de leitura nenhuma da procura.
        // Perdido, a procura acabaria no prazo e deixaria a impressora no modo de atualização.
        // Só depois do ACK: um "DEADBEEF" no lugar da resposta não é o anúncio do modo.
        const std::size_t Lidos =
            std::min<std::size_t>(static_cast<std::size_t>(Resposta), sizeof C.BufferResposta);
        const bool DeadbeefNaResposta =
            Ack() && Lidos > 2 && ContemDeadbeef(C.BufferResposta + 2, Lidos - 2);
        D.ImpressoraEmAtualizacao = true;
        Entra(Fase::EsperaDeadbeef);
        if (!EsperaDeadbeef(DeadbeefNaResposta))
            return Acaba(Motivo::SemResposta);
        C.LimpaPorta();

        Entra(Fase::Cabecalho);
        if (!Cabecalho())
            return;
        Entra(Fase::Blocos);
        if (!Blocos())
            return;
        Fim();
    }

    // A impressora anuncia o modo de atualização com "DEADBEEF" (JaVisto: ele veio junto com
    // a resposta ao pedido). A espera antes da procura vale sempre: é o tempo que a impressora
    // tem para entrar no modo.
    bool EsperaDeadbeef(bool JaVisto) {
        C.Espera(ESPERA_MODO_ATUALIZACAO_MS);
        if (JaVisto)
            return true;
        const std::int64_t Limite = C.AgoraMs() + LIMITE_PROCURA_DEADBEEF_MS;
        // Cada volta espera ao menos INTERVALO_PROCURA_DEADBEEF_MS: o prazo encerra o laço.
        for (;;) {
            Le();
            if (RespostaDeadbeef(C.BufferResposta))
                return true;
            if (C.AgoraMs() >= Limite)
                return false;
            C.Espera(INTERVALO_PROCURA_DEADBEEF_MS);
        }
    }

    bool Cabecalho() {
        // Os blocos saem direto da imagem, sem cópia para um buffer de trabalho: o último é
        // completado com zeros ao ser montado, e a soma dos zeros não muda a soma da imagem.
        const int Tamanho =
            MontaCabecalho(C.BufferEnvio, D.Blocos, SomaImagem(Firmware.Imagem, Firmware.Tamanho));
        for (int Envios = 1;; ++Envios) {
            C.EnviaComando(C.BufferEnvio, Tamanho);
            C.Espera(ESPERA_RESPOSTA_CABECALHO_MS);
            const int Lidos = Le();
            if (Ack())
                return true;
            if (Nak(4)) {
                Acaba(Motivo::Nak4);
                return false;
            }
            if (Nak(2)) {
                if (Envios >= LIMITE_ENVIOS_CABECALHO) {
                    Acaba(Motivo::Repeticoes);
                    return false;
                }
                O.Reenvio(-1, 2);
                ++D.Reenvios;
                C.Espera(ESPERA_REENVIO_CABECALHO_MS);
                C.LimpaPorta();
                continue;
            }
            if (Lidos)
                return true; // qualquer outra resposta conta como aceite
            Acaba(Motivo::SemResposta);
            return false;
        }
    }

    // Espera a resposta ao bloco que acabou de sair. false: as leituras ficaram vazias.
    bool RespostaDoBloco(int Indice, bool Primeiro) {
        // A espera conta do fim do envio; o que quem observa faz pelo bloco (na janela, a
        // barra, a pintura, a fila) corre dentro dela, e a impressora ainda tem a espera
        // inteira antes da leitura. Um reenvio não repete isso.
        std::int64_t Prazo = C.Tempo().AgoraUs() + ESPERA_RESPOSTA_BLOCO_MS * 1000LL;
        if (Primeiro)
            O.Bloco(Indice, D.Blocos);
        // No TCP a leitura já esperou o prazo de recepção: o meio tolera uma só.
        for (int Tentativas = C.LeiturasVaziasToleradas(); Tentativas > 0; --Tentativas) {
            C.Tempo().EsperaAte(Prazo);
            if (Le())
                return true;
            C.Espera(ESPERA_APOS_LEITURA_VAZIA_MS);
            Prazo = C.Tempo().AgoraUs() + ESPERA_RESPOSTA_BLOCO_MS * 1000LL;
        }
        return false;
    }

    bool Blocos() {
        for (int Indice = 0; Indice < D.Blocos;) {
            D.Bloco = Indice;
            const std::uint32_t Inicio = static_cast<std::uint32_t>(Indice) * TAMANHO_BLOCO_BYTES;
            const int Tamanho =
                MontaBloco(C.BufferEnvio, Indice, Firmware.Imagem + Inicio,
                           std::min<std::uint32_t>(Firmware.Tamanho - Inicio, TAMANHO_BLOCO_BYTES));
            for (int Envios = 1;; ++Envios) {
                C.EnviaComando(C.BufferEnvio, Tamanho);
                if (!RespostaDoBloco(Indice, Envios == 1)) {
                    Acaba(Motivo::SemResposta);
                    return false;
                }
                if (Ack()) {
                    D.UltimaRejeicao = 0;
                    ++Indice;
                    break;
                }
                if (Nak(4)) {
                    Acaba(Motivo::Nak4);
                    return false;
                }
                if (Nak(3)) {
                    D.UltimaRejeicao = 3;
                    if (D.Recomecos >= LIMITE_REINICIOS_BLOCOS) {
                        Acaba(Motivo::Repeticoes);
                        return false;
                    }
                    O.Recomeco(++D.Recomecos);
                    C.Espera(ESPERA_NAK3_MS);
                    C.LimpaPorta();
                    Indice = 0; // sem repetir o cabeçalho
                    break;
                }
                int Pausa, Recusa;
                if (Nak(1)) {
                    Pausa = ESPERA_NAK1_MS, Recusa = 1, D.UltimaRejeicao = 1;
                } else if (Nak(2)) {
                    Pausa = ESPERA_NAK2_MS, Recusa = 2, D.UltimaRejeicao = 2;
                } else if (Nak(5)) {
                    Pausa = ESPERA_NAK5_MS, Recusa = 5, D.UltimaRejeicao = 1;
                } else {
                    ++Indice; // resposta desconhecida: segue, sem mexer em UltimaRejeicao
                    break;
                }
                // O mesmo quadro sai de novo, sem ser remontado, até o limite.
                if (Envios >= LIMITE_ENVIOS_BLOCO) {
                    Acaba(Motivo::Repeticoes);
                    return false;
                }
                O.Reenvio(Indice, Recusa);
                ++D.Reenvios;
                C.Espera(Pausa);
                C.LimpaPorta();
            }
        }
        D.Bloco = -1;
        return true;
    }

    void Fim() {
        // Só uma resposta nova ao quadro de fim conta: os bytes da resposta ao último bloco,
        // ainda no buffer, nunca valem como sucesso.
        Entra(Fase::Fim);
        C.EnviaComando(C.BufferEnvio, MontaFim(C.BufferEnvio));
        C.Espera(ESPERA_RESPOSTA_FIM_MS);
        if (!Le())
            return Acaba(Motivo::SemResposta);
        Acaba(Ack() ? Motivo::Concluida : Nak(4) ? Motivo::Nak4 : Motivo::FimNaoConfirmado);
    }

    Canal &C;
    const TFirmware &Firmware;
    const Identificacao &Id;
    Observador &O;
    const Cancelamento *Parada;
    Desfecho D;
};

} // namespace

Desfecho AtualizaFirmware(Canal &C, const TFirmware &Firmware, const Identificacao &Id,
                          Observador &O, const Cancelamento *Parada) {
    return Atualizacao(C, Firmware, Id, O, Parada).Executa();
}
