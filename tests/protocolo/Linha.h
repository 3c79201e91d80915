// A linha virtual entre o atualizador e a impressora de mentira: o relógio, a fila dos bytes
// que a impressora pôs na linha e as duas peças que o canal usa (MeioSerial e MeioTcp),
// com o comportamento que o Windows tem com os ajustes do programa.
//
// Nada aqui dorme: o tempo só anda quando o protocolo espera (EsperaAte) ou quando uma
// chamada bloqueante da linha esperaria de verdade (uma leitura serial, a espera de dados
// do soquete). Os bytes da impressora são agendados com o instante de chegada e só ficam
// visíveis quando o relógio chega lá.
#pragma once

#include "Canal.h"

#include <cstdint>
#include <string>
#include <vector>

class Sorteio;

using Us = std::int64_t;
constexpr Us US_POR_MS = 1000;
constexpr Us NUNCA = INT64_MAX / 4;

constexpr Us Ms(std::int64_t Valor) {
    return Valor * US_POR_MS;
}

// Diário de um comportamento, só quando se repete uma semente: o que saiu, o que chegou e o
// que a janela ouviu, com o instante virtual.
class Diario {
  public:
    void Anota(Us Instante, const char *Formato, ...) __attribute__((format(printf, 3, 4)));
    std::string Texto;
};
extern Diario *DiarioAtual;

// Texto hexadecimal curto de uns bytes (para o diário e as mensagens de falha).
std::string Hex(const unsigned char *Bytes, std::size_t Quantidade, std::size_t Maximo = 24);

// Vigia dos laços: um protocolo que não termina faria o teste rodar para sempre. Cada
// operação da linha conta; passar do teto de operações ou do teto de tempo virtual encerra
// o processo com a semente na mensagem (o processo pai também a conhece).
struct Vigia {
    long Operacoes = 0;
    long LimiteOperacoes = 0;
    Us LimiteTempoUs = NUNCA;
    std::uint64_t Semente = 0;
    const char *Familia = "";
    // Começa a vigiar uma rodada.
    void Arma(const char *NovaFamilia, std::uint64_t NovaSemente, long Teto, Us TetoTempoUs) {
        Operacoes = 0;
        LimiteOperacoes = Teto;
        LimiteTempoUs = TetoTempoUs;
        Semente = NovaSemente;
        Familia = NovaFamilia;
    }
    void Conta(Us Agora);
};
extern Vigia VigiaAtual;

class RelogioVirtual : public Relogio {
  public:
    std::int64_t AgoraUs() override;
    void EsperaAte(std::int64_t FimUs) override;
    // Para as peças da linha: o tempo que uma chamada bloqueante gastou.
    void Avanca(Us Instante) {
        if (Instante > Agora) {
            Agora = Instante;
        }
    }
    Us Agora = 0;
};

// Origem dos bytes na fila (para cancelar um tipo só).
enum class Origem : std::uint8_t { Resposta, Deadbeef, Sobra, Ruido };

// Os bytes que a impressora mandou e ainda não foram lidos, cada pedaço com o instante em
// que chega. Uma repetição (o "DEADBEEF" a cada tanto, ou um ruído sem fim) é gerada aos
// poucos, só até o horizonte que uma leitura olha, e sempre com teto de chegadas.
class FilaChegada {
  public:
    struct Repeticao {
        bool Ativa = false;
        Us Proxima = 0;
        Us PeriodoMinUs = 0;
        Us PeriodoMaxUs = 0;
        std::vector<unsigned char> Conteudo; // vazio: um byte sorteado por chegada
        Sorteio *Sorte = nullptr;
        long Restantes = 0;
        Origem De = Origem::Ruido;
    };

    void Recomeca();
    void Agenda(Us Instante, const unsigned char *Bytes, std::size_t Quantidade, Origem De);
    void Repete(const Repeticao &R);
    // O instante da primeira chegada não lida, se for até Ate; senão NUNCA.
    Us PrimeiraChegada(Us Ate);
    std::size_t Disponiveis(Us Agora);
    // Tira até Maximo bytes que já chegaram.
    std::size_t Retira(Us Agora, unsigned char *Destino, std::size_t Maximo);
    // Joga fora tudo o que já chegou.
    std::size_t Descarta(Us Agora);
    // Desiste do que ainda não saiu da impressora: os pedaços dessa origem depois de Depois,
    // e a repetição dela.
    void Cancela(Us Depois, Origem De);
    std::size_t Pendentes() const { return Pedacos.size() - Primeiro; }

  private:
    struct Pedaco {
        Us Instante;
        std::uint32_t Inicio;
        std::uint32_t Fim;
        Origem De;
    };
    void Materializa(Us Ate);
    std::vector<unsigned char> Arena;
    std::vector<Pedaco> Pedacos;
    std::size_t Primeiro = 0;
    Repeticao Rep;
    std::vector<unsigned char> Sorteados;
};

// Quem ouve o que o atualizador escreve (a impressora de mentira). Entregue = false: os
// bytes não chegaram (cabo solto, conexão já fechada pelo par), só ficam no registro.
class Ouvinte {
  public:
    virtual ~Ouvinte() = default;
    virtual void Ouve(const unsigned char *Bytes, std::size_t Quantidade, Us Instante,
                      bool Entregue) = 0;
};

// Problemas de uso da linha que só a própria linha vê (uma recepção que bloquearia para
// sempre, a porta errada para o modo). Vão para a lista de falhas do comportamento.
struct Reclamacoes {
    std::vector<std::string> Lista;
    void Anota(const std::string &Texto) {
        if (Lista.size() < 8) {
            Lista.push_back(Texto);
        }
    }
};

// A porta serial aberta: ReadFile com ReadIntervalTimeout 5 ms, ReadTotalTimeoutConstant
// 30 ms e multiplicador 0; a USB leva os bytes de uma vez (os 9600 bps não contam).
class SerialVirtual : public MeioSerial {
  public:
    SerialVirtual(RelogioVirtual &R, FilaChegada &F, Ouvinte &O, Reclamacoes &Rec)
        : Rel(R), Fila(F), Saida(O), Queixas(Rec) {}
    void Recomeca();
    bool Le(unsigned char *Destino, unsigned Pedido, unsigned &Obtidos) override;
    bool Escreve(const unsigned char *Bytes, unsigned Quantidade, unsigned &Escritos) override;
    int Limpa() override;

    // A partir deste instante a porta sumiu (o cabo USB saiu).
    Us CaboSoltoUs = NUNCA;
    // Escrita em partes deste tamanho no máximo (0: tudo de uma vez).
    unsigned ParteEscrita = 0;
    // A escrita "dá certo" sem sair nada (o prazo de escrita passou sem progresso).
    bool EscritaParada = false;
    long Escritas = 0;
    // Leitura que falha: a de número FalhaNaLeitura (1 em diante; 0: nenhuma).
    long FalhaNaLeitura = 0;
    // Contagem e maior pedido das leituras, soma do que elas entregaram.
    long Leituras = 0;
    unsigned MaiorPedido = 0;
    unsigned MenorPedido = 0;
    unsigned long BytesEntregues = 0;
    long Limpezas = 0;
    // true: esta porta não devia ser usada (o modo é TCP).
    bool Proibida = false;

  private:
    RelogioVirtual &Rel;
    FilaChegada &Fila;
    Ouvinte &Saida;
    Reclamacoes &Queixas;
};

// O erro da conexão (o que o soquete levanta). O produto o pega como "...".
struct ErroConexao {
    const char *Motivo;
};

// A conexão TCP do soquete bloqueante da VCL: FIN do par (recepção 0, depois
// desconectado), RST do par (toda operação levanta ErroConexao).
class TcpVirtual : public MeioTcp {
  public:
    TcpVirtual(RelogioVirtual &R, FilaChegada &F, Ouvinte &O, Reclamacoes &Rec)
        : Rel(R), Fila(F), Saida(O), Queixas(Rec) {}
    void Recomeca();
    bool Conectado() override;
    bool EsperaDados(int Ms) override;
    int Recebe(unsigned char *Destino, int Maximo) override;
    int Disponiveis() override;
    int Envia(const unsigned char *Bytes, int Quantidade) override;

    Us FinUs = NUNCA;
    Us RstUs = NUNCA;
    bool FimLido = false;
    long Recepcoes = 0;
    int MaiorRecepcao = 0;
    long EnviosDescartados = 0;
    bool Proibida = false;

  private:
    RelogioVirtual &Rel;
    FilaChegada &Fila;
    Ouvinte &Saida;
    Reclamacoes &Queixas;
};
