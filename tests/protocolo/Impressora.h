// A impressora de mentira: separa em quadros o que o atualizador escreve, confere cada
// quadro (forma, soma, índice, imagem) e, na atualização, segue o roteiro: responde,
// agenda os bytes, derruba a ligação, anuncia o modo com "DEADBEEF" e registra a imagem
// que recebeu.
#pragma once

#include "Linha.h"
#include "Roteiro.h"

#include <string>
#include <vector>

// Um registro do comportamento, na ordem: os quadros que o atualizador escreveu (entregues ou
// não) e o que o observador e o cancelamento ouviram.
struct Evento {
    enum class Tipo : std::uint8_t {
        Quadro,
        Cancelamento, // o cancelamento foi consultado
        FaseConsulta, // Fase(ConsultaVersao): nunca devia vir
        FasePedido,
        FaseDeadbeef,
        FaseCabecalho,
        FaseBlocos,
        FaseFim,
        Bloco,
        Reenvio,
        Recomeco,
        Termina
    };
    Tipo Qual = Tipo::Quadro;
    TipoQuadro Quadro = TipoQuadro::ConsultaVersao;
    bool Entregue = true;
    int A = 0; // quadro e Bloco: índice do bloco; Fase: blocos; Reenvio: índice; Recomeco: vez
    int B = 0; // Bloco: blocos; Reenvio: a recusa (1, 2 ou 5)
    Us Instante = 0;
};
const char *NomeEvento(Evento::Tipo T);

// O que toda impressora de mentira faz com o que o atualizador escreve: separa os bytes em
// quadros pelo primeiro byte (o comprimento de cada tipo é fixo), entrega cada quadro inteiro
// a Quadro e guarda as primeiras falhas que vê.
class ImpressoraDeMentira : public Ouvinte {
  public:
    void Ouve(const unsigned char *Bytes, std::size_t Quantidade, Us Instante, bool Entregue) final;
    // Os bytes de um quadro que não se completou.
    int Pendentes() const { return Tamanho; }
    std::vector<std::string> Falhas;

  protected:
    // Entregue = false: o quadro não chegou à impressora (a ligação caiu).
    virtual void Quadro(TipoQuadro Tipo, const unsigned char *Bytes, Us Instante,
                        bool Entregue) = 0;
    void Falha(const std::string &Texto);

  private:
    unsigned char Parcial[1028] = {};
    int Tamanho = 0;
    int Esperado = 0;
    bool TudoEntregue = true;
};

// A memória da impressora e do registro, de quem a cria: uma thread reaproveita a mesma de um
// comportamento a outro (a imagem recebida de 330 blocos não é alocada e preenchida de novo a
// cada semente).
struct MemoriaDaImpressora {
    std::vector<Evento> Eventos;
    std::vector<Us> Chegadas;
    std::vector<unsigned char> Recebida;
};

class Impressora : public ImpressoraDeMentira {
  public:
    // A memória M é recomeçada: o registro vazio, nada recebido.
    Impressora(Bancada &B, const Roteiro &R, MemoriaDaImpressora &M);
    // Depois do desfecho: o que faltou ou sobrou.
    void Encerra();

    // O que a impressora registrou, sem depender da referência.
    bool CabecalhoCerto = false;
    bool ImagemCompleta = false;
    bool FimRecebido = false;
    bool FimRespondidoComAck = false;
    // Instante em que cada passo do roteiro chegou (< 0: não chegou).
    const std::vector<Us> &Chegadas() const { return Chegou; }

  private:
    void Quadro(TipoQuadro Tipo, const unsigned char *Bytes, Us Instante, bool Entregue) override;
    void ConfereConteudo(TipoQuadro Tipo, const unsigned char *Bytes);
    void Executa(const Passo &P, Us Instante);

    Bancada &Linha;
    const Roteiro &R;
    std::vector<Evento> &Eventos;
    std::vector<Us> &Chegou;
    std::vector<unsigned char> &Recebida;
    std::size_t Proximo = 0; // próximo passo do roteiro
    bool Muda = false;       // depois de um quadro fora do roteiro, não responde mais
    Us Anunciou = NUNCA;     // quando o "DEADBEEF" saiu, pela primeira vez
    int BlocosEmOrdem = 0;   // blocos certos e em ordem na passada atual
};
