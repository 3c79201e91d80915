#include "Atualizacao.h"

#include "Ajustes.h"
#include "Canal.h"
#include "Identificacao.h"
#include "Quadros.h"

#include <cstdint>
#include <cstring>
#include <algorithm>

namespace {

// A última recusa (NAK) do bloco atual desde o último ACK: 0 nenhuma, 1 NAK 1 ou 5,
// 2 NAK 2, 3 NAK 3. Escolhe a mensagem de um NAK 4.
unsigned char UltimaRejeicao = 0;

constexpr unsigned char CONSULTA_VERSAO[] = {0x1B, 0xC7};

int Le() {
    return LeResposta(BufferResposta);
}

Desfecho ErroPorRejeicao() {
    return UltimaRejeicao == 1   ? Desfecho::Erro1
           : UltimaRejeicao == 2 ? Desfecho::Erro2
                                 : Desfecho::Erro3;
}

// Passos da espera pelo modo de atualização ao quadro de fim.
Desfecho Transfere(const TFirmware &Firmware, Andamento &A) {
    Espera(ESPERA_MODO_ATUALIZACAO_MS);

    // A impressora anuncia o modo de atualização com "DEADBEEF".
    const std::int64_t Limite = AgoraMs() + LIMITE_PROCURA_DEADBEEF_MS;
    for (;;) {
        Le();
        if (RespostaDeadbeef())
            break;
        if (AgoraMs() >= Limite) {
            A.Mostra(Desfecho::NaoResponde);
            return Desfecho::NaoResponde;
        }
        Espera(INTERVALO_PROCURA_DEADBEEF_MS);
    }
    LimpaPorta();

    // Os blocos saem direto da imagem, sem cópia para um buffer de trabalho: o último é
    // completado com zeros ao ser montado, e a soma dos zeros não muda a soma da imagem.
    const int Blocos = QuantidadeBlocos(Firmware.Tamanho);
    A.MostraProgresso(Blocos);
    const std::uint16_t Soma = SomaImagem(Firmware.Imagem, Firmware.Tamanho);

    // Cabeçalho.
    const int TamanhoCabecalho = MontaCabecalho(Blocos, Soma);
    for (int Envios = 1;; ++Envios) {
        EnviaComando(BufferEnvio, TamanhoCabecalho);
        Espera(ESPERA_RESPOSTA_CABECALHO_MS);
        const int Lidos = Le();
        if (RespostaAck())
            break;
        if (RespostaNak(4) || (RespostaNak(2) && Envios >= LIMITE_ENVIOS_CABECALHO)) {
            A.Mostra(Desfecho::Erro0);
            return Desfecho::Erro0;
        }
        if (RespostaNak(2)) {
            Espera(ESPERA_REENVIO_CABECALHO_MS);
            LimpaPorta();
            continue;
        }
        if (Lidos)
            break; // qualquer outra resposta conta como aceite
        A.Mostra(Desfecho::Erro4);
        return Desfecho::Erro4;
    }

    // Blocos.
    int Reinicios = 0;
    for (int Indice = 0; Indice < Blocos;) {
        const std::uint32_t Inicio = static_cast<std::uint32_t>(Indice) * TAMANHO_BLOCO_BYTES;
        const int TamanhoBloco =
            MontaBloco(Indice, Firmware.Imagem + Inicio,
                       std::min<std::uint32_t>(Firmware.Tamanho - Inicio, TAMANHO_BLOCO_BYTES));
        for (int Envios = 1;; ++Envios) {
            EnviaComando(BufferEnvio, TamanhoBloco);
            // A espera conta do fim do envio; o que a janela faz pelo bloco (a barra, a
            // pintura, a fila) corre dentro dela, e a impressora ainda tem a espera inteira
            // antes da leitura. Um reenvio não repete isso.
            std::int64_t Prazo = RelogioAtual->AgoraUs() + ESPERA_RESPOSTA_BLOCO_MS * 1000LL;
            if (Envios == 1)
                A.Bloco(Indice, Blocos);
            int Tentativas = TENTATIVAS_LEITURA_BLOCO;
            for (;;) {
                RelogioAtual->EsperaAte(Prazo);
                if (Le())
                    break;
                Espera(ESPERA_APOS_LEITURA_VAZIA_MS);
                // No TCP a leitura já esperou o prazo de recepção: desiste na primeira.
                if (--Tentativas == 0 || ModoEthernet) {
                    A.Mostra(Desfecho::NaoResponde);
                    return Desfecho::NaoResponde;
                }
                Prazo = RelogioAtual->AgoraUs() + ESPERA_RESPOSTA_BLOCO_MS * 1000LL;
            }
            if (RespostaAck()) {
                UltimaRejeicao = 0;
                ++Indice;
                break;
            }
            if (RespostaNak(4)) {
                const Desfecho d = ErroPorRejeicao();
                A.Mostra(d);
                return d;
            }
            if (RespostaNak(3)) {
                UltimaRejeicao = 3;
                if (++Reinicios > LIMITE_REINICIOS_BLOCOS) {
                    A.Mostra(Desfecho::Erro3);
                    return Desfecho::Erro3;
                }
                Espera(ESPERA_NAK3_MS);
                LimpaPorta();
                Indice = 0; // sem repetir o cabeçalho
                break;
            }
            int Pausa;
            if (RespostaNak(1)) {
                UltimaRejeicao = 1;
                Pausa = ESPERA_NAK1_MS;
            } else if (RespostaNak(2)) {
                UltimaRejeicao = 2;
                Pausa = ESPERA_NAK2_MS;
            } else if (RespostaNak(5)) {
                UltimaRejeicao = 1;
                Pausa = ESPERA_NAK5_MS;
            } else {
                ++Indice; // resposta desconhecida: segue, sem mexer em UltimaRejeicao
                break;
            }
            // O mesmo quadro sai de novo, sem ser remontado; no limite, é a mensagem
            // que um NAK 4 daria.
            if (Envios >= LIMITE_ENVIOS_BLOCO) {
                const Desfecho d = ErroPorRejeicao();
                A.Mostra(d);
                return d;
            }
            Espera(Pausa);
            LimpaPorta();
        }
    }

    // Fim. Só uma resposta nova ao quadro de fim conta: os bytes da resposta ao último
    // bloco, ainda no buffer, nunca valem como sucesso.
    A.EscondeProgresso();
    EnviaComando(BufferEnvio, MontaFim());
    Espera(ESPERA_RESPOSTA_FIM_MS);
    const bool Nova = Le() != 0;
    const Desfecho d = !Nova            ? Desfecho::SemMensagem
                       : RespostaAck()  ? Desfecho::Sucesso
                       : RespostaNak(4) ? Desfecho::Erro5
                                        : Desfecho::SemMensagem;
    A.Mostra(d);
    return d;
}

} // namespace

Desfecho AtualizaFirmware(const TFirmware &Firmware, Andamento &A) {
    UltimaRejeicao = 0;

    // A impressora ainda responde?
    std::memcpy(BufferEnvio, CONSULTA_VERSAO, sizeof CONSULTA_VERSAO);
    EnviaComando(BufferEnvio, sizeof CONSULTA_VERSAO);
    Espera(PAUSA_APOS_CONSULTA_MS);
    if (!Le()) {
        A.Mostra(Desfecho::TenteNovamente);
        return Desfecho::TenteNovamente;
    }
    // A espera atende mensagens enviadas à janela: um pedido de fim pode ter chegado nela.
    if (!A.PodeSeguir()) {
        A.Mostra(Desfecho::Cancelado);
        return Desfecho::Cancelado;
    }
    LimpaPorta();

    // Pedido do modo de atualização: qualquer resposta é aceite. A trava vem antes de ele
    // sair: uma sessão encerrada entre o pedido e a trava deixaria a impressora no modo de
    // atualização.
    A.Trava();
    EnviaComando(BufferEnvio, MontaPedidoAtualizacao(DataHoraFirmware));
    Espera(PAUSA_APOS_CONSULTA_MS);
    if (!Le()) {
        A.Destrava();
        A.Mostra(Desfecho::TenteNovamente);
        return Desfecho::TenteNovamente;
    }
    A.TravaJanela();
    return Transfere(Firmware, A);
}
