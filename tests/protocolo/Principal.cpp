// O gerador de comportamentos do protocolo: roda, sob os sanitizadores, os casos de tabela
// do canal e da identificação, os comportamentos sorteados da leitura e da identificação e
// os da atualização (o grosso), divididos entre processos filhos; imprime a cobertura, o
// maior tempo virtual diante do pior caso e, em cada falha, a semente e o comando que a
// repete sozinha.
#include "Comportamento.h"
#include "Familias.h"

#include <sanitizer/lsan_interface.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" const char *__ubsan_default_options() {
    return "print_stacktrace=1";
}

namespace {

enum Familia { ATUALIZACAO, IDENTIFICACAO, LEITURA, FAMILIAS };
const char *const NOMES_FAMILIA[FAMILIAS] = {"atualização", "identificação", "leitura"};
const char *const OPCAO_FAMILIA[FAMILIAS] = {"", "--identificacao ", "--leitura "};
constexpr int SEMENTES_GUARDADAS = 20;
constexpr int FALHAS_DETALHADAS = 3;
// Sem progresso de um filho por este tempo (real), ele é dado como preso.
constexpr int PRESO_APOS_S = 120;

struct Opcoes {
    long Quantidade = 100000;
    std::uint64_t Base = 1;
    int Processos = 2;
    long Segundos = 0; // 0: sem limite de tempo
    bool UmaSemente = false;
    std::uint64_t Semente = 0;
    Familia Qual = ATUALIZACAO;
};

// O que cada filho devolve ao pai pelo cano.
struct Resumo {
    long Rodados[FAMILIAS] = {};
    long Falhas[FAMILIAS] = {};
    std::uint64_t Sementes[FAMILIAS][SEMENTES_GUARDADAS] = {};
    Us MaiorTempo = 0;
    std::uint64_t SementeMaiorTempo = 0;
    int BlocosMaiorTempo = 0;
    bool TcpMaiorTempo = false;
    double MaiorFracao = 0;
    std::uint64_t SementeMaiorFracao = 0;
    long PorTema[static_cast<int>(Tema::Quantidade)] = {};
    long PorResultado[QUANTIDADE_RESULTADOS] = {};
    long Marcas[QUANTIDADE_MARCAS] = {};
    long Tcp = 0;
    bool Vazamento = false;
    std::uint64_t VazamentoDe = 0, VazamentoAte = 0;
};

// O posto de cada filho, em memória compartilhada: a semente em curso (para o pai dizer
// qual foi, se o filho morrer num sanitizador) e quantos já fez.
struct Posto {
    volatile std::uint64_t Semente;
    volatile int Familia;
    volatile long Feitos;
};

void Ajuda() {
    std::printf(
        "Uso: protocolo [opções]\n"
        "  (sem opções)         casos de tabela, %s comportamentos da atualização e os\n"
        "                       sorteados da identificação e da leitura\n"
        "  --quantidade N       N comportamentos da atualização (a identificação roda N/5 e\n"
        "                       a leitura N/10)\n"
        "  --base N             primeira semente (as sementes são base, base+1, ...)\n"
        "  --prolongado         2 000 000 comportamentos a partir da semente 1000000000\n"
        "  --segundos S         para de começar comportamentos depois de S segundos\n"
        "  --processos P        processos filhos (padrão 2)\n"
        "  --semente N          repete só o comportamento N da atualização, com o roteiro e\n"
        "                       o diário dos quadros\n"
        "  --identificacao --semente N, --leitura --semente N\n"
        "                       o mesmo para as outras famílias\n\n"
        "Pior caso do tempo virtual de AtualizaFirmware, dos limites e das esperas:\n%s\n"
        "  N = 330 blocos: %.1f h no TCP, %.1f h na serial\n",
        "100 000", FormulaPiorCaso(), static_cast<double>(PiorCaso(330, true)) / 3.6e9,
        static_cast<double>(PiorCaso(330, false)) / 3.6e9);
}

bool LeNumero(const char *Texto, std::uint64_t &Valor) {
    char *Fim = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(Texto, &Fim, 10);
    if (errno || !Fim || *Fim || Fim == Texto) {
        return false;
    }
    Valor = v;
    return true;
}

bool LeOpcoes(int argc, char **argv, Opcoes &O) {
    for (int i = 1; i < argc; ++i) {
        const std::string A = argv[i];
        std::uint64_t v = 0;
        auto Valor = [&]() {
            if (i + 1 >= argc || !LeNumero(argv[i + 1], v)) {
                std::fprintf(stderr, "%s pede um número\n", A.c_str());
                return false;
            }
            ++i;
            return true;
        };
        if (A == "--ajuda" || A == "-h" || A == "--help") {
            Ajuda();
            std::exit(0);
        } else if (A == "--quantidade") {
            if (!Valor()) {
                return false;
            }
            O.Quantidade = static_cast<long>(v);
        } else if (A == "--base") {
            if (!Valor()) {
                return false;
            }
            O.Base = v;
        } else if (A == "--processos") {
            if (!Valor()) {
                return false;
            }
            O.Processos = std::clamp(static_cast<int>(v), 1, 16);
        } else if (A == "--segundos") {
            if (!Valor()) {
                return false;
            }
            O.Segundos = static_cast<long>(v);
        } else if (A == "--prolongado") {
            O.Quantidade = 2000000;
            O.Base = 1000000000;
        } else if (A == "--semente") {
            if (!Valor()) {
                return false;
            }
            O.UmaSemente = true;
            O.Semente = v;
        } else if (A == "--identificacao") {
            O.Qual = IDENTIFICACAO;
        } else if (A == "--leitura") {
            O.Qual = LEITURA;
        } else {
            std::fprintf(stderr, "opção desconhecida: %s (veja --ajuda)\n", A.c_str());
            return false;
        }
    }
    return true;
}

std::string Comando(Familia F, std::uint64_t Semente) {
    return "bash scripts/protocolo.sh " + std::string(OPCAO_FAMILIA[F]) + "--semente " +
           std::to_string(Semente);
}

// Imprime uma falha de uma vez (os filhos escrevem na mesma saída).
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

void Acumula(Resumo &Total, const Resumo &R) {
    for (int f = 0; f < FAMILIAS; ++f) {
        for (long i = 0; i < R.Falhas[f] && i < SEMENTES_GUARDADAS; ++i) {
            const long j = Total.Falhas[f] + i;
            if (j < SEMENTES_GUARDADAS) {
                Total.Sementes[f][j] = R.Sementes[f][i];
            }
        }
        Total.Rodados[f] += R.Rodados[f];
        Total.Falhas[f] += R.Falhas[f];
    }
    if (R.MaiorTempo > Total.MaiorTempo) {
        Total.MaiorTempo = R.MaiorTempo;
        Total.SementeMaiorTempo = R.SementeMaiorTempo;
        Total.BlocosMaiorTempo = R.BlocosMaiorTempo;
        Total.TcpMaiorTempo = R.TcpMaiorTempo;
    }
    if (R.MaiorFracao > Total.MaiorFracao) {
        Total.MaiorFracao = R.MaiorFracao;
        Total.SementeMaiorFracao = R.SementeMaiorFracao;
    }
    for (int i = 0; i < static_cast<int>(Tema::Quantidade); ++i) {
        Total.PorTema[i] += R.PorTema[i];
    }
    for (int i = 0; i < QUANTIDADE_RESULTADOS; ++i) {
        Total.PorResultado[i] += R.PorResultado[i];
    }
    for (int i = 0; i < QUANTIDADE_MARCAS; ++i) {
        Total.Marcas[i] += R.Marcas[i];
    }
    Total.Tcp += R.Tcp;
    if (R.Vazamento && !Total.Vazamento) {
        Total.Vazamento = true;
        Total.VazamentoDe = R.VazamentoDe;
        Total.VazamentoAte = R.VazamentoAte;
    }
}

void AnotaFalha(Resumo &R, Familia F, std::uint64_t Semente, const std::vector<std::string> &L) {
    if (R.Falhas[F] < FALHAS_DETALHADAS) {
        ImprimeFalha(F, Semente, L);
    }
    if (R.Falhas[F] < SEMENTES_GUARDADAS) {
        R.Sementes[F][R.Falhas[F]] = Semente;
    }
    ++R.Falhas[F];
}

// O trabalho de um filho: as sementes de índice congruente a Parte módulo Partes.
void Trabalha(const Opcoes &O, int Parte, int Partes, Posto &P, Resumo &R) {
    const auto Inicio = std::chrono::steady_clock::now();
    auto Esgotado = [&]() {
        return O.Segundos > 0 &&
               std::chrono::steady_clock::now() - Inicio > std::chrono::seconds(O.Segundos);
    };
    const long Quantidades[FAMILIAS] = {O.Quantidade, O.Quantidade / 5, O.Quantidade / 10};
    // Primeiro as famílias pequenas, depois a atualização.
    for (int f : {LEITURA, IDENTIFICACAO}) {
        for (long i = Parte; i < Quantidades[f]; i += Partes) {
            const std::uint64_t Semente = O.Base + static_cast<std::uint64_t>(i);
            P.Familia = f;
            P.Semente = Semente;
            const std::vector<std::string> L = f == LEITURA ? LeituraSorteada(Semente, false)
                                                            : IdentificacaoSorteada(Semente, false);
            if (!L.empty()) {
                AnotaFalha(R, static_cast<Familia>(f), Semente, L);
            }
            ++R.Rodados[f];
            P.Feitos = P.Feitos + 1;
            if ((i / Partes) % 256 == 0 && Esgotado()) {
                break;
            }
        }
    }
    Ambiente A;
    std::uint64_t UltimaConferencia = O.Base + static_cast<std::uint64_t>(Parte);
    long DesdeConferencia = 0;
    for (long i = Parte; i < Quantidades[ATUALIZACAO]; i += Partes) {
        const std::uint64_t Semente = O.Base + static_cast<std::uint64_t>(i);
        P.Familia = ATUALIZACAO;
        P.Semente = Semente;
        const Veredito V = RodaComportamento(A, Semente, false);
        if (!V.Falhas.empty()) {
            AnotaFalha(R, ATUALIZACAO, Semente, V.Falhas);
        }
        ++R.Rodados[ATUALIZACAO];
        P.Feitos = P.Feitos + 1;
        ++R.PorTema[static_cast<int>(A.R.Assunto)];
        ++R.PorResultado[static_cast<int>(V.Obtido)];
        R.Tcp += A.R.Tcp;
        for (int m = 0; m < QUANTIDADE_MARCAS; ++m) {
            R.Marcas[m] += A.R.Marcas[m];
        }
        if (V.Duracao > R.MaiorTempo) {
            R.MaiorTempo = V.Duracao;
            R.SementeMaiorTempo = Semente;
            R.BlocosMaiorTempo = A.R.Blocos;
            R.TcpMaiorTempo = A.R.Tcp;
        }
        const double Fracao =
            static_cast<double>(V.Duracao) / static_cast<double>(std::max<Us>(A.R.PiorCasoUs, 1));
        if (Fracao > R.MaiorFracao) {
            R.MaiorFracao = Fracao;
            R.SementeMaiorFracao = Semente;
        }
        // O vazamento que o LeakSanitizer só veria no fim do processo, procurado de tempos em
        // tempos para apontar o trecho de sementes.
        if (++DesdeConferencia == 5000 && !R.Vazamento) {
            if (__lsan_do_recoverable_leak_check() != 0) {
                R.Vazamento = true;
                R.VazamentoDe = UltimaConferencia;
                R.VazamentoAte = Semente;
            }
            UltimaConferencia = Semente + 1;
            DesdeConferencia = 0;
        }
        if ((i / Partes) % 64 == 0 && Esgotado()) {
            break;
        }
    }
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

int RodaUmaSemente(const Opcoes &O) {
    std::vector<std::string> Falhas;
    if (O.Qual == ATUALIZACAO) {
        Ambiente A;
        Falhas = RodaComportamento(A, O.Semente, true).Falhas;
    } else if (O.Qual == IDENTIFICACAO) {
        Falhas = IdentificacaoSorteada(O.Semente, true);
    } else {
        Falhas = LeituraSorteada(O.Semente, true);
    }
    if (Falhas.empty()) {
        std::printf("\nSemente %" PRIu64 " (%s): tudo certo.\n", O.Semente, NOMES_FAMILIA[O.Qual]);
        return 0;
    }
    ImprimeFalha(O.Qual, O.Semente, Falhas);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    Opcoes O;
    if (!LeOpcoes(argc, argv, O)) {
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (O.UmaSemente) {
        return RodaUmaSemente(O);
    }

    const auto Inicio = std::chrono::steady_clock::now();
    bool Falhou = false;

    // Casos de tabela.
    std::vector<std::string> Casos = CasosDoCanal();
    const std::vector<std::string> CasosId = CasosDaIdentificacao();
    Casos.insert(Casos.end(), CasosId.begin(), CasosId.end());
    for (const std::string &C : Casos) {
        std::printf("FALHA (caso de tabela): %s\n", C.c_str());
    }
    Falhou = Falhou || !Casos.empty();
    std::printf("Casos de tabela do canal e da identificação: %zu falha(s)\n", Casos.size());

    // Os filhos.
    const int P = O.Processos;
    auto *Postos =
        static_cast<Posto *>(mmap(nullptr, sizeof(Posto) * static_cast<std::size_t>(P),
                                  PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (Postos == MAP_FAILED) {
        std::perror("mmap");
        return 2;
    }
    std::memset(static_cast<void *>(Postos), 0, sizeof(Posto) * static_cast<std::size_t>(P));
    std::vector<pid_t> Filhos(static_cast<std::size_t>(P));
    std::vector<int> Canos(static_cast<std::size_t>(P));
    std::fflush(stdout);
    for (int w = 0; w < P; ++w) {
        int Fd[2];
        if (pipe(Fd) != 0) {
            std::perror("pipe");
            return 2;
        }
        const pid_t Pid = fork();
        if (Pid < 0) {
            std::perror("fork");
            return 2;
        }
        if (Pid == 0) {
            close(Fd[0]);
            for (int k = 0; k < w; ++k) {
                close(Canos[static_cast<std::size_t>(k)]);
            }
            Resumo R;
            Trabalha(O, w, P, Postos[w], R);
            const char *p = reinterpret_cast<const char *>(&R);
            std::size_t Falta = sizeof R;
            while (Falta > 0) {
                const ssize_t n = write(Fd[1], p, Falta);
                if (n <= 0) {
                    break;
                }
                p += n;
                Falta -= static_cast<std::size_t>(n);
            }
            close(Fd[1]);
            std::fflush(stdout);
            // exit (não _exit): o LeakSanitizer confere o filho ao sair.
            std::exit(0);
        }
        close(Fd[1]);
        Filhos[static_cast<std::size_t>(w)] = Pid;
        Canos[static_cast<std::size_t>(w)] = Fd[0];
    }

    // Espera os filhos, lendo os resumos; um filho sem progresso por muito tempo é encerrado.
    Resumo Total;
    std::vector<bool> Terminou(static_cast<std::size_t>(P), false);
    std::vector<long> Feitos(static_cast<std::size_t>(P), -1);
    std::vector<std::chrono::steady_clock::time_point> Mudou(static_cast<std::size_t>(P),
                                                             std::chrono::steady_clock::now());
    int Vivos = P;
    const long MaxEsperas = (O.Segundos > 0 ? O.Segundos + 3600 : 86400L * 7) * 10;
    for (long Espera = 0; Vivos > 0 && Espera < MaxEsperas; ++Espera) {
        for (int w = 0; w < P; ++w) {
            const std::size_t i = static_cast<std::size_t>(w);
            if (Terminou[i]) {
                continue;
            }
            int Status = 0;
            const pid_t r = waitpid(Filhos[i], &Status, WNOHANG);
            if (r == 0) {
                if (Postos[w].Feitos != Feitos[i]) {
                    Feitos[i] = Postos[w].Feitos;
                    Mudou[i] = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - Mudou[i] >
                           std::chrono::seconds(PRESO_APOS_S)) {
                    const Familia F = static_cast<Familia>(Postos[w].Familia);
                    std::printf("\nFALHA (%s, semente %" PRIu64 "): sem progresso por %d s; "
                                "processo %d encerrado\n  repita com: %s\n",
                                NOMES_FAMILIA[F], static_cast<std::uint64_t>(Postos[w].Semente),
                                PRESO_APOS_S, static_cast<int>(Filhos[i]),
                                Comando(F, Postos[w].Semente).c_str());
                    kill(Filhos[i], SIGKILL);
                    Falhou = true;
                }
                continue;
            }
            Terminou[i] = true;
            --Vivos;
            Resumo R;
            std::size_t Lidos = 0;
            char *p = reinterpret_cast<char *>(&R);
            while (Lidos < sizeof R) {
                const ssize_t n = read(Canos[i], p + Lidos, sizeof R - Lidos);
                if (n <= 0) {
                    break;
                }
                Lidos += static_cast<std::size_t>(n);
            }
            close(Canos[i]);
            const bool Normal = WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
            if (Lidos == sizeof R) {
                Acumula(Total, R);
            }
            if (!Normal) {
                Falhou = true;
                const Familia F = static_cast<Familia>(Postos[w].Familia);
                if (Lidos == sizeof R) {
                    std::printf("\nFALHA: o processo %d terminou com o código %d depois de "
                                "todos os comportamentos (o LeakSanitizer ao sair?)\n",
                                static_cast<int>(Filhos[i]),
                                WIFEXITED(Status) ? WEXITSTATUS(Status) : -1);
                } else {
                    std::printf("\nFALHA (%s, semente %" PRIu64 "): o processo %d morreu (%s %d) "
                                "durante ela\n  repita com: %s\n",
                                NOMES_FAMILIA[F], static_cast<std::uint64_t>(Postos[w].Semente),
                                static_cast<int>(Filhos[i]),
                                WIFSIGNALED(Status) ? "sinal" : "código",
                                WIFSIGNALED(Status) ? WTERMSIG(Status) : WEXITSTATUS(Status),
                                Comando(F, Postos[w].Semente).c_str());
                }
            }
        }
        if (Vivos > 0) {
            usleep(100000);
        }
    }
    const double Segundos =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Inicio).count();

    // O resumo.
    long TotalFalhas = 0;
    for (int f = 0; f < FAMILIAS; ++f) {
        TotalFalhas += Total.Falhas[f];
    }
    Falhou = Falhou || TotalFalhas > 0;
    const long Rodados = Total.Rodados[ATUALIZACAO];
    std::printf("\n== Resumo\n");
    std::printf("Comportamentos da atualização: %ld (sementes %" PRIu64 " a %" PRIu64
                "), %ld falha(s); %ld no TCP, %ld na serial\n",
                Rodados, O.Base,
                O.Base + static_cast<std::uint64_t>(std::max<long>(O.Quantidade, 1)) - 1,
                Total.Falhas[ATUALIZACAO], Total.Tcp, Rodados - Total.Tcp);
    std::printf("Identificação: %ld sorteados, %ld falha(s); leitura do canal: %ld sorteados, "
                "%ld falha(s)\n",
                Total.Rodados[IDENTIFICACAO], Total.Falhas[IDENTIFICACAO], Total.Rodados[LEITURA],
                Total.Falhas[LEITURA]);
    std::printf("Tempo real: %.1f s com %d processo(s); %.0f comportamentos da atualização por "
                "segundo\n",
                Segundos, P, static_cast<double>(Rodados) / std::max(Segundos, 1e-3));
    std::printf("Maior tempo virtual de uma atualização: %s (semente %" PRIu64
                ", %d blocos, %s; o pior caso dela é %s)\n",
                Duracao(Total.MaiorTempo).c_str(), Total.SementeMaiorTempo, Total.BlocosMaiorTempo,
                Total.TcpMaiorTempo ? "TCP" : "serial",
                Duracao(PiorCaso(Total.BlocosMaiorTempo, Total.TcpMaiorTempo)).c_str());
    std::printf("Maior fração do pior caso: %.4f (semente %" PRIu64 ")\n", Total.MaiorFracao,
                Total.SementeMaiorFracao);
    std::printf("Pior caso:\n%s\n  N = 8: %s no TCP, %s na serial; N = 330: %s no TCP, %s na "
                "serial\n",
                FormulaPiorCaso(), Duracao(PiorCaso(8, true)).c_str(),
                Duracao(PiorCaso(8, false)).c_str(), Duracao(PiorCaso(330, true)).c_str(),
                Duracao(PiorCaso(330, false)).c_str());

    std::printf("\n== Cobertura (comportamentos da atualização)\nTemas:");
    for (int i = 0; i < static_cast<int>(Tema::Quantidade); ++i) {
        std::printf("%s %s %ld", i ? "," : "", NomeTema(static_cast<Tema>(i)), Total.PorTema[i]);
    }
    std::printf("\nDesfechos:");
    for (int i = 0; i < QUANTIDADE_RESULTADOS; ++i) {
        std::printf("%s %s %ld", i ? "," : "", NomeResultado(static_cast<Resultado>(i)),
                    Total.PorResultado[i]);
    }
    std::printf("\nCasos vistos:\n");
    int Faltando = 0;
    for (int i = 0; i < QUANTIDADE_MARCAS; ++i) {
        std::printf("  %-52s %8ld%s\n", NomeMarca(static_cast<Marca>(i)), Total.Marcas[i],
                    Total.Marcas[i] == 0 ? "   <- NENHUM" : "");
        Faltando += Total.Marcas[i] == 0;
    }
    // Numa rodada inteira, todo caso tem de aparecer: um caso que some é um gerador que
    // deixou de exercitar alguma coisa.
    if (Faltando > 0 && Rodados >= 50000) {
        std::printf("FALHA: %d caso(s) da cobertura não apareceram\n", Faltando);
        Falhou = true;
    }
    if (Total.Vazamento) {
        std::printf("FALHA: o LeakSanitizer achou vazamento entre as sementes %" PRIu64
                    " e %" PRIu64 "\n  repita com: bash scripts/protocolo.sh --base %" PRIu64
                    " --quantidade %" PRIu64 " --processos 1\n",
                    Total.VazamentoDe, Total.VazamentoAte, Total.VazamentoDe,
                    Total.VazamentoAte - Total.VazamentoDe + 1);
        Falhou = true;
    }
    for (int f = 0; f < FAMILIAS; ++f) {
        for (long i = 0; i < Total.Falhas[f] && i < SEMENTES_GUARDADAS; ++i) {
            if (i == 0) {
                std::printf("\nSementes que falharam (%s):\n", NOMES_FAMILIA[f]);
            }
            std::printf("  %s\n", Comando(static_cast<Familia>(f), Total.Sementes[f][i]).c_str());
        }
    }
    std::printf("\n%s\n", Falhou ? "RESULTADO: FALHOU" : "RESULTADO: tudo certo");
    munmap(Postos, sizeof(Posto) * static_cast<std::size_t>(P));
    return Falhou ? 1 : 0;
}
