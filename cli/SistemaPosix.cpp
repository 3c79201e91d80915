// O qn720 no Linux: a porta serial pelo termios, a conexão pelos soquetes BSD, o relógio
// monotônico, a trava num arquivo e os sinais.
#include "Sistema.h"

#include "AcessoDoSistema.h"

#include "ConexaoTcpPosix.h"
#include "PortaSerialPosix.h"
#include "PortasLinux.h"
#include "RelogioPosix.h"

#include "Ajustes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Posix {
    using Relogio = RelogioPosix;
    using Porta = PortaSerialPosix;
    using Conexao = ConexaoTcpPosix;
    static bool AbreSerial(Porta &P, const Alvo &Onde, ErroSistema &Erro, bool &Ocupada) {
        if (P.AbrePorta(Onde.Porta, VELOCIDADE_SERIAL_BPS))
            return true;
        Erro = P.UltimoErro();
        // TIOCEXCL: outro programa tem a porta aberta com exclusividade.
        Ocupada = Erro.Codigo == EBUSY;
        return false;
    }
    static void Conecta(Conexao &C, const Alvo &Onde) { C.Conecta(Onde.Endereco, Onde.PortaTcp); }
};

// A trava num arquivo (flock): o sistema a solta quando o processo acaba, de qualquer jeito.
class TravaPosix : public Trava {
  public:
    explicit TravaPosix(int Descritor) : FDescritor(Descritor) {}
    ~TravaPosix() override { close(FDescritor); }

  private:
    int FDescritor;
};

// A chave da trava: o dispositivo de verdade da porta (um nome estável e o /dev dele são a
// mesma porta), ou o endereço IPv4 e a porta da impressora (dois nomes da mesma impressora
// também).
std::string Chave(const Alvo &Onde) {
    if (!Onde.Tcp) {
        char Real[PATH_MAX];
        const std::string Caminho = realpath(Onde.Porta.c_str(), Real) ? Real : Onde.Porta;
        return "serial" + Caminho;
    }
    std::string Endereco = Onde.Endereco;
    addrinfo Pedido{};
    Pedido.ai_family = AF_INET;
    addrinfo *Achados = nullptr;
    if (getaddrinfo(Onde.Endereco.c_str(), nullptr, &Pedido, &Achados) == 0 && Achados) {
        char Texto[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(Achados->ai_addr)->sin_addr, Texto,
                      sizeof Texto))
            Endereco = Texto;
        freeaddrinfo(Achados);
    }
    return "tcp-" + Endereco + "-" + std::to_string(Onde.PortaTcp);
}

CancelamentoAtomico *ParadaDosSinais = nullptr;

extern "C" void AoSinal(int) {
    // Só um armazenamento atômico sem trava: seguro num tratador de sinal.
    if (ParadaDosSinais != nullptr)
        ParadaDosSinais->Pede();
}

} // namespace

std::vector<PortaDaImpressora> ListaPortas() {
    std::vector<PortaDaImpressora> Portas;
    for (const PortaLinux &P : ListaPortasLinux())
        Portas.push_back({P.Caminho, P.Dispositivo});
    return Portas;
}

std::unique_ptr<Acesso> CriaAcesso(const Alvo &Onde, std::function<bool()> DeveParar) {
    return std::make_unique<AcessoDoSistema<Posix>>(Onde, std::move(DeveParar));
}

std::unique_ptr<Trava> PegaTrava(const Alvo &Onde, bool &Ocupada, std::string &Erro) {
    Ocupada = false;
    // /run/lock é a pasta das travas no Debian (aberta a todos, com o bit de proteção); sem
    // ela, a pasta temporária.
    std::string Nome = Chave(Onde);
    for (char &c : Nome)
        if (c == '/' || c == ':' || c == ' ')
            c = '_';
    const char *Pastas[] = {"/run/lock", std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp"};
    for (const char *Pasta : Pastas) {
        const std::string Arquivo = std::string(Pasta) + "/qn720-" + Nome + ".lock";
        const int d = open(Arquivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (d < 0) {
            Erro = "não foi possível criar a trava " + Arquivo + ": " + std::strerror(errno);
            continue;
        }
        // Outros usuários também travam o mesmo arquivo: o umask não pode tirar a escrita.
        fchmod(d, 0666);
        if (flock(d, LOCK_EX | LOCK_NB) == 0)
            return std::make_unique<TravaPosix>(d);
        Ocupada = errno == EWOULDBLOCK;
        Erro = std::strerror(errno);
        close(d);
        return nullptr;
    }
    return nullptr;
}

void PreparaParada(CancelamentoAtomico &Parada) {
    ParadaDosSinais = &Parada;
    struct sigaction Acao {};
    Acao.sa_handler = AoSinal;
    sigemptyset(&Acao.sa_mask);
    // Sem SA_RESTART: uma espera interrompida confere o pedido na hora.
    for (int Sinal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(Sinal, &Acao, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

std::unique_ptr<Vigilia> ComecaVigilia() {
    // No Linux, quem roda o qn720 (um serviço, o Ansible) cuida de suspensão e desligamento;
    // os sinais de fim ficam para depois da transferência (PreparaParada).
    return std::make_unique<Vigilia>();
}

bool ErroEhTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

void Escreve(bool NaSaidaDeErro, const std::string &Texto) {
    const int d = NaSaidaDeErro ? STDERR_FILENO : STDOUT_FILENO;
    std::size_t Feito = 0;
    // Cada volta escreve algo ou desiste: no máximo Texto.size() voltas.
    while (Feito < Texto.size()) {
        const ssize_t n = write(d, Texto.data() + Feito, Texto.size() - Feito);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        Feito += static_cast<std::size_t>(n);
    }
}

std::vector<std::string> Argumentos(int argc, char **argv) {
    return std::vector<std::string>(argv, argv + argc);
}
