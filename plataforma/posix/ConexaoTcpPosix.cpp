/*
 * Resolves a name into addresses and runs one TCP connection over a BSD socket. Conecta must
 * succeed before data can flow; it connects without blocking, then switches the socket to blocking
 * with timeouts. Waits go through EsperaSoquete in slices, which lets Interrompe end them from
 * another thread. FSocket says whether a descriptor is held, while FConectado and FInterrompida
 * together decide whether it may still be used.
 */
#include "ConexaoTcpPosix.h"

#include "AjustesDoProtocolo.h"
#include "BasePosix.h"
#include "Plataforma.h"
#include "Relogio.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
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
    LevantaErroPosix(Codigo, "Erro de soquete " + std::to_string(Codigo) + " em " + Operacao);
}

// Any family other than AF_INET6 is read as IPv4, so callers pass only those two. The port comes
// separately because neither caller fills it in the sockaddr.
EnderecoIp DoSockaddr(const sockaddr *S, int Porta) {
    if (S->sa_family == AF_INET6)
        return EnderecoDosBytes(reinterpret_cast<const std::uint8_t *>(
                                    &reinterpret_cast<const sockaddr_in6 *>(S)->sin6_addr),
                                true, Porta);
    return EnderecoDosBytes(
        reinterpret_cast<const std::uint8_t *>(&reinterpret_cast<const sockaddr_in *>(S)->sin_addr),
        false, Porta);
}

} // namespace

std::vector<EnderecoIp> ResolveEndereco(const std::string &Nome, int Porta, bool AceitaNome) {
    // Conecta later narrows the port to 16 bits, where 65537 would silently become 1.
    if (Porta < 1 || Porta > 65535)
        throw ErroLigacao(ErroPosix(EINVAL, "Porta TCP inválida: " + std::to_string(Porta)));
    std::vector<EnderecoIp> Enderecos;
    in_addr Ip{};
    // A dotted IPv4 is answered here without a name lookup, whatever AceitaNome says.
    if (inet_pton(AF_INET, Nome.c_str(), &Ip) == 1) {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_addr = Ip;
        Enderecos.push_back(DoSockaddr(reinterpret_cast<sockaddr *>(&s), Porta));
        return Enderecos;
    }
    if (!AceitaNome)
        throw ErroLigacao(ErroPosix(EINVAL, "Endereço IPv4 inválido: " + Nome));
    // getaddrinfo takes an IPv6 literal without brackets: "[::1]" is looked up as "::1".
    const std::string Busca = Nome.size() > 2 && Nome.front() == '[' && Nome.back() == ']'
                                  ? Nome.substr(1, Nome.size() - 2)
                                  : Nome;
    // Sem AI_ADDRCONFIG: num computador só com loopback (e nos testes) ele esconderia tudo.
    addrinfo Pedido{};
    Pedido.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once per type.
    Pedido.ai_socktype = SOCK_STREAM;
    addrinfo *Achados = nullptr;
    const int r = getaddrinfo(Busca.c_str(), nullptr, &Pedido, &Achados);
    if (r != 0) {
        // Os códigos do getaddrinfo são outra numeração (EAI_*), com o texto de gai_strerror;
        // EAI_SYSTEM quer dizer que a causa está no errno.
        ErroSistema E =
            r == EAI_SYSTEM
                ? ErroPosix(errno, "Endereço " + Nome + " não encontrado")
                : ErroSistema{Dominio::Resolucao, r,
                              "Endereço " + Nome + " não encontrado: " + gai_strerror(r) + "."};
        throw ErroLigacao(std::move(E));
    }
    for (const addrinfo *a = Achados; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6)
            continue;
        AcrescentaEndereco(Enderecos, DoSockaddr(a->ai_addr, Porta));
    }
    // The addresses were copied into EnderecoIp values, so the system's list can go.
    freeaddrinfo(Achados);
    if (Enderecos.empty())
        throw ErroLigacao(
            {Dominio::Resolucao, EAI_NONAME,
             "Endereço " + Nome + " não encontrado: " + gai_strerror(EAI_NONAME) + "."});
    return Enderecos;
}

int ConexaoTcpPosix::EsperaSoquete(int S, bool Gravar, int Ms) {
    return EsperaEmFatias(
        Ms,
        [S, Gravar](int Fatia) {
            pollfd p{S, static_cast<short>(Gravar ? POLLOUT : POLLIN), 0};
            // EINTR counts as an empty slice, so a signal does not become a connection error.
            const int r = poll(&p, 1, Fatia);
            // Pronto, ou erro ou fim da conexão: a operação seguinte o relata.
            return r < 0 ? (errno == EINTR ? 0 : -1) : r > 0 ? 1 : 0;
        },
        FInterrompida, AoEsperar);
}

// Uses shutdown and not close: it wakes a blocked call but keeps the descriptor number reserved
// until Fecha. While Conecta is still waiting, FSocket is -1 and only the flag acts.
void ConexaoTcpPosix::Interrompe() {
    FInterrompida = true;
    if (FSocket >= 0)
        shutdown(FSocket, SHUT_RDWR);
}

// May send fewer bytes than asked; the caller continues from the returned count. If the send
// timeout expires with nothing sent, send fails and this throws.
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
    // Zero can only mean end of stream here, since Maximo <= 0 returned earlier. The descriptor
    // stays open until Fecha.
    if (n == 0)
        FConectado = false; // o par fechou a conexão
    return static_cast<int>(n);
}

// Zero does not tell an idle line from a peer that closed; only Recebe finds that out.
int ConexaoTcpPosix::Disponiveis() {
    if (!Conectado())
        return 0;
    int n = 0;
    if (ioctl(FSocket, FIONREAD, &n) != 0)
        Levanta(errno, "consulta da recepção");
    return std::max(n, 0);
}

// True also covers a closed or failed connection, which the next Recebe reports.
bool ConexaoTcpPosix::EsperaDados(int Ms) {
    if (!Conectado())
        return false;
    const int r = EsperaSoquete(FSocket, false, Ms);
    if (r < 0)
        Levanta(errno, "espera de dados");
    return r > 0;
}

void ConexaoTcpPosix::Conecta(const EnderecoIp &Endereco, int EsperaMs) {
    // FSocket stays -1 until the very end, so a failed attempt leaves the object closed, even if
    // it was connected before.
    Fecha();
    sockaddr_storage Destino{};
    socklen_t TamanhoDestino = 0;
    if (Endereco.Ipv6) {
        auto &s6 = reinterpret_cast<sockaddr_in6 &>(Destino);
        s6.sin6_family = AF_INET6;
        s6.sin6_port = htons(static_cast<std::uint16_t>(Endereco.Porta));
        std::memcpy(&s6.sin6_addr, Endereco.Bytes.data(), 16);
        TamanhoDestino = sizeof s6;
    } else {
        auto &s4 = reinterpret_cast<sockaddr_in &>(Destino);
        s4.sin_family = AF_INET;
        s4.sin_port = htons(static_cast<std::uint16_t>(Endereco.Porta));
        std::memcpy(&s4.sin_addr, Endereco.Bytes.data(), 4);
        TamanhoDestino = sizeof s4;
    }

    const int S =
        socket(Destino.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (S < 0)
        Levanta(errno, "criação do soquete");
    // Clears an earlier interruption; otherwise Conectado would stay false after a successful
    // connection.
    FInterrompida = false;
    // Conexão não bloqueante, para limitar a espera.
    int Erro = 0;
    std::string Etapa = "conexão";
    if (connect(S, reinterpret_cast<sockaddr *>(&Destino), TamanhoDestino) != 0) {
        if (errno != EINPROGRESS) {
            Erro = errno;
        } else {
            // The socket turns writable when the attempt ends, well or badly, so SO_ERROR must be
            // read for the outcome: 0, or a code such as ECONNREFUSED.
            const int r = EsperaSoquete(S, true, EsperaMs);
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
        // tv_usec must stay below one million, hence the split: 2500 ms would become 2 s and
        // 500000 µs.
        const timeval PrazoEnvio{ESPERA_ENVIO_TCP_MS / 1000, (ESPERA_ENVIO_TCP_MS % 1000) * 1000};
        const timeval PrazoRecepcao{ESPERA_RECEPCAO_TCP_MS / 1000,
                                    (ESPERA_RECEPCAO_TCP_MS % 1000) * 1000};
        // Reads the current flags first so that only O_NONBLOCK is removed.
        const int Modo = fcntl(S, F_GETFL);
        if (Modo < 0 || fcntl(S, F_SETFL, Modo & ~O_NONBLOCK) != 0 ||
            setsockopt(S, IPPROTO_TCP, TCP_NODELAY, &Sim, sizeof Sim) != 0 ||
            setsockopt(S, SOL_SOCKET, SO_SNDTIMEO, &PrazoEnvio, sizeof PrazoEnvio) != 0 ||
            setsockopt(S, SOL_SOCKET, SO_RCVTIMEO, &PrazoRecepcao, sizeof PrazoRecepcao) != 0) {
            // Saved at once, because the close below may change errno.
            Erro = errno;
            Etapa = "configuração do soquete";
        }
    }
    // Every failure after socket() ends here, as S is still a local that nothing else would close.
    if (Erro != 0) {
        close(S);
        Levanta(Erro, Etapa);
    }
    // Stored before FConectado is set, so Conectado never reports true ahead of a usable
    // descriptor.
    FSocket = S;
    FConectado = true;
}

// Can be called repeatedly: resetting FSocket to -1 keeps a later call, or the destructor, from
// closing a number the system has since reused.
void ConexaoTcpPosix::Fecha() {
    if (FSocket >= 0)
        close(FSocket);
    FSocket = -1;
    FConectado = false;
}
