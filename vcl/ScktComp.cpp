#include "ScktComp.h"

#include "Ajustes.h"
#include "Classes.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <climits>

namespace {

std::wstring TextoErro(const wchar_t *Operacao, int Codigo) {
    return std::wstring(L"Erro de soquete ") + std::to_wstring(Codigo) + L" em " + Operacao + L".";
}

[[noreturn]] void LevantaErro(const wchar_t *Operacao) {
    throw ESocketError(TextoErro(Operacao, WSAGetLastError()));
}

// O Winsock precisa de WSAStartup uma vez por processo, antes do primeiro soquete.
void IniciaWinsock() {
    static const bool Iniciado = [] {
        WSADATA Dados;
        return WSAStartup(MAKEWORD(2, 2), &Dados) == 0;
    }();
    if (!Iniciado)
        throw ESocketError(L"Winsock indisponível.");
}

// Espera o soquete ficar legível (ou gravável) por até Ms milissegundos, em fatias de
// PASSO_ESPERA_MS: entre uma e outra, a thread principal olha a fila (um select só, de
// segundos, deixaria a janela "Não respondendo").
// Devolve 1 pronto, 0 prazo esgotado (ou espera interrompida), SOCKET_ERROR em erro.
int EsperaSoquete(SOCKET S, bool Gravar, int Ms, const std::atomic<bool> *Interrompida = nullptr) {
    using Relogio = std::chrono::steady_clock;
    const auto Fim = Relogio::now() + std::chrono::milliseconds(Ms);
    for (;;) {
        if (Interrompida != nullptr && *Interrompida)
            return 0;
        const auto Falta =
            std::chrono::ceil<std::chrono::milliseconds>(Fim - Relogio::now()).count();
        const long Fatia = static_cast<long>(std::clamp<long long>(Falta, 0, PASSO_ESPERA_MS));
        fd_set Conjunto, Falhas;
        FD_ZERO(&Conjunto);
        FD_ZERO(&Falhas);
        FD_SET(S, &Conjunto);
        FD_SET(S, &Falhas);
        timeval Prazo{Fatia / 1000, (Fatia % 1000) * 1000};
        int r = Gravar ? select(0, nullptr, &Conjunto, &Falhas, &Prazo)
                       : select(0, &Conjunto, nullptr, &Falhas, &Prazo);
        if (r > 0 && !Gravar && !FD_ISSET(S, &Conjunto))
            return 1; // condição excepcional: a recepção vai relatar o erro
        if (r != 0 || Relogio::now() >= Fim)
            return r;
        OlhaFila();
    }
}

} // namespace

void TCustomWinSocket::Interrompe() {
    FInterrompida = true;
    // Também uma recepção já dentro do recv volta: o shutdown acorda quem espera no
    // soquete. A documentação de shutdown garante só que depois dele nada mais é enviado
    // nem recebido; por isso a espera também olha FInterrompida a cada fatia.
    if (FSocket != INVALID_SOCKET)
        shutdown(FSocket, SD_BOTH);
}

int TCustomWinSocket::SendBuf(const void *Buf, int Count) {
    if (!Connected() || Count <= 0)
        return 0;
    int n = send(FSocket, static_cast<const char *>(Buf), Count, 0);
    if (n == SOCKET_ERROR)
        LevantaErro(L"envio");
    return n;
}

int TCustomWinSocket::ReceiveBuf(void *Buf, int Count) {
    if (!Connected() || Count <= 0)
        return 0;
    int n = recv(FSocket, static_cast<char *>(Buf), Count, 0);
    if (n == SOCKET_ERROR)
        LevantaErro(L"recepção");
    if (n == 0)
        FConectado = false; // o par fechou a conexão
    return n;
}

int TCustomWinSocket::ReceiveLength() {
    if (!Connected())
        return 0;
    u_long n = 0;
    if (ioctlsocket(FSocket, FIONREAD, &n) != 0)
        LevantaErro(L"consulta da recepção");
    return static_cast<int>(std::min<u_long>(n, INT_MAX));
}

bool TWinSocketStream::WaitForData(int Timeout) {
    if (FSocket == nullptr || !FSocket->Connected())
        return false;
    int r = EsperaSoquete(FSocket->FSocket, false, Timeout, &FSocket->FInterrompida);
    if (r == SOCKET_ERROR)
        LevantaErro(L"espera de dados");
    return r > 0;
}

TClientSocket::TClientSocket() = default;

TClientSocket::~TClientSocket() {
    Close();
}

void TClientSocket::Open() {
    if (Active())
        return;
    IniciaWinsock();
    if (Port < 1 || Port > 65535)
        throw ESocketError(L"Porta TCP inválida: " + std::to_wstring(Port) + L".");
    sockaddr_in Destino{};
    Destino.sin_family = AF_INET;
    Destino.sin_port = htons(static_cast<u_short>(Port));
    // Só endereço IPv4 numérico: inet_pton não consulta nomes.
    if (inet_pton(AF_INET, Address.c_str(), &Destino.sin_addr) != 1)
        throw ESocketError(L"Endereço IPv4 inválido.");

    SOCKET S = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (S == INVALID_SOCKET)
        LevantaErro(L"criação do soquete");
    // Conexão não bloqueante para poder limitar a espera; depois volta a bloqueante.
    int Erro = 0;
    const wchar_t *Etapa = L"conexão";
    u_long NaoBloqueia = 1;
    if (ioctlsocket(S, FIONBIO, &NaoBloqueia) != 0) {
        Erro = WSAGetLastError();
    } else if (connect(S, reinterpret_cast<sockaddr *>(&Destino), sizeof Destino) != 0 &&
               WSAGetLastError() != WSAEWOULDBLOCK) {
        Erro = WSAGetLastError();
    } else {
        int r = EsperaSoquete(S, true, ESPERA_CONEXAO_TCP_MS);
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
        Etapa = L"configuração do soquete";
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
        throw ESocketError(TextoErro(Etapa, Erro));
    }
    FConexao.FSocket = S;
    FConexao.FInterrompida = false;
    FConexao.FConectado = true;
    if (OnConnect)
        OnConnect(this, Socket);
}

void TClientSocket::Close() {
    if (FConexao.FSocket != INVALID_SOCKET)
        closesocket(FConexao.FSocket);
    FConexao.FSocket = INVALID_SOCKET;
    FConexao.FConectado = false;
}
