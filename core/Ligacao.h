// O que um sistema oferece para falar com a impressora, do jeito mais cru: a porta serial
// aberta (o que ReadFile, WriteFile e PurgeComm fazem) e a conexão TCP aberta (o que o
// soquete bloqueante faz). As plataformas (plataforma/windows, plataforma/posix) as
// implementam; os testes do protocolo põem peças de tempo virtual no lugar. As regras de
// leitura do protocolo (o que é uma resposta) ficam no canal (Canal.h), em cima delas.
#pragma once

#include <stdexcept>
#include <string>

// Um erro do sistema, com o código dele (GetLastError, WSAGetLastError, errno) e o texto que
// o sistema dá. Código 0: nenhum.
struct ErroSistema {
    int Codigo = 0;
    std::string Texto; // UTF-8
    explicit operator bool() const { return Codigo != 0; }
};

// Um erro da conexão TCP (o par a derrubou, o envio falhou): o soquete o levanta, e ele
// passa por EnviaComando até quem conversa com a impressora.
class ErroLigacao : public std::runtime_error {
  public:
    explicit ErroLigacao(ErroSistema E) : std::runtime_error(E.Texto), Erro(std::move(E)) {}
    ErroSistema Erro;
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
    // Uma leitura (um ReadFile). false: a leitura falhou (UltimoErro diz por quê).
    virtual bool Le(unsigned char *Destino, unsigned Pedido, unsigned &Obtidos) = 0;
    // Uma escrita (um WriteFile). false: falhou (Escritos diz quanto saiu).
    virtual bool Escreve(const unsigned char *Bytes, unsigned Quantidade, unsigned &Escritos) = 0;
    // Esvazia as duas filas: o que chegou e não foi lido, e o que não saiu. Não zero: ok.
    virtual int Limpa() = 0;
    // O erro da última operação que falhou.
    virtual ErroSistema UltimoErro() const { return {}; }
};

// A conexão TCP aberta. Os erros dela são ErroLigacao.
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
