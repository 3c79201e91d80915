// O que um sistema oferece para falar com a impressora, do jeito mais cru: a porta serial
// aberta (o que ReadFile, WriteFile e PurgeComm fazem) e a conexão TCP aberta (o que o
// soquete bloqueante faz). As plataformas (plataforma/windows, plataforma/posix) as
// implementam; os testes do protocolo põem peças de tempo virtual no lugar. As regras de
// leitura do protocolo (o que é uma resposta) ficam no canal (Canal.h), em cima delas.
//
// Toda falha do sistema, nas duas peças, é um ErroLigacao com o ErroSistema dentro: o canal
// decide o que o protocolo faz com ela (uma leitura que falha é uma leitura sem nada; um envio
// que falha encerra a conversa), e quem relata o erro recebe o código e o texto do sistema.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

// De que numeração vem o código de um erro: o mesmo número quer dizer coisas diferentes em
// cada uma (o 2 do errno é ENOENT; o 2 do getaddrinfo no Linux é EAI_AGAIN).
enum class Dominio : std::uint8_t {
    Nenhum,
    Sistema,   // GetLastError no Windows, errno no POSIX
    Winsock,   // WSAGetLastError
    Resolucao, // a resolução de nomes: EAI_* do getaddrinfo no POSIX, WSA* no Windows
};
// "sistema", "winsock", "resolucao" (o que vai no JSON); "" em Nenhum.
const char *NomeDoDominio(Dominio D);

// Um erro do sistema, com a numeração, o código e o texto que o sistema dá (UTF-8).
struct ErroSistema {
    Dominio De = Dominio::Nenhum;
    int Codigo = 0;
    std::string Texto;
    explicit operator bool() const { return De != Dominio::Nenhum; }
};

// Uma falha da ligação (abrir, ler, escrever, limpar, conectar, resolver): as peças a levantam.
class ErroLigacao : public std::runtime_error {
  public:
    explicit ErroLigacao(ErroSistema E) : std::runtime_error(E.Texto), Erro(std::move(E)) {}
    ErroSistema Erro;
};

// Um endereço IP já resolvido e a porta TCP: o que se conecta de fato. A trava da impressora
// é deste endereço, e não do nome que foi digitado (dois nomes, uma impressora).
struct EnderecoIp {
    bool Ipv6 = false;
    std::array<std::uint8_t, 16> Bytes{}; // IPv4: só os 4 primeiros
    int Porta = 0;
    std::string Texto; // o endereço na forma canônica do sistema (inet_ntop), sem a porta
};

// A porta serial aberta, com os prazos de AbrePorta: uma leitura volta quando o pedido se
// completa, quando a linha cala por INTERVALO_LEITURA_SERIAL_MS depois de um byte, ou quando
// ESPERA_LEITURA_SERIAL_MS passam; uma escrita de n bytes leva no máximo
// ESPERA_ESCRITA_SERIAL_MS + n × ESPERA_ESCRITA_SERIAL_POR_BYTE_MS.
class PortaSerial {
  public:
    virtual ~PortaSerial() = default;
    // false: não há porta aberta (nada sai, nada chega, e o destino de uma leitura fica
    // intacto).
    virtual bool Aberta() const = 0;
    // Uma leitura (um ReadFile): quantos bytes vieram (0: o prazo passou sem nada).
    virtual unsigned Le(unsigned char *Destino, unsigned Pedido) = 0;
    // Uma escrita (um WriteFile): quantos bytes saíram, ao menos 1. Uma escrita cujo prazo
    // passa sem sair nada também é ErroLigacao.
    virtual unsigned Escreve(const unsigned char *Bytes, unsigned Quantidade) = 0;
    // Esvazia as duas filas: o que chegou e não foi lido, e o que não saiu.
    virtual void Limpa() = 0;
};

// A conexão TCP aberta.
class ConexaoTcp {
  public:
    virtual ~ConexaoTcp() = default;
    virtual bool Conectado() = 0;
    // true quando há bytes para ler (ou o par fechou) em até Ms milissegundos.
    virtual bool EsperaDados(int Ms) = 0;
    // Uma recepção de até Maximo bytes; 0 quando o par fechou.
    virtual int Recebe(unsigned char *Destino, int Maximo) = 0;
    // Quantos bytes já chegaram e esperam leitura.
    virtual int Disponiveis() = 0;
    // Um envio; devolve os bytes enviados.
    virtual int Envia(const unsigned char *Bytes, int Quantidade) = 0;
};
