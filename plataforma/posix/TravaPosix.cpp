// A trava da impressora no POSIX: um arquivo de trava com flock, que o sistema solta quando o
// processo acaba, de qualquer jeito. E a vigília, que aqui não tem o que fazer.
#include "Plataforma.h"

#include "BasePosix.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class TravaPosix : public TravaDaImpressora {
  public:
    explicit TravaPosix(int Descritor) : FDescritor(Descritor) {}
    ~TravaPosix() override { close(FDescritor); }
    TravaPosix(const TravaPosix &) = delete;
    TravaPosix &operator=(const TravaPosix &) = delete;

  private:
    int FDescritor;
};

} // namespace

std::string TravaDaImpressora::ChaveDaPorta(const std::string &Porta) {
    // Um nome estável (/dev/serial/by-id/...), um link qualquer e o /dev/ttyACM0 por trás
    // deles são a mesma porta.
    char Real[PATH_MAX];
    return "serial" + std::string(realpath(Porta.c_str(), Real) ? Real : Porta.c_str());
}

std::unique_ptr<TravaDaImpressora> TravaDaImpressora::Pega(const std::string &Chave, bool &Ocupada,
                                                           ErroSistema &Erro) {
    Ocupada = false;
    std::string Nome = Chave;
    for (char &c : Nome)
        if (c == '/' || c == ':' || c == ' ')
            c = '_';
    // /run/lock é a pasta das travas no Debian (aberta a todos, com o bit de proteção); sem
    // ela, a pasta temporária.
    const char *Temporaria = std::getenv("TMPDIR");
    for (const char *Pasta : {"/run/lock", Temporaria != nullptr ? Temporaria : "/tmp"}) {
        const std::string Arquivo = std::string(Pasta) + "/qn720-" + Nome + ".lock";
        const int d = open(Arquivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (d < 0) {
            Erro = ErroPosix(errno, "Erro ao criar a trava " + Arquivo);
            continue;
        }
        // Outros usuários também travam o mesmo arquivo: o umask não pode tirar a escrita.
        fchmod(d, 0666);
        // Cada open é uma descrição de arquivo própria: duas travas do mesmo arquivo no mesmo
        // processo (a mesma impressora duas vezes numa execução) também se excluem.
        if (flock(d, LOCK_EX | LOCK_NB) == 0)
            return std::make_unique<TravaPosix>(d);
        Ocupada = errno == EWOULDBLOCK;
        Erro = ErroPosix(errno, "Erro ao travar " + Arquivo);
        close(d);
        return nullptr;
    }
    return nullptr;
}

std::unique_ptr<Vigilia> ComecaVigilia() {
    // No Linux, quem roda o qn720 (um serviço, o Ansible) cuida de suspensão e desligamento;
    // os sinais de fim esperam a transferência (o qn720 os adia depois do ponto sem volta).
    return std::make_unique<Vigilia>();
}

void AoPedidoDeFimDaSessao(std::function<void()>) {
    // O fim da sessão chega como sinal (SIGHUP, SIGTERM), que o próprio programa trata.
}
