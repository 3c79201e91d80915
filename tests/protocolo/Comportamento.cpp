#include "Comportamento.h"

#include "Ajustes.h"
#include "Identificacao.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------------------
// A janela de mentira

void AndamentoRegistrado::Anota(Evento::Tipo Tipo, int A, int B) {
    Evento E;
    E.Qual = Tipo;
    E.A = A;
    E.B = B;
    E.Instante = Rel.Agora;
    Eventos->push_back(E);
    if (DiarioAtual) {
        DiarioAtual->Anota(Rel.Agora, "   janela: %s(%d, %d)", NomeEvento(Tipo), A, B);
    }
}

bool AndamentoRegistrado::PodeSeguir() {
    Anota(Evento::Tipo::PodeSeguir, RespostaPodeSeguir);
    return RespostaPodeSeguir;
}
void AndamentoRegistrado::Trava() {
    Anota(Evento::Tipo::Trava);
}
void AndamentoRegistrado::Destrava() {
    Anota(Evento::Tipo::Destrava);
}
void AndamentoRegistrado::TravaJanela() {
    Anota(Evento::Tipo::TravaJanela);
}
void AndamentoRegistrado::MostraProgresso(int Blocos) {
    Anota(Evento::Tipo::MostraProgresso, Blocos);
}
void AndamentoRegistrado::Bloco(int Indice, int Blocos) {
    Anota(Evento::Tipo::Bloco, Indice, Blocos);
}
void AndamentoRegistrado::EscondeProgresso() {
    Anota(Evento::Tipo::EscondeProgresso);
}
void AndamentoRegistrado::Mostra(Desfecho d) {
    Anota(Evento::Tipo::Mostra, static_cast<int>(d));
}

Ambiente::Ambiente()
    : Imp(Fila, Serial, Tcp), Serial(Rel, Fila, Imp, Queixas), Tcp(Rel, Fila, Imp, Queixas),
      Janela(Rel) {
    Eventos.reserve(4096);
    R.Passos.reserve(4096);
    R.Pecas.reserve(8192);
    R.Bytes.reserve(65536);
}

bool PreparaAreaDeRecepcao(RelogioVirtual &Rel, FilaChegada &Fila, TcpVirtual &Tcp,
                           const unsigned char (&Conteudo)[TAMANHO_RECEPCAO_TCP_BYTES]) {
    const unsigned char ModoAntes = ModoEthernet;
    MeioTcp *const TcpAntes = TcpAtual;
    Relogio *const RelogioAntes = RelogioAtual;
    unsigned char Guardado[TAMANHO_BUFFER_RESPOSTA_BYTES];
    std::memcpy(Guardado, BufferResposta, sizeof Guardado);
    ModoEthernet = 1;
    TcpAtual = &Tcp;
    RelogioAtual = &Rel;
    Fila.Recomeca();
    Tcp.Recomeca();
    Fila.Agenda(Rel.Agora, Conteudo, sizeof Conteudo, Origem::Resposta);
    const int Lidos = LeResposta(BufferResposta);
    const bool Certo = Lidos == 1 && std::memcmp(BufferResposta, Conteudo, sizeof Conteudo) == 0;
    std::memcpy(BufferResposta, Guardado, sizeof Guardado);
    Fila.Recomeca();
    Tcp.Recomeca();
    ModoEthernet = ModoAntes;
    TcpAtual = TcpAntes;
    RelogioAtual = RelogioAntes;
    return Certo;
}

namespace {

class Conferencia {
  public:
    Conferencia(const Ambiente &A, Veredito &V) : A(A), R(A.R), V(V) {}
    void Faz();

  private:
    void Falha(const std::string &Texto) { V.Falhas.push_back(Texto); }
    void Limites();
    void Janela();
    void Blocos();
    std::vector<int> Posicoes(Evento::Tipo Tipo) const;
    // Confere quantas vezes a janela ouviu Tipo e que cada vez veio depois de Depois e antes
    // de Antes (posições no registro; -1: sem limite).
    void Vezes(Evento::Tipo Tipo, int Minimo, int Maximo, int Depois, int Antes);

    const Ambiente &A;
    const Roteiro &R;
    Veredito &V;
    int Versao = -1, Pedido = -1, PrimeiroCabecalho = -1, PrimeiroBloco = -1, UltimoBloco = -1,
        Fim = -1, UltimoQuadro = -1;
};

std::vector<int> Conferencia::Posicoes(Evento::Tipo Tipo) const {
    std::vector<int> P;
    for (std::size_t i = 0; i < A.Eventos.size(); ++i) {
        if (A.Eventos[i].Qual == Tipo) {
            P.push_back(static_cast<int>(i));
        }
    }
    return P;
}

void Conferencia::Vezes(Evento::Tipo Tipo, int Minimo, int Maximo, int Depois, int Antes) {
    const std::vector<int> P = Posicoes(Tipo);
    const int n = static_cast<int>(P.size());
    if (n < Minimo || n > Maximo) {
        Falha(std::string("a janela ouviu ") + NomeEvento(Tipo) + " " + std::to_string(n) +
              " vez(es); devia ser " +
              (Minimo == Maximo ? std::to_string(Minimo)
                                : "de " + std::to_string(Minimo) + " a " + std::to_string(Maximo)));
    }
    for (int p : P) {
        if ((Depois >= 0 && p < Depois) || (Antes >= 0 && p > Antes)) {
            Falha(std::string(NomeEvento(Tipo)) + " fora de ordem (posição " + std::to_string(p) +
                  " do registro, devia estar entre " + std::to_string(Depois) + " e " +
                  std::to_string(Antes) + ")");
        }
    }
}

void Conferencia::Faz() {
    for (std::size_t i = 0; i < A.Eventos.size(); ++i) {
        const Evento &E = A.Eventos[i];
        if (E.Qual != Evento::Tipo::Quadro) {
            continue;
        }
        const int p = static_cast<int>(i);
        UltimoQuadro = p;
        switch (E.Quadro) {
        case TipoQuadro::ConsultaVersao:
            Versao = Versao < 0 ? p : Versao;
            break;
        case TipoQuadro::Pedido:
            Pedido = Pedido < 0 ? p : Pedido;
            break;
        case TipoQuadro::Cabecalho:
            PrimeiroCabecalho = PrimeiroCabecalho < 0 ? p : PrimeiroCabecalho;
            break;
        case TipoQuadro::Bloco:
            PrimeiroBloco = PrimeiroBloco < 0 ? p : PrimeiroBloco;
            UltimoBloco = p;
            break;
        case TipoQuadro::Fim:
            Fim = Fim < 0 ? p : Fim;
            break;
        default:
            break;
        }
    }

    // 1. O desfecho que as respostas da impressora pedem.
    if (V.Obtido != R.Esperado) {
        Falha(std::string("desfecho ") + NomeResultado(V.Obtido) + ", previsto " +
              NomeResultado(R.Esperado));
    }
    // 2. Sucesso só com a imagem inteira na impressora e o fim confirmado por ela.
    const Impressora &I = A.Imp;
    if (V.Obtido == Resultado::Sucesso &&
        !(I.CabecalhoCerto && I.ImagemCompleta && I.FimRecebido && I.FimRespondidoComAck)) {
        Falha(std::string("sucesso sem a impressora ter: cabeçalho certo ") +
              (I.CabecalhoCerto ? "sim" : "não") + ", imagem inteira em ordem " +
              (I.ImagemCompleta ? "sim" : "não") + ", quadro de fim " +
              (I.FimRecebido ? "sim" : "não") + ", fim respondido com ACK " +
              (I.FimRespondidoComAck ? "sim" : "não"));
    }
    // 3. Nenhum quadro fora do pedido (a impressora confere um a um), nada depois do
    // desfecho, nem mesmo quadros que já não chegam.
    for (const std::string &F : I.Falhas) {
        Falha("impressora: " + F);
    }
    std::size_t Quadros = 0;
    for (const Evento &E : A.Eventos) {
        Quadros += E.Qual == Evento::Tipo::Quadro;
    }
    if (Quadros > R.Passos.size()) {
        Falha("o atualizador escreveu " + std::to_string(Quadros) + " quadros; o desfecho vem " +
              "depois de " + std::to_string(R.Passos.size()));
    }
    for (const std::string &F : A.Queixas.Lista) {
        Falha("linha: " + F);
    }
    // 4. Limites.
    Limites();
    // 5. A ordem das chamadas da janela.
    Janela();
}

void Conferencia::Limites() {
    int Versoes = 0, Pedidos = 0, Cabecalhos = 0, Fins = 0, Blocos = 0, Seguidos = 0,
        MaisSeguidos = 0, Voltas = 0, Anterior = -1;
    for (const Evento &E : A.Eventos) {
        if (E.Qual != Evento::Tipo::Quadro) {
            continue;
        }
        Versoes += E.Quadro == TipoQuadro::ConsultaVersao;
        Pedidos += E.Quadro == TipoQuadro::Pedido;
        Cabecalhos += E.Quadro == TipoQuadro::Cabecalho;
        Fins += E.Quadro == TipoQuadro::Fim;
        if (E.Quadro != TipoQuadro::Bloco) {
            continue;
        }
        ++Blocos;
        Seguidos = E.A == Anterior ? Seguidos + 1 : 1;
        Voltas += Anterior > E.A;
        Anterior = E.A;
        // O bloco 0 pode emendar duas passadas (NAK 3 no próprio bloco 0).
        if (E.A != 0) {
            MaisSeguidos = std::max(MaisSeguidos, Seguidos);
        }
    }
    const int Passadas = LIMITE_REINICIOS_BLOCOS + 1;
    if (Versoes > 1 || Pedidos > 1 || Fins > 1 || Cabecalhos > LIMITE_ENVIOS_CABECALHO ||
        MaisSeguidos > LIMITE_ENVIOS_BLOCO || Voltas > LIMITE_REINICIOS_BLOCOS ||
        Blocos > Passadas * R.Blocos * LIMITE_ENVIOS_BLOCO) {
        Falha("limites de envio passados: " + std::to_string(Versoes) + " consultas, " +
              std::to_string(Pedidos) + " pedidos, " + std::to_string(Cabecalhos) +
              " cabeçalhos, " + std::to_string(MaisSeguidos) + " envios seguidos de um bloco, " +
              std::to_string(Voltas) + " recomeços, " + std::to_string(Blocos) + " blocos, " +
              std::to_string(Fins) + " fins");
    }
    // O desfecho logo depois das leituras do último quadro.
    const std::vector<Us> &Chegadas = A.Imp.Chegadas;
    if (R.FimAposUltimo >= 0 && !Chegadas.empty() && Chegadas.back() >= 0) {
        const Us Fim = INICIO_US + V.Duracao;
        auto Perto = [&](Us Previsto) {
            return Previsto >= 0 && std::abs(Fim - (Chegadas.back() + Previsto)) <= FOLGA_TEMPO_US;
        };
        if (!Perto(R.FimAposUltimo) && !Perto(R.FimAlternativo)) {
            Falha("o desfecho veio " + std::to_string((Fim - Chegadas.back()) / 1000.0) +
                  " ms depois do último quadro; o previsto é " +
                  std::to_string(R.FimAposUltimo / 1000.0) + " ms" +
                  (R.FimAlternativo >= 0
                       ? " ou " + std::to_string(R.FimAlternativo / 1000.0) + " ms"
                       : std::string()));
        }
    }
    if (V.Duracao > R.PiorCasoUs) {
        Falha("levou " + std::to_string(V.Duracao / US_POR_MS) + " ms virtuais; o pior caso é " +
              std::to_string(R.PiorCasoUs / US_POR_MS) + " ms");
    }
}

void Conferencia::Janela() {
    using T = Evento::Tipo;
    const bool Excecao = V.Obtido == Resultado::Excecao;
    const int Ultimo = static_cast<int>(A.Eventos.size()) - 1;
    const std::vector<int> Trava = Posicoes(T::Trava);
    const std::vector<int> Janela = Posicoes(T::TravaJanela);
    // PodeSeguir: depois da resposta à sonda, antes de travar e do pedido.
    Vezes(T::PodeSeguir, R.SondaRespondida ? 1 : 0, 1, Versao,
          Trava.empty() ? (Pedido >= 0 ? Pedido : -1) : Trava[0]);
    // Trava: logo antes de o pedido sair (também quando o envio dele levanta o erro).
    Vezes(T::Trava, R.PedidoSaiu ? 1 : 0, R.PedidoSaiu ? 1 : 0, Versao, Pedido);
    // Destrava: só depois de travar e só com o pedido sem resposta.
    const bool DeveDestravar = R.PedidoSaiu && !R.PedidoRespondido;
    Vezes(T::Destrava, DeveDestravar && !Excecao ? 1 : 0, DeveDestravar ? 1 : 0,
          Pedido >= 0 ? Pedido : (Trava.empty() ? -1 : Trava[0]), -1);
    // TravaJanela: depois da resposta ao pedido, antes do cabeçalho.
    Vezes(T::TravaJanela, R.PedidoRespondido ? 1 : 0, R.PedidoRespondido ? 1 : 0, Pedido,
          PrimeiroCabecalho);
    // MostraProgresso: uma vez, com o "DEADBEEF" visto, antes de qualquer bloco.
    Vezes(T::MostraProgresso, R.DeadbeefVisto && !Excecao ? 1 : 0, R.DeadbeefVisto ? 1 : 0,
          Janela.empty() ? -1 : Janela[0], PrimeiroBloco);
    for (int p : Posicoes(T::MostraProgresso)) {
        if (A.Eventos[p].A != R.Blocos) {
            Falha("MostraProgresso(" + std::to_string(A.Eventos[p].A) + "); a imagem tem " +
                  std::to_string(R.Blocos) + " blocos");
        }
    }
    Blocos();
    // EscondeProgresso: antes do quadro de fim, depois do último bloco.
    Vezes(T::EscondeProgresso, R.FimSaiu && !Excecao ? 1 : 0, R.FimSaiu ? 1 : 0, UltimoBloco, Fim);
    // Mostra: uma vez, por último, com o desfecho devolvido.
    const std::vector<int> Mostra = Posicoes(T::Mostra);
    if (Excecao) {
        if (!Mostra.empty()) {
            Falha("Mostra chamado embora uma exceção tenha escapado");
        }
    } else if (Mostra.size() != 1 || Mostra[0] != Ultimo ||
               A.Eventos[Mostra[0]].A != static_cast<int>(V.Obtido)) {
        Falha("Mostra devia vir uma vez, por último, com " + std::string(NomeResultado(V.Obtido)) +
              " (veio " + std::to_string(Mostra.size()) + " vez(es)" +
              (Mostra.empty() ? std::string()
                              : ", a primeira com " +
                                    std::string(NomeResultado(static_cast<Resultado>(std::clamp(
                                        A.Eventos[Mostra[0]].A, 0, QUANTIDADE_RESULTADOS - 1))))) +
              ")");
    }
}

// Bloco(i, n): uma vez por índice em cada passada, entre o último envio do bloco anterior e
// o primeiro do seguinte (antes ou depois do primeiro envio do próprio bloco, tanto faz).
void Conferencia::Blocos() {
    struct Visita {
        int Indice;
        int Primeiro; // posição do primeiro envio
        int Ultimo;   // posição do último envio
    };
    std::vector<Visita> Visitas;
    std::vector<const Passo *> PassosDeBloco;
    for (const Passo &P : R.Passos) {
        if (P.Quadro == TipoQuadro::Bloco) {
            PassosDeBloco.push_back(&P);
        }
    }
    std::size_t k = 0;
    int Anterior = -1; // posição do quadro antes do primeiro bloco
    for (std::size_t i = 0; i < A.Eventos.size(); ++i) {
        const Evento &E = A.Eventos[i];
        if (E.Qual != Evento::Tipo::Quadro) {
            continue;
        }
        if (E.Quadro != TipoQuadro::Bloco) {
            if (Visitas.empty()) {
                Anterior = static_cast<int>(i);
            }
            continue;
        }
        // Uma visita nova: outro índice, ou o mesmo num envio que a referência diz ser o
        // primeiro (recomeço no próprio bloco).
        const bool Novo = Visitas.empty() || Visitas.back().Indice != E.A ||
                          (k < PassosDeBloco.size() && PassosDeBloco[k]->Envio == 1);
        if (Novo) {
            Visitas.push_back({E.A, static_cast<int>(i), static_cast<int>(i)});
        } else {
            Visitas.back().Ultimo = static_cast<int>(i);
        }
        ++k;
    }
    std::vector<int> Chamadas = Posicoes(Evento::Tipo::Bloco);
    const bool Excecao = V.Obtido == Resultado::Excecao;
    // Com a exceção no primeiro envio de um bloco, o Bloco dele pode ter vindo antes.
    if (Excecao && Chamadas.size() == Visitas.size() + 1) {
        Chamadas.pop_back();
    }
    if (Chamadas.size() != Visitas.size()) {
        Falha("a janela ouviu Bloco " + std::to_string(Chamadas.size()) + " vezes para " +
              std::to_string(Visitas.size()) +
              " blocos visitados (cada passada chama uma vez por índice)");
        return;
    }
    for (std::size_t v = 0; v < Visitas.size(); ++v) {
        const Evento &E = A.Eventos[Chamadas[v]];
        const int Depois = v == 0 ? Anterior : Visitas[v - 1].Ultimo;
        const int Antes = v + 1 < Visitas.size()
                              ? Visitas[v + 1].Primeiro
                              : (Fim >= 0 ? Fim : static_cast<int>(A.Eventos.size()));
        if (E.A != Visitas[v].Indice || E.B != R.Blocos || Chamadas[v] < Depois ||
            Chamadas[v] > Antes) {
            Falha("Bloco(" + std::to_string(E.A) + ", " + std::to_string(E.B) + ") na posição " +
                  std::to_string(Chamadas[v]) + "; esperado Bloco(" +
                  std::to_string(Visitas[v].Indice) + ", " + std::to_string(R.Blocos) +
                  ") entre as posições " + std::to_string(Depois) + " e " + std::to_string(Antes));
            return;
        }
    }
}

} // namespace

Veredito RodaComportamento(Ambiente &A, std::uint64_t Semente, bool Detalhado) {
    Veredito V;
    Roteiro &R = A.R;
    MontaRoteiro(Semente, R, A.Imagem);
    Diario D;
    if (Detalhado) {
        std::fputs(DescreveRoteiro(R).c_str(), stdout);
    }
    VigiaAtual.Arma("atualização", Semente, 2000000 + 60000L * R.Blocos,
                    INICIO_US + 2 * R.PiorCasoUs + Ms(60000));

    A.Rel.Agora = INICIO_US;
    if (!PreparaAreaDeRecepcao(A.Rel, A.Fila, A.Tcp, R.AreaInicial)) {
        V.Falhas.push_back("LeResposta no TCP não copiou os 100 bytes recebidos");
    }
    A.Rel.Agora = INICIO_US;
    A.Queixas.Lista.clear();
    A.Eventos.clear();
    A.Fila.Recomeca();
    A.Serial.Recomeca();
    A.Tcp.Recomeca();
    A.Imp.Recomeca(R, A.Eventos);
    A.Janela.Recomeca(A.Eventos, R.PodeSeguir);
    DiarioAtual = Detalhado ? &D : nullptr;
    A.Serial.ParteEscrita = R.ParteEscrita;
    A.Serial.Proibida = R.Tcp;
    A.Tcp.Proibida = !R.Tcp;
    switch (R.QuedaInicial) {
    case Queda::Fin:
        A.Tcp.FinUs = INICIO_US;
        break;
    case Queda::Rst:
        A.Tcp.RstUs = INICIO_US;
        break;
    case Queda::Cabo:
        A.Serial.CaboSoltoUs = INICIO_US;
        break;
    case Queda::Nenhuma:
        break;
    }
    std::memset(BufferResposta, 0, sizeof BufferResposta);
    std::memcpy(BufferResposta, R.RespostaInicial, sizeof R.RespostaInicial);
    std::memset(BufferEnvio, 0, sizeof BufferEnvio);
    ModeloDetectado = R.Firmware.Modelo;
    std::memcpy(DataHoraFirmware, R.DataHora, 19);
    DataHoraFirmware[19] = 0;
    ModoEthernet = R.Tcp ? 1 : 0;
    SerialAtual = &A.Serial;
    TcpAtual = &A.Tcp;
    RelogioAtual = &A.Rel;

    try {
        const Desfecho d = AtualizaFirmware(R.Firmware, A.Janela);
        const int n = static_cast<int>(d);
        if (n < 0 || n >= static_cast<int>(Resultado::Excecao)) {
            V.Falhas.push_back("desfecho fora da lista: " + std::to_string(n));
        }
        V.Obtido = static_cast<Resultado>(std::clamp(n, 0, static_cast<int>(Resultado::Excecao)));
    } catch (const ErroConexao &) {
        V.Obtido = Resultado::Excecao;
    } catch (...) {
        V.Obtido = Resultado::Excecao;
        V.Falhas.push_back("escapou uma exceção que não é a da conexão");
    }
    V.Duracao = A.Rel.Agora - INICIO_US;
    DiarioAtual = nullptr;
    A.Imp.Encerra();
    Conferencia(A, V).Faz();

    if (Detalhado) {
        std::printf("\nDiário (instante virtual desde o início da atualização + %.0f ms):\n%s",
                    static_cast<double>(INICIO_US) / US_POR_MS, D.Texto.c_str());
        std::printf("\nDesfecho: %s (previsto %s) em %.3f s virtuais (pior caso %.1f s)\n",
                    NomeResultado(V.Obtido), NomeResultado(R.Esperado),
                    static_cast<double>(V.Duracao) / 1e6, static_cast<double>(R.PiorCasoUs) / 1e6);
    }
    return V;
}
