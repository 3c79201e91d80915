#include "Plataforma.h"

#include "BasePosix.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ArquivoPosix : public ArquivoDeAcrescimo {
  public:
    ArquivoPosix(int Descritor, std::string Caminho)
        : FDescritor(Descritor), FCaminho(std::move(Caminho)) {}
    ~ArquivoPosix() override { close(FDescritor); }
    ArquivoPosix(const ArquivoPosix &) = delete;
    ArquivoPosix &operator=(const ArquivoPosix &) = delete;

    ErroSistema Acrescenta(const std::string &Bytes, bool NoDisco) override {
        // Com O_APPEND, o fim do arquivo e a escrita são um passo só para todos os processos
        // (documentação de write no POSIX): um write só por linha, e as linhas não se misturam.
        // Uma escrita curta (o disco encheu no meio) fica como está: quem lê pula a linha torta.
        ssize_t n = -1;
        for (int i = 0; i < TENTATIVAS_INTERROMPIDAS && n < 0; ++i) {
            n = write(FDescritor, Bytes.data(), Bytes.size());
            if (n < 0 && errno != EINTR)
                break;
        }
        if (n < 0)
            return ErroPosix(errno, "Erro ao escrever em " + FCaminho);
        if (static_cast<std::size_t>(n) < Bytes.size())
            return ErroPosix(ENOSPC, "Erro ao escrever em " + FCaminho);
        // fdatasync: os dados e o tamanho do arquivo no disco antes de voltar.
        if (NoDisco && fdatasync(FDescritor) != 0)
            return ErroPosix(errno, "Erro ao gravar no disco " + FCaminho);
        return {};
    }

  private:
    // Um sinal no meio da escrita: tenta de novo, no máximo tantas vezes.
    static constexpr int TENTATIVAS_INTERROMPIDAS = 100;
    int FDescritor;
    std::string FCaminho;
};

} // namespace

std::unique_ptr<ArquivoDeAcrescimo> ArquivoDeAcrescimo::Abre(const std::string &Caminho,
                                                             ErroSistema &Erro) {
    const int d = open(Caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (d < 0) {
        Erro = ErroPosix(errno, "Erro ao abrir " + Caminho);
        return nullptr;
    }
    return std::make_unique<ArquivoPosix>(d, Caminho);
}

std::string PastaDoHistorico() {
    const std::string Sistema = "/var/lib/qn720";
    // Existe e é gravável, ou pode ser criada (o root, um serviço): a do computador.
    if (access(Sistema.c_str(), W_OK) == 0 ||
        (access("/var/lib", W_OK) == 0 && (mkdir(Sistema.c_str(), 0755) == 0 || errno == EEXIST)))
        return Sistema;
    if (const char *Estado = std::getenv("XDG_STATE_HOME"); Estado != nullptr && *Estado == '/')
        return std::string(Estado) + "/qn720";
    if (const char *Casa = std::getenv("HOME"); Casa != nullptr && *Casa != '\0')
        return std::string(Casa) + "/.local/state/qn720";
    return {};
}

unsigned long IdDoProcesso() {
    return static_cast<unsigned long>(getpid());
}

bool ProcessoVivo(unsigned long Pid) {
    // O sinal 0 só confere: EPERM quer dizer que existe, de outro usuário.
    return Pid > 0 && (kill(static_cast<pid_t>(Pid), 0) == 0 || errno == EPERM);
}
