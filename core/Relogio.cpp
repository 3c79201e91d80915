#include "Relogio.h"

#include "AjustesDoProtocolo.h"

#include <algorithm>
#include <chrono>

void RelogioDoSistema::EsperaAte(std::int64_t FimUs) {
    // Cada volta dorme ao menos um tique: o laço acaba, no máximo, em (espera / tique) voltas.
    for (std::int64_t Agora = AgoraUs(); Agora < FimUs; Agora = AgoraUs()) {
        // O que falta, arredondado para baixo: um pedido maior acordaria até um tique depois
        // do fim mais o arredondamento. Menos de 1 ms faltando: uma pausa de 1 ms, que acorda
        // no próximo tique.
        const std::int64_t FaltaMs = (FimUs - Agora) / 1000;
        Dorme(static_cast<int>(std::clamp<std::int64_t>(FaltaMs, 1, PASSO_ESPERA_MS)));
        if (AoAcordar)
            AoAcordar();
    }
}

int EsperaEmFatias(int Ms, const std::function<int(int)> &Fatia,
                   const std::atomic<bool> &Interrompida, const std::function<void()> &AoEsperar) {
    using Tempo = std::chrono::steady_clock;
    const auto Fim = Tempo::now() + std::chrono::milliseconds(Ms);
    // Cada volta dura até uma fatia: o prazo encerra o laço.
    for (;;) {
        if (Interrompida)
            return 0;
        const auto Falta = std::chrono::ceil<std::chrono::milliseconds>(Fim - Tempo::now()).count();
        const int r = Fatia(static_cast<int>(std::clamp<long long>(Falta, 0, PASSO_ESPERA_MS)));
        if (r != 0 || Tempo::now() >= Fim)
            return r;
        if (AoEsperar)
            AoEsperar();
    }
}
