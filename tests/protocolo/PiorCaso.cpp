// O pior caso do tempo virtual de AtualizaFirmware, tirado dos limites e das esperas
// (core/AjustesDoProtocolo.h); cada atualização gerada é conferida contra ele.
#include "Roteiro.h"

#include "AjustesDoProtocolo.h"

#include <algorithm>
#include <cstdio>

// Com L a duração máxima de uma leitura (TCP: a espera da recepção; serial: 30 ms vazia, e
// com resposta no máximo uma ReadFile inteira antes da primeira peça, a maior extensão das
// peças de uma resposta destes comportamentos, 60 ms, o intervalo entre bytes I da
// ReadFile e a ReadFile vazia do fim: 30 + 60 + I + 30) e N blocos:
//   sonda e pedido        2 × (100 + L)
//   espera do modo        5000
//   procura               30000 + 50 + L   (a última leitura pode começar no prazo)
//   cabeçalho             10 × (250 + L) + 9 × 250
//   blocos                4 × N × (10 × B + 9 × 200)   (4 passadas, 10 envios por bloco)
//                         B = serial: 5 × 50 + 4 × 250 + 5 × L; TCP: 50 + L
//   recomeços             3 × 5000
//   fim                   200 + L

Us LeituraMaxima(bool Tcp) {
    return Tcp ? Ms(ESPERA_RECEPCAO_TCP_MS)
               : Ms(ESPERA_LEITURA_SERIAL_MS + 60 + INTERVALO_LEITURA_SERIAL_MS +
                    ESPERA_LEITURA_SERIAL_MS);
}

Us PiorCaso(int Blocos, bool Tcp) {
    const Us L = LeituraMaxima(Tcp);
    const Us B = Tcp ? Ms(ESPERA_RESPOSTA_BLOCO_MS) + L
                     : TENTATIVAS_LEITURA_BLOCO * (Ms(ESPERA_RESPOSTA_BLOCO_MS) + L) +
                           (TENTATIVAS_LEITURA_BLOCO - 1) * Ms(ESPERA_APOS_LEITURA_VAZIA_MS);
    const Us MaiorPausaRecusa = Ms(std::max({ESPERA_NAK1_MS, ESPERA_NAK2_MS, ESPERA_NAK5_MS}));
    return 2 * (Ms(PAUSA_APOS_CONSULTA_MS) + L) + Ms(ESPERA_MODO_ATUALIZACAO_MS) +
           Ms(LIMITE_PROCURA_DEADBEEF_MS + INTERVALO_PROCURA_DEADBEEF_MS) + L +
           LIMITE_ENVIOS_CABECALHO * (Ms(ESPERA_RESPOSTA_CABECALHO_MS) + L) +
           (LIMITE_ENVIOS_CABECALHO - 1) * Ms(ESPERA_REENVIO_CABECALHO_MS) +
           static_cast<Us>(LIMITE_REINICIOS_BLOCOS + 1) * Blocos *
               (LIMITE_ENVIOS_BLOCO * B + (LIMITE_ENVIOS_BLOCO - 1) * MaiorPausaRecusa) +
           LIMITE_REINICIOS_BLOCOS * Ms(ESPERA_NAK3_MS) + Ms(ESPERA_RESPOSTA_FIM_MS) + L;
}

std::string FormulaPiorCaso() {
    char Texto[600];
    std::snprintf(Texto, sizeof Texto,
                  "T(N) = 2(100+L) + 5000 + (30000+50+L) + 10(250+L) + 9·250\n"
                  "       + 4·N·(10·B + 9·200) + 3·5000 + (200+L)   [ms]\n"
                  "  B = 5·(50+L) + 4·250 na serial, 50+L no TCP;\n"
                  "  L = %lld ms na serial (30 de uma ReadFile vazia + 60 da maior resposta em\n"
                  "      peças + %d do intervalo entre bytes + 30 da ReadFile vazia do fim),\n"
                  "      %d ms no TCP (a espera da recepção)",
                  static_cast<long long>(LeituraMaxima(false) / US_POR_MS),
                  INTERVALO_LEITURA_SERIAL_MS, ESPERA_RECEPCAO_TCP_MS);
    return Texto;
}
