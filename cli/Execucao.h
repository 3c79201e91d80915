// O que o qn720 faz com uma impressora, sem depender do sistema: identifica, atualiza e, depois
// do reinício dela, lê de volta a versão que ela roda. O sistema entra pelo Acesso (abrir a
// porta ou conectar, e o relógio); o resultado sai como um Resultado, que a linha de comando
// escreve em texto e em JSON. Os testes do protocolo o rodam em tempo virtual.
#pragma once

#include "AjustesDoQn720.h"
#include "AjustesDoProtocolo.h"
#include "Atualizacao.h"
#include "Canal.h"
#include "Identificacao.h"

#include <cstdint>
#include <optional>
#include <string>

// Os códigos de saída (e "codigo" no JSON).
enum class Codigo : int {
    Sucesso = 0,              // atualizada e lida de volta; ou nada a fazer; ou identificada
    Interno = 1,              // erro interno
    Uso = 2,                  // erro de uso, ou falta --sim: nada foi enviado
    SemImpressora = 3,        // a porta não abre, a conexão falha, ou nenhuma resposta ao modelo
    ModeloDesconhecido = 4,   // a impressora não é de um modelo do catálogo
    SemResposta = 5,          // a consulta de versão ou o pedido do modo ficaram sem resposta
    FalhaNaTransferencia = 6, // depois do ponto sem volta (NAK 4, silêncio, ligação perdida)
    NaoVoltou = 7,            // a impressora não voltou dentro do prazo depois do reinício
    OutraVersao = 8,          // ela voltou com outra versão
    Ocupada = 9,              // outro qn720, ou a janela, está com esta porta ou impressora
    Interrompida = 10,        // parada pedida (ou o prazo esgotado) antes do ponto sem volta
    AlgumaFalhou = 11,        // várias impressoras: ao menos uma não acabou com 0
};

// Onde está a impressora.
struct Alvo {
    bool Tcp = false;
    std::string Porta;    // serial: o nome (COM5) ou o caminho (/dev/...)
    std::string Endereco; // TCP: o endereço ou o nome
    int PortaTcp = PORTA_TCP_PADRAO;
    // Quanto cada conexão espera o aperto de mão (a procura numa rede espera menos).
    int EsperaConexaoMs = ESPERA_CONEXAO_TCP_MS;
    std::string Texto() const;
};

// Quem ouve a ligação inteira (o diário, --diario): cada quadro que passa pelo canal e cada
// evento dela (abrir, conectar, fechar, cada tentativa da leitura de volta).
class DiarioDaLigacao : public ObservadorDeQuadros {
  public:
    virtual void Evento(const std::string &Texto) = 0;
};

// Abrir a ligação com a impressora, pelo sistema. A primeira abertura pega a trava da
// impressora, que fica com o Acesso até ele acabar.
class Acesso {
  public:
    virtual ~Acesso() = default;
    // Abre a porta (ou conecta) e devolve o canal pronto; nullptr quando não deu, com o erro
    // do sistema em Erro e Ocupada quando outro programa tem a impressora. A parada pedida
    // numa espera da conexão sai como Interrupcao.
    virtual Canal *Abre(ErroSistema &Erro, bool &Ocupada) = 0;
    // Fecha a ligação aberta (sem ligação, não faz nada).
    virtual void Fecha() = 0;
    virtual Relogio &Tempo() = 0;

    DiarioDaLigacao *Diario = nullptr;
};

// O que o operador acompanha: a fase e o andamento dos blocos.
class Acompanhamento {
  public:
    virtual ~Acompanhamento() = default;
    virtual void Etapa(const std::string &) {}
    virtual void Bloco(int, int) {}
};

struct ErroDaExecucao {
    std::string Mensagem; // o texto da janela, ou o do erro
    int Numero = -1;      // o n de "Erro ao transferir arquivo [n]."
    ErroSistema Sistema;
    std::string Fase; // onde acabou ("versao", "pedido", "deadbeef", "cabecalho", "blocos", "fim")
    int Bloco = -1;
};

struct Resultado {
    Codigo Cod = Codigo::Interno;
    std::string Situacao = "falhou"; // "atualizada", "ja_atualizada", "identificada", "falhou"
    std::string Mensagem;
    std::optional<ErroDaExecucao> Erro;
    Alvo Onde;
    std::string Modelo;
    std::optional<bool> AtualizacaoDisponivel;
    std::string VersaoAntes, DataAntes, VersaoPacote, DataPacote, VersaoDepois, DataDepois;
    int Blocos = 0, Reenvios = 0, Recomecos = 0;
    // Milissegundos; < 0: a etapa não aconteceu.
    std::int64_t TempoIdentificacao = -1, TempoTransferencia = -1, TempoReinicio = -1,
                 TempoTotal = 0;
    // Uma parada chegou depois do ponto sem volta e ficou para o fim da transferência (e a
    // leitura de volta, então, não foi feita até o fim).
    bool ParadaAdiada = false;
};

// Quem registra as tentativas de atualização (o histórico): o começo, antes do pedido do modo
// de atualização, e o fim, depois da leitura de volta.
class RegistroDaTentativa {
  public:
    virtual ~RegistroDaTentativa() = default;
    // R traz o alvo, o modelo e as versões. false (com Erro): o registro não foi feito, e a
    // atualização não começa (uma tentativa cortada tem de poder ser achada depois).
    virtual bool Comeca(const Resultado &R, ErroSistema &Erro) = 0;
    // Só depois de um Comeca que deu certo.
    virtual void Termina(const Resultado &R) = 0;
};

class Execucao {
  public:
    // Parada: o pedido de parada (o sinal, o Ctrl+C), que só vale antes do ponto sem volta.
    // PrazoS: o prazo total da conversa com a impressora, do primeiro byte enviado à resposta
    // ao quadro de fim (0: sem prazo); a leitura de volta tem o dela.
    Execucao(Acesso &A, const Alvo &Onde, const Cancelamento &Parada, Acompanhamento *Andamento,
             int PrazoS = PRAZO_PADRAO_S);

    // Só a identificação (as consultas de modelo e de versão).
    Resultado Identifica();
    // Identifica e, se a imagem empacotada for mais nova, atualiza e lê de volta a versão
    // depois do reinício, por até EsperaReinicioS segundos.
    Resultado Atualiza(int EsperaReinicioS);

    // true: uma parada pedida vale agora (antes do pedido do modo de atualização, ou já na
    // leitura de volta, com a transferência acabada).
    bool PodeParar() const { return !FSemVolta || FLendoDeVolta; }
    // O registro das tentativas (nullptr: nenhum).
    RegistroDaTentativa *Registro = nullptr;

    // O vigia das esperas (o gancho do relógio e da conexão do Acesso chamam isto): levanta
    // PrazoEsgotado quando o prazo da conversa acabou, e Interrupcao quando uma parada pedida
    // vale agora.
    void Vigia();

  private:
    // Abre e identifica; false (com o resultado preenchido) quando a execução acaba aqui.
    bool AbreEIdentifica(Resultado &R, Identificacao &Id);
    void Transfere(Resultado &R, const Identificacao &Id, int EsperaReinicioS);
    void LeDeVolta(Resultado &R, const TFirmware &Firmware, int EsperaReinicioS);
    Resultado Executa(bool Atualizar, int EsperaReinicioS);
    // O prazo acabou antes do pedido do modo de atualização, na Fase: código 10.
    void PrazoAntesDoPedido(Resultado &R, const char *Fase) const;

    Acesso &A;
    Alvo Onde;
    const Cancelamento &Parada;
    Acompanhamento *Andamento;
    Canal *FCanal = nullptr; // a ligação aberta
    bool FSemVolta = false;
    bool FLendoDeVolta = false;
    bool FRegistrada = false; // o começo da tentativa está no registro
    std::int64_t FPrazoUs;
    std::int64_t FInicioUs = -1; // o começo da conversa (-1: ainda não começou)
};
