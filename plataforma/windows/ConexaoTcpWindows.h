// A conexão TCP com a impressora no Windows (Winsock), bloqueante e com prazos: a conexão,
// o envio e a espera por dados nunca passam dos limites de comum/Ajustes.h.
#pragma once

#include "AjustesDoProtocolo.h"
#include "Ligacao.h"

#include <winsock2.h>

#include <atomic>
#include <functional>
#include <string>

class ConexaoTcpWindows : public ConexaoTcp {
  public:
    ConexaoTcpWindows() = default;
    ~ConexaoTcpWindows() override { Fecha(); }
    ConexaoTcpWindows(const ConexaoTcpWindows &) = delete;
    ConexaoTcpWindows &operator=(const ConexaoTcpWindows &) = delete;

    // Conecta no endereço já resolvido (ResolveEndereco) em até EsperaMs. Falha:
    // ErroLigacao. Já conectada: fecha antes.
    void Conecta(const EnderecoIp &Destino, int EsperaMs = ESPERA_CONEXAO_TCP_MS);
    // Fecha a conexão; sem conexão, não faz nada. Só na thread de quem a usa.
    void Fecha();
    bool Aberta() const { return FSocket != INVALID_SOCKET; }
    // Corta a conexão de qualquer thread, sem fechá-la: uma espera por dados em curso volta
    // na próxima fatia (no máximo PASSO_ESPERA_MS), sem nada, e daí em diante a conexão
    // conta como fechada. Quem fecha a janela não espera uma recepção de 5 s cujo resultado
    // ninguém quer mais. O soquete continua aberto até Fecha, na thread de quem o usa.
    void Interrompe();

    // Chamado entre as fatias das esperas (da conexão e dos dados). É de quem usa a conexão:
    // a janela olha a fila de mensagens nele, para não ficar "Não respondendo".
    std::function<void()> AoEsperar;

    bool Conectado() override { return FConectado && !FInterrompida; }
    // Erro do soquete: ErroLigacao.
    bool EsperaDados(int Ms) override;
    // 0 sem conexão ou com ela fechada pelo par. Erro do soquete: ErroLigacao.
    int Recebe(unsigned char *Destino, int Maximo) override;
    int Disponiveis() override;
    // Um envio bloqueante (no máximo ESPERA_ENVIO_TCP_MS). 0 sem conexão.
    int Envia(const unsigned char *Bytes, int Quantidade) override;

  private:
    // Espera o soquete ficar legível (ou gravável) por até Ms milissegundos, em fatias de
    // PASSO_ESPERA_MS. 1 pronto, 0 prazo esgotado (ou interrompida), SOCKET_ERROR em erro.
    int EsperaSoquete(SOCKET S, bool Gravar, int Ms);

    SOCKET FSocket = INVALID_SOCKET;
    std::atomic<bool> FConectado{false};
    std::atomic<bool> FInterrompida{false};
};
