// A porta serial da impressora no POSIX (termios): 9600 8N1, sem controle de fluxo, crua, com
// leituras e escritas que têm os mesmos prazos da porta do Windows: uma leitura volta quando
// o pedido se completa, quando a linha cala por INTERVALO_LEITURA_SERIAL_MS depois de um byte,
// ou quando ESPERA_LEITURA_SERIAL_MS passam; uma escrita de n bytes leva no máximo
// ESPERA_ESCRITA_SERIAL_MS + n × ESPERA_ESCRITA_SERIAL_POR_BYTE_MS.
#pragma once

#include "Ligacao.h"

#include <string>

class PortaSerialPosix : public PortaSerial {
  public:
    PortaSerialPosix() = default;
    ~PortaSerialPosix() override { FechaPorta(); }
    PortaSerialPosix(const PortaSerialPosix &) = delete;
    PortaSerialPosix &operator=(const PortaSerialPosix &) = delete;

    // Abre e configura. Falha: ErroLigacao (EBUSY: outro programa a tem aberta com
    // exclusividade). A porta fica exclusiva (TIOCEXCL): ninguém mais a abre enquanto ela
    // estiver aberta aqui.
    void AbrePorta(const std::string &Caminho, int Velocidade);
    // Fecha a porta (sem porta aberta, não faz nada). Sempre 0.
    int FechaPorta();
    bool Aberta() const override { return FDescritor >= 0; }

    unsigned Le(unsigned char *Destino, unsigned Pedido) override;
    unsigned Escreve(const unsigned char *Bytes, unsigned Quantidade) override;
    void Limpa() override;

  private:
    [[noreturn]] void Falha(int Codigo, const char *Operacao);

    int FDescritor = -1;
    std::string FCaminho;
};
