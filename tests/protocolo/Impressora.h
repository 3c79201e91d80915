// A impressora de mentira: separa em quadros o que o atualizador escreve, confere cada
// quadro (forma, soma, índice, imagem) e, na atualização, segue o roteiro: responde,
// agenda os bytes, derruba a ligação, anuncia o modo com "DEADBEEF" e registra a imagem
// que recebeu.
#pragma once

#include "Linha.h"
#include "Roteiro.h"

#include <functional>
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

// Separa os bytes escritos em quadros pelo primeiro byte (o comprimento de cada tipo é fixo).
class Montador {
  public:
    using Entrega = std::function<void(TipoQuadro, const unsigned char *, int, Us, bool)>;
    void Recomeca();
    // Devolve false (e descarta o byte) quando um quadro começa por um byte desconhecido.
    void Acrescenta(const unsigned char *Bytes, std::size_t Quantidade, Us Instante, bool Entregue,
                    const Entrega &Saida, std::vector<std::string> &Falhas);
    int Pendentes() const { return Tamanho; }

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

class Impressora : public Ouvinte {
  public:
    // A memória M é recomeçada: o registro vazio, nada recebido.
    Impressora(Bancada &B, const Roteiro &R, MemoriaDaImpressora &M);
    void Ouve(const unsigned char *Bytes, std::size_t Quantidade, Us Instante,
              bool Entregue) override;
    // Depois do desfecho: o que faltou ou sobrou.
    void Encerra();

    std::vector<std::string> Falhas;
    // O que a impressora registrou, sem depender da referência.
    bool CabecalhoCerto = false;
    bool ImagemCompleta = false;
    bool FimRecebido = false;
    bool FimRespondidoComAck = false;
    // Instante em que cada passo do roteiro chegou (< 0: não chegou).
    const std::vector<Us> &Chegadas() const { return Chegou; }

  private:
    void Quadro(TipoQuadro Tipo, const unsigned char *Bytes, int Tamanho, Us Instante,
                bool Entregue);
    void ConfereConteudo(TipoQuadro Tipo, const unsigned char *Bytes, int Tamanho);
    void Executa(const Passo &P, Us Instante);
    void Falha(const std::string &Texto);

    Bancada &Linha;
    const Roteiro &R;
    std::vector<Evento> &Eventos;
    std::vector<Us> &Chegou;
    std::vector<unsigned char> &Recebida;
    Montador M;
    Montador::Entrega Saida;
    std::size_t Proximo = 0; // próximo passo do roteiro
    bool Muda = false;       // depois de um quadro fora do roteiro, não responde mais
    int BlocosEmOrdem = 0;   // blocos certos e em ordem na passada atual
};
