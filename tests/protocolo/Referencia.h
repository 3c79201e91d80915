// A referência: as regras do protocolo da atualização, como o atualizador deve aplicá-las,
// escritas aqui de novo e sem consultar o produto.
//
// Cada comportamento tem um tema (o que ele quer exercitar) e sorteios. A referência anda
// quadro a quadro: pergunta ao tema a resposta da impressora ao quadro (Temas.cpp), decide em
// que leitura do atualizador cada byte chega, sempre com folga dos instantes das leituras,
// para o desfecho não depender de um milissegundo (Chegadas.cpp), acompanha o que o
// atualizador tem no início do BufferResposta e decide o próximo quadro, até o desfecho
// (Referencia.cpp). A procura do "DEADBEEF" tem arquivo próprio (Deadbeef.cpp), e as marcas
// do que cada comportamento exercitou também (Cobertura.cpp).
#pragma once

#include "AjustesDoProtocolo.h"
#include "Roteiro.h"
#include "Sorteio.h"

#include <algorithm>
#include <cstring>
#include <vector>

inline bool Comeca(const unsigned char *Buffer, const unsigned char *Codigo, std::size_t n) {
    return std::memcmp(Buffer, Codigo, n) == 0;
}

// O início do BufferResposta e da área privada da recepção TCP, como o atualizador os tem.
struct Visao {
    static constexpr std::size_t N = 40;
    unsigned char Buffer[N] = {};
    unsigned char Area[N] = {};
    bool Tcp = false;

    void Entrega(const unsigned char *Bytes, std::size_t Quantidade) {
        const std::size_t n = std::min(Quantidade, N);
        if (Tcp) {
            // A recepção sobrescreve o começo da área e a leitura copia sempre 100 bytes:
            // o que passa do recebido é o que a área já tinha.
            std::memcpy(Area, Bytes, n);
            std::memcpy(Buffer, Area, N);
        } else {
            std::memcpy(Buffer, Bytes, n);
        }
    }
    // Uma ReadFile que falhou: seis '9' no começo.
    void Falha() { std::memset(Buffer, '9', 6); }

    Sinal Ve() const {
        if (Buffer[0] == 0x06 && Buffer[1] == 0x00) {
            return Sinal::Ack;
        }
        if (Buffer[0] == 0x15 && Buffer[1] >= 1 && Buffer[1] <= 5) {
            return static_cast<Sinal>(static_cast<int>(Sinal::Nak1) + Buffer[1] - 1);
        }
        return Sinal::Outros;
    }
    bool Deadbeef() const { return Comeca(Buffer, BYTES_DEADBEEF, 8); }
};

struct Contexto {
    TipoQuadro Quadro;
    int Indice;
    int Passada;
    int Envio;
};

class Referencia {
  public:
    Referencia(Roteiro &R, Sorteio &S, std::vector<unsigned char> &Imagem)
        : R(R), S(S), Imagem(Imagem) {}
    void Monta();

  private:
    // Sorteios do comportamento.
    void SorteiaImagem();
    void SorteiaTema();
    void SorteiaDeadbeef(const Passo &Pedido);
    // O tema do "DEADBEEF" nesta variante do plano (as variantes estão em Deadbeef.cpp).
    bool NaVariante(int Variante) const {
        return R.Assunto == Tema::Deadbeef && VarianteDeadbeef == Variante;
    }
    // A resposta do tema ao quadro.
    void Responde(const Contexto &C, Passo &P);
    Sinal Anomalia();
    void SorteiaForma(Passo &P);
    void ConteudoDaResposta(const Passo &P, std::vector<unsigned char> &Saida);
    void Posiciona(Passo &P, const std::vector<unsigned char> &Conteudo);
    void PoeSobra(Passo &P, Us Fim, Us Espera);
    void PoeQueda(Passo &P, Us FimDaLeitura, Us Espera);
    std::uint32_t Guarda(const unsigned char *Bytes, std::size_t Quantidade);
    Us UltimaPeca(const Passo &P) const;
    Us FimDasLeituras(const Passo &P) const;
    // As peças da resposta de P, juntas, como uma leitura as entrega.
    void JuntaAsPecas(const Passo &P, std::vector<unsigned char> &Saida) const;
    void EntregaAsPecas(const Passo &P);

    // A caminhada: cada fase devolve false quando o desfecho já saiu.
    void PreparaAmbiente();
    bool Cabecalho();
    bool Blocos();
    void Fim();
    Passo *Envia(TipoQuadro Q, int Indice, int Passada, int Envio);
    bool Le(Passo &P);
    bool AnuncioNaResposta(const Passo &Pedido);
    bool ProcuraDeadbeef(const Passo &Pedido);
    void Termina(Aviso D, Motivo Porque);
    // O vigia dispara no primeiro passo da espera que começa InicioDaEspera depois da chegada
    // do último quadro e dura Espera.
    bool VigiaDispara(const Contexto &C) const;
    void TerminaPeloVigia(Us InicioDaEspera, Us Espera);
    void Entra(Fase F) { R.Onde = F; }
    // O quadro sai de novo depois das leituras de P (Recusa: o NAK), ou os blocos recomeçam.
    void Reenvia(Passo &P, int Recusa);
    void Recomeca(Passo &P);
    void MarcaResposta(const Passo &P);

    Roteiro &R;
    Sorteio &S;
    std::vector<unsigned char> &Imagem;
    Visao V;
    // A ligação já caiu (vale para os próximos envios e leituras).
    Queda Caida = Queda::Nenhuma;
    // O erro da última leitura que falhou (o do desfecho sem resposta) e as leituras que
    // trouxeram algo (as que o observador de quadros conta).
    ErroSistema ErroDaLeitura;
    long Trazidas = 0;
    // A pausa que a última resposta pede antes do próximo quadro, e se os instantes seguem
    // conhecidos (depois de uma queda ou durante a procura do "DEADBEEF", não).
    Us PausaAntes = 0;
    bool TempoConhecido = true;

    // Parâmetros do tema.
    Sinal Alvo = Sinal::Ack;
    int BlocoAlvo = 0;
    int Quantidade = 0;
    int FaseAlvo = 0; // 0 sonda, 1 pedido, 2 deadbeef, 3 cabeçalho, 4 bloco, 5 fim, 6 antes de tudo
    Queda TipoQueda = Queda::Nenhuma;
    Momento MomentoQueda = Momento::AntesDaLeitura;
    bool QuedaNaProcura = false;
    int DensidadeMil = 0;
    int ChanceSobraMil = 0;
    int VarianteDeadbeef = 0;
    int BlocosReinicio[LIMITE_REINICIOS_BLOCOS + 1] = {};
    // Limite do bloco 0 com um NAK 3 no meio das recusas (0: sem): a passada recomeça e a
    // conta dos envios seguidos recomeça com ela.
    int NakTresNoEnvio = 0;
    // O que o vigia levanta neste tema (o roteiro só leva o gatilho se ele disparar).
    Levantado Levanta = Levantado::Nada;
    std::vector<unsigned char> Temp;
};
