// Unidade Configuracao: o canal de bytes com a impressora, do jeito que o protocolo o vê.
//
// É a costura do protocolo com o mundo. O protocolo (a identificação e a atualização) fala
// com a impressora só pelas três operações daqui (LimpaPorta, EnviaComando, LeResposta) e
// espera só pelo relógio (Espera, Agora). Embaixo delas há três peças trocáveis:
//   - MeioSerial: o que ReadFile, WriteFile e PurgeComm fazem com a porta aberta;
//   - MeioTcp: o que o soquete bloqueante faz com a conexão;
//   - Relogio: o tempo, e a espera.
// O programa põe aqui as peças do Windows (Configuracao.cpp); os testes do protocolo, peças
// de tempo virtual com uma impressora de mentira. Este código é C++ padrão: compila também
// fora do Windows.
//
// Tudo aqui é estado de unidade, sem trava: um usuário por vez (a thread de detecção ou a
// transferência; quem precisa da ligação encerra a detecção antes).
#pragma once

#include <cstdint>

constexpr int TAMANHO_BUFFER_ENVIO_BYTES = 2048;
constexpr int TAMANHO_BUFFER_RESPOSTA_BYTES = 1024;
constexpr int TAMANHO_BUFFER_LEITURA_BYTES = 4096;
// Uma recepção TCP pede e copia sempre este tanto.
constexpr int TAMANHO_RECEPCAO_TCP_BYTES = 100;
// Cada leitura serial (um ReadFile) pede no máximo isto.
constexpr unsigned AREA_LEITURA_SERIAL_BYTES = 64;

// A porta serial aberta, com os prazos que AbrePorta põe: uma leitura volta quando o pedido
// se completa, quando a linha cala por INTERVALO_LEITURA_SERIAL_MS depois de um byte, ou
// quando ESPERA_LEITURA_SERIAL_MS passam; uma escrita de n bytes leva no máximo
// ESPERA_ESCRITA_SERIAL_MS + n × ESPERA_ESCRITA_SERIAL_POR_BYTE_MS.
class MeioSerial {
  public:
    virtual ~MeioSerial() = default;
    // Um ReadFile. false: a leitura falhou.
    virtual bool Le(unsigned char *Destino, unsigned Pedido, unsigned &Obtidos) = 0;
    // Um WriteFile. false: a escrita falhou (Escritos diz quanto saiu).
    virtual bool Escreve(const unsigned char *Bytes, unsigned Quantidade, unsigned &Escritos) = 0;
    // PurgeComm das duas filas: o que chegou e não foi lido, e o que não saiu. Não zero: ok.
    virtual int Limpa() = 0;
};

// A conexão TCP aberta. Os erros da conexão são exceções (as do soquete).
class MeioTcp {
  public:
    virtual ~MeioTcp() = default;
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

// O tempo do protocolo.
class Relogio {
  public:
    virtual ~Relogio() = default;
    // Agora, em microssegundos de um relógio que nunca volta.
    virtual std::int64_t AgoraUs() = 0;
    // Espera até o instante FimUs de AgoraUs, nunca menos. Na thread da janela, a espera
    // olha a fila de mensagens de tempos em tempos (a janela não fica "Não respondendo").
    virtual void EsperaAte(std::int64_t FimUs) = 0;
};

// Um relógio sobre as primitivas de um sistema: um contador que nunca volta (AgoraUs) e uma
// pausa (Dorme) que acorda num tique do timer do sistema. No Windows, com o tique padrão de
// 15,625 ms, Sleep(50) volta no quarto tique, uns 62,5 ms depois, e uma pausa pode também
// voltar antes do pedido: "se dwMilliseconds fica entre um e dois tiques, a espera pode
// ser qualquer coisa entre um e dois tiques" (documentação de Sleep). Por isso o fim de
// uma espera vem do contador, nunca da soma das pausas: EsperaAte nunca volta antes do fim
// e passa dele menos de um tique, porque a última pausa pede no máximo o que falta.
class RelogioDoSistema : public Relogio {
  public:
    void EsperaAte(std::int64_t FimUs) final;

  protected:
    // Uma pausa de Ms milissegundos (Ms >= 1), com o acordar no tique do sistema.
    virtual void Dorme(int Ms) = 0;
    // Depois de cada pausa. Na janela, olha a fila de mensagens.
    virtual void AoAcordar() {}
};

// As peças em uso. SerialAtual é nullptr sem porta aberta; TcpAtual, sem conexão possível.
extern MeioSerial *SerialAtual;
extern MeioTcp *TcpAtual;
extern Relogio *RelogioAtual;

// 0: leituras e escritas vão para a porta serial; 1: para a conexão TCP.
extern unsigned char ModoEthernet;
// O único buffer de quadros a enviar: cada comando é montado a partir do byte 0.
extern unsigned char BufferEnvio[TAMANHO_BUFFER_ENVIO_BYTES];
// O único buffer de respostas. Nunca é limpo: uma leitura só sobrescreve o que entrega.
extern unsigned char BufferResposta[TAMANHO_BUFFER_RESPOSTA_BYTES];

// Serial: esvazia as filas de entrada e saída (o resultado da limpeza; 0 sem porta). TCP:
// descarta o que já chegou e não foi lido, sem bloquear; 1, ou 0 num erro da conexão.
int LimpaPorta();
// 1: todos os bytes entregues; 0: uma escrita serial falhou ou não avançou, ou não há porta.
// No TCP, um erro de soquete chega a quem chamou como exceção.
int EnviaComando(const unsigned char *Bytes, int Quantidade);
// Lê uma resposta para Destino.
//   Serial: junta o que chegar até a linha calar por uma leitura inteira e devolve os bytes
//   copiados (no máximo o tamanho de Destino); 0 quando nada chegou (Destino intacto) ou a
//   leitura falhou (os 6 primeiros bytes viram '9').
//   TCP: uma recepção de até 100 bytes, copia sempre 100 bytes e devolve 1; devolve 0
//   (Destino intacto) em erro, conexão fechada ou sem nada no prazo de recepção.
int LeResposta(unsigned char (&Destino)[TAMANHO_BUFFER_RESPOSTA_BYTES]);

// Espera Ms milissegundos pelo relógio atual.
void Espera(int Ms);
// Agora, em milissegundos do relógio atual.
std::int64_t AgoraMs();
