// A porta serial da impressora no Windows: o handle, a abertura com a configuração da linha
// (9600 8N1, sem controle de fluxo, DTR e RTS desligados) e as operações cruas que o canal usa.
#pragma once

#include "Ligacao.h"

#include <windows.h>

#include <atomic>
#include <string>

class PortaSerialWindows : public PortaSerial {
  public:
    PortaSerialWindows() = default;
    ~PortaSerialWindows() override { FechaPorta(); }
    PortaSerialWindows(const PortaSerialWindows &) = delete;
    PortaSerialWindows &operator=(const PortaSerialWindows &) = delete;

    // Abre e configura a Velocidade, 8N1, sem controle de fluxo. Falha: ErroLigacao (com a
    // porta em uso por outro programa, ERROR_ACCESS_DENIED: a abertura é sem
    // compartilhamento). Não fecha uma porta já aberta: chame FechaPorta antes.
    // Caminho: "\\.\COM7" — o \\.\ é o espaço de nomes dos dispositivos: sem ele, COM10 em
    // diante não abre.
    void AbrePorta(const std::string &Caminho, int Velocidade);
    // O caminho de AbrePorta para a porta Nome ("COM7"); um Nome que já tem o \\.\ fica como
    // está.
    static std::string CaminhoDaPorta(const std::string &Nome);
    // Baixa o RTS, fecha a porta. Sempre 0.
    int FechaPorta();
    // EscapeCommFunction(SETRTS) com Nivel 1, CLRRTS com outro valor.
    int ControlaRTS(int Nivel);
    bool Aberta() const override { return hPorta != INVALID_HANDLE_VALUE; }

    // O dispositivo por trás da porta aberta ainda é o que foi aberto: nenhuma leitura ou
    // escrita nele falhou desde AbrePorta e, com Consulta, ele ainda atende a uma chamada
    // inócua (ClearCommError). Consulta só quando ninguém mais usa a porta.
    //
    // Um dispositivo arrancado (o cabo USB que sai) deixa de aceitar E/S, mas o objeto dele
    // só some quando o último handle aberto para ele fecha (documentação de
    // IRP_MN_SURPRISE_REMOVAL): o nosso handle continua válido e ligado ao aparelho que já
    // não existe. A impressora que chega depois, mesmo com o mesmo nome de COM, é outro
    // dispositivo, alcançado só por um CreateFile novo.
    bool Responde(bool Consulta) const;

    unsigned Le(unsigned char *Destino, unsigned Pedido) override;
    unsigned Escreve(const unsigned char *Bytes, unsigned Quantidade) override;
    void Limpa() override;

    // A porta aberta, ou INVALID_HANDLE_VALUE. Atenção: o "nenhuma porta" de CreateFile é
    // INVALID_HANDLE_VALUE (todos os bits em um), não NULL.
    HANDLE hPorta = INVALID_HANDLE_VALUE;

  private:
    [[noreturn]] void Falha(unsigned long Codigo, const char *Operacao);

    // Uma leitura ou escrita falhou desde AbrePorta. Escrita por quem usa a porta (na janela,
    // a thread de detecção), lida por quem a vigia: atômica.
    std::atomic<bool> FFalhou{false};
};
