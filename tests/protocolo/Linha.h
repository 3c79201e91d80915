// A linha virtual entre o atualizador e a impressora de mentira: o relógio, a fila dos bytes
// que a impressora pôs na linha e as duas peças cruas que o canal usa (a porta serial e a
// conexão TCP), com o comportamento que o Windows tem com os ajustes do programa.
//
// Nada aqui dorme: o tempo só anda quando o protocolo espera (EsperaAte) ou quando uma
// chamada bloqueante da linha esperaria de verdade (uma leitura serial, a espera de dados
// do soquete). Os bytes da impressora são agendados com o instante de chegada e só ficam
// visíveis quando o relógio chega lá.
//
// Cada comportamento monta a sua Bancada: nada aqui é global, e comportamentos rodam ao
// mesmo tempo em threads diferentes.
#pragma once

#include "Canal.h"
#include "Diario.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Sorteio;

// Vigia dos laços: um protocolo que não termina faria o teste rodar para sempre. Cada
// operação da linha conta; passar do teto de operações ou do teto de tempo virtual levanta
// LacoSemFim, que atravessa o produto (ele só pega ErroLigacao, Interrupcao e PrazoEsgotado)
// até quem roda o comportamento.
struct LacoSemFim {
    std::string Texto;
};

struct Vigia {
    long Operacoes = 0;
    long LimiteOperacoes = 2000000;
    Us LimiteTempoUs = NUNCA;
    void Conta(Us Agora);
};

class RelogioVirtual : public Relogio {
  public:
    std::int64_t AgoraUs() override { return Agora; }
    // Com quem vigie as esperas (AoAcordar), como o relógio do sistema: passos de até
    // PASSO_ESPERA_MS, cada um seguido da vigia. Sem ele, direto ao fim.
    void EsperaAte(std::int64_t FimUs) override;
    void Confere() override {
        if (AoAcordar) {
            AoAcordar();
        }
    }
    // Para as peças da linha: o tempo que uma chamada bloqueante gastou.
    void Avanca(Us Instante) {
        if (Instante > Agora) {
            Agora = Instante;
        }
    }
    void Conta() { Guarda.Conta(Agora); }
    Us Agora = INICIO_US;
    Vigia Guarda;
    // O gancho das esperas de quem roda o protocolo (o RelogioDoSistema::AoAcordar): pode
    // levantar Interrupcao ou PrazoEsgotado.
    std::function<void()> AoAcordar;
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

// Os erros do sistema que as peças virtuais levantam, com o errno do Linux em que o teste roda:
// o cabo USB que saiu (a leitura, a escrita e a limpeza da porta falham), a escrita serial cujo
// prazo passa sem sair nada e o RST do par.
extern const ErroSistema ERRO_CABO_SOLTO;
extern const ErroSistema ERRO_ESCRITA_PARADA;
extern const ErroSistema ERRO_CONEXAO_REINICIADA;
// O mesmo erro: o domínio, o código e o texto.
bool MesmoErro(const ErroSistema &A, const ErroSistema &B);
// "nenhum", ou o domínio, o código e o texto (para as mensagens de falha).
std::string TextoDoErro(const ErroSistema &E);

// A porta serial aberta: ReadFile com o intervalo entre bytes e a espera total que o
// programa configura, multiplicador 0; a USB leva os bytes de uma vez (os 9600 bps não
// contam).
class SerialVirtual : public PortaSerial {
  public:
    SerialVirtual(RelogioVirtual &R, FilaChegada &F, Reclamacoes &Rec)
        : Rel(R), Fila(F), Queixas(Rec) {}
    bool Aberta() const override { return Ligada; }
    unsigned Le(unsigned char *Destino, unsigned Pedido) override;
    unsigned Escreve(const unsigned char *Bytes, unsigned Quantidade) override;
    void Limpa() override;

    Ouvinte *Saida = nullptr;
    Diario *Registro = nullptr;
    // false: a porta não está aberta.
    bool Ligada = true;
    // A partir deste instante a porta sumiu (o cabo USB saiu).
    Us CaboSoltoUs = NUNCA;
    // Escrita em partes deste tamanho no máximo (0: tudo de uma vez).
    unsigned ParteEscrita = 0;
    // A escrita não anda: o prazo dela passa inteiro sem sair nada, e ela falha.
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
    // true: esta porta não devia ser usada (o canal está no TCP).
    bool Proibida = false;

  private:
    [[noreturn]] void Falha(const ErroSistema &Erro, const char *Texto);
    RelogioVirtual &Rel;
    FilaChegada &Fila;
    Reclamacoes &Queixas;
};

// A conexão TCP do soquete bloqueante: FIN do par (recepção 0, depois desconectado), RST do
// par (toda operação levanta ErroLigacao). A espera de dados anda em fatias de até
// PASSO_ESPERA_MS, com AoEsperar entre elas, como a do sistema.
class TcpVirtual : public ConexaoTcp {
  public:
    TcpVirtual(RelogioVirtual &R, FilaChegada &F, Reclamacoes &Rec)
        : Rel(R), Fila(F), Queixas(Rec) {}
    // Uma conexão nova: sem FIN, sem RST, contagens zeradas.
    void Recomeca();
    bool Conectado() override;
    bool EsperaDados(int Ms) override;
    int Recebe(unsigned char *Destino, int Maximo) override;
    int Disponiveis() override;
    int Envia(const unsigned char *Bytes, int Quantidade) override;

    Ouvinte *Saida = nullptr;
    Diario *Registro = nullptr;
    // O gancho entre as fatias da espera (o da conexão do sistema).
    std::function<void()> AoEsperar;
    Us FinUs = NUNCA;
    Us RstUs = NUNCA;
    bool FimLido = false;
    long Recepcoes = 0;
    int MaiorRecepcao = 0;
    bool Proibida = false;

  private:
    void Reiniciada(const char *Onde);
    RelogioVirtual &Rel;
    FilaChegada &Fila;
    Reclamacoes &Queixas;
};

// A queda da ligação: o par fecha (FIN), o par reinicia (RST), o cabo USB sai.
enum class Queda : std::uint8_t { Nenhuma, Fin, Rst, Cabo };
const char *NomeQueda(Queda Q);

// O que quem vigia as esperas levanta, e a partir de quando: no primeiro acordar depois de o
// canal ter mandado Enviados quadros e recebido Recebidos respostas (contadas pelo observador
// de quadros da bancada).
enum class Levantado : std::uint8_t { Nada, Prazo, Parada };
struct GatilhoDoVigia {
    Levantado O = Levantado::Nada;
    long Enviados = 0;
    long Recebidos = 0;
};

// As peças de um comportamento: o relógio, a fila, as duas peças cruas, os meios do core
// sobre elas e o canal, que usa um dos dois, com os quadros dele resumidos (e no diário D, se
// houver). A impressora de mentira se liga depois (Ouve).
struct Bancada {
    explicit Bancada(bool UsaTcp, Diario *D = nullptr);
    Bancada(const Bancada &) = delete;
    Bancada &operator=(const Bancada &) = delete;
    void Ouve(Ouvinte &O) { Serial.Saida = Tcp.Saida = &O; }
    // A ligação cai no instante Quando (Queda::Nenhuma: nada).
    void Derruba(Queda Q, Us Quando);
    // Quem roda o protocolo vigia as esperas, como no sistema: V é chamado depois de cada passo
    // de uma espera do relógio, entre as leituras de uma resposta serial longa e entre as
    // fatias da espera de dados da conexão.
    void VigiaAsEsperas(const std::function<void()> &V) { Rel.AoAcordar = Tcp.AoEsperar = V; }
    // Um vigia que levanta PrazoEsgotado ou Interrupcao quando o gatilho G dispara.
    void ArmaVigia(const GatilhoDoVigia &G);

    const bool NoTcp;
    RelogioVirtual Rel;
    FilaChegada Fila;
    Reclamacoes Queixas;
    SerialVirtual Serial{Rel, Fila, Queixas};
    TcpVirtual Tcp{Rel, Fila, Queixas};
    MeioSerial MeioDaSerial{Serial};
    MeioTcp MeioDoTcp{Tcp};
    Canal C;
    // O observador de quadros do canal.
    DiarioDeQuadros Quadros;
};

// Põe na área de leitura do canal os 100 bytes dados, por uma recepção TCP de verdade: o que
// passa do recebido numa leitura TCP vem dessa área. Deixa a fila, a conexão e o
// BufferResposta como estavam. false: a leitura não copiou o que devia.
bool PreparaAreaDeRecepcao(Bancada &B, const unsigned char (&Conteudo)[TAMANHO_RECEPCAO_TCP_BYTES]);
