// A espera do relógio do sistema sob um tempo de mentira que imita os tiques do Windows.
#include "Relogio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

namespace {

// Como o Sleep do Windows: acorda só num tique do timer do sistema, no k-ésimo depois de
// agora, com k = Ms / tique arredondado para cima (ao menos 1). Conforme a fase do tique,
// a pausa sai até um tique menor que o pedido, ou até um tique maior.
class RelogioDeTiques : public RelogioDoSistema {
  public:
    RelogioDeTiques(std::int64_t TiqueUs, std::int64_t InicioUs)
        : FTique(TiqueUs), FAgora(InicioUs) {}
    std::int64_t AgoraUs() override { return FAgora; }
    int Pausas = 0;

  protected:
    void Dorme(int Ms) override {
        ++Pausas;
        const std::int64_t k = std::max<std::int64_t>(1, (Ms * 1000LL + FTique - 1) / FTique);
        const std::int64_t Proximo = (FAgora / FTique + 1) * FTique;
        FAgora = Proximo + (k - 1) * FTique;
    }

  private:
    std::int64_t FTique;
    std::int64_t FAgora;
};

} // namespace

TEST(RelogioDoSistema, EsperaNuncaAcabaAntesEPassaMenosDeUmTique) {
    std::mt19937_64 Gerador(20261216);
    for (std::int64_t Tique : {15625LL, 1000LL}) { // o padrão do Windows e o de timeBeginPeriod(1)
        SCOPED_TRACE("tique " + std::to_string(Tique) + " us");
        std::int64_t MaiorPassou = 0;
        for (int Caso = 0; Caso < 20000; ++Caso) {
            const std::int64_t Inicio = static_cast<std::int64_t>(Gerador() % 100000000);
            // De nada a 6 s, com frações de milissegundo; metade dos casos em valores da
            // transferência (50, 100, 200, 250, 5000 ms).
            const std::int64_t Esperas[] = {50000, 100000, 200000, 250000, 5000000};
            const std::int64_t Duracao =
                Caso % 2 ? static_cast<std::int64_t>(Gerador() % 6000000) : Esperas[Gerador() % 5];
            RelogioDeTiques r(Tique, Inicio);
            r.EsperaAte(Inicio + Duracao);
            const std::int64_t Passou = r.AgoraUs() - (Inicio + Duracao);
            ASSERT_GE(Passou, 0) << "acabou antes: " << Duracao << " us a partir de " << Inicio;
            ASSERT_LT(Passou, Tique) << Duracao << " us a partir de " << Inicio;
            // Pausas de no máximo PASSO_ESPERA_MS (a fila é olhada entre elas), e poucas mais.
            ASSERT_LE(r.Pausas, Duracao / 100000 + Duracao / Tique + 3);
            MaiorPassou = std::max(MaiorPassou, Passou);
        }
        // O tique grande aparece mesmo: a espera chega a passar quase um tique inteiro.
        EXPECT_GT(MaiorPassou, Tique * 9 / 10);
    }
}

TEST(RelogioDoSistema, EsperaDeUmInstanteJaPassadoNaoDorme) {
    RelogioDeTiques r(15625, 1000000);
    r.EsperaAte(999999);
    r.EsperaAte(1000000);
    EXPECT_EQ(r.Pausas, 0);
    EXPECT_EQ(r.AgoraUs(), 1000000);
}
