// O gerador de comportamentos do protocolo: roda os casos de tabela do canal e da
// identificação e uma rodada de comportamentos sorteados (Rodada.h), e imprime a cobertura, o
// maior tempo virtual diante do pior caso e, em cada falha, a semente e o comando que a
// repete sozinha. Com --paralelo N, roda as mesmas sementes numa thread e depois em N, e
// compara as assinaturas semente a semente.
#include "Datas.h"
#include "Familias.h"
#include "Relatorio.h"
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

// Um relato do ThreadSanitizer encerra a rodada na hora, com código diferente de zero.
extern "C" const char *__tsan_default_options() {
    return "halt_on_error=1";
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
        "                       sorteados da identificação, da leitura, do reinício e do prazo\n"
        "  --quantidade N       N comportamentos da atualização (a identificação roda N/5,\n"
        "                       a leitura N/10, o reinício e o prazo da linha de comando\n"
        "                       N/50 cada)\n"
        "  --base N             primeira semente (as sementes são base, base+1, ...)\n"
        "  --prolongado         2 000 000 comportamentos a partir da semente 1000000000\n"
        "  --segundos S         para de começar comportamentos depois de S segundos\n"
        "  --threads T          threads da rodada (padrão 2)\n"
        "  --paralelo N         as mesmas sementes numa thread e depois em N threads, com as\n"
        "                       assinaturas comparadas (padrão: %ld da atualização)\n"
        "  --semente N          repete só o comportamento N da atualização, com o roteiro e\n"
        "                       o diário dos quadros\n"
        "  --identificacao --semente N, --leitura --semente N, --reinicio --semente N,\n"
        "  --prazo --semente N  o mesmo para as outras famílias\n\n"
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
        } else if (A == "--prazo") {
            O.Qual = PRAZO;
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
        return RodaUmaSemente(O.Qual, O.Semente) ? 0 : 1;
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
        Certo = ImprimeResumo(O.P, Roda(O.P)) && Certo;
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
        Certo = ImprimeResumo(Uma, Sequencial) && Certo;
        Certo = ComparaAssinaturas(Varias, Sequencial, Paralelo) && Certo;
    }
    std::printf("\n%s\n", Certo ? "RESULTADO: tudo certo" : "RESULTADO: FALHOU");
    return Certo ? 0 : 1;
}
