/*
 * Runs a round of random protocol behaviours across threads and merges what they found. Roda gives
 * each thread its own Posto and Resumo, while Comum carries what they share. Each thread walks its
 * slice of the seeds in Trabalha, and Um sends each seed to its family and turns an endless loop
 * into an ordinary failure. Meanwhile the calling thread watches the Posto counters for a stall,
 * then joins the threads and adds up the partial summaries. RodaUmaSemente goes through the same
 * Um, without threads, to replay one seed in detail.
 */
#include "Rodada.h"

#include "Comportamento.h"
#include "Familias.h"

#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

const char *const NOMES_FAMILIA[FAMILIAS] = {"atualização", "identificação", "leitura", "reinício",
                                             "prazo"};

namespace {

// Indexed by Familia, so the order must follow the enum. The trailing space lets each option be
// joined directly to "--semente"; the update family needs no option.
const char *const OPCAO_FAMILIA[FAMILIAS] = {"", "--identificacao ", "--leitura ", "--reinicio ",
                                             "--prazo "};
constexpr long FALHAS_DETALHADAS = 3;
// Sem progresso de uma thread por este tempo (real), a rodada é dada como presa.
constexpr int PRESO_APOS_S = 120;

using RelogioReal = std::chrono::steady_clock;

// O que cada thread está fazendo: a semente em curso e quantas já fez.
struct Posto {
    std::atomic<std::uint64_t> Semente{0};
    // -1 means no seed in hand: before the first one and after the last. RelataPostos skips such a
    // thread and the stall watch does not time it.
    std::atomic<int> Qual{-1};
    std::atomic<long> Feitos{0};
};

struct EmCurso {
    const Posto *Postos;
    int Quantos;
};

// A rodada em curso, só para o aviso de morte: um sanitizador que encerra o processo não diz
// em que semente cada thread estava, e o aviso não recebe argumento nenhum. Nenhum
// comportamento lê isto.
std::atomic<const EmCurso *> RodadaEmCurso{nullptr};

void RelataPostos(const char *Motivo) {
    const EmCurso *R = RodadaEmCurso.load();
    for (int t = 0; R != nullptr && t < R->Quantos; ++t) {
        const int f = R->Postos[t].Qual.load();
        if (f < 0 || f >= FAMILIAS) {
            continue;
        }
        const unsigned long long s = R->Postos[t].Semente.load();
        std::fprintf(stderr,
                     "\nFALHA (%s, semente %llu): %s com a thread %d nela\n"
                     "  repita com: bash scripts/protocolo.sh %s--semente %llu\n",
                     NOMES_FAMILIA[f], s, Motivo, t, OPCAO_FAMILIA[f], s);
    }
}

void AoMorrer() {
    RelataPostos("o processo morreu");
}

// Imprime uma falha de uma vez (as threads escrevem na mesma saída).
void ImprimeFalha(Familia F, std::uint64_t Semente, const std::vector<std::string> &Lista) {
    std::string T = "\nFALHA (" + std::string(NOMES_FAMILIA[F]) + ", semente " +
                    std::to_string(Semente) + "):\n";
    for (const std::string &L : Lista) {
        T += "  - " + L + "\n";
    }
    T += "  repita com: " + Comando(F, Semente) + "\n";
    std::fwrite(T.data(), 1, T.size(), stdout);
    std::fflush(stdout);
}

// A atualização, com o que o resumo conta dela.
Apuracao Atualizacao(Rascunho &Memoria, std::uint64_t Semente, Resumo &R, bool Detalhado) {
    const Veredito V = RodaComportamento(Memoria, Semente, Detalhado);
    const Roteiro &Rt = Memoria.R;
    // Counted only after the behaviour returns: a seed that leaves by LacoSemFim enters Rodados
    // and Falhas, but no theme or outcome count.
    ++R.PorTema[static_cast<int>(Rt.Assunto)];
    ++R.PorAviso[static_cast<int>(V.Obtido)];
    R.Tcp += Rt.Tcp;
    for (int m = 0; m < QUANTIDADE_MARCAS; ++m) {
        R.Marcas[m] += Rt.Marcas[m];
    }
    if (V.Duracao > R.MaiorTempo) {
        R.MaiorTempo = V.Duracao;
        R.SementeMaiorTempo = Semente;
        R.BlocosMaiorTempo = Rt.Blocos;
        R.TcpMaiorTempo = Rt.Tcp;
    }
    // Share of the worst case that was used: 30 s out of 120 s gives 0.25, above 60 s out of 600 s
    // (0.1), so this record and the longest time may belong to different seeds. The minimum of 1
    // avoids dividing by zero.
    const double Fracao =
        static_cast<double>(V.Duracao) / static_cast<double>(std::max<Us>(Rt.PiorCasoUs, 1));
    if (Fracao > R.MaiorFracao) {
        R.MaiorFracao = Fracao;
        R.SementeMaiorFracao = Semente;
    }
    return {V.Falhas, V.Assinatura};
}

// Um comportamento da família F. Detalhado: com o roteiro e o diário.
Apuracao Um(Familia F, std::uint64_t Semente, Rascunho &Memoria, Resumo &R,
            bool Detalhado = false) {
    try {
        switch (F) {
        case ATUALIZACAO:
            return Atualizacao(Memoria, Semente, R, Detalhado);
        case IDENTIFICACAO:
            return IdentificacaoSorteada(Semente, Detalhado);
        case REINICIO:
            return ReinicioSorteado(Semente, Detalhado);
        case PRAZO:
            return PrazoSorteado(Semente, Detalhado);
        // Listed without a default so that the compiler can warn when a new family is left out of
        // the switch.
        case LEITURA:
        case FAMILIAS:
            break;
        }
        return LeituraSorteada(Semente, Detalhado);
    } catch (const LacoSemFim &L) {
        // The endless loop becomes this seed's failure, with signature 0, and the thread goes on
        // to the next seed.
        return {{L.Texto}, 0};
    }
}

struct Comum {
    const Plano &P;
    RelogioReal::time_point Inicio;
    // Shared by all threads, so the limit on printed failures holds for the whole round, family by
    // family.
    std::atomic<long> Detalhadas[FAMILIAS] = {};
    // As assinaturas, pela ordem da semente: cada thread escreve só as suas.
    std::vector<std::uint64_t> (&Assinaturas)[FAMILIAS];
};

void Trabalha(Comum &C, int Parte, Posto &Po, Resumo &R) {
    const Plano &P = C.P;
    auto Esgotado = [&] {
        return P.Segundos > 0 && RelogioReal::now() - C.Inicio > std::chrono::seconds(P.Segundos);
    };
    Rascunho Memoria;
    // As famílias pequenas primeiro, depois a atualização.
    for (Familia F : {LEITURA, IDENTIFICACAO, REINICIO, PRAZO, ATUALIZACAO}) {
        const long n = SementesDaFamilia(F, P.Quantidade);
        // With 2 threads, part 0 takes 0, 2, 4 and part 1 takes 1, 3, 5: no seed is run twice and
        // none is left out.
        for (long i = Parte; i < n; i += P.Threads) {
            // The clock is read once every 64 seeds of this thread, starting with its first in
            // each family. The break leaves only the current family, but the next ones check at
            // their first seed and stop there too.
            if ((i / P.Threads) % 64 == 0 && Esgotado()) {
                break;
            }
            // Depends on the base and the position, not on the thread, so rounds with different
            // thread counts can be compared seed by seed.
            const std::uint64_t Semente = P.Base + static_cast<std::uint64_t>(i);
            // Posted before the run, so that a death or a stall can name this seed.
            Po.Qual = F;
            Po.Semente = Semente;
            const Apuracao A = Um(F, Semente, Memoria, R);
            if (!A.Falhas.empty()) {
                // fetch_add returns the previous value: failures 0, 1 and 2 are printed, and the
                // fourth gets 3 and is only counted.
                if (C.Detalhadas[F].fetch_add(1) < FALHAS_DETALHADAS) {
                    ImprimeFalha(F, Semente, A.Falhas);
                }
                if (R.Sementes[F].size() < Resumo::SEMENTES_GUARDADAS) {
                    R.Sementes[F].push_back(Semente);
                }
                ++R.Falhas[F];
            }
            if (A.Classe >= 0 && A.Classe < CLASSES) {
                ++R.PorClasse[F][A.Classe];
            }
            if (P.GuardaAssinaturas) {
                // Needs the vectors already sized by Roda. Threads write to distinct elements, so
                // no lock is needed; seeds skipped for lack of time keep 0.
                C.Assinaturas[F][static_cast<std::size_t>(i)] = A.Assinatura;
            }
            ++R.Rodados[F];
            ++Po.Feitos;
        }
    }
    Po.Qual = -1;
}

} // namespace

// For 100000 updates: 20000 identifications, 10000 readings and 2000 each of restart and deadline.
// The division truncates, so below 50 the last two run nothing. Roda sizes the signatures with
// this same count.
long SementesDaFamilia(Familia F, long Quantidade) {
    switch (F) {
    case IDENTIFICACAO:
        return Quantidade / 5;
    case LEITURA:
        return Quantidade / 10;
    case REINICIO:
    case PRAZO:
        // Cada um leva a imagem inteira do catálogo (até 330 blocos): poucos bastam.
        return Quantidade / 50;
    default:
        return Quantidade;
    }
}

std::string Comando(Familia F, std::uint64_t Semente) {
    return "bash scripts/protocolo.sh " + std::string(OPCAO_FAMILIA[F]) + "--semente " +
           std::to_string(Semente);
}

// Leaves out Assinaturas, which the threads write straight into the total, and Segundos, which
// Roda measures. On a tie the record already held stays.
void Resumo::Junta(const Resumo &O) {
    for (int f = 0; f < FAMILIAS; ++f) {
        for (std::uint64_t s : O.Sementes[f]) {
            if (Sementes[f].size() < SEMENTES_GUARDADAS) {
                Sementes[f].push_back(s);
            }
        }
        Rodados[f] += O.Rodados[f];
        Falhas[f] += O.Falhas[f];
    }
    if (O.MaiorTempo > MaiorTempo) {
        MaiorTempo = O.MaiorTempo;
        SementeMaiorTempo = O.SementeMaiorTempo;
        BlocosMaiorTempo = O.BlocosMaiorTempo;
        TcpMaiorTempo = O.TcpMaiorTempo;
    }
    if (O.MaiorFracao > MaiorFracao) {
        MaiorFracao = O.MaiorFracao;
        SementeMaiorFracao = O.SementeMaiorFracao;
    }
    for (int i = 0; i < static_cast<int>(Tema::Quantidade); ++i) {
        PorTema[i] += O.PorTema[i];
    }
    for (int i = 0; i < QUANTIDADE_AVISOS; ++i) {
        PorAviso[i] += O.PorAviso[i];
    }
    for (int i = 0; i < QUANTIDADE_MARCAS; ++i) {
        Marcas[i] += O.Marcas[i];
    }
    Tcp += O.Tcp;
    for (int f = 0; f < FAMILIAS; ++f) {
        for (int i = 0; i < CLASSES; ++i) {
            PorClasse[f][i] += O.PorClasse[f][i];
        }
    }
}

Resumo Roda(const Plano &P) {
    Resumo Total;
    if (P.GuardaAssinaturas) {
        for (int f = 0; f < FAMILIAS; ++f) {
            Total.Assinaturas[f].assign(
                static_cast<std::size_t>(SementesDaFamilia(static_cast<Familia>(f), P.Quantidade)),
                0);
        }
    }
    Comum C{P, RelogioReal::now(), {}, Total.Assinaturas};
    const int T = std::max(P.Threads, 1);
    const std::unique_ptr<Posto[]> Postos(new Posto[static_cast<std::size_t>(T)]);
    std::vector<Resumo> Parciais(static_cast<std::size_t>(T));
    const EmCurso Esta{Postos.get(), T};
    // Published before any thread starts and cleared after the joins, because it points to locals
    // of this function.
    RodadaEmCurso = &Esta;
    __sanitizer_set_death_callback(AoMorrer);
    std::atomic<int> Prontas{0};
    std::vector<std::thread> Threads;
    for (int t = 0; t < T; ++t) {
        // t is captured by value, since the loop changes it; the rest is by reference and outlives
        // the threads.
        Threads.emplace_back([&, t] {
            Trabalha(C, t, Postos[static_cast<std::size_t>(t)],
                     Parciais[static_cast<std::size_t>(t)]);
            ++Prontas;
        });
    }
    // Espera olhando o progresso: uma thread parada numa semente por PRESO_APOS_S segundos é
    // um laço fora da linha virtual (a vigia só conta o que passa por ela), e a rodada acaba
    // ali, com a semente. A espera toda também tem teto (uma semana, ou o tempo pedido e mais
    // uma hora).
    std::vector<long> Feitos(static_cast<std::size_t>(T), -1);
    std::vector<RelogioReal::time_point> Mudou(static_cast<std::size_t>(T), RelogioReal::now());
    // Ten laps of 100 ms per second: a 60 s limit gives (60 + 3600) * 10 = 36600 laps.
    const long MaxVoltas = (P.Segundos > 0 ? P.Segundos + 3600 : 86400L * 7) * 10;
    bool Presa = false;
    for (long Volta = 0; Prontas < T && !Presa; ++Volta) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Presa = Volta > MaxVoltas;
        for (std::size_t t = 0; t < Feitos.size(); ++t) {
            const long f = Postos[t].Feitos;
            // A new count or an idle thread restarts its clock. Feitos starts at -1, so the first
            // lap always does.
            if (f != Feitos[t] || Postos[t].Qual < 0) {
                Feitos[t] = f;
                Mudou[t] = RelogioReal::now();
            }
            Presa = Presa || RelogioReal::now() - Mudou[t] > std::chrono::seconds(PRESO_APOS_S);
        }
    }
    if (Presa) {
        RelataPostos("sem progresso por muito tempo");
        std::fflush(stdout);
        // A stuck thread cannot be joined, so the process ends without running destructors; hence
        // the flush just before.
        std::_Exit(3);
    }
    for (std::thread &Th : Threads) {
        Th.join();
    }
    RodadaEmCurso = nullptr;
    for (const Resumo &R : Parciais) {
        Total.Junta(R);
    }
    Total.Segundos = std::chrono::duration<double>(RelogioReal::now() - C.Inicio).count();
    return Total;
}

bool RodaUmaSemente(Familia F, std::uint64_t Semente) {
    Rascunho Memoria;
    Resumo Descartado;
    // Same path as in a round, but with the detail on; the summary is required by Um and thrown
    // away.
    const std::vector<std::string> Falhas = Um(F, Semente, Memoria, Descartado, true).Falhas;
    if (Falhas.empty()) {
        std::printf("\nSemente %" PRIu64 " (%s): tudo certo.\n", Semente, NOMES_FAMILIA[F]);
        return true;
    }
    ImprimeFalha(F, Semente, Falhas);
    return false;
}
