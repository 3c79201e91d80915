// Sorteio dos comportamentos e a referência: as regras do protocolo da atualização, como o
// atualizador deve aplicá-las, escritas aqui de novo e sem consultar o produto.
//
// Cada comportamento tem um tema (o que ele quer exercitar) e sorteios. A referência anda
// quadro a quadro: pergunta ao tema a resposta da impressora ao quadro, decide em que
// leitura do atualizador cada byte chega (sempre com folga dos instantes das leituras, para
// o desfecho não depender de um milissegundo), acompanha o que o atualizador tem no início
// do BufferResposta e decide o próximo quadro, até o desfecho.
#include "Roteiro.h"

#include "Ajustes.h"
#include "Sorteio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const unsigned char BYTES_DEADBEEF[8] = {'D', 'E', 'A', 'D', 'B', 'E', 'E', 'F'};

// ---------------------------------------------------------------------------------------
// Os instantes das leituras do atualizador, contados a partir do envio do quadro.

// Leituras seriais de um bloco: a primeira depois da espera; cada leitura vazia custa a
// ReadFile inteira, a pausa e a espera de novo.
constexpr Us PERIODO_LEITURAS_BLOCO_SERIAL =
    Ms(ESPERA_LEITURA_SERIAL_MS + ESPERA_APOS_LEITURA_VAZIA_MS + ESPERA_RESPOSTA_BLOCO_MS);

Us InicioLeitura(TipoQuadro Q, int Leitura) {
    switch (Q) {
    case TipoQuadro::Cabecalho:
        return Ms(ESPERA_RESPOSTA_CABECALHO_MS);
    case TipoQuadro::Bloco:
        return Ms(ESPERA_RESPOSTA_BLOCO_MS) +
               (std::max(Leitura, 1) - 1) * PERIODO_LEITURAS_BLOCO_SERIAL;
    case TipoQuadro::Fim:
        return Ms(ESPERA_RESPOSTA_FIM_MS);
    default:
        return Ms(PAUSA_APOS_CONSULTA_MS);
    }
}

Us LeituraVazia(bool Tcp) {
    return Tcp ? Ms(ESPERA_RECEPCAO_TCP_MS) : Ms(ESPERA_LEITURA_SERIAL_MS);
}

// Fim de uma leitura que pegou uma resposta cuja última peça chegou em Ultima: no TCP a
// recepção volta com o que já chegou; na serial a resposta só termina depois de uma
// ReadFile inteira sem nada.
Us FimLeitura(Us Inicio, Us Ultima, bool Tcp) {
    const Us Base = std::max(Inicio, Ultima);
    return Tcp ? Base : Base + Ms(INTERVALO_LEITURA_SERIAL_MS + ESPERA_LEITURA_SERIAL_MS);
}

bool Comeca(const unsigned char *Buffer, const unsigned char *Codigo, std::size_t n) {
    return std::memcmp(Buffer, Codigo, n) == 0;
}

// ---------------------------------------------------------------------------------------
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

// Posição de um bloco, para a cobertura.
Marca MarcaDaResposta(Marca Base, Sinal C) {
    return static_cast<Marca>(static_cast<int>(Base) + static_cast<int>(C));
}

struct Contexto {
    TipoQuadro Quadro;
    int Indice;
    int Passada;
    int Envio;
};

// ---------------------------------------------------------------------------------------

class Referencia {
  public:
    Referencia(Roteiro &R, Sorteio &S, std::vector<unsigned char> &Imagem)
        : R(R), S(S), Imagem(Imagem) {}
    void Monta();

  private:
    // Sorteios do comportamento.
    void SorteiaImagem();
    void SorteiaTema();
    void SorteiaDeadbeef(Us FimPedido);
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
    void EntregaAsPecas(const Passo &P);

    // A caminhada: cada fase devolve false quando o desfecho já saiu.
    void PreparaAmbiente();
    bool Cabecalho();
    bool Blocos();
    void Fim();
    Passo *Envia(TipoQuadro Q, int Indice, int Passada, int Envio);
    bool Le(Passo &P);
    bool ProcuraDeadbeef(const Passo &Pedido);
    void Termina(Aviso D, Motivo Porque);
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
    std::vector<unsigned char> Temp;
};

std::uint32_t Referencia::Guarda(const unsigned char *Bytes, std::size_t Quantidade) {
    const auto Inicio = static_cast<std::uint32_t>(R.Bytes.size());
    R.Bytes.insert(R.Bytes.end(), Bytes, Bytes + Quantidade);
    return Inicio;
}

void Referencia::SorteiaImagem() {
    static const std::uint32_t NAS_BORDAS[] = {1,    2,    1023, 1024, 1025,
                                               2047, 2048, 2049, 3072, 8192};
    const int Modelo = S.Inteiro(0, QUANTIDADE_MODELOS - 1);
    R.ImagemReal = S.Chance(20);
    if (R.ImagemReal) {
        R.Firmware = CatalogoFirmware[Modelo];
        R.Marca(Marca::ImagemReal);
    } else {
        std::uint32_t Tamanho;
        if (S.Chance(300)) {
            Tamanho = NAS_BORDAS[S.Inteiro(0, std::size(NAS_BORDAS) - 1)];
        } else if (S.Chance(200)) {
            Tamanho = static_cast<std::uint32_t>(S.Inteiro(1, 8)) * TAMANHO_BLOCO_BYTES;
        } else {
            Tamanho = static_cast<std::uint32_t>(S.Inteiro(1, 8 * TAMANHO_BLOCO_BYTES));
        }
        Imagem.resize(Tamanho);
        // Às vezes bytes altos demais, para a soma de 16 bits dar a volta.
        const bool Altos = S.Chance(200);
        for (auto &b : Imagem) {
            b = Altos ? static_cast<unsigned char>(0xF0 | (S.Byte() & 0x0F)) : S.Byte();
        }
        R.Firmware = CatalogoFirmware[Modelo];
        R.Firmware.Imagem = Imagem.data();
        R.Firmware.Tamanho = Tamanho;
    }
    const std::uint32_t Tamanho = R.Firmware.Tamanho;
    R.Blocos = static_cast<int>((Tamanho + TAMANHO_BLOCO_BYTES - 1) / TAMANHO_BLOCO_BYTES);
    std::uint32_t Soma = 0;
    for (std::uint32_t i = 0; i < Tamanho; ++i) {
        Soma += R.Firmware.Imagem[i];
    }
    R.Soma = static_cast<std::uint16_t>(Soma & 0xFFFF);
    if (Tamanho == 1) {
        R.Marca(Marca::Imagem1Byte);
    }
    if (Tamanho % TAMANHO_BLOCO_BYTES == 0) {
        R.Marca(Marca::ImagemMultiplo1024);
    }
    if (Tamanho == 1025) {
        R.Marca(Marca::Imagem1025);
    }
}

void Referencia::SorteiaTema() {
    // Pesos dos temas (somam 100).
    static const int PESOS[static_cast<int>(Tema::Quantidade)] = {7, 25, 8, 12, 6, 4, 5,
                                                                  4, 7,  4, 5,  7, 2, 4};
    int Sorteado = S.Inteiro(0, 99);
    int t = 0;
    for (; t < static_cast<int>(Tema::Quantidade) - 1; ++t) {
        if (Sorteado < PESOS[t]) {
            break;
        }
        Sorteado -= PESOS[t];
    }
    R.Assunto = static_cast<Tema>(t);
    // Pontos do meio e das pontas dos blocos.
    const int Posicao = S.Inteiro(0, 2);
    BlocoAlvo = Posicao == 0 ? 0 : Posicao == 2 ? R.Blocos - 1 : S.Inteiro(0, R.Blocos - 1);
    Alvo = static_cast<Sinal>(S.Inteiro(0, QUANTIDADE_SINAIS - 1));
    ChanceSobraMil = 30;
    switch (R.Assunto) {
    case Tema::Misturado: {
        // Umas poucas anomalias por comportamento, qualquer que seja o número de blocos.
        const int Envios = R.Blocos + 2;
        DensidadeMil = std::clamp(S.Inteiro(800, 2500) / Envios, 2, 350);
        ChanceSobraMil = 150;
        break;
    }
    case Tema::LimiteCabecalho:
        // 10 recusas: erro; 9 ou 8: aceito no último envio permitido ou no anterior.
        Quantidade = LIMITE_ENVIOS_CABECALHO - S.Inteiro(0, 2);
        break;
    case Tema::LimiteBloco:
        Quantidade = LIMITE_ENVIOS_BLOCO - S.Inteiro(0, 2);
        if (BlocoAlvo == 0 && S.Chance(400)) {
            NakTresNoEnvio = S.Inteiro(2, LIMITE_ENVIOS_BLOCO - 1);
        }
        break;
    case Tema::Reinicios:
        Quantidade = LIMITE_REINICIOS_BLOCOS + S.Inteiro(0, 1);
        for (int &b : BlocosReinicio) {
            b = S.Inteiro(0, R.Blocos - 1);
        }
        break;
    case Tema::Deadbeef:
        VarianteDeadbeef = S.Inteiro(0, 10);
        break;
    case Tema::Silencio:
        FaseAlvo = S.Inteiro(0, 5);
        break;
    case Tema::QuedaDaLigacao:
        FaseAlvo = S.Inteiro(0, 6);
        TipoQueda = R.Tcp ? (S.Chance(500) ? Queda::Fin : Queda::Rst) : Queda::Cabo;
        MomentoQueda = static_cast<Momento>(S.Inteiro(0, 2));
        QuedaNaProcura = S.Chance(500);
        if (FaseAlvo == 6) {
            R.QuedaInicial = TipoQueda;
            R.Marca(Marca::QuedaAntesDeTudo);
        }
        break;
    case Tema::Cancelamento:
        R.CancelamentoPedido = true;
        break;
    case Tema::Sobras:
        ChanceSobraMil = 1000;
        DensidadeMil = std::clamp(3000 / (R.Blocos + 2), 20, 400);
        break;
    default:
        break;
    }
}

// Uma resposta fora do comum, para o tema misturado.
Sinal Referencia::Anomalia() {
    static const Sinal ANOMALIAS[] = {Sinal::Nak1,     Sinal::Nak1,    Sinal::Nak2,  Sinal::Nak2,
                                      Sinal::Nak5,     Sinal::Nak5,    Sinal::Nak3,  Sinal::Nak4,
                                      Sinal::Outros,   Sinal::Outros,  Sinal::Curta, Sinal::Curta,
                                      Sinal::Silencio, Sinal::Silencio};
    return ANOMALIAS[S.Inteiro(0, std::size(ANOMALIAS) - 1)];
}

void Referencia::SorteiaForma(Passo &P) {
    const int Dado = S.Inteiro(0, 99);
    P.Leitura = 1;
    if (R.Tcp) {
        P.Jeito = Dado < 60 ? Forma::Imediata : Dado < 80 ? Forma::EmPedacos : Forma::Atrasada;
        return;
    }
    if (P.Quadro == TipoQuadro::Bloco && Dado >= 88) {
        // Na pausa antes de uma leitura seguinte, ou durante ela: as anteriores vêm vazias.
        P.Leitura = S.Inteiro(2, TENTATIVAS_LEITURA_BLOCO);
        const int Outro = S.Inteiro(0, 2);
        P.Jeito = Outro == 0   ? Forma::LeituraPosterior
                  : Outro == 1 ? Forma::DentroDaLeitura
                               : Forma::PedacosNaLeitura;
        return;
    }
    P.Jeito = Dado < 55   ? Forma::Imediata
              : Dado < 70 ? Forma::EmPedacos
              : Dado < 80 ? Forma::PedacosNaLeitura
                          : Forma::DentroDaLeitura;
}

void Referencia::Responde(const Contexto &C, Passo &P) {
    const bool Consulta = C.Quadro == TipoQuadro::ConsultaVersao || C.Quadro == TipoQuadro::Pedido;
    // Sonda e pedido: uma resposta qualquer; o resto: ACK.
    Sinal Resposta = Consulta ? Sinal::Outros : Sinal::Ack;
    bool FormaFeita = false;
    const int FaseDoQuadro = C.Quadro == TipoQuadro::ConsultaVersao ? 0
                             : C.Quadro == TipoQuadro::Pedido       ? 1
                             : C.Quadro == TipoQuadro::Cabecalho    ? 3
                             : C.Quadro == TipoQuadro::Bloco        ? 4
                                                                    : 5;
    const bool NoAlvo = C.Quadro != TipoQuadro::Bloco || (C.Indice == BlocoAlvo && C.Passada == 0);
    switch (R.Assunto) {
    case Tema::Misturado:
    case Tema::Sobras:
        if (Consulta) {
            if (S.Chance(30)) {
                Resposta = Sinal::Silencio;
            }
        } else if (S.Chance(DensidadeMil)) {
            Resposta = Anomalia();
            if (R.Assunto == Tema::Sobras && S.Chance(700)) {
                static const Sinal RECUSAS[] = {Sinal::Nak1, Sinal::Nak2, Sinal::Nak5, Sinal::Nak3};
                Resposta = RECUSAS[S.Inteiro(0, 3)];
            }
        }
        break;
    case Tema::NoCabecalho:
        if (C.Quadro == TipoQuadro::Cabecalho && C.Envio == 1) {
            Resposta = Alvo;
        }
        break;
    case Tema::NoBloco:
        if (C.Quadro == TipoQuadro::Bloco && NoAlvo && C.Envio == 1) {
            Resposta = Alvo;
        }
        break;
    case Tema::NoFim:
        if (C.Quadro == TipoQuadro::Fim) {
            Resposta = Alvo;
        }
        break;
    case Tema::LimiteCabecalho:
        if (C.Quadro == TipoQuadro::Cabecalho && C.Envio <= Quantidade) {
            // Depois do primeiro NAK 2, o silêncio também faz o cabeçalho sair de novo: o NAK 2
            // antigo continua no buffer.
            Resposta = C.Envio > 1 && S.Chance(300) ? Sinal::Silencio : Sinal::Nak2;
        }
        break;
    case Tema::LimiteBloco: {
        static const Sinal RECUSAS[] = {Sinal::Nak1, Sinal::Nak2, Sinal::Nak5};
        if (C.Quadro != TipoQuadro::Bloco || C.Indice != BlocoAlvo) {
            break;
        }
        if (NakTresNoEnvio > 0 && C.Passada == 0 && C.Envio < NakTresNoEnvio) {
            Resposta = RECUSAS[S.Inteiro(0, 2)];
        } else if (NakTresNoEnvio > 0 && C.Passada == 0 && C.Envio == NakTresNoEnvio) {
            Resposta = Sinal::Nak3;
            R.Marca(Marca::NakTresNasRecusasDoBloco0);
        } else if (C.Passada == (NakTresNoEnvio > 0 ? 1 : 0) && C.Envio <= Quantidade) {
            Resposta = RECUSAS[S.Inteiro(0, 2)];
        }
        break;
    }
    case Tema::Reinicios:
        if (C.Quadro == TipoQuadro::Bloco && C.Passada < Quantidade &&
            C.Indice == BlocosReinicio[C.Passada] && C.Envio == 1) {
            Resposta = Sinal::Nak3;
        }
        break;
    case Tema::LeiturasVazias:
        if (C.Quadro == TipoQuadro::Bloco && NoAlvo && C.Envio == 1) {
            if (S.Chance(400)) {
                Resposta = Sinal::Silencio;
            } else {
                Resposta = S.Chance(700) ? Sinal::Ack : Alvo;
                if (Resposta == Sinal::Silencio) {
                    Resposta = Sinal::Ack;
                }
                if (R.Tcp) {
                    P.Jeito = Forma::Atrasada;
                    P.Leitura = 1;
                } else {
                    P.Leitura = TENTATIVAS_LEITURA_BLOCO - S.Inteiro(0, 1);
                    P.Jeito = S.Chance(500) ? Forma::LeituraPosterior : Forma::DentroDaLeitura;
                }
                FormaFeita = true;
            }
        }
        break;
    case Tema::Silencio:
        if (FaseDoQuadro == FaseAlvo && NoAlvo && C.Envio == 1) {
            Resposta = Sinal::Silencio;
        }
        break;
    case Tema::QuedaDaLigacao:
        // A queda na espera do "DEADBEEF" é a queda na pausa depois da resposta ao pedido.
        if (FaseDoQuadro == (FaseAlvo == 2 ? 1 : FaseAlvo) && NoAlvo && C.Envio == 1) {
            P.Cai = TipoQueda;
            P.Quando = FaseAlvo == 2 ? Momento::NaEspera : MomentoQueda;
            // Depois da sonda não há pausa (o pedido sai em seguida) e depois do fim não há
            // mais nada: a queda vem logo depois da resposta.
            if (P.Quando == Momento::NaEspera &&
                (C.Quadro == TipoQuadro::ConsultaVersao || C.Quadro == TipoQuadro::Fim)) {
                P.Quando = Momento::DepoisDaResposta;
            }
            if (P.Quando == Momento::AntesDaLeitura) {
                Resposta = Sinal::Silencio;
            } else {
                if (P.Quando == Momento::NaEspera) {
                    // Só há pausa depois de uma recusa (ou depois da resposta ao pedido).
                    if (C.Quadro == TipoQuadro::Cabecalho) {
                        Resposta = Sinal::Nak2;
                    } else if (C.Quadro == TipoQuadro::Bloco) {
                        static const Sinal RECUSAS[] = {Sinal::Nak1, Sinal::Nak2, Sinal::Nak5,
                                                        Sinal::Nak3};
                        Resposta = RECUSAS[S.Inteiro(0, 3)];
                    }
                }
                P.Jeito = S.Chance(500) ? Forma::Imediata : Forma::EmPedacos;
                P.Leitura = 1;
                FormaFeita = true;
            }
        }
        break;
    default:
        break;
    }
    if (C.Quadro == TipoQuadro::Pedido && R.Assunto == Tema::Deadbeef &&
        (VarianteDeadbeef == 7 || VarianteDeadbeef == 8)) {
        Resposta = Sinal::Outros; // o pedido respondido com "DEADBEEF" (ConteudoDaResposta)
    }
    P.Resposta = Resposta;
    if (Resposta == Sinal::Silencio) {
        P.Leitura = 0;
        return;
    }
    if (!FormaFeita) {
        SorteiaForma(P);
    }
}

void Referencia::ConteudoDaResposta(const Passo &P, std::vector<unsigned char> &Saida) {
    Saida.clear();
    const std::size_t Teto = R.Tcp ? TAMANHO_RECEPCAO_TCP_BYTES : 200;
    switch (P.Resposta) {
    case Sinal::Ack:
        Saida = {0x06, 0x00};
        break;
    case Sinal::Nak1:
    case Sinal::Nak2:
    case Sinal::Nak3:
    case Sinal::Nak4:
    case Sinal::Nak5:
        Saida = {0x15, static_cast<unsigned char>(static_cast<int>(P.Resposta) -
                                                  static_cast<int>(Sinal::Nak1) + 1)};
        break;
    case Sinal::Curta: {
        const int Dado = S.Inteiro(0, 9);
        Saida = {Dado < 4   ? static_cast<unsigned char>(0x06)
                 : Dado < 8 ? static_cast<unsigned char>(0x15)
                            : S.Byte()};
        break;
    }
    case Sinal::Outros:
        if (P.Quadro == TipoQuadro::Pedido && R.Assunto == Tema::Deadbeef &&
            (VarianteDeadbeef == 7 || VarianteDeadbeef == 8)) {
            Saida.assign(BYTES_DEADBEEF, BYTES_DEADBEEF + 8);
            R.Marca(Marca::PedidoComDeadbeef);
        } else if (P.Quadro == TipoQuadro::ConsultaVersao || P.Quadro == TipoQuadro::Pedido) {
            // Uma resposta de versão como a da identificação, ou uns bytes quaisquer.
            if (S.Chance(600)) {
                const char *Modelo = "?03.10.07   05/02/2017 08:30:00";
                Saida.assign(Modelo, Modelo + 31);
                Saida[0] = S.Byte();
            } else {
                Saida.resize(static_cast<std::size_t>(S.Inteiro(1, 20)));
                for (auto &b : Saida) {
                    b = S.Byte();
                }
            }
        } else {
            // Nada que o atualizador reconheça; às vezes quase um código.
            const int Dado = S.Inteiro(0, 9);
            if (Dado < 2) {
                Saida = {0x06, static_cast<unsigned char>(S.Inteiro(1, 255))};
            } else if (Dado < 4) {
                const int n = S.Inteiro(0, 249);
                Saida = {0x15, static_cast<unsigned char>(n == 0 ? 0 : n + 5)};
            } else {
                Saida.resize(static_cast<std::size_t>(S.Inteiro(2, 10)));
                for (auto &b : Saida) {
                    b = S.Byte();
                }
                if (Saida[0] == 0x06 || Saida[0] == 0x15) {
                    Saida[0] = 0x3F;
                }
            }
        }
        break;
    default:
        break;
    }
    // Bytes a mais depois do código, que o atualizador deve ignorar.
    if (!Saida.empty() && P.Resposta != Sinal::Curta && S.Chance(250) && Saida.size() < Teto) {
        const std::size_t Mais = static_cast<std::size_t>(
            S.Entre(1, static_cast<std::int64_t>(std::min<std::size_t>(Teto - Saida.size(), 80))));
        for (std::size_t i = 0; i < Mais; ++i) {
            Saida.push_back(S.Byte());
        }
        R.Marca(Marca::RespostaComSobra);
    }
}

void Referencia::Posiciona(Passo &P, const std::vector<unsigned char> &Conteudo) {
    P.PrimeiraPeca = static_cast<std::uint32_t>(R.Pecas.size());
    P.NumeroDePecas = 0;
    if (Conteudo.empty() || P.Leitura == 0) {
        return;
    }
    const std::uint32_t Base = Guarda(Conteudo.data(), Conteudo.size());
    const std::size_t Total = Conteudo.size();
    const Us Leitura = InicioLeitura(P.Quadro, P.Leitura);
    // Corta o conteúdo em Pedacos peças, a primeira em Inicio, as seguintes com intervalos
    // sorteados entre IntervaloMin e IntervaloMax.
    auto Corta = [&](int Pedacos, Us Inicio, Us IntervaloMin, Us IntervaloMax) {
        Pedacos = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(Pedacos), Total));
        std::size_t De = 0;
        Us Quando = Inicio;
        for (int i = 0; i < Pedacos; ++i) {
            const std::size_t Resto = Total - De;
            const std::size_t Tamanho =
                i == Pedacos - 1 ? Resto
                                 : static_cast<std::size_t>(S.Entre(
                                       1, static_cast<std::int64_t>(Resto - (Pedacos - 1 - i))));
            R.Pecas.push_back(Peca{Quando, Base + static_cast<std::uint32_t>(De),
                                   Base + static_cast<std::uint32_t>(De + Tamanho)});
            ++P.NumeroDePecas;
            De += Tamanho;
            Quando += S.Entre(IntervaloMin, IntervaloMax);
        }
    };
    switch (P.Jeito) {
    case Forma::Imediata:
        Corta(1, S.Entre(0, std::min(Ms(20), Leitura / 2)), 0, 0);
        break;
    case Forma::EmPedacos:
        // Todas antes da leitura: no máximo 10 + 3 × 8 ms, e a primeira leitura é aos 50 ms.
        Corta(S.Inteiro(2, 4), S.Entre(0, Ms(10)), 0, Ms(8));
        R.Marca(Marca::RespostaEmPedacos);
        break;
    case Forma::PedacosNaLeitura:
        // Intervalos maiores que o da ReadFile (ela volta entre as peças) e menores que a
        // espera dela (a leitura junta todas).
        Corta(S.Inteiro(2, 3), Leitura - S.Entre(Ms(3), Ms(12)),
              Ms(INTERVALO_LEITURA_SERIAL_MS + 2), Ms(ESPERA_LEITURA_SERIAL_MS - 8));
        R.Marca(Marca::RespostaPedacosNaLeitura);
        break;
    case Forma::DentroDaLeitura:
        Corta(1, Leitura + S.Entre(Ms(6), Ms(ESPERA_LEITURA_SERIAL_MS - 10)), 0, 0);
        R.Marca(Marca::RespostaDentroDaLeitura);
        break;
    case Forma::Atrasada:
        Corta(1, Leitura + S.Entre(Ms(300), Ms(ESPERA_RECEPCAO_TCP_MS - 300)), 0, 0);
        R.Marca(Marca::RespostaAtrasada);
        break;
    case Forma::LeituraPosterior: {
        const Us FimAnterior =
            InicioLeitura(P.Quadro, P.Leitura - 1) + Ms(ESPERA_LEITURA_SERIAL_MS);
        Corta(S.Inteiro(1, 2), FimAnterior + S.Entre(Ms(60), Ms(200)), 0, Ms(8));
        R.Marca(Marca::RespostaLeituraPosterior);
        break;
    }
    }
}

Us Referencia::UltimaPeca(const Passo &P) const {
    Us Ultima = 0;
    for (std::uint32_t i = 0; i < P.NumeroDePecas; ++i) {
        Ultima = std::max(Ultima, R.Pecas[P.PrimeiraPeca + i].Atraso);
    }
    return Ultima;
}

void Referencia::EntregaAsPecas(const Passo &P) {
    Temp.clear();
    for (std::uint32_t i = 0; i < P.NumeroDePecas; ++i) {
        const Peca &Pc = R.Pecas[P.PrimeiraPeca + i];
        Temp.insert(Temp.end(), R.Bytes.begin() + Pc.Inicio, R.Bytes.begin() + Pc.Fim);
    }
    V.Entrega(Temp.data(), Temp.size());
}

// O fim da última leitura do quadro (a que pegou a resposta, ou a única, vazia).
Us Referencia::FimDasLeituras(const Passo &P) const {
    if (P.Leitura == 0 || P.NumeroDePecas == 0) {
        const int Leituras = P.Quadro == TipoQuadro::Bloco && !R.Tcp ? TENTATIVAS_LEITURA_BLOCO : 1;
        return InicioLeitura(P.Quadro, Leituras) + LeituraVazia(R.Tcp);
    }
    return FimLeitura(InicioLeitura(P.Quadro, P.Leitura), UltimaPeca(P), R.Tcp);
}

// Bytes soltos na pausa antes da limpeza: se o atualizador não limpasse, a leitura depois do
// reenvio começaria por eles (um ACK, um NAK 4, um "DEADBEEF" ou lixo).
void Referencia::PoeSobra(Passo &P, Us Fim, Us Espera) {
    if (Espera < Ms(60) || P.Cai != Queda::Nenhuma || !S.Chance(ChanceSobraMil)) {
        return;
    }
    Temp.clear();
    switch (S.Inteiro(0, 3)) {
    case 0:
        Temp = {0x06, 0x00};
        break;
    case 1:
        Temp = {0x15, 0x04};
        break;
    case 2:
        Temp.assign(BYTES_DEADBEEF, BYTES_DEADBEEF + 8);
        break;
    default:
        Temp.resize(static_cast<std::size_t>(S.Inteiro(1, 10)));
        for (auto &b : Temp) {
            b = S.Byte();
        }
    }
    P.SobraInicio = Guarda(Temp.data(), Temp.size());
    P.SobraFim = static_cast<std::uint32_t>(R.Bytes.size());
    P.Sobra = Fim + S.Entre(Ms(20), Espera - Ms(20));
    R.Marca(Marca::SobraNaEspera);
}

// A queda na pausa depois da leitura (ou nenhuma, se não houver pausa).
// Só marca a queda se houver pausa; uma queda na pausa que não veio fica sem efeito.
void Referencia::PoeQueda(Passo &P, Us FimDaLeitura, Us Espera) {
    if (P.Cai == Queda::Nenhuma || P.Quando != Momento::NaEspera || Espera < Ms(60)) {
        return;
    }
    P.QuedaAtraso = FimDaLeitura + S.Entre(Ms(20), Espera - Ms(20));
    Caida = P.Cai;
}

// Um quadro sai. nullptr: o envio levantou o erro da conexão (o par a reiniciou).
Passo *Referencia::Envia(TipoQuadro Q, int Indice, int Passada, int Envio) {
    if (Caida == Queda::Rst) {
        Termina(Aviso::ErroDeLigacao, Motivo::ErroDeLigacao);
        return nullptr;
    }
    R.Passos.emplace_back();
    Passo &P = R.Passos.back();
    P.Quadro = Q;
    P.Indice = Indice;
    P.Passada = Passada;
    P.Envio = Envio;
    P.Entregue = Caida == Queda::Nenhuma;
    if (!P.Entregue) {
        TempoConhecido = false;
        return &P;
    }
    if (R.Passos.size() >= 2) {
        const Passo &A = R.Passos[R.Passos.size() - 2];
        if (TempoConhecido && A.Cai == Queda::Nenhuma) {
            P.Intervalo = FimDasLeituras(A) + PausaAntes;
        } else if (Q == TipoQuadro::Cabecalho && Envio == 1 && A.Cai == Queda::Nenhuma) {
            // Depois do pedido, ao menos a espera do modo de atualização.
            P.IntervaloMinimo = FimDasLeituras(A) + Ms(ESPERA_MODO_ATUALIZACAO_MS);
        }
    }
    PausaAntes = 0;
    TempoConhecido = true;
    Responde(Contexto{Q, Indice, Passada, Envio}, P);
    ConteudoDaResposta(P, Temp);
    if (P.Cai != Queda::Nenhuma && P.Quando == Momento::DepoisDaResposta && Temp.empty()) {
        P.Quando = Momento::AntesDaLeitura;
    }
    Posiciona(P, Temp);
    const Us PrimeiraLeitura = InicioLeitura(Q, 1);
    if (P.Cai != Queda::Nenhuma) {
        if (P.Quando == Momento::AntesDaLeitura) {
            P.QuedaAtraso = S.Entre(Ms(1), PrimeiraLeitura - Ms(20));
        } else if (P.Quando == Momento::DepoisDaResposta) {
            const Us Ultima = UltimaPeca(P);
            P.QuedaAtraso =
                Ultima + S.Entre(Ms(1), std::max(Ms(1), PrimeiraLeitura - Ultima - Ms(8)));
        }
        const Marca PorFase[] = {Marca::QuedaVersao,    Marca::QuedaPedido, Marca::QuedaDeadbeef,
                                 Marca::QuedaCabecalho, Marca::QuedaBloco,  Marca::QuedaFim};
        R.Marca(PorFase[FaseAlvo]);
        R.Marca(P.Cai == Queda::Fin   ? Marca::QuedaFin
                : P.Cai == Queda::Rst ? Marca::QuedaRst
                                      : Marca::QuedaCabo);
    }
    return &P;
}

// As leituras do quadro. true: alguma trouxe bytes (e a visão mudou com eles).
bool Referencia::Le(Passo &P) {
    const bool Bloco = P.Quadro == TipoQuadro::Bloco;
    // A ligação já estava no chão.
    if (!P.Entregue) {
        if (Caida == Queda::Cabo) {
            V.Falha();
        }
        return false;
    }
    bool Trouxe = false;
    if (P.Cai != Queda::Nenhuma && P.Quando != Momento::NaEspera) {
        // A queda vem antes da leitura.
        if (P.Cai == Queda::Cabo) {
            V.Falha();
        } else if (P.Cai == Queda::Fin && P.NumeroDePecas > 0) {
            // Os bytes que chegaram antes do FIN ainda se leem.
            EntregaAsPecas(P);
            Trouxe = true;
        }
        Caida = P.Cai;
        return Trouxe;
    }
    const int Leituras = Bloco && !R.Tcp ? TENTATIVAS_LEITURA_BLOCO : 1;
    if (P.Leitura >= 1 && P.Leitura <= Leituras && P.NumeroDePecas > 0) {
        EntregaAsPecas(P);
        Trouxe = true;
        if (Bloco && !R.Tcp && P.Leitura == TENTATIVAS_LEITURA_BLOCO) {
            R.Marca(Marca::LeiturasVazias4);
        }
    } else if (Bloco && !R.Tcp) {
        R.Marca(Marca::LeiturasVazias5);
    }
    return Trouxe;
}

void Referencia::MarcaResposta(const Passo &P) {
    if (!P.Entregue || (P.Cai != Queda::Nenhuma && P.Quando != Momento::NaEspera)) {
        return;
    }
    if (P.Resposta == Sinal::Curta) {
        R.Marca(Marca::RespostaCurtaComAntigo);
    }
    switch (P.Quadro) {
    case TipoQuadro::Cabecalho:
        R.Marca(MarcaDaResposta(Marca::CabecalhoAck, P.Resposta));
        break;
    case TipoQuadro::Fim:
        R.Marca(MarcaDaResposta(Marca::FimAck, P.Resposta));
        break;
    case TipoQuadro::Bloco:
        if (P.Indice == 0) {
            R.Marca(MarcaDaResposta(Marca::BlocoPrimeiroAck, P.Resposta));
        }
        if (P.Indice == R.Blocos - 1) {
            R.Marca(MarcaDaResposta(Marca::BlocoUltimoAck, P.Resposta));
        }
        if (P.Indice > 0 && P.Indice < R.Blocos - 1) {
            R.Marca(MarcaDaResposta(Marca::BlocoMeioAck, P.Resposta));
        }
        break;
    default:
        break;
    }
}

// O plano do "DEADBEEF", contado da chegada do pedido; FimPedido é o fim da leitura da
// resposta ao pedido. Cada chegada fica longe dos pontos em que o desfecho dependeria de um
// instante exato: o começo da procura, o fim da primeira leitura dela e o prazo.
void Referencia::SorteiaDeadbeef(Us FimPedido) {
    PlanoDeadbeef &D = R.Db;
    D = PlanoDeadbeef{};
    const Us Inicio = FimPedido + Ms(ESPERA_MODO_ATUALIZACAO_MS);
    const Us Prazo = Inicio + Ms(LIMITE_PROCURA_DEADBEEF_MS);
    const Us Ultima = LeituraVazia(R.Tcp) + Ms(INTERVALO_PROCURA_DEADBEEF_MS);
    const Us Folga = Ms(300);
    auto Proibido = [&](Us X) {
        return (X > Inicio - Folga && X < Inicio + Folga) ||
               (R.Tcp && X > Inicio + LeituraVazia(true) - Folga &&
                X < Inicio + LeituraVazia(true) + Folga) ||
               (X > Prazo - Folga && X < Prazo + Ultima + Folga) || X < FimPedido + Ms(200);
    };
    int Variante = R.Assunto == Tema::Deadbeef ? VarianteDeadbeef : S.Inteiro(0, 9) < 5 ? 5 : 6;
    if ((R.Assunto == Tema::Silencio && FaseAlvo == 2) ||
        (R.Assunto == Tema::QuedaDaLigacao && FaseAlvo <= 2)) {
        Variante = 9;
    }
    // 0 no limite por dentro, 1 no limite por fora, 2 repetido, 3 lixo e repetido, 4 lixo
    // uma vez, 5 antes da procura, 6 na procura, 7 pedido com DEADBEEF e nada, 8 pedido com
    // DEADBEEF e lixo antes da procura, 9 nenhum, 10 inundação: a cada 2 a 10 ms, de antes
    // da procura até o cabeçalho chegar. Na inundação, a primeira leitura da procura começa
    // pelo "DEADBEEF" e deixa centenas deles na fila (a recepção TCP pega 100 bytes; a
    // serial, 4096): só a limpeza depois dela faz a resposta ao cabeçalho chegar limpa.
    static const char *NOMES[] = {"no limite, por dentro",
                                  "no limite, por fora",
                                  "repetido",
                                  "lixo antes, repetido",
                                  "lixo antes, uma vez",
                                  "antes da procura",
                                  "durante a procura",
                                  "só o da resposta ao pedido",
                                  "o da resposta ao pedido e lixo",
                                  "nenhum",
                                  "inundação até o cabeçalho"};
    D.Variante = NOMES[Variante];
    if (Variante == 9 || Variante == 7) {
        R.Marca(Variante == 9 ? Marca::DeadbeefNenhum : Marca::DeadbeefAntigo);
        return;
    }
    D.Existe = true;
    D.Lixo = Variante == 3 || Variante == 4 || Variante == 8;
    if (Variante == 10) {
        // O desfecho não depende de instante exato nenhum: tudo o que chegou na espera de 5 s
        // sai junto, a começar pelo "DEADBEEF", na primeira leitura da procura.
        D.Primeiro = S.Entre(FimPedido + Ms(200), Inicio - Ms(1000));
        D.Periodo = Ms(S.Inteiro(2, 10));
    }
    for (int Tentativa = 0; Tentativa < 40 && Variante != 10; ++Tentativa) {
        D.Periodo = 0;
        switch (Variante) {
        case 0:
            D.Primeiro = Prazo - S.Entre(Folga, Ms(900));
            break;
        case 1:
            D.Primeiro = Prazo + Ultima + S.Entre(Folga, Ms(900));
            break;
        case 2:
        case 3: {
            D.Primeiro = S.Entre(FimPedido + Ms(200), Prazo - Ms(8000));
            // Antes da procura, as repetições se juntam numa leitura só: no máximo dez
            // (a recepção TCP pega 100 bytes).
            const Us Minimo = std::max<Us>(Ms(100), (Inicio - D.Primeiro) / 9 + Ms(1));
            D.Periodo = S.Entre(Minimo, std::max(Minimo, Ms(3000)));
            break;
        }
        case 5:
        case 8:
            D.Primeiro = S.Entre(FimPedido + Ms(200), Inicio - Folga);
            break;
        default: // 4, 6
            D.Primeiro = S.Entre(Inicio + Folga, Prazo - Ms(1000));
            break;
        }
        bool Bom = true;
        for (Us X = D.Primeiro; X < Prazo + Ultima + Ms(1000); X += D.Periodo) {
            if (Proibido(X)) {
                Bom = false;
                break;
            }
            if (D.Periodo == 0) {
                break;
            }
        }
        if (Bom) {
            break;
        }
        // Sem acerto em 40 tentativas: uma vez, antes da procura.
        if (Tentativa == 39) {
            D.Periodo = 0;
            D.Primeiro = FimPedido + Ms(200) + (Inicio - Folga - FimPedido - Ms(200)) / 2;
        }
    }
    Temp.clear();
    if (D.Lixo) {
        const int n = S.Inteiro(1, 12);
        for (int i = 0; i < n; ++i) {
            Temp.push_back(S.Byte());
        }
        if (Temp[0] == 'D') {
            Temp[0] = '#';
        }
        R.Marca(Marca::DeadbeefComLixo);
    }
    Temp.insert(Temp.end(), BYTES_DEADBEEF, BYTES_DEADBEEF + 8);
    if (D.Periodo == 0 && S.Chance(200)) {
        const int n = S.Inteiro(1, 16);
        for (int i = 0; i < n; ++i) {
            Temp.push_back(S.Byte());
        }
    }
    D.Inicio = Guarda(Temp.data(), Temp.size());
    D.Fim = static_cast<std::uint32_t>(R.Bytes.size());
    D.Repeticoes = D.Periodo > 0 ? (Prazo + Ultima + Ms(2000) - D.Primeiro) / D.Periodo + 1 : 0;
    R.Marca(Variante == 10  ? Marca::DeadbeefInundacao
            : D.Periodo > 0 ? Marca::DeadbeefRepetido
                            : Marca::DeadbeefUmaVez);
    if (Variante == 0) {
        R.Marca(Marca::DeadbeefDentroDoPrazo);
    }
    if (Variante == 1) {
        R.Marca(Marca::DeadbeefForaDoPrazo);
    }
    if (Variante == 8) {
        R.Marca(Marca::DeadbeefAntigo);
    }
}

// A procura do "DEADBEEF", pela referência. Pedido é o passo do pedido (já lido).
bool Referencia::ProcuraDeadbeef(const Passo &Pedido) {
    const Us FimPedido = FimDasLeituras(Pedido);
    const Us Inicio = FimPedido + Ms(ESPERA_MODO_ATUALIZACAO_MS);
    const Us Prazo = Inicio + Ms(LIMITE_PROCURA_DEADBEEF_MS);
    const PlanoDeadbeef &D = R.Db;
    if (Caida != Queda::Nenhuma) {
        // A ligação caiu na espera ou na procura. FIN e RST: toda leitura volta sem nada, e a
        // primeira já olha o buffer como estava. Cabo: a leitura falha e escreve os '9' por
        // cima, a não ser que a primeira leitura tenha vindo antes da queda.
        if (Caida == Queda::Cabo && !QuedaNaProcura) {
            V.Falha();
            return false;
        }
        return V.Deadbeef();
    }
    if (!D.Existe) {
        return V.Deadbeef();
    }
    // As chegadas, em ordem: a primeira com o lixo (se houver), as outras só "DEADBEEF".
    const Us Ultima = LeituraVazia(R.Tcp) + Ms(INTERVALO_PROCURA_DEADBEEF_MS);
    std::vector<Us> Chegadas;
    for (Us X = D.Primeiro; X < Prazo + Ultima + Ms(1000); X += D.Periodo) {
        Chegadas.push_back(X);
        if (D.Periodo == 0) {
            break;
        }
    }
    std::size_t m = 0;
    auto ConteudoDe = [&](std::size_t i, std::vector<unsigned char> &Saida) {
        if (i == 0) {
            Saida.insert(Saida.end(), R.Bytes.begin() + D.Inicio, R.Bytes.begin() + D.Fim);
        } else {
            Saida.insert(Saida.end(), BYTES_DEADBEEF, BYTES_DEADBEEF + 8);
        }
    };
    // O que chegou durante a espera de 5 s sai junto na primeira leitura da procura.
    Temp.clear();
    while (m < Chegadas.size() && Chegadas[m] < Inicio) {
        ConteudoDe(m, Temp);
        ++m;
    }
    if (!Temp.empty()) {
        V.Entrega(Temp.data(), Temp.size());
        if (V.Deadbeef()) {
            return true;
        }
    } else {
        // A primeira leitura: na serial ela é curta (nada chega nela: folga); no TCP ela
        // espera até a recepção desistir.
        const bool Vazia = m >= Chegadas.size() || Chegadas[m] >= Inicio + LeituraVazia(R.Tcp);
        if (Vazia && V.Deadbeef()) {
            return true;
        }
    }
    // Cada chegada seguinte cai numa leitura só dela (estão a 100 ms ou mais umas das outras).
    for (; m < Chegadas.size() && Chegadas[m] < Prazo; ++m) {
        Temp.clear();
        ConteudoDe(m, Temp);
        V.Entrega(Temp.data(), Temp.size());
        if (V.Deadbeef()) {
            return true;
        }
    }
    return false;
}

// O desfecho, e quando ele vem: logo depois das leituras do último quadro (a última recusa
// permitida também: sem a pausa e a limpeza de um reenvio).
void Referencia::Termina(Aviso D, Motivo Porque) {
    R.Esperado = D;
    R.PorQue = Porque;
    if (R.Passos.empty() || D == Aviso::ErroDeLigacao || Caida != Queda::Nenhuma) {
        return;
    }
    const Passo &U = R.Passos.back();
    if (!U.Entregue || U.Cai != Queda::Nenhuma) {
        return;
    }
    if (D == Aviso::NaoResponde && U.Quadro != TipoQuadro::Bloco) {
        return; // a procura do "DEADBEEF" termina no prazo, não num instante de leitura
    }
    R.FimAposUltimo = FimDasLeituras(U);
    if (D == Aviso::NaoResponde) {
        // Bloco sem resposta: a pausa depois da leitura vazia pode vir antes do desfecho.
        R.FimAlternativo = R.FimAposUltimo + Ms(ESPERA_APOS_LEITURA_VAZIA_MS);
    }
}

void Referencia::Reenvia(Passo &P, int Recusa) {
    P.Depois = Reacao::Reenvio;
    P.Recusa = Recusa;
    ++R.Reenvios;
}

void Referencia::Recomeca(Passo &P) {
    P.Depois = Reacao::Recomeco;
    P.Recusa = ++R.Recomecos;
}

Aviso ErroPorRejeicao(int Rejeicao) {
    return Rejeicao == 1 ? Aviso::Erro1 : Rejeicao == 2 ? Aviso::Erro2 : Aviso::Erro3;
}

void Referencia::PreparaAmbiente() {
    R.Tcp = S.Chance(500);
    V.Tcp = R.Tcp;
    SorteiaImagem();
    if (S.Chance(100)) {
        for (int i = 0; i < 19; ++i) {
            R.DataHora[i] = static_cast<char>(S.Byte());
        }
        R.DataHora[S.Inteiro(0, 18)] = 0;
        R.Marca(Marca::DataHoraComZero);
    } else {
        std::snprintf(R.DataHora, sizeof R.DataHora, "%02d/%02d/%04d %02d:%02d:%02d",
                      S.Inteiro(1, 28), S.Inteiro(1, 12), S.Inteiro(2010, 2019), S.Inteiro(0, 23),
                      S.Inteiro(0, 59), S.Inteiro(0, 59));
    }
    for (auto &b : R.RespostaInicial) {
        b = S.Byte();
    }
    for (auto &b : R.AreaInicial) {
        b = S.Byte();
    }
    std::memcpy(V.Buffer, R.RespostaInicial, Visao::N);
    std::memcpy(V.Area, R.AreaInicial, Visao::N);
    if (!R.Tcp && S.Chance(200)) {
        R.ParteEscrita = static_cast<unsigned>(S.Inteiro(1, 700));
        R.Marca(Marca::EscritaEmPartes);
    }
    SorteiaTema();
    R.PiorCasoUs = PiorCaso(R.Blocos, R.Tcp);
    Caida = R.QuedaInicial;
    if (R.QuedaInicial != Queda::Nenhuma) {
        R.Marca(R.QuedaInicial == Queda::Fin   ? Marca::QuedaFin
                : R.QuedaInicial == Queda::Rst ? Marca::QuedaRst
                                               : Marca::QuedaCabo);
    }
}

void Referencia::Monta() {
    PreparaAmbiente();

    // A consulta de presença.
    Entra(Fase::ConsultaVersao);
    Passo *P = Envia(TipoQuadro::ConsultaVersao, 0, 0, 1);
    if (!P) {
        return;
    }
    P->Visto = Sinal::Silencio;
    if (!Le(*P)) {
        R.Marca(Marca::SondaSilencio);
        return Termina(Aviso::TenteNovamente, Motivo::SemResposta);
    }
    R.SondaRespondida = true;
    R.Marca(Marca::SondaRespondida);
    P->Visto = V.Ve();
    if (R.CancelamentoPedido) {
        R.Marca(Marca::CancelamentoPedido);
        return Termina(Aviso::Cancelado, Motivo::Cancelada);
    }

    // O pedido do modo de atualização.
    Entra(Fase::PedidoAtualizacao);
    R.PedidoSaiu = true;
    P = Envia(TipoQuadro::Pedido, 0, 0, 1);
    if (!P) {
        return;
    }
    const bool PedidoLido = Le(*P);
    if (!PedidoLido) {
        R.Marca(Marca::PedidoSilencio);
        return Termina(Aviso::TenteNovamente, Motivo::SemResposta);
    }
    R.PedidoRespondido = true;
    R.Marca(Marca::PedidoRespondido);
    P->Visto = V.Ve();
    const std::size_t IndicePedido = R.Passos.size() - 1;
    {
        Passo &Pedido = R.Passos[IndicePedido];
        const Us FimPedido = FimDasLeituras(Pedido);
        SorteiaDeadbeef(FimPedido);
        if (Pedido.Cai != Queda::Nenhuma && Pedido.Quando == Momento::NaEspera) {
            const Us Inicio = FimPedido + Ms(ESPERA_MODO_ATUALIZACAO_MS);
            Pedido.QuedaAtraso =
                QuedaNaProcura ? Inicio + S.Entre(Ms(300), Ms(25000))
                               : FimPedido + S.Entre(Ms(200), Ms(ESPERA_MODO_ATUALIZACAO_MS - 200));
            Caida = Pedido.Cai;
        }
    }

    // A procura do "DEADBEEF".
    Entra(Fase::EsperaDeadbeef);
    TempoConhecido = false;
    if (!ProcuraDeadbeef(R.Passos[IndicePedido])) {
        return Termina(Aviso::NaoResponde, Motivo::SemResposta);
    }
    R.DeadbeefVisto = true;
    R.Marca(Marca::DeadbeefReconhecido);
    Entra(Fase::Cabecalho);
    if (!Cabecalho()) {
        return;
    }
    R.CabecalhoAceito = true;
    Entra(Fase::Blocos);
    if (Blocos()) {
        Entra(Fase::Fim);
        Fim();
    }
}

bool Referencia::Cabecalho() {
    for (int Envio = 1;; ++Envio) {
        Passo *P = Envia(TipoQuadro::Cabecalho, 0, 0, Envio);
        if (!P) {
            return false;
        }
        const bool Trouxe = Le(*P);
        P->Visto = Trouxe ? V.Ve() : Sinal::Silencio;
        MarcaResposta(*P);
        // Um NAK 2 de antes, ainda no buffer, também conta quando a leitura vem vazia.
        const Sinal Ve = V.Ve();
        if (Ve == Sinal::Ack || (Ve != Sinal::Nak4 && Ve != Sinal::Nak2 && Trouxe)) {
            if (Envio == LIMITE_ENVIOS_CABECALHO - 1) {
                R.Marca(Marca::Cabecalho9Envios);
            }
            if (Envio == LIMITE_ENVIOS_CABECALHO) {
                R.Marca(Marca::CabecalhoAceitoNo10);
            }
            return true;
        }
        if (Ve == Sinal::Nak4) {
            Termina(Aviso::Erro0, Motivo::Nak4);
            return false;
        }
        if (Ve == Sinal::Nak2) {
            if (Envio == LIMITE_ENVIOS_CABECALHO) {
                R.Marca(Marca::Cabecalho10Envios);
                Termina(Aviso::Erro0, Motivo::Repeticoes);
                return false;
            }
            Reenvia(*P, 2);
            PoeSobra(*P, FimDasLeituras(*P), Ms(ESPERA_REENVIO_CABECALHO_MS));
            PoeQueda(*P, FimDasLeituras(*P), Ms(ESPERA_REENVIO_CABECALHO_MS));
            PausaAntes = Ms(ESPERA_REENVIO_CABECALHO_MS);
            continue;
        }
        Termina(Aviso::Erro4, Motivo::SemResposta);
        return false;
    }
}

bool Referencia::Blocos() {
    int &Rejeicao = R.Rejeicao;
    int Passada = 0;
    for (int Indice = 0; Indice < R.Blocos;) {
        R.BlocoFinal = Indice;
        bool Avanca = false;
        for (int Envio = 1; !Avanca; ++Envio) {
            Passo *P = Envia(TipoQuadro::Bloco, Indice, Passada, Envio);
            if (!P) {
                return false;
            }
            const bool Trouxe = Le(*P);
            MarcaResposta(*P);
            if (!Trouxe) {
                P->Visto = Sinal::Silencio;
                Termina(Aviso::NaoResponde, Motivo::SemResposta);
                return false;
            }
            const Sinal Ve = V.Ve();
            P->Visto = Ve;
            Us Espera = 0;
            switch (Ve) {
            case Sinal::Ack:
                Rejeicao = 0;
                Avanca = true;
                if (Envio == LIMITE_ENVIOS_BLOCO - 1) {
                    R.Marca(Marca::Bloco9Envios);
                }
                if (Envio == LIMITE_ENVIOS_BLOCO) {
                    R.Marca(Marca::BlocoAceitoNo10);
                }
                break;
            case Sinal::Nak4:
                Termina(ErroPorRejeicao(Rejeicao), Motivo::Nak4);
                return false;
            case Sinal::Nak1:
            case Sinal::Nak2:
            case Sinal::Nak5:
                Rejeicao = Ve == Sinal::Nak2 ? 2 : 1;
                if (Envio == LIMITE_ENVIOS_BLOCO) {
                    // A última recusa permitida: a mensagem que um NAK 4 daria agora.
                    R.Marca(Marca::Bloco10Envios);
                    Termina(ErroPorRejeicao(Rejeicao), Motivo::Repeticoes);
                    return false;
                }
                Reenvia(*P, Ve == Sinal::Nak1 ? 1 : Ve == Sinal::Nak2 ? 2 : 5);
                Espera = Ms(Ve == Sinal::Nak1   ? ESPERA_NAK1_MS
                            : Ve == Sinal::Nak2 ? ESPERA_NAK2_MS
                                                : ESPERA_NAK5_MS);
                break;
            case Sinal::Nak3:
                Rejeicao = 3;
                if (R.Recomecos == LIMITE_REINICIOS_BLOCOS) {
                    R.Marca(Marca::Reinicios4);
                    Termina(Aviso::Erro3, Motivo::Repeticoes);
                    return false;
                }
                Recomeca(*P);
                if (R.Recomecos == LIMITE_REINICIOS_BLOCOS) {
                    R.Marca(Marca::Reinicios3);
                }
                Espera = Ms(ESPERA_NAK3_MS);
                break;
            default:
                // Nada que se reconheça: o próximo bloco, com a rejeição como estava.
                Avanca = true;
                break;
            }
            if (Espera > 0) {
                PoeSobra(*P, FimDasLeituras(*P), Espera);
                PoeQueda(*P, FimDasLeituras(*P), Espera);
                PausaAntes = Espera;
            }
            if (Ve == Sinal::Nak3) {
                break;
            }
        }
        if (Avanca) {
            ++Indice;
        } else {
            // NAK 3: tudo de novo a partir do bloco 0, sem repetir o cabeçalho.
            Indice = 0;
            ++Passada;
        }
    }
    R.BlocoFinal = -1;
    return true;
}

// O quadro de fim: só uma resposta nova decide.
void Referencia::Fim() {
    R.FimSaiu = true;
    Passo *P = Envia(TipoQuadro::Fim, 0, 0, 1);
    if (!P) {
        return;
    }
    const bool Trouxe = Le(*P);
    P->Visto = Trouxe ? V.Ve() : Sinal::Silencio;
    MarcaResposta(*P);
    if (!Trouxe) {
        return Termina(Aviso::SemMensagem, Motivo::SemResposta);
    }
    const Sinal Ve = V.Ve();
    if (Ve == Sinal::Ack) {
        Termina(Aviso::Sucesso, Motivo::Concluida);
    } else if (Ve == Sinal::Nak4) {
        Termina(Aviso::Erro5, Motivo::Nak4);
    } else {
        Termina(Aviso::SemMensagem, Motivo::FimNaoConfirmado);
    }
}

} // namespace

void MontaRoteiro(std::uint64_t Semente, Roteiro &R, std::vector<unsigned char> &Imagem) {
    R.Semente = Semente;
    R.Assunto = Tema::Normal;
    R.Tcp = false;
    R.ImagemReal = false;
    R.CancelamentoPedido = false;
    R.ParteEscrita = 0;
    R.QuedaInicial = Queda::Nenhuma;
    R.Db = PlanoDeadbeef{};
    R.Passos.clear();
    R.Pecas.clear();
    R.Bytes.clear();
    R.Esperado = Aviso::SemMensagem;
    R.Onde = Fase::ConsultaVersao;
    R.PorQue = Motivo::SemResposta;
    R.BlocoFinal = -1;
    R.Rejeicao = R.Reenvios = R.Recomecos = 0;
    R.SondaRespondida = R.PedidoSaiu = R.PedidoRespondido = R.DeadbeefVisto = false;
    R.CabecalhoAceito = R.FimSaiu = false;
    R.FimAposUltimo = R.FimAlternativo = -1;
    R.Marcas.fill(false);
    std::memset(R.DataHora, 0, sizeof R.DataHora);
    Sorteio S(Semente);
    Referencia Ref(R, S, Imagem);
    Ref.Monta();
}

// ---------------------------------------------------------------------------------------
// O pior caso do tempo virtual
//
// Com L a duração máxima de uma leitura (TCP: a espera da recepção; serial: 30 ms vazia, e
// com resposta no máximo uma ReadFile inteira antes da primeira peça, a maior extensão das
// peças de uma resposta destes comportamentos, 60 ms, o intervalo entre bytes I da
// ReadFile e a ReadFile vazia do fim: 30 + 60 + I + 30) e N blocos:
//   sonda e pedido        2 × (100 + L)
//   espera do modo        5000
//   procura               30000 + 50 + L   (a última leitura pode começar no prazo)
//   cabeçalho             10 × (250 + L) + 9 × 250
//   blocos                4 × N × (10 × B + 9 × 200)   (4 passadas, 10 envios por bloco)
//                         B = serial: 5 × 50 + 4 × 250 + 5 × L; TCP: 50 + L
//   recomeços             3 × 5000
//   fim                   200 + L

Us LeituraMaxima(bool Tcp) {
    return Tcp ? Ms(ESPERA_RECEPCAO_TCP_MS)
               : Ms(ESPERA_LEITURA_SERIAL_MS + 60 + INTERVALO_LEITURA_SERIAL_MS +
                    ESPERA_LEITURA_SERIAL_MS);
}

Us PiorCaso(int Blocos, bool Tcp) {
    const Us L = LeituraMaxima(Tcp);
    const Us B = Tcp ? Ms(ESPERA_RESPOSTA_BLOCO_MS) + L
                     : TENTATIVAS_LEITURA_BLOCO * (Ms(ESPERA_RESPOSTA_BLOCO_MS) + L) +
                           (TENTATIVAS_LEITURA_BLOCO - 1) * Ms(ESPERA_APOS_LEITURA_VAZIA_MS);
    const Us MaiorPausaRecusa = Ms(std::max({ESPERA_NAK1_MS, ESPERA_NAK2_MS, ESPERA_NAK5_MS}));
    return 2 * (Ms(PAUSA_APOS_CONSULTA_MS) + L) + Ms(ESPERA_MODO_ATUALIZACAO_MS) +
           Ms(LIMITE_PROCURA_DEADBEEF_MS + INTERVALO_PROCURA_DEADBEEF_MS) + L +
           LIMITE_ENVIOS_CABECALHO * (Ms(ESPERA_RESPOSTA_CABECALHO_MS) + L) +
           (LIMITE_ENVIOS_CABECALHO - 1) * Ms(ESPERA_REENVIO_CABECALHO_MS) +
           static_cast<Us>(LIMITE_REINICIOS_BLOCOS + 1) * Blocos *
               (LIMITE_ENVIOS_BLOCO * B + (LIMITE_ENVIOS_BLOCO - 1) * MaiorPausaRecusa) +
           LIMITE_REINICIOS_BLOCOS * Ms(ESPERA_NAK3_MS) + Ms(ESPERA_RESPOSTA_FIM_MS) + L;
}

std::string FormulaPiorCaso() {
    char Texto[600];
    std::snprintf(Texto, sizeof Texto,
                  "T(N) = 2(100+L) + 5000 + (30000+50+L) + 10(250+L) + 9·250\n"
                  "       + 4·N·(10·B + 9·200) + 3·5000 + (200+L)   [ms]\n"
                  "  B = 5·(50+L) + 4·250 na serial, 50+L no TCP;\n"
                  "  L = %lld ms na serial (30 de uma ReadFile vazia + 60 da maior resposta em\n"
                  "      peças + %d do intervalo entre bytes + 30 da ReadFile vazia do fim),\n"
                  "      %d ms no TCP (a espera da recepção)",
                  static_cast<long long>(LeituraMaxima(false) / US_POR_MS),
                  INTERVALO_LEITURA_SERIAL_MS, ESPERA_RECEPCAO_TCP_MS);
    return Texto;
}

// ---------------------------------------------------------------------------------------
// Nomes

const char *NomeQuadro(TipoQuadro Tipo) {
    static const char *NOMES[] = {
        "consulta de modelo", "consulta de versão", "pedido", "cabeçalho", "bloco", "fim"};
    return NOMES[static_cast<int>(Tipo)];
}

const char *NomeSinal(Sinal C) {
    static const char *NOMES[] = {"ACK",   "NAK 1",  "NAK 2", "NAK 3",   "NAK 4",
                                  "NAK 5", "outros", "curta", "silêncio"};
    return NOMES[static_cast<int>(C)];
}

const char *NomeForma(Forma F) {
    static const char *NOMES[] = {"imediata",          "em pedaços", "pedaços na leitura",
                                  "dentro da leitura", "atrasada",   "leitura posterior"};
    return NOMES[static_cast<int>(F)];
}

const char *NomeMomento(Momento M) {
    static const char *NOMES[] = {"antes da leitura", "depois da resposta", "na pausa"};
    return NOMES[static_cast<int>(M)];
}

const char *NomeAviso(Aviso R) {
    static const char *NOMES[] = {"Cancelado", "TenteNovamente", "Sucesso",     "Erro0",
                                  "Erro1",     "Erro2",          "Erro3",       "Erro4",
                                  "Erro5",     "NaoResponde",    "SemMensagem", "ErroDeLigacao"};
    return NOMES[static_cast<int>(R)];
}

const char *NomeTema(Tema T) {
    static const char *NOMES[] = {"normal",          "misturado",      "no cabeçalho",
                                  "no bloco",        "no fim",         "limite do cabeçalho",
                                  "limite do bloco", "recomeços",      "deadbeef",
                                  "leituras vazias", "silêncio",       "queda da ligação",
                                  "cancelamento",    "sobras na pausa"};
    return NOMES[static_cast<int>(T)];
}

std::string NomeMarca(Marca M) {
    const int i = static_cast<int>(M);
    if (i < 5 * QUANTIDADE_SINAIS) {
        static const char *const POSICOES[] = {"cabeçalho", "primeiro bloco", "bloco do meio",
                                               "último bloco", "fim"};
        return std::string(POSICOES[i / QUANTIDADE_SINAIS]) + ": " +
               NomeSinal(static_cast<Sinal>(i % QUANTIDADE_SINAIS));
    }
    static const char *NOMES[] = {"sonda respondida",
                                  "sonda sem resposta",
                                  "pedido respondido",
                                  "pedido sem resposta",
                                  "pedido respondido com DEADBEEF",
                                  "DEADBEEF uma vez",
                                  "DEADBEEF repetido",
                                  "DEADBEEF a cada poucos ms até o cabeçalho",
                                  "DEADBEEF depois de lixo",
                                  "DEADBEEF só o antigo no buffer",
                                  "sem DEADBEEF",
                                  "DEADBEEF no limite, por dentro",
                                  "DEADBEEF no limite, por fora",
                                  "DEADBEEF reconhecido",
                                  "cabeçalho aceito no 9º envio",
                                  "cabeçalho aceito no 10º envio (o último)",
                                  "cabeçalho recusado no 10º envio",
                                  "bloco aceito no 9º envio",
                                  "bloco aceito no 10º envio (o último)",
                                  "bloco recusado no 10º envio",
                                  "NAK 3 no meio das recusas do bloco 0",
                                  "3 recomeços",
                                  "4º NAK 3",
                                  "4 leituras seriais vazias e a 5ª com resposta",
                                  "5 leituras seriais vazias",
                                  "resposta em pedaços",
                                  "resposta em pedaços durante a leitura",
                                  "resposta durante a leitura",
                                  "resposta atrasada (TCP)",
                                  "resposta numa leitura posterior",
                                  "resposta com bytes a mais",
                                  "resposta curta com byte antigo",
                                  "bytes soltos na pausa antes da limpeza",
                                  "queda antes de tudo",
                                  "queda na sonda",
                                  "queda no pedido",
                                  "queda na espera do DEADBEEF",
                                  "queda no cabeçalho",
                                  "queda num bloco",
                                  "queda no fim",
                                  "FIN",
                                  "RST",
                                  "cabo solto",
                                  "cancelamento pedido",
                                  "escrita serial em partes",
                                  "imagem do catálogo",
                                  "imagem de 1 byte",
                                  "imagem múltipla de 1024",
                                  "imagem de 1025 bytes",
                                  "data e hora com byte zero"};
    static_assert(std::size(NOMES) == QUANTIDADE_MARCAS - 5 * QUANTIDADE_SINAIS);
    return NOMES[i - 5 * QUANTIDADE_SINAIS];
}

std::string DescreveRoteiro(const Roteiro &R) {
    std::string T;
    char Linha[512];
    std::snprintf(Linha, sizeof Linha,
                  "Roteiro da semente %llu: tema %s, %s, imagem %s de %u bytes (%d blocos, soma "
                  "0x%04X)\n",
                  static_cast<unsigned long long>(R.Semente), NomeTema(R.Assunto),
                  R.Tcp ? "TCP" : "serial", R.ImagemReal ? "do catálogo" : "sorteada",
                  R.Firmware.Tamanho, R.Blocos, R.Soma);
    T += Linha;
    std::snprintf(Linha, sizeof Linha,
                  "  data e hora: %s; cancelamento: %s; escrita serial em partes de %u; queda "
                  "antes de tudo: %s\n",
                  Hex(reinterpret_cast<const unsigned char *>(R.DataHora), 19, 19).c_str(),
                  R.CancelamentoPedido ? "pedido" : "não", R.ParteEscrita,
                  NomeQueda(R.QuedaInicial));
    T += Linha;
    if (R.Db.Existe) {
        std::snprintf(Linha, sizeof Linha,
                      "  DEADBEEF (%s): primeiro %.1f ms depois do pedido, período %.1f ms, "
                      "bytes %s\n",
                      R.Db.Variante, static_cast<double>(R.Db.Primeiro) / US_POR_MS,
                      static_cast<double>(R.Db.Periodo) / US_POR_MS,
                      Hex(R.Bytes.data() + R.Db.Inicio, R.Db.Fim - R.Db.Inicio).c_str());
    } else {
        std::snprintf(Linha, sizeof Linha, "  DEADBEEF: %s\n", R.Db.Variante);
    }
    T += Linha;
    int n = 0;
    for (const Passo &P : R.Passos) {
        std::snprintf(Linha, sizeof Linha, "  %3d. %s", ++n, NomeQuadro(P.Quadro));
        T += Linha;
        if (P.Quadro == TipoQuadro::Bloco) {
            std::snprintf(Linha, sizeof Linha, " %d (passada %d)", P.Indice, P.Passada);
            T += Linha;
        }
        std::snprintf(Linha, sizeof Linha, ", envio %d", P.Envio);
        T += Linha;
        if (!P.Entregue) {
            T += ": não chega à impressora (ligação caída)\n";
            continue;
        }
        std::snprintf(Linha, sizeof Linha, ": responde %s", NomeSinal(P.Resposta));
        T += Linha;
        if (P.NumeroDePecas > 0) {
            std::snprintf(Linha, sizeof Linha, " (%s, leitura %d)", NomeForma(P.Jeito), P.Leitura);
            T += Linha;
            for (std::uint32_t i = 0; i < P.NumeroDePecas; ++i) {
                const Peca &Pc = R.Pecas[P.PrimeiraPeca + i];
                std::snprintf(Linha, sizeof Linha, "%s+%.1f ms [%s]", i ? " " : " ",
                              static_cast<double>(Pc.Atraso) / US_POR_MS,
                              Hex(R.Bytes.data() + Pc.Inicio, Pc.Fim - Pc.Inicio, 8).c_str());
                T += Linha;
            }
        }
        if (P.Sobra >= 0) {
            std::snprintf(Linha, sizeof Linha, "; solta +%.1f ms [%s]",
                          static_cast<double>(P.Sobra) / US_POR_MS,
                          Hex(R.Bytes.data() + P.SobraInicio, P.SobraFim - P.SobraInicio).c_str());
            T += Linha;
        }
        if (P.Cai != Queda::Nenhuma) {
            std::snprintf(Linha, sizeof Linha, "; %s %s, +%.1f ms", NomeQueda(P.Cai),
                          NomeMomento(P.Quando), static_cast<double>(P.QuedaAtraso) / US_POR_MS);
            T += Linha;
        }
        std::snprintf(Linha, sizeof Linha, "; o atualizador vê %s\n", NomeSinal(P.Visto));
        T += Linha;
    }
    std::snprintf(Linha, sizeof Linha, "  desfecho previsto: %s; pior caso %.1f s\n",
                  NomeAviso(R.Esperado), static_cast<double>(R.PiorCasoUs) / 1e6);
    T += Linha;
    return T;
}
