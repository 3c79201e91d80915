/*
 * Connects to the printer over TCP with bounded waits, then moves bytes with blocking calls. A
 * caller turns a name into addresses with ResolveEndereco, hands one to Conecta, waits with
 * EsperaDados before Recebe, and sends with Envia. Socket failures surface as ErroLigacao, while a
 * missing, closed or interrupted connection yields 0 or false. The atomic FInterrompida lets
 * Interrompe end a wait from another thread, leaving the handle for Fecha to close.
 */
#include "ConexaoTcpWindows.h"

#include "AjustesDoProtocolo.h"
#include "BaseWindows.h"
#include "Plataforma.h"
#include "Relogio.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

[[noreturn]] void Levanta(int Codigo, const char *Operacao) {
    LevantaErroDoWindows(static_cast<unsigned long>(Codigo),
                         "Erro de soquete " + std::to_string(Codigo) + " em " + Operacao,
                         Dominio::Winsock);
}

[[noreturn]] void LevantaUltimo(const char *Operacao) {
    Levanta(WSAGetLastError(), Operacao);
}

// O Winsock precisa de WSAStartup uma vez por processo, antes do primeiro soquete.
void IniciaWinsock() {
    // The static's initializer runs once even if several threads arrive together. A failure is
    // remembered too: later calls throw without trying WSAStartup again.
    static const bool Iniciado = [] {
        WSADATA Dados;
        return WSAStartup(MAKEWORD(2, 2), &Dados) == 0;
    }();
    if (!Iniciado)
        throw ErroLigacao({Dominio::Winsock, WSASYSNOTREADY, "Winsock indisponível."});
}

// The port comes from the argument, not from S: both callers pass a sockaddr whose own port was
// never filled in.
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

int ConexaoTcpWindows::EsperaSoquete(SOCKET S, bool Gravar, int Ms) {
    return EsperaEmFatias(
        Ms,
        [S, Gravar](int Fatia) {
            // select changes the sets and they hold only S, so each slice builds them again.
            // Winsock reports a failed non-blocking connect in the exception set, not the write
            // set; without Falhas a refused connection would look like a timeout.
            fd_set Conjunto, Falhas;
            FD_ZERO(&Conjunto);
            FD_ZERO(&Falhas);
            FD_SET(S, &Conjunto);
            FD_SET(S, &Falhas);
            // A slice of 250 ms becomes 0 s and 250000 µs.
            timeval Prazo{Fatia / 1000, (Fatia % 1000) * 1000};
            const int r = Gravar ? select(0, nullptr, &Conjunto, &Falhas, &Prazo)
                                 : select(0, &Conjunto, nullptr, &Falhas, &Prazo);
            // Uma condição excepcional na leitura também encerra: a recepção relata o erro.
            return r > 0 ? 1 : r;
        },
        FInterrompida, AoEsperar);
}

void ConexaoTcpWindows::Interrompe() {
    // The flag goes up before the shutdown, so a thread woken by it already finds Conectado()
    // false.
    FInterrompida = true;
    // Também uma recepção já dentro do recv volta: o shutdown acorda quem espera no
    // soquete. A documentação de shutdown garante só que depois dele nada mais é enviado
    // nem recebido; por isso a espera também olha FInterrompida a cada fatia.
    if (FSocket != INVALID_SOCKET)
        shutdown(FSocket, SD_BOTH);
}

int ConexaoTcpWindows::Envia(const unsigned char *Bytes, int Quantidade) {
    if (!Conectado() || Quantidade <= 0)
        return 0;
    const int n = send(FSocket, reinterpret_cast<const char *>(Bytes), Quantidade, 0);
    if (n == SOCKET_ERROR)
        LevantaUltimo("envio");
    return n;
}

int ConexaoTcpWindows::Recebe(unsigned char *Destino, int Maximo) {
    if (!Conectado() || Maximo <= 0)
        return 0;
    const int n = recv(FSocket, reinterpret_cast<char *>(Destino), Maximo, 0);
    if (n == SOCKET_ERROR)
        LevantaUltimo("recepção");
    // Maximo is above zero here, so 0 can only mean the end of the stream. The socket itself stays
    // open until Fecha.
    if (n == 0)
        FConectado = false; // o par fechou a conexão
    return n;
}

int ConexaoTcpWindows::Disponiveis() {
    if (!Conectado())
        return 0;
    u_long n = 0;
    if (ioctlsocket(FSocket, FIONREAD, &n) != 0)
        LevantaUltimo("consulta da recepção");
    // The count is unsigned and may exceed an int: 3000000000 is returned as 2147483647 instead of
    // turning negative.
    return static_cast<int>(std::min<u_long>(n, INT_MAX));
}

bool ConexaoTcpWindows::EsperaDados(int Ms) {
    if (!Conectado())
        return false;
    const int r = EsperaSoquete(FSocket, false, Ms);
    if (r == SOCKET_ERROR)
        LevantaUltimo("espera de dados");
    // True means that Recebe has something to report, not necessarily bytes: the peer closing the
    // connection or a socket error also ends the wait. False covers both an expired wait and an
    // interruption.
    return r > 0;
}

std::vector<EnderecoIp> ResolveEndereco(const std::string &Nome, int Porta, bool AceitaNome) {
    IniciaWinsock();
    // Conecta narrows the port to 16 bits, where 65536 would silently become 0, so the range is
    // checked here.
    if (Porta < 1 || Porta > 65535)
        throw ErroLigacao(
            {Dominio::Winsock, WSAEINVAL, "Porta TCP inválida: " + std::to_string(Porta) + "."});
    std::vector<EnderecoIp> Enderecos;
    in_addr Ip{};
    // A literal IPv4 address returns at once as the single result, without a name lookup. With
    // AceitaNome false this is the only accepted form, so even an IPv6 literal is refused.
    if (inet_pton(AF_INET, Nome.c_str(), &Ip) == 1) {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_addr = Ip;
        Enderecos.push_back(DoSockaddr(reinterpret_cast<sockaddr *>(&s), Porta));
        return Enderecos;
    }
    if (!AceitaNome)
        throw ErroLigacao({Dominio::Winsock, WSAEINVAL, "Endereço IPv4 inválido."});
    // Brackets around an IPv6 literal are removed for the lookup: "[::1]" is searched as "::1".
    // Error messages keep the name as typed.
    const std::string Busca = Nome.size() > 2 && Nome.front() == '[' && Nome.back() == ']'
                                  ? Nome.substr(1, Nome.size() - 2)
                                  : Nome;
    addrinfoW Pedido{};
    Pedido.ai_family = AF_UNSPEC;
    // Asking for stream sockets keeps the lookup from repeating an address for each socket type.
    Pedido.ai_socktype = SOCK_STREAM;
    addrinfoW *Achados = nullptr;
    // Os códigos de GetAddrInfoW são os do Winsock (WSAHOST_NOT_FOUND...), com o texto dele.
    const int r = GetAddrInfoW(Utf8ParaUtf16(Busca).c_str(), nullptr, &Pedido, &Achados);
    if (r != 0)
        LevantaErroDoWindows(static_cast<unsigned long>(r), "Endereço " + Nome + " não encontrado",
                             Dominio::Resolucao);
    for (const addrinfoW *a = Achados; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6)
            continue;
        AcrescentaEndereco(Enderecos, DoSockaddr(a->ai_addr, Porta));
    }
    FreeAddrInfoW(Achados);
    // The lookup can succeed with no IPv4 or IPv6 entry. Raising the same not-found error here
    // means a returned list has at least one address.
    if (Enderecos.empty())
        LevantaErroDoWindows(WSAHOST_NOT_FOUND, "Endereço " + Nome + " não encontrado",
                             Dominio::Resolucao);
    return Enderecos;
}

void ConexaoTcpWindows::Conecta(const EnderecoIp &Endereco, int EsperaMs) {
    Fecha();
    IniciaWinsock();
    // sockaddr_storage is large and aligned enough for either family; TamanhoDestino records the
    // size of the one actually filled, which connect needs.
    sockaddr_storage Destino{};
    int TamanhoDestino = 0;
    if (Endereco.Ipv6) {
        auto &s6 = reinterpret_cast<sockaddr_in6 &>(Destino);
        s6.sin6_family = AF_INET6;
        s6.sin6_port = htons(static_cast<u_short>(Endereco.Porta));
        std::memcpy(&s6.sin6_addr, Endereco.Bytes.data(), 16);
        TamanhoDestino = sizeof s6;
    } else {
        auto &s4 = reinterpret_cast<sockaddr_in &>(Destino);
        s4.sin_family = AF_INET;
        s4.sin_port = htons(static_cast<u_short>(Endereco.Porta));
        std::memcpy(&s4.sin_addr, Endereco.Bytes.data(), 4);
        TamanhoDestino = sizeof s4;
    }

    SOCKET S = socket(Destino.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (S == INVALID_SOCKET)
        LevantaUltimo("criação do soquete");
    // Conexão não bloqueante para poder limitar a espera; depois volta a bloqueante.
    int Erro = 0;
    const char *Etapa = "conexão";
    u_long NaoBloqueia = 1;
    // Cleared only after Fecha, so an interruption of the previous connection does not cancel this
    // one, while one arriving from here on ends the wait below.
    FInterrompida = false;
    if (ioctlsocket(S, FIONBIO, &NaoBloqueia) != 0) {
        Erro = WSAGetLastError();
    } else if (connect(S, reinterpret_cast<sockaddr *>(&Destino), TamanhoDestino) != 0 &&
               WSAGetLastError() != WSAEWOULDBLOCK) {
        Erro = WSAGetLastError();
    } else {
        // Reached whether connect finished at once or is still pending. A positive result only
        // says the attempt ended; SO_ERROR then tells success (0) from a refusal or unreachable
        // host.
        const int r = EsperaSoquete(S, true, EsperaMs);
        int ErroSoquete = 0;
        int Tam = sizeof ErroSoquete;
        if (r == 0) {
            // An interrupted wait also returns 0, so it is reported as a timeout.
            Erro = WSAETIMEDOUT;
        } else if (r == SOCKET_ERROR) {
            Erro = WSAGetLastError();
        } else if (getsockopt(S, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&ErroSoquete),
                              &Tam) != 0) {
            Erro = WSAGetLastError();
        } else if (ErroSoquete != 0) {
            Erro = ErroSoquete;
        }
    }
    if (Erro == 0) {
        Etapa = "configuração do soquete";
        // Back to blocking mode, on which Envia and Recebe rely: the send and receive timeouts set
        // below have no effect on a non-blocking socket.
        NaoBloqueia = 0;
        BOOL Sim = TRUE;
        DWORD PrazoEnvio = ESPERA_ENVIO_TCP_MS;
        // A recepção só é chamada depois de o select dizer que há dados, mas um recv ainda
        // pode bloquear (dados urgentes, por exemplo): este prazo é a garantia de que ele
        // volta. Depois de um prazo esgotado o Winsock dá o estado do soquete como
        // indeterminado (documentação de SO_RCVTIMEO): então é só a rede de segurança.
        DWORD PrazoRecepcao = ESPERA_RECEPCAO_TCP_MS;
        if (ioctlsocket(S, FIONBIO, &NaoBloqueia) != 0 ||
            setsockopt(S, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&Sim),
                       sizeof Sim) != 0 ||
            setsockopt(S, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&PrazoEnvio),
                       sizeof PrazoEnvio) != 0 ||
            setsockopt(S, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&PrazoRecepcao),
                       sizeof PrazoRecepcao) != 0)
            Erro = WSAGetLastError();
    }
    if (Erro != 0) {
        // Erro was saved beforehand because closesocket may replace the thread's last error. S is
        // still a local handle, so it must be closed before the exception leaves.
        closesocket(S);
        Levanta(Erro, Etapa);
    }
    // The object takes the socket only once fully configured; after a failure it stays closed, as
    // Fecha left it.
    FSocket = S;
    FConectado = true;
}

void ConexaoTcpWindows::Fecha() {
    if (FSocket != INVALID_SOCKET)
        closesocket(FSocket);
    // Resetting the handle makes a repeated Fecha harmless, including the one in the destructor.
    FSocket = INVALID_SOCKET;
    FConectado = false;
}
