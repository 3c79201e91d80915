// O qn720 no POSIX: a ligação sobre as peças de plataforma/posix, os sinais e a saída.
#include "Sistema.h"

#include "AcessoDoSistema.h"

#include "ConexaoTcpPosix.h"
#include "PortaSerialPosix.h"
#include "RelogioPosix.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Posix {
    using Relogio = RelogioPosix;
    using Porta = PortaSerialPosix;
    using Conexao = ConexaoTcpPosix;
    static std::string CaminhoDaPorta(const std::string &Nome) { return Nome; }
    // TIOCEXCL: outro programa tem a porta aberta com exclusividade.
    static bool PortaOcupada(const ErroSistema &E) { return E.Codigo == EBUSY; }
};

CancelamentoAtomico *ParadaDosSinais = nullptr;

extern "C" void AoSinal(int) {
    // Só um armazenamento atômico sem trava: seguro num tratador de sinal.
    if (ParadaDosSinais != nullptr)
        ParadaDosSinais->Pede();
}

} // namespace

std::unique_ptr<Acesso> CriaAcesso(const Alvo &Onde, std::function<void()> Vigia) {
    return std::make_unique<AcessoDoSistema<Posix>>(Onde, std::move(Vigia));
}

void PreparaParada(CancelamentoAtomico &Parada) {
    ParadaDosSinais = &Parada;
    struct sigaction Acao {};
    Acao.sa_handler = AoSinal;
    sigemptyset(&Acao.sa_mask);
    // Sem SA_RESTART: uma espera interrompida confere o pedido na hora.
    for (int Sinal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(Sinal, &Acao, nullptr);
}

void GaranteSaidasPadrao() {
    // Quem lia a saída foi embora: a escrita dá EPIPE, e não um SIGPIPE que mataria o processo
    // no meio de uma transferência.
    signal(SIGPIPE, SIG_IGN);
    for (int d : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (fcntl(d, F_GETFD) < 0 && errno == EBADF) {
            // O open devolve o menor número livre: este mesmo.
            const int Nulo = open("/dev/null", O_RDWR);
            if (Nulo >= 0 && Nulo != d)
                close(Nulo);
        }
}

bool ErroEhTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

bool EscreveNaSaida(bool NaSaidaDeErro, const std::string &Texto) {
    const int d = NaSaidaDeErro ? STDERR_FILENO : STDOUT_FILENO;
    std::size_t Feito = 0;
    // Cada volta escreve algo, é interrompida por um sinal (no máximo tantas vezes) ou desiste.
    for (int Interrupcoes = 0; Feito < Texto.size();) {
        const ssize_t n = write(d, Texto.data() + Feito, Texto.size() - Feito);
        if (n < 0 && errno == EINTR && ++Interrupcoes < 1000)
            continue;
        if (n <= 0)
            return false;
        Feito += static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<std::string> Argumentos(int argc, char **argv) {
    return std::vector<std::string>(argv, argv + argc);
}
