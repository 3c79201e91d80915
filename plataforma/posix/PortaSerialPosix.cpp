#include "PortaSerialPosix.h"

#include "AjustesDoProtocolo.h"
#include "BasePosix.h"

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::int64_t AgoraMs() {
    return AgoraMonotonicoUs() / 1000;
}

speed_t Velocidade(int Bps) {
    switch (Bps) {
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 115200:
        return B115200;
    default:
        return B9600;
    }
}

} // namespace

void PortaSerialPosix::Falha(int Codigo, const char *Operacao) {
    LevantaErroPosix(Codigo, std::string("Erro de ") + Operacao + " na porta " + FCaminho);
}

void PortaSerialPosix::AbrePorta(const std::string &Caminho, int Bps) {
    FCaminho = Caminho;
    // Sem O_NONBLOCK a abertura de uma porta com controle de modem pode esperar pela
    // portadora para sempre; as leituras e escritas são todas por poll, com prazo.
    const int d = open(Caminho.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d < 0)
        LevantaErroPosix(errno, "Erro ao abrir a porta " + Caminho);
    // Uma falha daqui em diante fecha o descritor antes de seguir.
    auto Desiste = [d](int Codigo, const std::string &Contexto) {
        close(d);
        LevantaErroPosix(Codigo, Contexto);
    };
    termios Modo{};
    if (!isatty(d) || tcgetattr(d, &Modo) != 0)
        Desiste(errno ? errno : ENOTTY, "A porta " + Caminho + " não é serial");
    // Exclusiva: um segundo open do mesmo dispositivo dá EBUSY (menos para o root; a trava da
    // impressora vale também para ele).
    if (ioctl(d, TIOCEXCL) != 0)
        Desiste(errno, "Erro ao reservar a porta " + Caminho);
    // Crua, 8N1, sem controle de fluxo, DTR e RTS desligados (CLOCAL: a linha de
    // portadora não conta; sem HUPCL, a linha fica como está ao fechar).
    cfmakeraw(&Modo);
    Modo.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE | HUPCL);
    Modo.c_cflag |= CS8 | CREAD | CLOCAL;
    Modo.c_iflag &= ~(IXON | IXOFF | IXANY);
    Modo.c_cc[VMIN] = 0;
    Modo.c_cc[VTIME] = 0;
    cfsetispeed(&Modo, Velocidade(Bps));
    cfsetospeed(&Modo, Velocidade(Bps));
    // Aberta a porta, falhas de configuração não mudam o resultado (como no Windows).
    tcsetattr(d, TCSANOW, &Modo);
    int Linhas = TIOCM_DTR | TIOCM_RTS;
    ioctl(d, TIOCMBIC, &Linhas);
    FDescritor = d;
}

int PortaSerialPosix::FechaPorta() {
    if (FDescritor >= 0) {
        ioctl(FDescritor, TIOCNXCL);
        close(FDescritor);
    }
    FDescritor = -1;
    return 0;
}

unsigned PortaSerialPosix::Le(unsigned char *Destino, unsigned Pedido) {
    unsigned Obtidos = 0;
    const std::int64_t Fim = AgoraMs() + ESPERA_LEITURA_SERIAL_MS;
    // Cada volta espera até o prazo total ou o intervalo entre bytes: o prazo encerra o laço.
    while (Obtidos < Pedido) {
        const std::int64_t Agora = AgoraMs();
        if (Agora >= Fim)
            break;
        std::int64_t Espera = Fim - Agora;
        if (Obtidos > 0)
            Espera = std::min<std::int64_t>(Espera, INTERVALO_LEITURA_SERIAL_MS);
        pollfd p{FDescritor, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(Espera));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            Falha(errno, "leitura");
        }
        if (r == 0) {
            if (Obtidos > 0)
                break; // a linha calou depois de um byte
            continue;
        }
        const ssize_t n = read(FDescritor, Destino + Obtidos, Pedido - Obtidos);
        if (n > 0) {
            Obtidos += static_cast<unsigned>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // 0 com dados anunciados, ou POLLHUP/POLLERR: o dispositivo sumiu (o cabo saiu, o
        // outro lado fechou).
        Falha(n < 0 ? errno : EIO, "leitura");
    }
    return Obtidos;
}

unsigned PortaSerialPosix::Escreve(const unsigned char *Bytes, unsigned Quantidade) {
    unsigned Escritos = 0;
    const std::int64_t Fim = AgoraMs() + ESPERA_ESCRITA_SERIAL_MS +
                             std::int64_t{ESPERA_ESCRITA_SERIAL_POR_BYTE_MS} * Quantidade;
    // Cada volta escreve algo ou espera até o prazo: o prazo encerra o laço.
    while (Escritos < Quantidade) {
        const ssize_t n = write(FDescritor, Bytes + Escritos, Quantidade - Escritos);
        if (n > 0) {
            Escritos += static_cast<unsigned>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            Falha(errno, "escrita");
        const std::int64_t Agora = AgoraMs();
        if (Agora >= Fim)
            break; // o prazo passou: devolve o que saiu
        pollfd p{FDescritor, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(Fim - Agora)) < 0 && errno != EINTR)
            Falha(errno, "escrita");
    }
    // Como a WriteFile com prazo: nada saiu no prazo inteiro.
    if (Escritos == 0 && Quantidade > 0)
        Falha(ETIMEDOUT, "escrita");
    return Escritos;
}

void PortaSerialPosix::Limpa() {
    if (tcflush(FDescritor, TCIOFLUSH) != 0)
        LevantaErroPosix(errno, "Erro ao limpar a porta " + FCaminho);
}
