// O roteiro de um comportamento da impressora: o que ela responde a cada quadro, quando os
// bytes chegam, quando a ligação cai, e o que o atualizador deve fazer diante disso.
//
// O roteiro sai de uma semente: o tema e os sorteios escolhem a resposta a cada quadro, e a
// referência (Referencia.h, as regras do protocolo escritas aqui sem olhar o produto) anda
// junto, quadro a quadro, dizendo que quadro o atualizador manda em seguida e qual o
// desfecho. A impressora de mentira (Impressora.cpp) só segue o roteiro e confere o que
// recebe; o comportamento (Comportamento.cpp) compara o que o produto fez com o previsto.
#pragma once

#include "Atualizacao.h"
#include "CatalogoFirmware.h"
#include "Imagens.h"
#include "Linha.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// O anúncio do modo de atualização.
inline constexpr unsigned char BYTES_DEADBEEF[8] = {'D', 'E', 'A', 'D', 'B', 'E', 'E', 'F'};

enum class TipoQuadro : std::uint8_t {
    ConsultaModelo,
    ConsultaVersao,
    Pedido,
    Cabecalho,
    Bloco,
    Fim
};
const char *NomeQuadro(TipoQuadro Tipo);
// O tipo de um quadro que o atualizador escreve, pelo primeiro byte (e o segundo, nas
// consultas). false: nenhum tipo conhecido.
bool TipoDoQuadro(const unsigned char *Bytes, std::size_t Quantidade, TipoQuadro &Tipo);

// O que a impressora responde.
enum class Sinal : std::uint8_t { Ack, Nak1, Nak2, Nak3, Nak4, Nak5, Outros, Curta, Silencio };
constexpr int QUANTIDADE_SINAIS = 9;
const char *NomeSinal(Sinal C);

// Como a resposta chega, sempre com folga das leituras do atualizador:
//   Imediata: um pedaço antes da leitura;
//   EmPedacos: vários pedaços, todos antes da leitura;
//   PedacosNaLeitura (serial): pedaços com intervalos maiores que o da ReadFile, o primeiro
//     pouco antes da leitura, os outros durante ela (a leitura junta tudo);
//   DentroDaLeitura (serial): um pedaço já com a leitura em andamento;
//   Atrasada (TCP): um pedaço bem dentro da espera da recepção;
//   LeituraPosterior (serial, blocos): na pausa antes da leitura de número Leitura.
enum class Forma : std::uint8_t {
    Imediata,
    EmPedacos,
    PedacosNaLeitura,
    DentroDaLeitura,
    Atrasada,
    LeituraPosterior
};
const char *NomeForma(Forma F);

// Em que ponto do quadro a ligação cai: antes da leitura, sem resposta; depois de a
// resposta chegar e antes da leitura; ou na pausa depois da leitura.
enum class Momento : std::uint8_t { AntesDaLeitura, DepoisDaResposta, NaEspera };
const char *NomeMomento(Momento M);

// O que o operador lê no fim: a caixa da janela (ou nenhuma), a ligação que caiu num envio e o
// prazo que acabou.
enum class Aviso : std::uint8_t {
    Cancelado,
    TenteNovamente,
    Sucesso,
    Erro0,
    Erro1,
    Erro2,
    Erro3,
    Erro4,
    Erro5,
    NaoResponde,
    SemMensagem,
    ErroDeLigacao,
    PrazoEsgotado
};
constexpr int QUANTIDADE_AVISOS = 13;
const char *NomeAviso(Aviso R);

// Os temas dos comportamentos (o resumo conta quantos de cada).
enum class Tema : std::uint8_t {
    Normal,
    Misturado,
    NoCabecalho,
    NoBloco,
    NoFim,
    LimiteCabecalho,
    LimiteBloco,
    Reinicios,
    Deadbeef,
    LeiturasVazias,
    Silencio,
    QuedaDaLigacao,
    Cancelamento,
    Sobras,
    Prazo,
    Quantidade
};
const char *NomeTema(Tema T);

// Marcas de cobertura: o que a referência viu acontecer no comportamento.
enum class Marca : std::uint16_t {
    // resposta vista (o que o atualizador lê) por posição
    CabecalhoAck,
    BlocoPrimeiroAck = CabecalhoAck + QUANTIDADE_SINAIS,
    BlocoMeioAck = BlocoPrimeiroAck + QUANTIDADE_SINAIS,
    BlocoUltimoAck = BlocoMeioAck + QUANTIDADE_SINAIS,
    FimAck = BlocoUltimoAck + QUANTIDADE_SINAIS,
    SondaRespondida = FimAck + QUANTIDADE_SINAIS,
    SondaSilencio,
    PedidoRespondido,
    PedidoSilencio,
    PedidoComDeadbeef,
    DeadbeefUmaVez,
    DeadbeefRepetido,
    DeadbeefInundacao,
    DeadbeefComLixo,
    DeadbeefAntigo,
    DeadbeefJuntoDoAck,
    DeadbeefJuntoDoAckDepoisDeLixo,
    DeadbeefVelhoDepoisDoAck,
    DeadbeefNenhum,
    DeadbeefDentroDoPrazo,
    DeadbeefForaDoPrazo,
    DeadbeefReconhecido,
    Cabecalho9Envios,
    CabecalhoAceitoNo10,
    Cabecalho10Envios,
    Bloco9Envios,
    BlocoAceitoNo10,
    Bloco10Envios,
    NakTresNasRecusasDoBloco0,
    Reinicios3,
    Reinicios4,
    LeiturasVazias4,
    LeiturasVazias5,
    RespostaEmPedacos,
    RespostaPedacosNaLeitura,
    RespostaDentroDaLeitura,
    RespostaAtrasada,
    RespostaLeituraPosterior,
    RespostaComSobra,
    RespostaCurtaComAntigo,
    SobraNaEspera,
    QuedaAntesDeTudo,
    QuedaVersao,
    QuedaPedido,
    QuedaDeadbeef,
    QuedaCabecalho,
    QuedaBloco,
    QuedaFim,
    QuedaFin,
    QuedaRst,
    QuedaCabo,
    EscritaSerialFalha,
    SemRespostaComErro,
    CancelamentoPedido,
    ParadaPeloVigia,
    PrazoNaSonda,
    PrazoNoPedido,
    PrazoNaEsperaDoDeadbeef,
    PrazoNoCabecalho,
    PrazoNumBloco,
    PrazoNoFim,
    EscritaEmPartes,
    ImagemReal,
    Imagem1Byte,
    ImagemMultiplo1024,
    Imagem1025,
    DataHoraComZero,
    Quantidade
};
std::string NomeMarca(Marca M);
constexpr int QUANTIDADE_MARCAS = static_cast<int>(Marca::Quantidade);

// O que o observador ouve depois das leituras de um quadro, antes do próximo: nada, um
// Reenvio do mesmo quadro ou um Recomeco dos blocos.
enum class Reacao : std::uint8_t { Nenhuma, Reenvio, Recomeco };

struct Peca {
    Us Atraso; // depois de o quadro chegar à impressora
    std::uint32_t Inicio;
    std::uint32_t Fim; // bytes em Roteiro::Bytes
};

// Um quadro que o atualizador deve mandar, e o que a impressora faz com ele.
struct Passo {
    TipoQuadro Quadro = TipoQuadro::ConsultaVersao;
    int Indice = 0;       // bloco
    int Passada = 0;      // blocos: 0, e +1 a cada recomeço por NAK 3
    int Envio = 1;        // cabeçalho: envio de número tal; bloco: envio seguido do mesmo bloco
    bool Entregue = true; // false: a ligação já caiu, a impressora não vê o quadro
    bool EscritaFalhou = false; // a escrita serial falhou (cabo solto): o desfecho vem nela
    Sinal Resposta = Sinal::Silencio;
    Forma Jeito = Forma::Imediata;
    int Leitura = 0; // leitura do quadro (1 em diante) em que a resposta chega; 0: nenhuma
    std::uint32_t PrimeiraPeca = 0;
    std::uint32_t NumeroDePecas = 0;
    // Bytes soltos na pausa depois da leitura, antes da limpeza (Sobra < 0: nenhum).
    Us Sobra = -1;
    std::uint32_t SobraInicio = 0;
    std::uint32_t SobraFim = 0;
    Queda Cai = Queda::Nenhuma;
    Momento Quando = Momento::AntesDaLeitura;
    Us QuedaAtraso = -1; // < 0: a queda não chegou a ser marcada (não acontece)
    // Segundo a referência: o que o atualizador viu depois das leituras deste quadro.
    Sinal Visto = Sinal::Silencio;
    // O tempo desde a chegada do quadro anterior: o fim das leituras dele mais a pausa que a
    // resposta pede (< 0: não se confere), ou só o mínimo (a procura do "DEADBEEF" não tem
    // instante certo).
    Us Intervalo = -1;
    Us IntervaloMinimo = -1;
    // Segundo a referência: Reenvio(Indice, Recusa) ou Recomeco(Vez) depois deste quadro.
    Reacao Depois = Reacao::Nenhuma;
    int Recusa = 0; // Reenvio: o NAK (1, 2 ou 5); Recomeco: a vez (1 em diante)
};

// O "DEADBEEF" que anuncia o modo de atualização, a partir da chegada do pedido.
struct PlanoDeadbeef {
    bool Existe = false;
    Us Primeiro = 0;
    Us Periodo = 0; // 0: uma vez só
    bool Lixo = false;
    std::uint32_t Inicio = 0; // bytes da primeira entrega (lixo, DEADBEEF, sobra)
    std::uint32_t Fim = 0;
    long Repeticoes = 0; // teto das repetições
    // Quando a impressora anuncia o modo, contado da chegada do pedido: a chegada do primeiro
    // "DEADBEEF", que pode vir na própria resposta ao pedido (< 0: nunca).
    Us Anuncio = -1;
    const char *Variante = "nenhum";
};

struct Roteiro {
    std::uint64_t Semente = 0;
    Tema Assunto = Tema::Normal;
    bool Tcp = false;
    TFirmware Firmware{};
    bool ImagemReal = false;
    int Blocos = 0;
    SomasDaImagem Somas;
    char DataHora[20] = {};
    unsigned char RespostaInicial[64] = {};
    unsigned char AreaInicial[TAMANHO_RECEPCAO_TCP_BYTES] = {};
    // O cancelamento responde "pedido" quando consultado.
    bool CancelamentoPedido = false;
    // O que quem vigia as esperas levanta (a parada, o prazo), e quando.
    GatilhoDoVigia Vigia;
    unsigned ParteEscrita = 0;
    Queda QuedaInicial = Queda::Nenhuma;
    PlanoDeadbeef Db;
    std::vector<Passo> Passos;
    std::vector<Peca> Pecas;
    std::vector<unsigned char> Bytes;

    // O previsto: o aviso e o desfecho (onde, por quê, o erro, o bloco, a última recusa e as
    // contagens) e os marcos do caminho.
    Aviso Esperado = Aviso::SemMensagem;
    Fase Onde = Fase::ConsultaVersao;
    Motivo PorQue = Motivo::SemResposta;
    ErroSistema Erro;
    int BlocoFinal = -1;
    int Rejeicao = 0;
    int Reenvios = 0;
    int Recomecos = 0;
    bool SondaRespondida = false;
    bool PedidoSaiu = false;
    bool PedidoRespondido = false;
    bool DeadbeefVisto = false;
    bool CabecalhoAceito = false;
    bool FimSaiu = false;
    // O desfecho vem FimAposUltimo depois da chegada do último quadro (o fim das leituras
    // dele), até FimJanela mais tarde, ou FimAlternativo (< 0: não se confere).
    Us FimAposUltimo = -1;
    Us FimJanela = 0;
    Us FimAlternativo = -1;
    Us PiorCasoUs = 0;
    std::array<bool, QUANTIDADE_MARCAS> Marcas{};

    void Marca(::Marca M) { Marcas[static_cast<int>(M)] = true; }
};

// Monta o roteiro da semente. Imagem é a área onde a imagem pequena do comportamento é
// sorteada (fica viva enquanto o roteiro for usado).
void MontaRoteiro(std::uint64_t Semente, Roteiro &R, std::vector<unsigned char> &Imagem);

// O pior caso do tempo virtual de AtualizaFirmware, das esperas e dos limites (a fórmula
// está em PiorCaso.cpp e sai com --ajuda).
Us PiorCaso(int Blocos, bool Tcp);
std::string FormulaPiorCaso();
// Os instantes das leituras do atualizador, contados a partir do envio do quadro: o começo
// da leitura de número Leitura (1 em diante), a duração de uma leitura vazia, e o fim de uma
// leitura que pegou uma resposta cuja última peça chegou em Ultima.
Us InicioLeitura(TipoQuadro Q, int Leitura);
Us LeituraVazia(bool Tcp);
Us FimLeitura(Us Inicio, Us Ultima, bool Tcp);

// A duração máxima de uma leitura nos comportamentos gerados (o L da fórmula).
Us LeituraMaxima(bool Tcp);
// Folga das conferências de tempo entre quadros (uma ReadFile que enche os 64 bytes volta
// sem o intervalo entre bytes, por exemplo).
constexpr Us FOLGA_TEMPO_US = Ms(5);

// O roteiro em texto, para repetir uma semente.
std::string DescreveRoteiro(const Roteiro &R);
