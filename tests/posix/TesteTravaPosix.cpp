// A trava da impressora e a conexão de um nome com vários endereços, no POSIX.
#include "ConexaoTcpPosix.h"
#include "Plataforma.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Uma escuta TCP num endereço de loopback, numa porta livre (a mesma para os outros endereços
// do teste, que ficam sem ninguém).
class Escuta {
  public:
    // Binding with port 0, left by the zeroed sockaddr_in, makes the kernel choose a free port,
    // and getsockname reads back which one. If bind or listen fails, Porta stays 0, which the
    // caller has to check before using it. Nothing calls accept: the kernel completes the
    // handshake for up to the small backlog, which is enough for a connect to succeed.
    explicit Escuta(const char *Endereco) {
        FSoquete = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, Endereco, &a.sin_addr);
        if (bind(FSoquete, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            listen(FSoquete, 4) == 0) {
            socklen_t n = sizeof a;
            getsockname(FSoquete, reinterpret_cast<sockaddr *>(&a), &n);
            Porta = ntohs(a.sin_port);
        }
    }
    ~Escuta() { close(FSoquete); }
    // In host byte order; 0 means that the socket is not listening.
    int Porta = 0;

  private:
    int FSoquete;
};

// Meant for numeric literals, where the first result is the one wanted. An empty list makes at(0)
// throw, which fails the test instead of reading out of range.
EnderecoIp Endereco(const char *Texto, int Porta) {
    return ResolveEndereco(Texto, Porta, false).at(0);
}

} // namespace

TEST(TravaDaImpressora, MesmaPortaPorUmLinkEPeloCaminhoDeVerdadeEhAMesmaTrava) {
    // The process id in the name keeps two simultaneous runs out of each other's directory.
    const fs::path Pasta = fs::temp_directory_path() / ("qn720-trava-" + std::to_string(getpid()));
    fs::create_directories(Pasta);
    const fs::path Porta = Pasta / "ttyACM0", Link = Pasta / "usb-QN720_L-if00";
    {
        // A plain empty file is enough to play the device, since the test needs only a path that
        // exists and that a link can point to.
        std::FILE *f = std::fopen(Porta.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    fs::create_symlink(Porta, Link);
    EXPECT_EQ(TravaDaImpressora::ChaveDaPorta(Link), TravaDaImpressora::ChaveDaPorta(Porta));

    // Starts as true so that the EXPECT_FALSE below proves that a successful Pega writes the flag.
    bool Ocupada = true;
    ErroSistema Erro;
    auto Primeira = TravaDaImpressora::Pega(TravaDaImpressora::ChaveDaPorta(Link), Ocupada, Erro);
    ASSERT_TRUE(Primeira) << Erro.Texto;
    EXPECT_FALSE(Ocupada);
    // No mesmo processo também: a mesma impressora duas vezes numa execução.
    EXPECT_FALSE(TravaDaImpressora::Pega(TravaDaImpressora::ChaveDaPorta(Porta), Ocupada, Erro));
    // Ocupada tells a lock held by someone else from a lock that failed for another reason.
    EXPECT_TRUE(Ocupada);
    // Releases the lock, so the next attempt on the same key has to succeed. That second lock is a
    // temporary and is gone at the end of its own statement.
    Primeira.reset();
    EXPECT_TRUE(TravaDaImpressora::Pega(TravaDaImpressora::ChaveDaPorta(Porta), Ocupada, Erro));
    fs::remove_all(Pasta);
}

TEST(TravaDaImpressora, OMesmoEnderecoEscritoDeOutroJeitoEhAMesmaChave) {
    const std::string Chave = TravaDaImpressora::ChaveDoEndereco(Endereco("127.0.0.1", 50000));
    for (const char *Grafia : {"localhost", "::ffff:127.0.0.1", "[::ffff:127.0.0.1]", "127.1"}) {
        SCOPED_TRACE(Grafia);
        bool Achou = false;
        for (const EnderecoIp &E : ResolveEndereco(Grafia, 50000, true))
            Achou = Achou || TravaDaImpressora::ChaveDoEndereco(E) == Chave;
        EXPECT_TRUE(Achou);
    }
    // Outra porta, outra impressora.
    EXPECT_NE(TravaDaImpressora::ChaveDoEndereco(Endereco("127.0.0.1", 50001)), Chave);
}

TEST(ConexaoTcpPosix, TentaCadaEnderecoNaOrdemAteUmConectar) {
    Escuta Impressora("127.0.0.1");
    ASSERT_NE(Impressora.Porta, 0);
    // 127.0.0.2 e 127.0.0.3 respondem com recusa (ninguém escuta ali).
    const std::vector<EnderecoIp> Nome = {Endereco("127.0.0.2", Impressora.Porta),
                                          Endereco("127.0.0.1", Impressora.Porta)};
    // The same object serves both halves: it enters the second call connected, so the last check
    // shows that a failed round leaves it disconnected.
    ConexaoTcpPosix C;
    EXPECT_EQ(ConectaNoPrimeiro(C, Nome, 1000).Texto, "127.0.0.1");
    EXPECT_TRUE(C.Conectado());

    const std::vector<EnderecoIp> Ninguem = {Endereco("127.0.0.2", Impressora.Porta),
                                             Endereco("127.0.0.3", Impressora.Porta)};
    try {
        ConectaNoPrimeiro(C, Ninguem, 1000);
        ADD_FAILURE() << "conectou sem ninguém escutando";
    } catch (const ErroLigacao &E) {
        // O erro do último.
        EXPECT_EQ(E.Erro.De, Dominio::Sistema);
        EXPECT_EQ(E.Erro.Codigo, ECONNREFUSED);
    }
    EXPECT_FALSE(C.Conectado());
}

TEST(ConexaoTcpPosix, NomeQueNaoExisteEhErroDaResolucao) {
    try {
        // The .invalid domain is reserved and never exists, so the failure does not depend on the
        // network's names.
        ResolveEndereco("impressora.invalid", 50000, true);
        ADD_FAILURE() << "resolveu";
    } catch (const ErroLigacao &E) {
        EXPECT_EQ(E.Erro.De, Dominio::Resolucao) << E.Erro.Texto;
        EXPECT_NE(E.Erro.Texto.find("impressora.invalid"), std::string::npos);
    }
}

TEST(EnderecoIp, TextoCanonicoComoODoSistema) {
    // O texto do endereço é a chave da trava: o mesmo do inet_ntop, para qualquer grafia.
    for (const char *Grafia : {"::1", "fd00::5", "FD00:0:0:0:0:0:0:5", "2001:db8:0:0:1:0:0:1",
                               "2001:db8::1:0:0:1", "1:2:3:4:5:6:7:8", "::", "1::", "0:0:1::"}) {
        SCOPED_TRACE(Grafia);
        // inet_pton leaves the 16 bytes in network order, the form handed to EnderecoDosBytes.
        // With two zero runs of equal length, as in 2001:db8:0:0:1:0:0:1, the first is the one
        // shortened: 2001:db8::1:0:0:1.
        in6_addr Bytes{};
        ASSERT_EQ(inet_pton(AF_INET6, Grafia, &Bytes), 1);
        char Sistema[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &Bytes, Sistema, sizeof Sistema);
        const EnderecoIp E =
            EnderecoDosBytes(reinterpret_cast<const std::uint8_t *>(&Bytes), true, 1);
        EXPECT_EQ(E.Texto, Sistema);
        EXPECT_TRUE(E.Ipv6);
    }
    // A mapped address goes in as IPv6 bytes and must come out as plain IPv4, text and flag, or
    // one printer would have two lock keys.
    in6_addr Mapeado{};
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.1.2.3", &Mapeado), 1);
    const EnderecoIp E =
        EnderecoDosBytes(reinterpret_cast<const std::uint8_t *>(&Mapeado), true, 1);
    EXPECT_EQ(E.Texto, "127.1.2.3");
    EXPECT_FALSE(E.Ipv6);
}
