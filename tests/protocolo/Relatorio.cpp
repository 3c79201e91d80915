/*
 * Turns the totals of a finished run into the printed report and the pass or fail verdict.
 * ImprimeResumo prints counts, times and coverage from one Resumo, while ComparaAssinaturas sets
 * two runs of the same plan side by side, seed by seed. Both only read what they are given, write
 * to standard output and return true when nothing is wrong. Virtual times are in microseconds and
 * go through Duracao; Segundos is real time, already in seconds.
 */
#include "Relatorio.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

std::string Duracao(Us Tempo) {
    char T[64];
    const double s = static_cast<double>(Tempo) / 1e6;
    if (s < 120) {
        std::snprintf(T, sizeof T, "%.3f s", s);
    } else if (s < 7200) {
        std::snprintf(T, sizeof T, "%.1f min", s / 60);
    } else {
        std::snprintf(T, sizeof T, "%.2f h", s / 3600);
    }
    return T;
}

} // namespace

// The verdict needs both zero failures summed over the families and, in a large enough run, no
// coverage case left at zero.
bool ImprimeResumo(const Plano &P, const Resumo &Total) {
    long Falhas = 0;
    for (int f = 0; f < FAMILIAS; ++f) {
        Falhas += Total.Falhas[f];
    }
    const long Rodados = Total.Rodados[ATUALIZACAO];
    std::printf("\n== Resumo\n");
    // The last seed is inclusive: base 100 with 50 behaviours prints 100 to 149. Raising the
    // quantity to at least 1 keeps the range from ending before its base when no updates were
    // asked for.
    std::printf("Comportamentos da atualização: %ld (sementes %" PRIu64 " a %" PRIu64
                "), %ld falha(s); %ld no TCP, %ld na serial\n",
                Rodados, P.Base,
                P.Base + static_cast<std::uint64_t>(std::max(P.Quantidade, 1L)) - 1,
                Total.Falhas[ATUALIZACAO], Total.Tcp, Rodados - Total.Tcp);
    std::printf("Identificação: %ld sorteados, %ld falha(s); leitura do canal: %ld sorteados, "
                "%ld falha(s); reinício na linha de comando: %ld sorteados, %ld falha(s); prazo "
                "na linha de comando: %ld sorteados, %ld falha(s)\n",
                Total.Rodados[IDENTIFICACAO], Total.Falhas[IDENTIFICACAO], Total.Rodados[LEITURA],
                Total.Falhas[LEITURA], Total.Rodados[REINICIO], Total.Falhas[REINICIO],
                Total.Rodados[PRAZO], Total.Falhas[PRAZO]);
    // The floor of one millisecond avoids a division by zero in a run too short to measure.
    std::printf("Tempo real: %.1f s com %d thread(s); %.0f comportamentos da atualização por "
                "segundo\n",
                Total.Segundos, P.Threads,
                static_cast<double>(Rodados) / std::max(Total.Segundos, 1e-3));
    // The worst case is computed for the same block count and transport as the longest update, so
    // the two times can be compared.
    std::printf("Maior tempo virtual de uma atualização: %s (semente %" PRIu64
                ", %d blocos, %s; o pior caso dela é %s)\n",
                Duracao(Total.MaiorTempo).c_str(), Total.SementeMaiorTempo, Total.BlocosMaiorTempo,
                Total.TcpMaiorTempo ? "TCP" : "serial",
                Duracao(PiorCaso(Total.BlocosMaiorTempo, Total.TcpMaiorTempo)).c_str());
    std::printf("Maior fração do pior caso: %.4f (semente %" PRIu64 ")\n", Total.MaiorFracao,
                Total.SementeMaiorFracao);
    std::printf("Pior caso:\n%s\n  N = 8: %s no TCP, %s na serial; N = 330: %s no TCP, %s na "
                "serial\n",
                FormulaPiorCaso().c_str(), Duracao(PiorCaso(8, true)).c_str(),
                Duracao(PiorCaso(8, false)).c_str(), Duracao(PiorCaso(330, true)).c_str(),
                Duracao(PiorCaso(330, false)).c_str());

    std::printf("\n== Cobertura (comportamentos da atualização)\nTemas:");
    for (int i = 0; i < static_cast<int>(Tema::Quantidade); ++i) {
        std::printf("%s %s %ld", i ? "," : "", NomeTema(static_cast<Tema>(i)), Total.PorTema[i]);
    }
    std::printf("\nAvisos:");
    for (int i = 0; i < QUANTIDADE_AVISOS; ++i) {
        std::printf("%s %s %ld", i ? "," : "", NomeAviso(static_cast<Aviso>(i)), Total.PorAviso[i]);
    }
    std::printf("\nCasos vistos na atualização:\n");
    // Only the marks and the command-line classes below add to this count; a theme or a warning at
    // zero is printed but does not affect the verdict.
    int Faltando = 0;
    for (int i = 0; i < QUANTIDADE_MARCAS; ++i) {
        std::printf("  %-52s %8ld%s\n", NomeMarca(static_cast<Marca>(i)).c_str(), Total.Marcas[i],
                    Total.Marcas[i] == 0 ? "   <- NENHUM" : "");
        Faltando += Total.Marcas[i] == 0;
    }
    // Na linha de comando: cada desfecho da leitura de volta, e cada fase em que o prazo
    // acaba (a impressora emperrada nela).
    static const struct {
        // Rows of one family must stay together, because the heading is printed whenever the
        // family changes. Classe is the index into PorClasse, not always the exit code: for PRAZO
        // it numbers the phase, and the code is the number that opens Nome.
        Familia De;
        int Classe;
        const char *Nome;
    } CLASSES_DA_LINHA_DE_COMANDO[] = {
        {REINICIO, 0, "0, atualizada e lida de volta"},
        {REINICIO, CLASSE_JA_ATUALIZADA, "0, já atualizada"},
        {REINICIO, 6, "6, NAK 4 ao fim"},
        {REINICIO, 7, "7, não voltou a tempo"},
        {REINICIO, 8, "8, voltou com outra versão"},
        {PRAZO, 0, "0, o prazo na leitura de volta, sem cortá-la"},
        {PRAZO, 1, "10, o prazo na identificação"},
        {PRAZO, 2, "10, o prazo na consulta de versão"},
        {PRAZO, 3, "6, o prazo no pedido"},
        {PRAZO, 4, "6, o prazo na espera do DEADBEEF"},
        {PRAZO, 5, "6, o prazo no cabeçalho"},
        {PRAZO, 6, "6, o prazo num bloco"},
        {PRAZO, 7, "6, o prazo no fim"},
    };
    for (const auto &C : CLASSES_DA_LINHA_DE_COMANDO) {
        // The first test must come first: it stops the row before the table from being read.
        if (&C == CLASSES_DA_LINHA_DE_COMANDO || C.De != (&C - 1)->De) {
            std::printf("%s na linha de comando, por código de saída:\n",
                        C.De == REINICIO ? "Reinício" : "Prazo");
        }
        const long n = Total.PorClasse[C.De][C.Classe];
        std::printf("  %-52s %8ld%s\n", C.Nome, n, n == 0 ? "   <- NENHUM" : "");
        Faltando += n == 0;
    }
    // Numa rodada inteira, todo caso tem de aparecer: um caso que some é um gerador que
    // deixou de exercitar alguma coisa.
    const bool FaltouCaso = Faltando > 0 && Rodados >= 50000;
    // A run with 49999 updates still shows its empty cases as NENHUM but can pass; from 50000 on,
    // a single one fails it.
    if (FaltouCaso) {
        std::printf("FALHA: %d caso(s) da cobertura não apareceram\n", Faltando);
    }
    for (int f = 0; f < FAMILIAS; ++f) {
        for (std::size_t i = 0; i < Total.Sementes[f].size(); ++i) {
            if (i == 0) {
                std::printf("\nSementes que falharam (%s):\n", NOMES_FAMILIA[f]);
            }
            std::printf("  %s\n", Comando(static_cast<Familia>(f), Total.Sementes[f][i]).c_str());
        }
    }
    return Falhas == 0 && !FaltouCaso;
}

// Position i must mean the same seed in both runs, and Varias needs at least as many signatures
// per family as Uma, whose size bounds the loop. Uma is the reference, the run on one thread.
bool ComparaAssinaturas(const Plano &P, const Resumo &Uma, const Resumo &Varias) {
    long Diferentes = 0;
    for (int f = 0; f < FAMILIAS; ++f) {
        for (std::size_t i = 0; i < Uma.Assinaturas[f].size(); ++i) {
            if (Uma.Assinaturas[f][i] == Varias.Assinaturas[f][i]) {
                continue;
            }
            const std::uint64_t Semente = P.Base + i;
            // Every difference is counted, but only the first ten, over all families together, are
            // printed with the command that repeats them.
            if (++Diferentes <= 10) {
                std::printf(
                    "FALHA (%s, semente %" PRIu64 "): a rodada paralela deu outra "
                    "assinatura (%016" PRIx64 " em vez de %016" PRIx64 ")\n  repita com: %s\n",
                    NOMES_FAMILIA[f], Semente, Varias.Assinaturas[f][i], Uma.Assinaturas[f][i],
                    Comando(static_cast<Familia>(f), Semente).c_str());
            }
        }
    }
    long Total = 0;
    for (int f = 0; f < FAMILIAS; ++f) {
        Total += Varias.Rodados[f];
    }
    std::printf("\n== Paralelo\n%ld comportamentos (%ld da atualização) em %d threads, em "
                "%.1f s; numa thread, %.1f s; %ld com assinatura diferente\n",
                Total, Varias.Rodados[ATUALIZACAO], P.Threads, Varias.Segundos, Uma.Segundos,
                Diferentes);
    return Diferentes == 0;
}
