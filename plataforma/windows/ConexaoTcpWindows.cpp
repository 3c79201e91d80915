#include "ConexaoTcpWindows.h"

#include "Ajustes.h"
#include "BaseWindows.h"
#include "Relogio.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

namespace {

[[noreturn]] void Levanta(int Codigo, const char *Operacao) {
    throw ErroLigacao(
        ErroDoWindows(static_cast<unsigned long>(Codigo),
                      "Erro de soquete " + std::to_string(Codigo) + " em " + Operacao));
}

[[noreturn]] void LevantaUltimo(const char *Operacao) {
    Levanta(WSAGetLastError(), Operacao);
}

// O Winsock precisa de WSAStartup uma vez por processo, antes do primeiro soquete.
void IniciaWinsock() {
    static const bool Iniciado = [] {
        WSADATA Dados;
        return WSAStartup(MAKEWORD(2, 2), &Dados) == 0;
    }();
    if (!Iniciado)
        throw ErroLigacao({WSASYSNOTREADY, "Winsock indisponível."});
}

// O endereço IPv4 de Endereco. Só numérico: inet_pton não consulta nomes.
in_addr EnderecoIpv4(const std::string &Endereco, bool AceitaNome) {
    in_addr Ip{};
    if (inet_pton(AF_INET, Endereco.c_str(), &Ip) == 1)
        return Ip;
    if (!AceitaNome)
        throw ErroLigacao({WSAEINVAL, "Endereço IPv4 inválido."});
    addrinfo Pedido{};
    Pedido.ai_family = AF_INET;
    Pedido.ai_socktype = SOCK_STREAM;
    addrinfo *Achados = nullptr;
    const int r = getaddrinfo(Endereco.c_str(), nullptr, &Pedido, &Achados);
    if (r != 0 || Achados == nullptr)
        Levanta(r != 0 ? r : WSAHOST_NOT_FOUND, ("resolução de " + Endereco).c_str());
    Ip = reinterpret_cast<sockaddr_in *>(Achados->ai_addr)->sin_addr;
    freeaddrinfo(Achados);
    return Ip;
}

} // namespace

int ConexaoTcpWindows::EsperaSoquete(SOCKET S, bool Gravar, int Ms) {
    return EsperaEmFatias(
        Ms,
        [S, Gravar](int Fatia) {
            fd_set Conjunto, Falhas;
            FD_ZERO(&Conjunto);
            FD_ZERO(&Falhas);
            FD_SET(S, &Conjunto);
            FD_SET(S, &Falhas);
            timeval Prazo{Fatia / 1000, (Fatia % 1000) * 1000};
            const int r = Gravar ? select(0, nullptr, &Conjunto, &Falhas, &Prazo)
                                 : select(0, &Conjunto, nullptr, &Falhas, &Prazo);
            // Uma condição excepcional na leitura também encerra: a recepção relata o erro.
            return r > 0 ? 1 : r;
        },
        FInterrompida, AoEsperar);
}

void ConexaoTcpWindows::Interrompe() {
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
    return static_cast<int>(std::min<u_long>(n, INT_MAX));
}

bool ConexaoTcpWindows::EsperaDados(int Ms) {
    if (!Conectado())
        return false;
    const int r = EsperaSoquete(FSocket, false, Ms);
    if (r == SOCKET_ERROR)
        LevantaUltimo("espera de dados");
    return r > 0;
}

void ConexaoTcpWindows::Conecta(const std::string &Endereco, int Porta, bool AceitaNome) {
    Fecha();
    IniciaWinsock();
    if (Porta < 1 || Porta > 65535)
        throw ErroLigacao({WSAEINVAL, "Porta TCP inválida: " + std::to_string(Porta) + "."});
    sockaddr_in Destino{};
    Destino.sin_family = AF_INET;
    Destino.sin_port = htons(static_cast<u_short>(Porta));
    Destino.sin_addr = EnderecoIpv4(Endereco, AceitaNome);

    SOCKET S = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (S == INVALID_SOCKET)
        LevantaUltimo("criação do soquete");
    // Conexão não bloqueante para poder limitar a espera; depois volta a bloqueante.
    int Erro = 0;
    const char *Etapa = "conexão";
    u_long NaoBloqueia = 1;
    FInterrompida = false;
    if (ioctlsocket(S, FIONBIO, &NaoBloqueia) != 0) {
        Erro = WSAGetLastError();
    } else if (connect(S, reinterpret_cast<sockaddr *>(&Destino), sizeof Destino) != 0 &&
               WSAGetLastError() != WSAEWOULDBLOCK) {
        Erro = WSAGetLastError();
    } else {
        const int r = EsperaSoquete(S, true, ESPERA_CONEXAO_TCP_MS);
        int ErroSoquete = 0;
        int Tam = sizeof ErroSoquete;
        if (r == 0) {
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
        closesocket(S);
        Levanta(Erro, Etapa);
    }
    FSocket = S;
    FConectado = true;
}

void ConexaoTcpWindows::Fecha() {
    if (FSocket != INVALID_SOCKET)
        closesocket(FSocket);
    FSocket = INVALID_SOCKET;
    FConectado = false;
}
