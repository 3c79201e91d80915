// Unidade Configuracao: a ligação com a impressora (porta serial ou conexão TCP), a
// identificação da impressora e a thread de detecção.
//
// O protocolo é portátil e fica em Canal.h (o canal de bytes e o relógio) e Identificacao.h;
// aqui ficam as peças do Windows: a porta serial (hPorta), a conexão TCP da janela e o
// relógio de verdade, postos no canal quando o programa começa.
//
// Tudo aqui é estado de unidade, sem trava: a ligação, BufferEnvio, BufferResposta e os
// valores de identificação têm um usuário por vez. Quem precisa da ligação enquanto
// existe uma thread de detecção a encerra antes (Terminate, WaitFor, destrói).
#pragma once

#include "Canal.h"
#include "Classes.h"
#include "Identificacao.h"

#include <windows.h>

#include <atomic>
#include <string>

class TCustomWinSocket;

// ---------------------------------------------------------------- ligação

// A porta serial aberta, ou INVALID_HANDLE_VALUE. Atenção: o "nenhuma porta" de
// CreateFile é INVALID_HANDLE_VALUE (todos os bits em um), não NULL.
extern HANDLE hPorta;

// 1: porta aberta (configurada a Velocidade, 8N1, sem controle de fluxo); 0: falhou.
// Não fecha uma porta já aberta: chame FechaPorta antes.
int AbrePorta(const std::string &Caminho, int Velocidade);
// Baixa o RTS, fecha a porta. Sempre 0.
int FechaPorta();
// O dispositivo por trás da porta aberta ainda é o que foi aberto: nenhuma leitura ou escrita
// nele falhou desde AbrePorta e, com Consulta, ele ainda atende a uma chamada inócua
// (ClearCommError). Consulta só sem thread de detecção: a porta tem um usuário por vez.
//
// Um dispositivo arrancado (o cabo USB que sai) deixa de aceitar E/S, mas o objeto dele só
// some quando o último handle aberto para ele fecha (documentação de
// IRP_MN_SURPRISE_REMOVAL): o nosso handle continua válido e ligado ao aparelho que já não
// existe. A impressora que chega depois, mesmo com o mesmo nome de COM, é outro dispositivo,
// alcançado só por um CreateFile novo.
bool PortaAbertaResponde(bool Consulta);
// EscapeCommFunction(SETRTS) com Nivel 1, CLRRTS com outro valor.
int ControlaRTS(int Nivel);

// A conexão TCP da impressora: é a do ClientSocket1 da janela principal (unidade Main).
// nullptr quando ainda não há janela.
TCustomWinSocket *SocketImpressora();

// O relógio de verdade: QueryPerformanceCounter e Sleep; na thread da janela, a espera
// olha a fila a cada PASSO_ESPERA_MS.
Relogio &RelogioDoWindows();

// Enquanto existe, pede ao Windows um tique de 1 ms (timeBeginPeriod(1), desfeito no
// destrutor com timeEndPeriod(1)). Com o tique padrão de 15,625 ms, cada espera do
// protocolo acaba no tique seguinte ao fim dela, e os prazos de leitura da porta serial
// também: um bloco pela serial levaria uns 109 ms em vez de 80. Só durante a conversa com
// a impressora, porque o tique curto gasta energia do computador todo.
class ResolucaoDeUmMs {
  public:
    ResolucaoDeUmMs();
    ~ResolucaoDeUmMs();
    ResolucaoDeUmMs(const ResolucaoDeUmMs &) = delete;
    ResolucaoDeUmMs &operator=(const ResolucaoDeUmMs &) = delete;

  private:
    bool FPedida;
};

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
