// A identificação (TestaImpressora) no relógio virtual, diante de uma impressora que responde
// às três consultas como o roteiro manda: a primeira resposta de modelo não conta, só a
// segunda; modelo fora do catálogo; versão calada; respostas em pedaços, atrasadas, curtas
// (completadas pelo que o buffer já tinha) e com bytes a mais; queda da ligação.
//
// O previsto sai das regras da identificação aplicadas ao roteiro, com a data convertida
// aqui mesmo (atol por campo e mktime), sem usar a conversão do produto.
#include "Familias.h"

#include "Ajustes.h"
#include "Canal.h"
#include "CatalogoFirmware.h"
#include "Comportamento.h"
#include "Identificacao.h"
#include "Impressora.h"
#include "Sorteio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int CONSULTAS = 3;

enum class JeitoId : std::uint8_t {
    Imediata,
    EmPedacos,
    PedacosNaLeitura,
    DentroDaLeitura,
    Atrasada,
    ParaAProxima
};

struct PecaId {
    Us Atraso; // depois de a consulta chegar
    std::vector<unsigned char> Bytes;
};

struct RoteiroId {
    bool Tcp = false;
    // Respostas às consultas: modelo, modelo de novo, versão. Sem peças: silêncio.
    std::vector<PecaId> Respostas[CONSULTAS];
    bool ParaAProxima[CONSULTAS] = {};
    // Lixo que já estava na fila antes da identificação (a limpeza o leva).
    std::vector<unsigned char> LixoAntigo;
    // Queda da ligação depois da resposta à consulta Depois (0: antes de tudo), antes da
    // leitura dela.
    Queda Cai = Queda::Nenhuma;
    int Depois = 0;
    Us QuedaAtraso = 0;
    unsigned char BufferInicial[64] = {};
    unsigned char AreaInicial[TAMANHO_RECEPCAO_TCP_BYTES] = {};
    std::int32_t ModeloAntes = 0;
    char VersaoAntes[9] = {};
    char DataHoraAntes[20] = {};
    float DiferencaAntes = 0;
    // Só nos casos de tabela: o resultado que o caso afirma (-1: não afirma).
    int Afirma = -1;
};

// A impressora da identificação: responde a cada consulta pelo roteiro e confere a ordem.
class ImpressoraId : public Ouvinte {
  public:
    ImpressoraId(FilaChegada &F, SerialVirtual &S, TcpVirtual &T) : Fila(F), Serial(S), Tcp(T) {}
    void Recomeca(const RoteiroId &Novo) {
        Rot = &Novo;
        M.Recomeca();
        Contadas = 0;
        Tipos.clear();
        Falhas.clear();
    }
    void Ouve(const unsigned char *Bytes, std::size_t Quantidade, Us Instante,
              bool Entregue) override {
        M.Acrescenta(
            Bytes, Quantidade, Instante, Entregue,
            [this](TipoQuadro Tipo, const unsigned char *, int, Us Quando, bool Chegou) {
                Quadro(Tipo, Quando, Chegou);
            },
            Falhas);
    }
    int Pendentes() const { return M.Pendentes(); }
    int Recebidas() const { return Contadas; }
    std::vector<TipoQuadro> Tipos; // os quadros escritos, entregues ou não
    std::vector<std::string> Falhas;

  private:
    void Quadro(TipoQuadro Tipo, Us Instante, bool Chegou) {
        Tipos.push_back(Tipo);
        if (DiarioAtual) {
            DiarioAtual->Anota(Instante, "→ %s%s", NomeQuadro(Tipo), Chegou ? "" : " (não chega)");
        }
        if (!Chegou) {
            return;
        }
        const int k = Contadas++;
        if (k >= CONSULTAS) {
            return;
        }
        for (const PecaId &P : Rot->Respostas[k]) {
            Fila.Agenda(Instante + P.Atraso, P.Bytes.data(), P.Bytes.size(), Origem::Resposta);
        }
        if (Rot->Cai != Queda::Nenhuma && Rot->Depois == k + 1) {
            const Us Quando = Instante + Rot->QuedaAtraso;
            if (Rot->Cai == Queda::Fin) {
                Tcp.FinUs = Quando;
            } else if (Rot->Cai == Queda::Rst) {
                Tcp.RstUs = Quando;
            } else {
                Serial.CaboSoltoUs = Quando;
            }
        }
    }
    FilaChegada &Fila;
    SerialVirtual &Serial;
    TcpVirtual &Tcp;
    const RoteiroId *Rot = nullptr;
    Montador M;
    int Contadas = 0;
};

// A conversão de data da identificação: cada campo copiado num buffer zerado e lido como
// atol, meia-noite local sem horário de verão.
std::time_t Calendario(const char *Texto) {
    auto Campo = [&](int De, int Tamanho) {
        char Buffer[8] = {};
        std::memcpy(Buffer, Texto + De, static_cast<std::size_t>(Tamanho));
        return std::atol(Buffer);
    };
    std::tm T{};
    T.tm_mday = static_cast<int>(Campo(0, 2));
    T.tm_mon = static_cast<int>(Campo(3, 2)) - 1;
    T.tm_year = static_cast<int>(Campo(6, 4)) - 1900;
    T.tm_isdst = 0;
    return std::mktime(&T);
}

struct Previsto {
    bool Excecao = false;
    bool Resultado = false;
    std::int32_t Modelo = 0;
    const char *Nome = nullptr; // nullptr: o nome fica o de antes
    bool ValoresNovos = false;
    char Versao[9] = {};
    char DataHora[20] = {};
    float Diferenca = 0;
    // Quadros que o atualizador escreve: os entregues, exatamente; depois de a recepção ver o
    // FIN (e o soquete ficar desconectado), ele pode escrever ou não (o envio da VCL não manda
    // nada sem conexão), até Quadros.
    int Quadros = 0;
    int Entregues = 0;
};

// As regras da identificação sobre o roteiro. Cada peça cai numa leitura conhecida: a da
// própria consulta, ou a seguinte quando o roteiro a manda "para a próxima" (ela chega
// entre o fim da leitura vazia e a leitura seguinte).
Previsto Preve(const RoteiroId &R) {
    Previsto P;
    P.Modelo = R.ModeloAntes;
    unsigned char Buffer[64];
    unsigned char Area[TAMANHO_RECEPCAO_TCP_BYTES];
    std::memcpy(Buffer, R.BufferInicial, sizeof Buffer);
    std::memcpy(Area, R.AreaInicial, sizeof Area);
    struct Chegada {
        Us Instante;
        int Ordem;
        const std::vector<unsigned char> *Bytes;
    };
    std::vector<Chegada> PorLeitura[CONSULTAS + 1];
    int Ordem = 0;
    Queda Caida = R.Cai != Queda::Nenhuma && R.Depois == 0 ? R.Cai : Queda::Nenhuma;
    // 1: entregue; 2: escrito mas não chega (FIN); 0: a escrita serial falhou; -1: exceção.
    auto Envia = [&]() -> int {
        if (Caida == Queda::Rst) {
            return -1;
        }
        ++P.Quadros;
        P.Entregues += Caida == Queda::Nenhuma;
        return Caida == Queda::Cabo ? 0 : Caida == Queda::Fin ? 2 : 1;
    };
    // A leitura da consulta k: o resultado de LeResposta.
    auto Le = [&](int k, bool Chegou) -> int {
        if (Chegou) {
            const int Alvo = k + (R.ParaAProxima[k] ? 1 : 0);
            // Instantes contados do envio da consulta da leitura: a consulta seguinte sai
            // quando a leitura vazia desta termina.
            const Us Desvio = Alvo > k ? Ms(PAUSA_APOS_CONSULTA_MS + ESPERA_LEITURA_SERIAL_MS) : 0;
            for (const PecaId &Pc : R.Respostas[k]) {
                PorLeitura[Alvo].push_back({Pc.Atraso - Desvio, Ordem++, &Pc.Bytes});
            }
            if (R.Cai != Queda::Nenhuma && R.Depois == k + 1) {
                Caida = R.Cai;
            }
        }
        std::vector<Chegada> &L = PorLeitura[k];
        std::stable_sort(L.begin(), L.end(), [](const Chegada &a, const Chegada &b) {
            return a.Instante < b.Instante || (a.Instante == b.Instante && a.Ordem < b.Ordem);
        });
        std::vector<unsigned char> Conteudo;
        for (const Chegada &C : L) {
            Conteudo.insert(Conteudo.end(), C.Bytes->begin(), C.Bytes->end());
        }
        if (Caida == Queda::Cabo) {
            std::memset(Buffer, '9', 6);
            return 0;
        }
        if (Caida == Queda::Rst || Conteudo.empty()) {
            return 0;
        }
        if (R.Tcp) {
            std::memcpy(Area, Conteudo.data(), std::min(Conteudo.size(), sizeof Area));
            std::memcpy(Buffer, Area, sizeof Buffer);
            return 1;
        }
        std::memcpy(Buffer, Conteudo.data(), std::min(Conteudo.size(), sizeof Buffer));
        return static_cast<int>(
            std::min<std::size_t>(Conteudo.size(), TAMANHO_BUFFER_RESPOSTA_BYTES));
    };
    const TFirmware *Entrada = nullptr;
    for (int k = 0; k < CONSULTAS; ++k) {
        const int e = Envia();
        if (e < 0) {
            P.Excecao = true;
            return P;
        }
        if (e == 0) {
            return P;
        }
        const int Lido = Le(k, e == 1);
        if (k == 0) {
            continue; // a primeira resposta de modelo não conta
        }
        if (Lido == 0) {
            return P;
        }
        if (k == 1) {
            for (const TFirmware &F : CatalogoFirmware) {
                if (std::memcmp(Buffer, F.CodigoResposta, TAMANHO_CODIGO_RESPOSTA_BYTES) == 0) {
                    Entrada = &F;
                    break;
                }
            }
            if (!Entrada) {
                return P;
            }
            P.Modelo = Entrada->Modelo;
            P.Nome = Entrada->Nome;
        }
    }
    P.Resultado = true;
    P.ValoresNovos = true;
    std::memcpy(P.Versao, Buffer + 1, 8);
    std::memcpy(P.DataHora, Buffer + 12, 19);
    P.Diferenca =
        static_cast<float>(std::difftime(Calendario(Entrada->Data), Calendario(P.DataHora)));
    return P;
}

struct BancadaId {
    RelogioVirtual Rel;
    FilaChegada Fila;
    Reclamacoes Queixas;
    ImpressoraId Imp;
    SerialVirtual Serial;
    TcpVirtual Tcp;
    BancadaId()
        : Imp(Fila, Serial, Tcp), Serial(Rel, Fila, Imp, Queixas), Tcp(Rel, Fila, Imp, Queixas) {}
};

const char *const NOME_ANTERIOR = "nome anterior";

// Roda o roteiro contra o produto e confere com o previsto.
void Executa(const RoteiroId &R, ListaFalhas &F, bool Detalhado) {
    BancadaId B;
    B.Rel.Agora = INICIO_US;
    F.Confere(PreparaAreaDeRecepcao(B.Rel, B.Fila, B.Tcp, R.AreaInicial),
              "a recepção TCP não copiou os 100 bytes da área");
    B.Fila.Recomeca();
    B.Serial.Recomeca();
    B.Tcp.Recomeca();
    B.Imp.Recomeca(R);
    B.Serial.Proibida = R.Tcp;
    B.Tcp.Proibida = !R.Tcp;
    std::memset(BufferResposta, 0, sizeof BufferResposta);
    std::memcpy(BufferResposta, R.BufferInicial, sizeof R.BufferInicial);
    ModoEthernet = R.Tcp ? 1 : 0;
    SerialAtual = &B.Serial;
    TcpAtual = &B.Tcp;
    RelogioAtual = &B.Rel;
    ModeloDetectado = R.ModeloAntes;
    NomeModelo = NOME_ANTERIOR;
    std::memcpy(VersaoImpressora, R.VersaoAntes, sizeof VersaoImpressora);
    std::memcpy(DataHoraFirmware, R.DataHoraAntes, sizeof DataHoraFirmware);
    DiferencaDatas = R.DiferencaAntes;
    if (!R.LixoAntigo.empty()) {
        B.Fila.Agenda(INICIO_US - Ms(10), R.LixoAntigo.data(), R.LixoAntigo.size(), Origem::Sobra);
    }
    if (R.Cai != Queda::Nenhuma && R.Depois == 0) {
        if (R.Cai == Queda::Fin) {
            B.Tcp.FinUs = INICIO_US - 1;
        } else if (R.Cai == Queda::Rst) {
            B.Tcp.RstUs = INICIO_US - 1;
        } else {
            B.Serial.CaboSoltoUs = INICIO_US - 1;
        }
    }
    Diario D;
    DiarioAtual = Detalhado ? &D : nullptr;
    bool Resultado = false;
    bool Excecao = false;
    try {
        Resultado = TestaImpressora();
    } catch (const ErroConexao &) {
        Excecao = true;
    } catch (...) {
        Excecao = true;
        F.Confere(false, "escapou uma exceção que não é a da conexão");
    }
    DiarioAtual = nullptr;
    const Us Duracao = B.Rel.Agora - INICIO_US;
    const Previsto P = Preve(R);
    if (Detalhado) {
        std::printf("%s\nprevisto: %s, modelo %d; obtido: %s, modelo %d, em %.3f ms\n",
                    D.Texto.c_str(),
                    P.Excecao     ? "exceção"
                    : P.Resultado ? "true"
                                  : "false",
                    P.Modelo,
                    Excecao     ? "exceção"
                    : Resultado ? "true"
                                : "false",
                    ModeloDetectado, static_cast<double>(Duracao) / US_POR_MS);
    }
    F.Confere(Excecao == P.Excecao, "exceção %s, prevista %s", Excecao ? "sim" : "não",
              P.Excecao ? "sim" : "não");
    F.Confere(Excecao || Resultado == P.Resultado, "devolveu %s, previsto %s",
              Resultado ? "true" : "false", P.Resultado ? "true" : "false");
    F.Confere(R.Afirma < 0 || (!Excecao && Resultado == (R.Afirma == 1)), "o caso afirma %s",
              R.Afirma == 1 ? "true" : "false");
    F.Confere(ModeloDetectado == P.Modelo, "ModeloDetectado %d, previsto %d", ModeloDetectado,
              P.Modelo);
    const std::string NomePrevisto = P.Nome ? P.Nome : NOME_ANTERIOR;
    F.Confere(NomeModelo == NomePrevisto, "NomeModelo \"%s\", previsto \"%s\"", NomeModelo.c_str(),
              NomePrevisto.c_str());
    const char *VersaoPrevista = P.ValoresNovos ? P.Versao : R.VersaoAntes;
    const char *DataPrevista = P.ValoresNovos ? P.DataHora : R.DataHoraAntes;
    const float DiferencaPrevista = P.ValoresNovos ? P.Diferenca : R.DiferencaAntes;
    F.Confere(std::memcmp(VersaoImpressora, VersaoPrevista, 8) == 0 && VersaoImpressora[8] == 0,
              "VersaoImpressora %s, prevista %s",
              Hex(reinterpret_cast<const unsigned char *>(VersaoImpressora), 9).c_str(),
              Hex(reinterpret_cast<const unsigned char *>(VersaoPrevista), 8).c_str());
    F.Confere(std::memcmp(DataHoraFirmware, DataPrevista, 19) == 0 && DataHoraFirmware[19] == 0,
              "DataHoraFirmware %s, prevista %s",
              Hex(reinterpret_cast<const unsigned char *>(DataHoraFirmware), 20, 20).c_str(),
              Hex(reinterpret_cast<const unsigned char *>(DataPrevista), 19, 19).c_str());
    F.Confere(DiferencaDatas == DiferencaPrevista, "DiferencaDatas %.1f, prevista %.1f",
              static_cast<double>(DiferencaDatas), static_cast<double>(DiferencaPrevista));
    // Os quadros: modelo, modelo, versão, até onde a identificação chega.
    static const TipoQuadro ORDEM[CONSULTAS] = {
        TipoQuadro::ConsultaModelo, TipoQuadro::ConsultaModelo, TipoQuadro::ConsultaVersao};
    const int Escritos = static_cast<int>(B.Imp.Tipos.size());
    bool Ordem = B.Imp.Recebidas() == P.Entregues &&
                 Escritos >= (R.Cai == Queda::Fin ? P.Entregues : P.Quadros) &&
                 Escritos <= P.Quadros;
    for (std::size_t i = 0; Ordem && i < B.Imp.Tipos.size(); ++i) {
        Ordem = i < CONSULTAS && B.Imp.Tipos[i] == ORDEM[i];
    }
    std::string Lista;
    for (TipoQuadro T : B.Imp.Tipos) {
        Lista += std::string(Lista.empty() ? "" : ", ") + NomeQuadro(T);
    }
    F.Confere(Ordem,
              "quadros escritos: [%s], %d entregues; previstos os primeiros de modelo, modelo, "
              "versão, %d entregues e até %d escritos",
              Lista.c_str(), B.Imp.Recebidas(), P.Entregues, P.Quadros);
    for (const std::string &Q : B.Imp.Falhas) {
        F.Confere(false, "impressora: %s", Q.c_str());
    }
    F.Confere(B.Imp.Pendentes() == 0, "quadro incompleto: %d bytes", B.Imp.Pendentes());
    for (const std::string &Q : B.Queixas.Lista) {
        F.Confere(false, "linha: %s", Q.c_str());
    }
    // Três pausas de 100 ms no mínimo; no máximo três leituras inteiras.
    const Us Leitura = R.Tcp ? Ms(ESPERA_RECEPCAO_TCP_MS) : LeituraMaxima(false);
    F.Confere(!Resultado || Duracao >= 3 * Ms(PAUSA_APOS_CONSULTA_MS),
              "identificou em %.3f ms, menos que as três pausas",
              static_cast<double>(Duracao) / US_POR_MS);
    F.Confere(Duracao <= CONSULTAS * (Ms(PAUSA_APOS_CONSULTA_MS) + Leitura),
              "a identificação levou %.3f ms", static_cast<double>(Duracao) / US_POR_MS);
}

// ---------------------------------------------------------------------------------------
// Roteiros

std::vector<unsigned char> Bytes(const char *Texto) {
    return std::vector<unsigned char>(Texto, Texto + std::strlen(Texto));
}

// Corta o conteúdo em peças na forma dada, contadas da chegada da consulta (a leitura é aos
// 100 ms), com folga dos instantes em que a leitura começa e termina.
void PoeResposta(RoteiroId &R, int k, const std::vector<unsigned char> &Conteudo, JeitoId Jeito,
                 Sorteio &S) {
    R.Respostas[k].clear();
    R.ParaAProxima[k] = Jeito == JeitoId::ParaAProxima;
    if (Conteudo.empty()) {
        return;
    }
    const Us Leitura = Ms(PAUSA_APOS_CONSULTA_MS);
    int Pedacos = 1;
    Us Inicio = 0, IntervaloMin = 0, IntervaloMax = 0;
    switch (Jeito) {
    case JeitoId::Imediata:
        Inicio = S.Entre(0, Ms(20));
        break;
    case JeitoId::EmPedacos:
        Pedacos = S.Inteiro(2, 4);
        Inicio = S.Entre(0, Ms(10));
        IntervaloMax = Ms(8);
        break;
    case JeitoId::PedacosNaLeitura:
        Pedacos = S.Inteiro(2, 3);
        Inicio = Leitura - S.Entre(Ms(3), Ms(12));
        IntervaloMin = Ms(INTERVALO_LEITURA_SERIAL_MS + 2);
        IntervaloMax = Ms(ESPERA_LEITURA_SERIAL_MS - 8);
        break;
    case JeitoId::DentroDaLeitura:
        Inicio = Leitura + S.Entre(Ms(6), Ms(ESPERA_LEITURA_SERIAL_MS - 10));
        break;
    case JeitoId::Atrasada:
        Inicio = Leitura + S.Entre(Ms(300), Ms(ESPERA_RECEPCAO_TCP_MS - 300));
        break;
    case JeitoId::ParaAProxima:
        // Depois de a leitura desta consulta voltar vazia, antes da leitura seguinte.
        Inicio = Leitura + Ms(ESPERA_LEITURA_SERIAL_MS) + S.Entre(Ms(20), Ms(70));
        break;
    }
    Pedacos = std::min<int>(Pedacos, static_cast<int>(Conteudo.size()));
    std::size_t De = 0;
    Us Quando = Inicio;
    for (int i = 0; i < Pedacos; ++i) {
        const std::size_t Resto = Conteudo.size() - De;
        const std::size_t n = i == Pedacos - 1
                                  ? Resto
                                  : static_cast<std::size_t>(S.Entre(
                                        1, static_cast<std::int64_t>(Resto - (Pedacos - 1 - i))));
        R.Respostas[k].push_back(
            {Quando,
             std::vector<unsigned char>(Conteudo.begin() + static_cast<std::ptrdiff_t>(De),
                                        Conteudo.begin() + static_cast<std::ptrdiff_t>(De + n))});
        De += n;
        Quando += S.Entre(IntervaloMin, IntervaloMax);
    }
}

std::vector<unsigned char> RespostaDeVersao(Sorteio &S, const char *Data) {
    char Texto[80];
    std::snprintf(Texto, sizeof Texto, "?%02d.%02d.%02d   %s %02d:%02d:%02d", S.Inteiro(0, 99),
                  S.Inteiro(0, 99), S.Inteiro(0, 99), Data, S.Inteiro(0, 23), S.Inteiro(0, 59),
                  S.Inteiro(0, 59));
    std::vector<unsigned char> V = Bytes(Texto);
    V[0] = S.Byte();
    return V;
}

void PreencheAntes(RoteiroId &R, Sorteio &S) {
    for (auto &b : R.BufferInicial) {
        b = S.Byte();
    }
    for (auto &b : R.AreaInicial) {
        b = S.Byte();
    }
    static const std::int32_t MODELOS[] = {0, 20001, 20002, 20003, 777};
    R.ModeloAntes = MODELOS[S.Inteiro(0, 4)];
    for (int i = 0; i < 8; ++i) {
        R.VersaoAntes[i] = static_cast<char>(S.Inteiro(33, 126));
    }
    for (int i = 0; i < 19; ++i) {
        R.DataHoraAntes[i] = static_cast<char>(S.Inteiro(33, 126));
    }
    R.DiferencaAntes = static_cast<float>(S.Inteiro(-1000000, 1000000));
}

void SorteiaRoteiro(RoteiroId &R, Sorteio &S) {
    R.Tcp = S.Chance(500);
    PreencheAntes(R, S);
    if (S.Chance(200)) {
        R.LixoAntigo.resize(static_cast<std::size_t>(S.Inteiro(1, 40)));
        for (auto &b : R.LixoAntigo) {
            b = S.Byte();
        }
    }
    // Queda primeiro: ela limita a forma da resposta anterior.
    if (S.Chance(250)) {
        R.Cai = R.Tcp ? (S.Chance(500) ? Queda::Fin : Queda::Rst) : Queda::Cabo;
        R.Depois = S.Inteiro(0, CONSULTAS);
    }
    bool JaParaAProxima = R.Cai != Queda::Nenhuma;
    for (int k = 0; k < CONSULTAS; ++k) {
        std::vector<unsigned char> C;
        const int Dado = S.Inteiro(0, 99);
        if (k < 2) {
            char Codigo[8];
            std::snprintf(Codigo, sizeof Codigo, ":2000%d", S.Inteiro(1, 3));
            if (Dado < 15) {
                // silêncio
            } else if (Dado < 60) {
                C = Bytes(Codigo);
                for (int i = S.Chance(300) ? S.Inteiro(1, 20) : 0; i > 0; --i) {
                    C.push_back(S.Byte());
                }
            } else if (Dado < 70) {
                static const char *FORA[] = {":20004", ":20000", ":2000 ", "20001:", ":30001"};
                C = Bytes(FORA[S.Inteiro(0, 4)]);
            } else if (Dado < 80) {
                C.resize(static_cast<std::size_t>(S.Inteiro(1, 12)));
                for (auto &b : C) {
                    b = S.Byte();
                }
            } else if (Dado < 90) {
                C = Bytes(Codigo);
                C.resize(static_cast<std::size_t>(S.Inteiro(1, 5)));
            } else {
                C = Bytes(Codigo);
                C[static_cast<std::size_t>(S.Inteiro(0, 5))] = S.Byte();
            }
        } else {
            // Datas em volta das do catálogo, outras quaisquer, e campos sem dígitos.
            char Data[16];
            const int Tipo = S.Inteiro(0, 9);
            if (Tipo < 5) {
                std::snprintf(Data, sizeof Data, "%02d/04/2018", S.Inteiro(8, 13));
            } else if (Tipo < 9) {
                std::snprintf(Data, sizeof Data, "%02d/%02d/%04d", S.Inteiro(1, 31),
                              S.Inteiro(1, 12), S.Inteiro(2000, 2030));
            } else {
                std::snprintf(Data, sizeof Data, "ab/cd/efgh");
            }
            if (Dado < 15) {
                // silêncio
            } else if (Dado < 70) {
                C = RespostaDeVersao(S, Data);
                for (int i = S.Chance(300) ? S.Inteiro(1, 30) : 0; i > 0; --i) {
                    C.push_back(S.Byte());
                }
            } else if (Dado < 85) {
                C = RespostaDeVersao(S, Data);
                C.resize(static_cast<std::size_t>(S.Inteiro(1, 30)));
            } else {
                C.resize(static_cast<std::size_t>(S.Inteiro(31, 60)));
                for (auto &b : C) {
                    b = S.Byte();
                }
            }
        }
        JeitoId Jeito;
        const int Forma = S.Inteiro(0, 99);
        if (R.Cai != Queda::Nenhuma && R.Depois == k + 1) {
            Jeito = Forma < 50 ? JeitoId::Imediata : JeitoId::EmPedacos;
        } else if (R.Tcp) {
            Jeito = Forma < 50   ? JeitoId::Imediata
                    : Forma < 75 ? JeitoId::EmPedacos
                                 : JeitoId::Atrasada;
        } else if (Forma >= 90 && k < 2 && !JaParaAProxima) {
            Jeito = JeitoId::ParaAProxima;
            JaParaAProxima = true;
        } else {
            Jeito = Forma < 40   ? JeitoId::Imediata
                    : Forma < 60 ? JeitoId::EmPedacos
                    : Forma < 75 ? JeitoId::PedacosNaLeitura
                                 : JeitoId::DentroDaLeitura;
        }
        PoeResposta(R, k, C, Jeito, S);
    }
    // A queda depois da última peça da resposta e antes da leitura.
    if (R.Cai != Queda::Nenhuma && R.Depois > 0) {
        Us Ultima = 0;
        for (const PecaId &P : R.Respostas[R.Depois - 1]) {
            Ultima = std::max(Ultima, P.Atraso);
        }
        R.QuedaAtraso = Ultima + S.Entre(Ms(1), Ms(PAUSA_APOS_CONSULTA_MS - 5) - Ultima);
    }
}

} // namespace

std::vector<std::string> IdentificacaoSorteada(std::uint64_t Semente, bool Detalhado) {
    VigiaAtual.Arma("identificação", Semente, 1000000, INICIO_US + Ms(3600 * 1000));
    Sorteio S(Semente ^ 0x4964656E746966ull);
    RoteiroId R;
    SorteiaRoteiro(R, S);
    ListaFalhas F;
    F.Contexto = R.Tcp ? "TCP" : "serial";
    if (Detalhado) {
        std::printf(
            "Identificação da semente %llu (%s); queda %s depois da resposta %d (+%.1f ms)\n",
            static_cast<unsigned long long>(Semente), F.Contexto.c_str(), NomeQueda(R.Cai),
            R.Depois, static_cast<double>(R.QuedaAtraso) / US_POR_MS);
        for (int k = 0; k < CONSULTAS; ++k) {
            std::printf("  resposta %d%s:", k + 1, R.ParaAProxima[k] ? " (para a próxima)" : "");
            for (const PecaId &P : R.Respostas[k]) {
                std::printf(" +%.1f ms [%s]", static_cast<double>(P.Atraso) / US_POR_MS,
                            Hex(P.Bytes.data(), P.Bytes.size()).c_str());
            }
            std::printf("%s\n", R.Respostas[k].empty() ? " silêncio" : "");
        }
    }
    Executa(R, F, Detalhado);
    return F.Lista;
}

std::vector<std::string> CasosDaIdentificacao() {
    VigiaAtual.Arma("casos da identificação", 0, 10000000, NUNCA - 1);
    struct Caso {
        const char *Nome;
        bool Tcp;
        const char *Respostas[CONSULTAS]; // nullptr: silêncio
        JeitoId Jeito;
        Queda Cai;
        int Depois;
        int Afirma;
    };
    // A data de versão "%D" vira a do catálogo do modelo de 20001.
    static const Caso CASOS[] = {
        {"só a primeira consulta de modelo respondida",
         false,
         {":20001", nullptr, "%D"},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         0},
        {"só a segunda consulta de modelo respondida",
         false,
         {nullptr, ":20001", "%D"},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         1},
        {"modelo :20004",
         false,
         {":20001", ":20004", "%D"},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         0},
        {"versão calada",
         false,
         {":20001", ":20001", nullptr},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         0},
        {":20002 com bytes a mais",
         false,
         {nullptr, ":20002xyz", "%D"},
         JeitoId::EmPedacos,
         Queda::Nenhuma,
         0,
         1},
        {"segunda resposta curta completada pela primeira",
         false,
         {":20003", ":2", "%D"},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         1},
        {"TCP, segunda resposta curta completada pela área",
         true,
         {":20002", ":", "%D"},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         1},
        {"serial, respostas em pedaços durante a leitura",
         false,
         {":20001", ":20001", "%D"},
         JeitoId::PedacosNaLeitura,
         Queda::Nenhuma,
         0,
         1},
        {"TCP, respostas atrasadas",
         true,
         {":20001", ":20001", "%D"},
         JeitoId::Atrasada,
         Queda::Nenhuma,
         0,
         1},
        {"TCP, versão calada",
         true,
         {":20001", ":20001", nullptr},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         0},
        {"TCP, RST antes da segunda consulta: o erro escapa",
         true,
         {":20001", ":20001", "%D"},
         JeitoId::Imediata,
         Queda::Rst,
         1,
         -1},
        {"TCP, RST antes da segunda leitura",
         true,
         {":20001", ":20001", "%D"},
         JeitoId::Imediata,
         Queda::Rst,
         2,
         0},
        {"TCP, FIN depois da segunda resposta",
         true,
         {":20001", ":20001", "%D"},
         JeitoId::Imediata,
         Queda::Fin,
         2,
         0},
        {"serial, cabo solto antes da segunda consulta",
         false,
         {":20001", ":20001", "%D"},
         JeitoId::Imediata,
         Queda::Cabo,
         1,
         0},
        {"data sem dígitos",
         false,
         {nullptr, ":20001", "ab/cd/efgh"},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         1},
    };
    std::vector<std::string> Falhas;
    Sorteio S(77);
    for (const Caso &C : CASOS) {
        RoteiroId R;
        R.Tcp = C.Tcp;
        PreencheAntes(R, S);
        R.Cai = C.Cai;
        R.Depois = C.Depois;
        R.Afirma = C.Afirma;
        for (int k = 0; k < CONSULTAS; ++k) {
            std::vector<unsigned char> Conteudo;
            if (C.Respostas[k]) {
                const bool Versao = k == CONSULTAS - 1;
                const bool DoCatalogo = std::strcmp(C.Respostas[k], "%D") == 0;
                Conteudo = Versao ? RespostaDeVersao(S, DoCatalogo ? CatalogoFirmware[0].Data
                                                                   : C.Respostas[k])
                                  : Bytes(C.Respostas[k]);
            }
            PoeResposta(R, k, Conteudo, C.Jeito, S);
        }
        if (R.Cai != Queda::Nenhuma && R.Depois > 0) {
            R.QuedaAtraso = Ms(PAUSA_APOS_CONSULTA_MS - 10);
        }
        ListaFalhas F;
        F.Contexto = std::string("identificação, ") + C.Nome;
        Executa(R, F, false);
        Falhas.insert(Falhas.end(), F.Lista.begin(), F.Lista.end());
    }
    return Falhas;
}
