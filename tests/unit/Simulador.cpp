/*
 * Exchanges one JSON line each way with the printer simulator over a local TCP control connection.
 * Configura and Registro build commands, Pede sends each on its own socket and compacts the reply,
 * and tests can count fragments of that text with Conta.
 */
#include "Simulador.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

namespace simulador {

namespace {

constexpr int ESPERA_CONTROLE_MS = 10000;

std::string Variavel(const char *Nome) {
    const char *v = std::getenv(Nome);
    return v ? v : "";
}

// Tira os espaços que não estão dentro de textos JSON.
std::string Compacta(const std::string &Json) {
    std::string Saida;
    bool EmTexto = false;
    for (std::size_t i = 0; i < Json.size(); ++i) {
        char c = Json[i];
        // A quote right after a backslash does not end the text; {"a": "x y"} becomes {"a":"x y"}.
        if (c == '"' && (i == 0 || Json[i - 1] != '\\'))
            EmTexto = !EmTexto;
        if (!EmTexto && (c == ' ' || c == '\n' || c == '\r'))
            continue;
        Saida += c;
    }
    return Saida;
}

} // namespace

std::string PortaCom() {
    return Variavel("QN720_SIM_COM");
}

int PortaTcp() {
    return std::atoi(Variavel("QN720_SIM_TCP").c_str());
}

std::string Pede(const std::string &Json) {
    static const bool Iniciado = [] {
        WSADATA d;
        return WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    if (!Iniciado)
        return "";
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return "";
    // This limits each recv, not the whole reply; on expiry the loop ends with what has arrived.
    DWORD Prazo = ESPERA_CONTROLE_MS;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&Prazo), sizeof Prazo);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(std::atoi(Variavel("QN720_SIM_CTL").c_str())));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    std::string Resposta;
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        std::string Linha = Json + "\n";
        send(s, Linha.data(), static_cast<int>(Linha.size()), 0);
        char Pedaco[4096];
        for (int i = 0; i < 100000; ++i) { // limitado: a resposta é uma linha
            int n = recv(s, Pedaco, sizeof Pedaco, 0);
            if (n <= 0)
                break;
            Resposta.append(Pedaco, n);
            // TCP may deliver the line in pieces, so reading goes on until the newline, which
            // Compacta then drops.
            if (Resposta.back() == '\n')
                break;
        }
    }
    closesocket(s);
    return Compacta(Resposta);
}

void Configura(const std::string &Chaves) {
    std::string r = Pede("{\"cmd\":\"config\"" + (Chaves.empty() ? "" : "," + Chaves) + "}");
    // The empty string Pede returns when it cannot create a socket fails here too.
    ASSERT_NE(r.find("\"ok\":true"), std::string::npos) << "simulador recusou: " << r;
}

std::string Registro() {
    return Pede("{\"cmd\":\"log\"}");
}

int Conta(const std::string &Texto, const std::string &Trecho) {
    int n = 0;
    // Matches do not overlap: "aa" is counted twice in "aaaa".
    for (std::size_t p = Texto.find(Trecho); p != std::string::npos;
         p = Texto.find(Trecho, p + Trecho.size()))
        ++n;
    return n;
}

std::string Hex(const std::string &Bytes) {
    static const char Digitos[] = "0123456789abcdef";
    std::string h;
    // Taking the bytes as unsigned keeps values from 0x80 up from giving a negative index; ":"
    // (0x3a) becomes "3a".
    for (unsigned char c : Bytes) {
        h += Digitos[c >> 4];
        h += Digitos[c & 15];
    }
    return h;
}

} // namespace simulador
