// Unidade Configuracao: a ligação com a impressora (porta serial ou conexão TCP) e a
// identificação da impressora.
//
// Tudo aqui é estado de unidade, sem trava: a ligação, BufferEnvio, BufferResposta e os
// valores de identificação têm um usuário por vez. Quem precisa da ligação enquanto
// existe uma thread de detecção a encerra antes (Terminate, WaitFor, destrói).
#pragma once

#include "Classes.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

class TCustomWinSocket;

constexpr int TAMANHO_BUFFER_ENVIO_BYTES = 2048;
constexpr int TAMANHO_BUFFER_RESPOSTA_BYTES = 1024;
constexpr int TAMANHO_BUFFER_LEITURA_BYTES = 4096;
// Uma recepção TCP pede e copia sempre este tanto.
constexpr int TAMANHO_RECEPCAO_TCP_BYTES = 100;

// ---------------------------------------------------------------- ligação

// A porta serial aberta, ou INVALID_HANDLE_VALUE. Atenção: o "nenhuma porta" de
// CreateFile é INVALID_HANDLE_VALUE (todos os bits em um), não NULL.
extern HANDLE hPorta;
// 0: leituras e escritas vão para a porta serial; 1: para a conexão TCP.
extern unsigned char ModoEthernet;
// O único buffer de quadros a enviar: cada comando é montado a partir do byte 0.
extern unsigned char BufferEnvio[TAMANHO_BUFFER_ENVIO_BYTES];
// O único buffer de respostas. Nunca é limpo: uma leitura só sobrescreve o que entrega.
extern unsigned char BufferResposta[TAMANHO_BUFFER_RESPOSTA_BYTES];

// 1: porta aberta (configurada a Velocidade, 8N1, sem controle de fluxo); 0: falhou.
// Não fecha uma porta já aberta: chame FechaPorta antes.
int AbrePorta(const std::string &Caminho, int Velocidade);
// Baixa o RTS, fecha a porta. Sempre 0.
int FechaPorta();
// Serial: esvazia as filas de entrada e saída (resultado de PurgeComm). TCP: descarta o
// que já chegou e não foi lido, sem bloquear; 1, ou 0 num erro da conexão.
int LimpaPorta();
// EscapeCommFunction(SETRTS) com Nivel 1, CLRRTS com outro valor.
int ControlaRTS(int Nivel);
// 1: todos os bytes entregues; 0: uma escrita serial falhou ou não avançou.
// No TCP, um erro de soquete chega a quem chamou como exceção.
int EnviaComando(const unsigned char *Bytes, int Quantidade);
// Lê uma resposta para Destino.
//   Serial: junta o que chegar até a linha calar por uma leitura (30 ms) e devolve os
//   bytes copiados (no máximo o tamanho de Destino); 0 quando nada chegou (Destino
//   intacto) ou a leitura falhou (os 6 primeiros bytes viram '9').
//   TCP: uma recepção de até 100 bytes, copia sempre 100 bytes e devolve 1; devolve 0
//   (Destino intacto) em erro, conexão fechada ou sem nada no prazo de recepção.
int LeResposta(unsigned char (&Destino)[TAMANHO_BUFFER_RESPOSTA_BYTES]);

// A conexão TCP da impressora: é a do ClientSocket1 da janela principal (unidade Main).
// nullptr quando ainda não há janela.
TCustomWinSocket *SocketImpressora();

// ---------------------------------------------------------- identificação

extern std::int32_t ModeloDetectado;
extern std::string NomeModelo;
// 8 caracteres e um zero final que nunca é sobrescrito.
extern char VersaoImpressora[9];
// 19 caracteres (data primeiro: DD/MM/AAAA ...) e um zero final nunca sobrescrito.
extern char DataHoraFirmware[20];
// Data do firmware do catálogo menos a da impressora, em segundos: > 0 é mais novo.
extern float DiferencaDatas;

// Pergunta modelo e versão à impressora na ligação ativa. true quando o modelo está no
// catálogo e os cinco valores de identificação foram escritos. Leva ao menos 300 ms.
bool TestaImpressora();

// "DD/MM/AAAA" como mktime a entende: meia-noite local, sem horário de verão; -1 quando
// mktime não consegue representar a data. Cada campo é lido como atol.
std::time_t ConverteData(const char *Texto);

// ----------------------------------------------------- thread de detecção

// Uma passada de identificação em segundo plano; o resultado vai para a janela pela
// thread principal (Synchronize). Começa a rodar ao ser construída; o dono a destrói.
class ThreadTestaImpr : public TThread {
  public:
    ThreadTestaImpr();
    ~ThreadTestaImpr() override;
    // Só pela thread principal, via Synchronize.
    void MostraIdentificacao();
    void LimpaIdentificacao();

  protected:
    void Execute() override;
};

// A thread de detecção atual, ou nullptr. No máximo uma existe.
extern ThreadTestaImpr *ThreadTesta;
// A impressora respondeu à última identificação. Escrita pela thread de detecção e lida
// pelo timer da janela enquanto as duas rodam: atômica.
extern std::atomic<bool> ImpressoraPresente;

// Encerra a thread de detecção, se houver: pede o fim, espera a passada acabar (rodando
// os Synchronize pendentes), destrói e zera ThreadTesta. Quem precisa da ligação chama
// isto antes.
void EncerraDeteccao();

// Esquece a impressora: os valores de identificação voltam aos do começo e
// ImpressoraPresente a falso. Só sem thread de detecção (ela os escreve sem trava).
void ZeraIdentificacao();
// A última identificação na ligação atual deu certo e oferece uma imagem mais nova: só
// então a atualização pode mandar algo à impressora. Só sem thread de detecção.
bool IdentificacaoPermiteAtualizar();
