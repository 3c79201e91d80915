// A identificação (TestaImpressora) no relógio virtual, diante de uma impressora que responde
// às três consultas como o roteiro manda: a primeira resposta de modelo não conta, só a
// segunda; modelo fora do catálogo; versão calada; respostas em pedaços, atrasadas, curtas
// (completadas pelo que o buffer já tinha) e com bytes a mais; queda da ligação (uma escrita
// que falha encerra a passada com o erro dela; uma leitura que falha é uma leitura vazia, e o
// erro dela vai no fim sem resposta); o prazo ou a parada levantados por quem vigia as esperas.
//
// O previsto sai das regras da identificação aplicadas ao roteiro; a diferença das datas sai
// em dias inteiros pela conta de Datas.cpp, não pela conversão do produto.
#include "Familias.h"

#include "AjustesDoProtocolo.h"
#include "Canal.h"
#include "CatalogoFirmware.h"
#include "Datas.h"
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
    // Na pausa depois da consulta NaConsulta (0 em diante), o vigia levanta o prazo ou a parada.
    Levantado Vigia = Levantado::Nada;
    int NaConsulta = 0;
    unsigned char BufferInicial[64] = {};
    unsigned char AreaInicial[TAMANHO_RECEPCAO_TCP_BYTES] = {};
    // Só nos casos de tabela: como o caso afirma que a identificação acaba.
    bool Afirma = false;
    FimIdentificacao Afirmado = FimIdentificacao::SemResposta;
};

// A impressora da identificação: responde a cada consulta pelo roteiro e confere a ordem.
class ImpressoraId : public ImpressoraDeMentira {
  public:
    ImpressoraId(Bancada &B, const RoteiroId &R) : Linha(B), Rot(R) { B.Ouve(*this); }
    int Recebidas() const { return Contadas; }
    std::vector<TipoQuadro> Tipos; // os quadros escritos, entregues ou não

  private:
    void Quadro(TipoQuadro Tipo, const unsigned char *, Us Instante, bool Chegou) override {
        Tipos.push_back(Tipo);
        if (!Chegou && Linha.Serial.Registro) {
            Linha.Serial.Registro->Anota(Instante, "   (o quadro não chega)");
        }
        if (!Chegou) {
            return;
        }
        const int k = Contadas++;
        if (k >= CONSULTAS) {
            return;
        }
        for (const PecaId &P : Rot.Respostas[k]) {
            Linha.Fila.Agenda(Instante + P.Atraso, P.Bytes.data(), P.Bytes.size(),
                              Origem::Resposta);
        }
        if (Rot.Depois == k + 1) {
            Linha.Derruba(Rot.Cai, Instante + Rot.QuedaAtraso);
        }
    }
    Bancada &Linha;
    const RoteiroId &Rot;
    int Contadas = 0;
};

struct Previsto {
    FimIdentificacao Fim = FimIdentificacao::SemResposta;
    bool Resposta = false; // alguma leitura recebeu alguma coisa
    const TFirmware *Entrada = nullptr;
    char Versao[9] = {};
    char DataHora[20] = {};
    float Diferenca = 0;
    ErroSistema Erro;
    // Quadros que o atualizador escreve: os entregues, exatamente; depois de a recepção ver o
    // FIN (e o soquete ficar desconectado), ele pode escrever ou não (o envio não manda nada
    // sem conexão), até Quadros.
    int Quadros = 0;
    int Entregues = 0;
};

// As regras da identificação sobre o roteiro. Cada peça cai numa leitura conhecida: a da
// própria consulta, ou a seguinte quando o roteiro a manda "para a próxima" (ela chega
// entre o fim da leitura vazia e a leitura seguinte).
Previsto Preve(const RoteiroId &R) {
    Previsto P;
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
    Queda Caida = R.Depois == 0 ? R.Cai : Queda::Nenhuma;
    // O erro da última leitura que falhou: o do fim sem resposta.
    ErroSistema Guardado;
    // 1: entregue; 2: escrito mas não chega (FIN); 0: a escrita serial falhou (e fica no
    // registro de quem ouve); -1: o envio levanta o erro da conexão antes de escrever.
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
            if (R.Depois == k + 1) {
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
            Guardado = ERRO_CABO_SOLTO;
            return 0;
        }
        if (Caida == Queda::Rst) {
            Guardado = ERRO_CONEXAO_REINICIADA;
            return 0;
        }
        if (Conteudo.empty()) {
            return 0;
        }
        if (R.Tcp) {
            const std::size_t Recebidos = std::min(Conteudo.size(), sizeof Area);
            std::memcpy(Area, Conteudo.data(), Recebidos);
            std::memcpy(Buffer, Area, sizeof Buffer);
            return static_cast<int>(Recebidos);
        }
        std::memcpy(Buffer, Conteudo.data(), std::min(Conteudo.size(), sizeof Buffer));
        return static_cast<int>(
            std::min<std::size_t>(Conteudo.size(), TAMANHO_BUFFER_RESPOSTA_BYTES));
    };
    for (int k = 0; k < CONSULTAS; ++k) {
        const int e = Envia();
        if (e <= 0) {
            P.Fim = FimIdentificacao::ErroDeLigacao;
            P.Erro = e < 0 ? ERRO_CONEXAO_REINICIADA : ERRO_CABO_SOLTO;
            return P;
        }
        if (R.Vigia != Levantado::Nada && R.NaConsulta == k) {
            P.Fim = R.Vigia == Levantado::Prazo ? FimIdentificacao::PrazoEsgotado
                                                : FimIdentificacao::Interrompida;
            return P;
        }
        const int Lido = Le(k, e == 1);
        P.Resposta = P.Resposta || Lido != 0;
        if (k == 0) {
            continue; // a primeira resposta de modelo não conta
        }
        if (Lido == 0) {
            P.Erro = Guardado;
            return P;
        }
        if (k == 1) {
            for (const TFirmware &F : CatalogoFirmware) {
                if (std::memcmp(Buffer, F.CodigoResposta, TAMANHO_CODIGO_RESPOSTA_BYTES) == 0) {
                    P.Entrada = &F;
                    break;
                }
            }
            if (!P.Entrada) {
                P.Fim = FimIdentificacao::ModeloDesconhecido;
                return P;
            }
            P.Fim = FimIdentificacao::SemVersao;
        }
    }
    P.Fim = FimIdentificacao::Identificada;
    std::memcpy(P.Versao, Buffer + 1, 8);
    std::memcpy(P.DataHora, Buffer + 12, 19);
    P.Diferenca = static_cast<float>(
        static_cast<double>(DiasDaData(P.Entrada->Data) - DiasDaData(P.DataHora)) * 86400);
    return P;
}

const char *const NOMES_FIM[] = {"SemResposta",   "ModeloDesconhecido", "SemVersao",
                                 "ErroDeLigacao", "Interrompida",       "PrazoEsgotado",
                                 "Identificada"};

// Roda o roteiro contra o produto e confere com o previsto.
void Executa(const RoteiroId &R, ListaFalhas &F, bool Detalhado) {
    Diario D;
    Bancada B(R.Tcp, Detalhado ? &D : nullptr);
    B.Rel.Guarda.LimiteOperacoes = 1000000;
    B.Rel.Guarda.LimiteTempoUs = INICIO_US + Ms(3600 * 1000);
    F.Confere(PreparaAreaDeRecepcao(B, R.AreaInicial),
              "a recepção TCP não copiou os 100 bytes da área");
    ImpressoraId Imp(B, R);
    std::memcpy(B.C.BufferResposta, R.BufferInicial, sizeof R.BufferInicial);
    if (!R.LixoAntigo.empty()) {
        B.Fila.Agenda(INICIO_US - Ms(10), R.LixoAntigo.data(), R.LixoAntigo.size(), Origem::Sobra);
    }
    if (R.Depois == 0) {
        B.Derruba(R.Cai, INICIO_US - 1);
    }
    B.ArmaVigia(GatilhoDoVigia{R.Vigia, R.NaConsulta + 1L, 0});
    const Identificacao Id = TestaImpressora(B.C);
    const Us Duracao = B.Rel.Agora - INICIO_US;
    const Previsto P = Preve(R);
    F.Assina.Junta(B.Quadros.Resumo.Valor());
    F.Assina.Junta(static_cast<std::int64_t>(Id.Fim));
    F.Assina.Junta(Duracao);
    if (Detalhado) {
        std::printf("%s\nprevisto: %s; obtido: %s, modelo %d, em %.3f ms\n", D.Texto.c_str(),
                    NOMES_FIM[static_cast<int>(P.Fim)], NOMES_FIM[static_cast<int>(Id.Fim)],
                    Id.ModeloDetectado, static_cast<double>(Duracao) / US_POR_MS);
    }
    F.Confere(Id.Fim == P.Fim, "acabou em %s, previsto %s", NOMES_FIM[static_cast<int>(Id.Fim)],
              NOMES_FIM[static_cast<int>(P.Fim)]);
    F.Confere(!R.Afirma || Id.Fim == R.Afirmado, "o caso afirma %s",
              NOMES_FIM[static_cast<int>(R.Afirmado)]);
    F.Confere(Id.RespostaNaIdentificacao == P.Resposta, "RespostaNaIdentificacao %s, prevista %s",
              Id.RespostaNaIdentificacao ? "sim" : "não", P.Resposta ? "sim" : "não");
    F.Confere(Id.Identificada() == (Id.Fim == FimIdentificacao::Identificada),
              "Identificada() diferente do fim");
    F.Confere(MesmoErro(Id.Erro, P.Erro), "erro %s, previsto %s", TextoDoErro(Id.Erro).c_str(),
              TextoDoErro(P.Erro).c_str());
    // O modelo vale desde a resposta de modelo, mesmo que a versão não venha.
    F.Confere(Id.Firmware == P.Entrada, "a entrada do catálogo não é a prevista");
    const std::int32_t ModeloPrevisto = P.Entrada ? P.Entrada->Modelo : 0;
    const std::string NomePrevisto = P.Entrada ? P.Entrada->Nome : "";
    F.Confere(Id.ModeloDetectado == ModeloPrevisto, "ModeloDetectado %d, previsto %d",
              Id.ModeloDetectado, ModeloPrevisto);
    F.Confere(Id.NomeModelo == NomePrevisto, "NomeModelo \"%s\", previsto \"%s\"",
              Id.NomeModelo.c_str(), NomePrevisto.c_str());
    // Versão, data e diferença só com a identificação inteira: senão, zeradas.
    F.Confere(std::memcmp(Id.VersaoImpressora, P.Versao, sizeof P.Versao) == 0,
              "VersaoImpressora %s, prevista %s",
              Hex(reinterpret_cast<const unsigned char *>(Id.VersaoImpressora), 9).c_str(),
              Hex(reinterpret_cast<const unsigned char *>(P.Versao), 9).c_str());
    F.Confere(std::memcmp(Id.DataHoraFirmware, P.DataHora, sizeof P.DataHora) == 0,
              "DataHoraFirmware %s, prevista %s",
              Hex(reinterpret_cast<const unsigned char *>(Id.DataHoraFirmware), 20, 20).c_str(),
              Hex(reinterpret_cast<const unsigned char *>(P.DataHora), 20, 20).c_str());
    F.Confere(Id.DiferencaDatas == P.Diferenca, "DiferencaDatas %.1f, prevista %.1f",
              static_cast<double>(Id.DiferencaDatas), static_cast<double>(P.Diferenca));
    F.Confere(Id.AtualizacaoDisponivel() ==
                  (P.Fim == FimIdentificacao::Identificada && P.Diferenca > 0),
              "AtualizacaoDisponivel %s", Id.AtualizacaoDisponivel() ? "sim" : "não");
    // Os quadros: modelo, modelo, versão, até onde a identificação chega.
    static const TipoQuadro ORDEM[CONSULTAS] = {
        TipoQuadro::ConsultaModelo, TipoQuadro::ConsultaModelo, TipoQuadro::ConsultaVersao};
    const int Escritos = static_cast<int>(Imp.Tipos.size());
    bool Ordem = Imp.Recebidas() == P.Entregues &&
                 Escritos >= (R.Cai == Queda::Fin ? P.Entregues : P.Quadros) &&
                 Escritos <= P.Quadros;
    for (std::size_t i = 0; Ordem && i < Imp.Tipos.size(); ++i) {
        Ordem = i < CONSULTAS && Imp.Tipos[i] == ORDEM[i];
    }
    std::string Lista;
    for (TipoQuadro T : Imp.Tipos) {
        Lista += std::string(Lista.empty() ? "" : ", ") + NomeQuadro(T);
    }
    F.Confere(Ordem,
              "quadros escritos: [%s], %d entregues; previstos os primeiros de modelo, modelo, "
              "versão, %d entregues e até %d escritos",
              Lista.c_str(), Imp.Recebidas(), P.Entregues, P.Quadros);
    F.Repassa("impressora", Imp.Falhas);
    F.Confere(Imp.Pendentes() == 0, "quadro incompleto: %d bytes", Imp.Pendentes());
    F.Repassa("linha", B.Queixas.Lista);
    // Três pausas de 100 ms no mínimo; no máximo três leituras inteiras.
    const Us Leitura = R.Tcp ? Ms(ESPERA_RECEPCAO_TCP_MS) : LeituraMaxima(false);
    F.Confere(!Id.Identificada() || Duracao >= 3 * Ms(PAUSA_APOS_CONSULTA_MS),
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
    S.CortaEmPedacos(Conteudo.size(), Pedacos, Inicio, IntervaloMin, IntervaloMax,
                     [&](Us Quando, std::size_t De, std::size_t n) {
                         R.Respostas[k].push_back(
                             {Quando, std::vector<unsigned char>(Conteudo.data() + De,
                                                                 Conteudo.data() + De + n)});
                     });
}

std::vector<unsigned char> RespostaDeVersao(Sorteio &S, const char *Data) {
    char Texto[80];
    // Do último campo para o primeiro: a ordem em que cada semente sempre os sorteou.
    const int Segundo = S.Inteiro(0, 59);
    const int Minuto = S.Inteiro(0, 59);
    const int Hora = S.Inteiro(0, 23);
    const int Versao3 = S.Inteiro(0, 99);
    const int Versao2 = S.Inteiro(0, 99);
    const int Versao1 = S.Inteiro(0, 99);
    std::snprintf(Texto, sizeof Texto, "?%02d.%02d.%02d   %s %02d:%02d:%02d", Versao1, Versao2,
                  Versao3, Data, Hora, Minuto, Segundo);
    std::vector<unsigned char> V = Bytes(Texto);
    V[0] = S.Byte();
    return V;
}

void PreencheBuffers(RoteiroId &R, Sorteio &S) {
    S.Preenche(R.BufferInicial, sizeof R.BufferInicial);
    S.Preenche(R.AreaInicial, sizeof R.AreaInicial);
}

void SorteiaRoteiro(RoteiroId &R, Sorteio &S) {
    R.Tcp = S.Chance(500);
    PreencheBuffers(R, S);
    if (S.Chance(200)) {
        R.LixoAntigo.resize(static_cast<std::size_t>(S.Inteiro(1, 40)));
        S.Preenche(R.LixoAntigo.data(), R.LixoAntigo.size());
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
                S.Preenche(C.data(), C.size());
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
                // Do ano para o dia: a ordem em que cada semente sempre os sorteou.
                const int Ano = S.Inteiro(2000, 2030);
                const int Mes = S.Inteiro(1, 12);
                const int Dia = S.Inteiro(1, 31);
                std::snprintf(Data, sizeof Data, "%02d/%02d/%04d", Dia, Mes, Ano);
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
                S.Preenche(C.data(), C.size());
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
    if (S.Chance(50)) {
        R.Vigia = S.Chance(500) ? Levantado::Prazo : Levantado::Parada;
        R.NaConsulta = S.Inteiro(0, CONSULTAS - 1);
    }
}

} // namespace

Apuracao IdentificacaoSorteada(std::uint64_t Semente, bool Detalhado) {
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
    return F.Apura();
}

std::vector<std::string> CasosDaIdentificacao() {
    struct Caso {
        const char *Nome;
        bool Tcp;
        const char *Respostas[CONSULTAS]; // nullptr: silêncio
        JeitoId Jeito;
        Queda Cai;
        int Depois;
        FimIdentificacao Afirma;
        Levantado Vigia = Levantado::Nada;
        int NaConsulta = 0;
    };
    // A data de versão "%D" vira a do catálogo do modelo de 20001.
    static const Caso CASOS[] = {
        {"só a primeira consulta de modelo respondida",
         false,
         {":20001", nullptr, "%D"},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         FimIdentificacao::SemResposta},
        {"só a segunda consulta de modelo respondida",
         false,
         {nullptr, ":20001", "%D"},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         FimIdentificacao::Identificada},
        {"modelo :20004",
         false,
         {":20001", ":20004", "%D"},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         FimIdentificacao::ModeloDesconhecido},
        {"versão calada",
         false,
         {":20001", ":20001", nullptr},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         FimIdentificacao::SemVersao},
        {":20002 com bytes a mais",
         false,
         {nullptr, ":20002xyz", "%D"},
         JeitoId::EmPedacos,
         Queda::Nenhuma,
         0,
         FimIdentificacao::Identificada},
        {"segunda resposta curta completada pela primeira",
         false,
         {":20003", ":2", "%D"},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         FimIdentificacao::Identificada},
        {"TCP, segunda resposta curta completada pela área",
         true,
         {":20002", ":", "%D"},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         FimIdentificacao::Identificada},
        {"serial, respostas em pedaços durante a leitura",
         false,
         {":20001", ":20001", "%D"},
         JeitoId::PedacosNaLeitura,
         Queda::Nenhuma,
         0,
         FimIdentificacao::Identificada},
        {"TCP, respostas atrasadas",
         true,
         {":20001", ":20001", "%D"},
         JeitoId::Atrasada,
         Queda::Nenhuma,
         0,
         FimIdentificacao::Identificada},
        {"TCP, versão calada",
         true,
         {":20001", ":20001", nullptr},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         FimIdentificacao::SemVersao},
        {"TCP, RST antes da segunda consulta: o erro da ligação",
         true,
         {":20001", ":20001", "%D"},
         JeitoId::Imediata,
         Queda::Rst,
         1,
         FimIdentificacao::ErroDeLigacao},
        {"TCP, RST antes da segunda leitura",
         true,
         {":20001", ":20001", "%D"},
         JeitoId::Imediata,
         Queda::Rst,
         2,
         FimIdentificacao::SemResposta},
        {"TCP, FIN depois da segunda resposta",
         true,
         {":20001", ":20001", "%D"},
         JeitoId::Imediata,
         Queda::Fin,
         2,
         FimIdentificacao::SemVersao},
        {"serial, cabo solto antes da segunda consulta: a escrita falha",
         false,
         {":20001", ":20001", "%D"},
         JeitoId::Imediata,
         Queda::Cabo,
         1,
         FimIdentificacao::ErroDeLigacao},
        {"serial, cabo solto antes da leitura da versão: o erro dela no fim",
         false,
         {":20001", ":20001", "%D"},
         JeitoId::Imediata,
         Queda::Cabo,
         3,
         FimIdentificacao::SemVersao},
        {"o prazo acaba na pausa da segunda consulta",
         false,
         {":20001", ":20001", "%D"},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         FimIdentificacao::PrazoEsgotado,
         Levantado::Prazo,
         1},
        {"TCP, a parada na pausa da consulta de versão",
         true,
         {":20001", ":20001", "%D"},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         FimIdentificacao::Interrompida,
         Levantado::Parada,
         2},
        {"data sem dígitos",
         false,
         {nullptr, ":20001", "ab/cd/efgh"},
         JeitoId::Imediata,
         Queda::Nenhuma,
         0,
         FimIdentificacao::Identificada},
    };
    std::vector<std::string> Falhas;
    Sorteio S(77);
    for (const Caso &C : CASOS) {
        RoteiroId R;
        R.Tcp = C.Tcp;
        PreencheBuffers(R, S);
        R.Cai = C.Cai;
        R.Depois = C.Depois;
        R.Afirma = true;
        R.Afirmado = C.Afirma;
        R.Vigia = C.Vigia;
        R.NaConsulta = C.NaConsulta;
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
