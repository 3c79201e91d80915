// O gerador de comportamentos do protocolo: roda os casos de tabela do canal e da
// identificação e uma rodada de comportamentos sorteados (Rodada.h), e imprime a cobertura, o
// maior tempo virtual diante do pior caso e, em cada falha, a semente e o comando que a
// repete sozinha. Com --paralelo N, roda as mesmas sementes numa thread e depois em N, e
// compara as assinaturas semente a semente.
#include "Datas.h"
#include "Familias.h"
#include "Rodada.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

extern "C" const char *__ubsan_default_options() {
    return "print_stacktrace=1";
}

namespace {

struct Opcoes {
    Plano P;
    bool UmaSemente = false;
    std::uint64_t Semente = 0;
    Familia Qual = ATUALIZACAO;
    int Paralelo = 0; // threads da rodada paralela; 0: sem ela
    bool QuantidadeDada = false;
};

// Sementes da atualização na rodada paralela (sob o ThreadSanitizer, umas dez vezes mais
// lenta): as duas passadas, com as outras famílias, cabem em pouco mais de um minuto numa
// máquina de dois núcleos.
constexpr long QUANTIDADE_PARALELO = 25000;

void Ajuda() {
    std::printf(
        "Uso: protocolo [opções]\n"
        "  (sem opções)         casos de tabela, 100 000 comportamentos da atualização e os\n"
        "                       sorteados da identificação, da leitura e do reinício\n"
        "  --quantidade N       N comportamentos da atualização (a identificação roda N/5,\n"
        "                       a leitura N/10 e o reinício da linha de comando N/50)\n"
        "  --base N             primeira semente (as sementes são base, base+1, ...)\n"
        "  --prolongado         2 000 000 comportamentos a partir da semente 1000000000\n"
        "  --segundos S         para de começar comportamentos depois de S segundos\n"
        "  --threads T          threads da rodada (padrão 2)\n"
        "  --paralelo N         as mesmas sementes numa thread e depois em N threads, com as\n"
        "                       assinaturas comparadas (padrão: %ld da atualização)\n"
        "  --semente N          repete só o comportamento N da atualização, com o roteiro e\n"
        "                       o diário dos quadros\n"
        "  --identificacao --semente N, --leitura --semente N, --reinicio --semente N\n"
        "                       o mesmo para as outras famílias\n"
        "  --tcp-calado         no reinício, também a impressora TCP que, fora do ar, aceita a\n"
        "                       conexão e não responde: fora da rodada da CI enquanto a\n"
        "                       leitura de volta passar do prazo diante dela\n\n"
        "Pior caso do tempo virtual de AtualizaFirmware, dos limites e das esperas:\n%s\n"
        "  N = 330 blocos: %.1f h no TCP, %.1f h na serial\n",
        QUANTIDADE_PARALELO, FormulaPiorCaso().c_str(),
        static_cast<double>(PiorCaso(330, true)) / 3.6e9,
        static_cast<double>(PiorCaso(330, false)) / 3.6e9);
}

bool LeOpcoes(int argc, char **argv, Opcoes &O) {
    for (int i = 1; i < argc; ++i) {
        const std::string A = argv[i];
        std::uint64_t v = 0;
        auto Valor = [&] {
            char *Fim = nullptr;
            errno = 0;
            if (i + 1 < argc) {
                v = std::strtoull(argv[i + 1], &Fim, 10);
            }
            if (i + 1 >= argc || errno || *Fim || Fim == argv[i + 1]) {
                std::fprintf(stderr, "%s pede um número\n", A.c_str());
                return false;
            }
            ++i;
            return true;
        };
        if (A == "--ajuda" || A == "-h" || A == "--help") {
            Ajuda();
            std::exit(0);
        } else if (A == "--prolongado") {
            O.P.Quantidade = 2000000;
            O.P.Base = 1000000000;
        } else if (A == "--identificacao") {
            O.Qual = IDENTIFICACAO;
        } else if (A == "--leitura") {
            O.Qual = LEITURA;
        } else if (A == "--reinicio") {
            O.Qual = REINICIO;
        } else if (A == "--tcp-calado") {
            O.P.TcpCalado = true;
        } else if (A != "--quantidade" && A != "--base" && A != "--threads" && A != "--segundos" &&
                   A != "--semente" && A != "--paralelo") {
            std::fprintf(stderr, "opção desconhecida: %s (veja --ajuda)\n", A.c_str());
            return false;
        } else if (!Valor()) {
            return false;
        } else if (A == "--quantidade") {
            O.P.Quantidade = static_cast<long>(v);
            O.QuantidadeDada = true;
        } else if (A == "--base") {
            O.P.Base = v;
        } else if (A == "--threads") {
            O.P.Threads = static_cast<int>(std::clamp<std::uint64_t>(v, 1, 64));
        } else if (A == "--segundos") {
            O.P.Segundos = static_cast<long>(v);
        } else if (A == "--paralelo") {
            O.Paralelo = static_cast<int>(std::clamp<std::uint64_t>(v, 2, 64));
        } else {
            O.UmaSemente = true;
            O.Semente = v;
        }
    }
    return true;
}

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

// O resumo de uma rodada e a cobertura; false quando falhou.
bool Imprime(const Plano &P, const Resumo &Total) {
    long Falhas = 0;
    for (int f = 0; f < FAMILIAS; ++f) {
        Falhas += Total.Falhas[f];
    }
    const long Rodados = Total.Rodados[ATUALIZACAO];
    std::printf("\n== Resumo\n");
    std::printf("Comportamentos da atualização: %ld (sementes %" PRIu64 " a %" PRIu64
                "), %ld falha(s); %ld no TCP, %ld na serial\n",
                Rodados, P.Base,
                P.Base + static_cast<std::uint64_t>(std::max(P.Quantidade, 1L)) - 1,
                Total.Falhas[ATUALIZACAO], Total.Tcp, Rodados - Total.Tcp);
    std::printf("Identificação: %ld sorteados, %ld falha(s); leitura do canal: %ld sorteados, "
                "%ld falha(s); reinício na linha de comando: %ld sorteados, %ld falha(s)\n",
                Total.Rodados[IDENTIFICACAO], Total.Falhas[IDENTIFICACAO], Total.Rodados[LEITURA],
                Total.Falhas[LEITURA], Total.Rodados[REINICIO], Total.Falhas[REINICIO]);
    std::printf("Tempo real: %.1f s com %d thread(s); %.0f comportamentos da atualização por "
                "segundo\n",
                Total.Segundos, P.Threads,
                static_cast<double>(Rodados) / std::max(Total.Segundos, 1e-3));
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
    int Faltando = 0;
    for (int i = 0; i < QUANTIDADE_MARCAS; ++i) {
        std::printf("  %-52s %8ld%s\n", NomeMarca(static_cast<Marca>(i)).c_str(), Total.Marcas[i],
                    Total.Marcas[i] == 0 ? "   <- NENHUM" : "");
        Faltando += Total.Marcas[i] == 0;
    }
    // O reinício na linha de comando: cada desfecho da leitura de volta.
    static const struct {
        int Classe;
        const char *Nome;
    } CLASSES_DO_REINICIO[] = {{0, "0, atualizada e lida de volta"},
                               {CLASSE_JA_ATUALIZADA, "0, já atualizada"},
                               {6, "6, NAK 4 ao fim"},
                               {7, "7, não voltou a tempo"},
                               {8, "8, voltou com outra versão"}};
    std::printf("Reinício na linha de comando, por código de saída:\n");
    for (const auto &C : CLASSES_DO_REINICIO) {
        const long n = Total.ReinicioPorClasse[C.Classe];
        std::printf("  %-52s %8ld%s\n", C.Nome, n, n == 0 ? "   <- NENHUM" : "");
        Faltando += n == 0;
    }
    // Numa rodada inteira, todo caso tem de aparecer: um caso que some é um gerador que
    // deixou de exercitar alguma coisa.
    const bool FaltouCaso = Faltando > 0 && Rodados >= 50000;
    if (FaltouCaso) {
        std::printf("FALHA: %d caso(s) da cobertura não apareceram\n", Faltando);
    }
    for (int f = 0; f < FAMILIAS; ++f) {
        for (std::size_t i = 0; i < Total.Sementes[f].size(); ++i) {
            if (i == 0) {
                std::printf("\nSementes que falharam (%s):\n", NOMES_FAMILIA[f]);
            }
            std::printf(
                "  %s\n",
                Comando(static_cast<Familia>(f), Total.Sementes[f][i], P.TcpCalado).c_str());
        }
    }
    return Falhas == 0 && !FaltouCaso;
}

// As assinaturas da rodada paralela diante das da sequencial; false quando alguma difere.
bool Compara(const Plano &P, const Resumo &Uma, const Resumo &Varias) {
    long Diferentes = 0;
    for (int f = 0; f < FAMILIAS; ++f) {
        for (std::size_t i = 0; i < Uma.Assinaturas[f].size(); ++i) {
            if (Uma.Assinaturas[f][i] == Varias.Assinaturas[f][i]) {
                continue;
            }
            const std::uint64_t Semente = P.Base + i;
            if (++Diferentes <= 10) {
                std::printf(
                    "FALHA (%s, semente %" PRIu64 "): a rodada paralela deu outra "
                    "assinatura (%016" PRIx64 " em vez de %016" PRIx64 ")\n  repita com: %s\n",
                    NOMES_FAMILIA[f], Semente, Varias.Assinaturas[f][i], Uma.Assinaturas[f][i],
                    Comando(static_cast<Familia>(f), Semente, P.TcpCalado).c_str());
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

} // namespace

int main(int argc, char **argv) {
    Opcoes O;
    if (!LeOpcoes(argc, argv, O)) {
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Um fuso fixo, antes de qualquer thread: a data da identificação vira dias inteiros de
    // 86 400 s (sem horário de verão nem troca de fuso entre duas datas), e o mktime das
    // threads não refaz o fuso a cada chamada (sem TZ, a glibc o relê em toda chamada, sob
    // uma trava interna que o ThreadSanitizer não enxerga).
    setenv("TZ", "UTC0", 1);
    tzset();
    if (O.UmaSemente) {
        return RodaUmaSemente(O.Qual, O.Semente, O.P.TcpCalado) ? 0 : 1;
    }

    std::vector<std::string> Casos = CasosDoCanal();
    for (const auto &Mais : {CasosDaIdentificacao(), CasosDasDatas()}) {
        Casos.insert(Casos.end(), Mais.begin(), Mais.end());
    }
    for (const std::string &C : Casos) {
        std::printf("FALHA (caso de tabela): %s\n", C.c_str());
    }
    std::printf("Casos de tabela do canal, da identificação e das datas: %zu falha(s)\n",
                Casos.size());
    bool Certo = Casos.empty();

    if (O.Paralelo == 0) {
        Certo = Imprime(O.P, Roda(O.P)) && Certo;
    } else {
        Plano Uma = O.P;
        Uma.Quantidade = O.QuantidadeDada ? O.P.Quantidade : QUANTIDADE_PARALELO;
        Uma.Threads = 1;
        Uma.GuardaAssinaturas = true;
        Plano Varias = Uma;
        Varias.Threads = O.Paralelo;
        std::printf("Rodada paralela: %ld sementes da atualização, numa thread e depois em %d\n",
                    Uma.Quantidade, Varias.Threads);
        const Resumo Sequencial = Roda(Uma);
        const Resumo Paralelo = Roda(Varias);
        // As falhas da paralela mudam a assinatura: a comparação as pega.
        Certo = Imprime(Uma, Sequencial) && Certo;
        Certo = Compara(Varias, Sequencial, Paralelo) && Certo;
    }
    std::printf("\n%s\n", Certo ? "RESULTADO: tudo certo" : "RESULTADO: FALHOU");
    return Certo ? 0 : 1;
}
