// A conexão TCP com a impressora nos soquetes BSD, bloqueante e com prazos: a conexão, o envio
// e a espera por dados nunca passam dos limites de comum/Ajustes.h.
#pragma once

#include "AjustesDoProtocolo.h"
#include "Ligacao.h"

#include <atomic>
#include <functional>
#include <string>

class ConexaoTcpPosix : public ConexaoTcp {
  public:
    ConexaoTcpPosix() = default;
    ~ConexaoTcpPosix() override { Fecha(); }
    ConexaoTcpPosix(const ConexaoTcpPosix &) = delete;
    ConexaoTcpPosix &operator=(const ConexaoTcpPosix &) = delete;

    // Conecta no endereço já resolvido (ResolveEndereco) em até EsperaMs. Falha:
    // ErroLigacao. Já conectada: fecha antes.
    void Conecta(const EnderecoIp &Destino, int EsperaMs = ESPERA_CONEXAO_TCP_MS);
    void Fecha();
    bool Aberta() const { return FSocket >= 0; }
    // De qualquer thread (ou de um tratador de sinal): a espera em curso volta na próxima
    // fatia, sem nada, e daí em diante a conexão conta como fechada.
    void Interrompe();

    // Chamado entre as fatias das esperas (no máximo PASSO_ESPERA_MS de intervalo).
    std::function<void()> AoEsperar;

    bool Conectado() override { return FConectado && !FInterrompida; }
    bool EsperaDados(int Ms) override;
    int Recebe(unsigned char *Destino, int Maximo) override;
    int Disponiveis() override;
    int Envia(const unsigned char *Bytes, int Quantidade) override;

  private:
    // 1 pronto, 0 prazo esgotado (ou interrompida), -1 erro (errno).
    int EsperaSoquete(int S, bool Gravar, int Ms);

    int FSocket = -1;
    std::atomic<bool> FConectado{false};
    std::atomic<bool> FInterrompida{false};
};
