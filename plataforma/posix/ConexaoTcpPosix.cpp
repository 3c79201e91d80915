#include "ConexaoTcpPosix.h"

#include "Ajustes.h"
#include "BasePosix.h"
#include "Relogio.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

[[noreturn]] void Levanta(int Codigo, const std::string &Operacao) {
    throw ErroLigacao(
        ErroPosix(Codigo, "Erro de soquete " + std::to_string(Codigo) + " em " + Operacao));
}

in_addr EnderecoIpv4(const std::string &Endereco) {
    in_addr Ip{};
    if (inet_pton(AF_INET, Endereco.c_str(), &Ip) == 1)
        return Ip;
    addrinfo Pedido{};
    Pedido.ai_family = AF_INET;
    Pedido.ai_socktype = SOCK_STREAM;
    addrinfo *Achados = nullptr;
    const int r = getaddrinfo(Endereco.c_str(), nullptr, &Pedido, &Achados);
    if (r != 0 || Achados == nullptr)
        throw ErroLigacao({r != 0 ? r : EAI_NONAME,
                           "Endereço " + Endereco + " não encontrado: " + gai_strerror(r) + "."});
    Ip = reinterpret_cast<sockaddr_in *>(Achados->ai_addr)->sin_addr;
    freeaddrinfo(Achados);
    return Ip;
}

} // namespace

int ConexaoTcpPosix::EsperaSoquete(int S, bool Gravar, int Ms) {
    return EsperaEmFatias(
        Ms,
        [S, Gravar](int Fatia) {
            pollfd p{S, static_cast<short>(Gravar ? POLLOUT : POLLIN), 0};
            const int r = poll(&p, 1, Fatia);
            // Pronto, ou erro ou fim da conexão: a operação seguinte o relata.
            return r < 0 ? (errno == EINTR ? 0 : -1) : r > 0 ? 1 : 0;
        },
        FInterrompida, AoEsperar);
}

void ConexaoTcpPosix::Interrompe() {
    FInterrompida = true;
    if (FSocket >= 0)
        shutdown(FSocket, SHUT_RDWR);
}

int ConexaoTcpPosix::Envia(const unsigned char *Bytes, int Quantidade) {
    if (!Conectado() || Quantidade <= 0)
        return 0;
    // MSG_NOSIGNAL: um par que fechou dá EPIPE aqui, e não um SIGPIPE que mataria o processo.
    const ssize_t n = send(FSocket, Bytes, static_cast<std::size_t>(Quantidade), MSG_NOSIGNAL);
    if (n < 0)
        Levanta(errno, "envio");
    return static_cast<int>(n);
}

int ConexaoTcpPosix::Recebe(unsigned char *Destino, int Maximo) {
    if (!Conectado() || Maximo <= 0)
        return 0;
    const ssize_t n = recv(FSocket, Destino, static_cast<std::size_t>(Maximo), 0);
    if (n < 0)
        Levanta(errno, "recepção");
    if (n == 0)
        FConectado = false; // o par fechou a conexão
    return static_cast<int>(n);
}

int ConexaoTcpPosix::Disponiveis() {
    if (!Conectado())
        return 0;
    int n = 0;
    if (ioctl(FSocket, FIONREAD, &n) != 0)
        Levanta(errno, "consulta da recepção");
    return std::max(n, 0);
}

bool ConexaoTcpPosix::EsperaDados(int Ms) {
    if (!Conectado())
        return false;
    const int r = EsperaSoquete(FSocket, false, Ms);
    if (r < 0)
        Levanta(errno, "espera de dados");
    return r > 0;
}

void ConexaoTcpPosix::Conecta(const std::string &Endereco, int Porta) {
    Fecha();
    if (Porta < 1 || Porta > 65535)
        throw ErroLigacao({EINVAL, "Porta TCP inválida: " + std::to_string(Porta) + "."});
    sockaddr_in Destino{};
    Destino.sin_family = AF_INET;
    Destino.sin_port = htons(static_cast<std::uint16_t>(Porta));
    Destino.sin_addr = EnderecoIpv4(Endereco);

    const int S = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (S < 0)
        Levanta(errno, "criação do soquete");
    FInterrompida = false;
    // Conexão não bloqueante, para limitar a espera.
    int Erro = 0;
    std::string Etapa = "conexão";
    if (connect(S, reinterpret_cast<sockaddr *>(&Destino), sizeof Destino) != 0) {
        if (errno != EINPROGRESS) {
            Erro = errno;
        } else {
            const int r = EsperaSoquete(S, true, ESPERA_CONEXAO_TCP_MS);
            socklen_t Tam = sizeof Erro;
            if (r == 0)
                Erro = FInterrompida ? EINTR : ETIMEDOUT;
            else if (r < 0 || getsockopt(S, SOL_SOCKET, SO_ERROR, &Erro, &Tam) != 0)
                Erro = errno;
        }
    }
    if (Erro == 0) {
        // Daqui em diante bloqueante, como no Windows, com prazos de envio e de recepção: a
        // recepção só é chamada depois de o poll dizer que há dados, e o prazo dela é só a
        // rede de segurança.
        const int Sim = 1;
        const timeval PrazoEnvio{ESPERA_ENVIO_TCP_MS / 1000, (ESPERA_ENVIO_TCP_MS % 1000) * 1000};
        const timeval PrazoRecepcao{ESPERA_RECEPCAO_TCP_MS / 1000,
                                    (ESPERA_RECEPCAO_TCP_MS % 1000) * 1000};
        const int Modo = fcntl(S, F_GETFL);
        if (Modo < 0 || fcntl(S, F_SETFL, Modo & ~O_NONBLOCK) != 0 ||
            setsockopt(S, IPPROTO_TCP, TCP_NODELAY, &Sim, sizeof Sim) != 0 ||
            setsockopt(S, SOL_SOCKET, SO_SNDTIMEO, &PrazoEnvio, sizeof PrazoEnvio) != 0 ||
            setsockopt(S, SOL_SOCKET, SO_RCVTIMEO, &PrazoRecepcao, sizeof PrazoRecepcao) != 0) {
            Erro = errno;
            Etapa = "configuração do soquete";
        }
    }
    if (Erro != 0) {
        close(S);
        Levanta(Erro, Etapa);
    }
    FSocket = S;
    FConectado = true;
}

void ConexaoTcpPosix::Fecha() {
    if (FSocket >= 0)
        close(FSocket);
    FSocket = -1;
    FConectado = false;
}
