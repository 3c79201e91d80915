// A leitura de volta da linha de comando (Execucao::Atualiza, cli/Execucao.cpp) em tempo
// virtual: identifica, atualiza a impressora inteira e, depois do quadro de fim, tenta abrir e
// identificar de novo a cada INTERVALO_VERIFICACAO_MS até o prazo, diante de uma impressora
// que volta a tempo, atrasada, nunca ou com a versão antiga (e que fora do ar recusa a
// ligação ou a aceita calada). O previsto sai das regras da leitura de volta aplicadas ao
// plano: o código, a situação, a versão lida de volta e o instante de cada tentativa.
#include "Familias.h"

#include "AjustesDoProtocolo.h"
#include "AjustesDoQn720.h"
#include "ImpressoraQueReinicia.h"
#include "Sorteio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Do envio do quadro de fim ao fim da leitura da resposta.
Us FimDaLeituraDoFim(const PlanoDoReinicio &P) {
    const Us Inicio = InicioLeitura(TipoQuadro::Fim, 1);
    return P.Fim == RespostaAoFim::Silencio ? Inicio + LeituraVazia(P.Tcp)
                                            : FimLeitura(Inicio, Ms(3), P.Tcp);
}

struct Previsto {
    Codigo Cod = Codigo::Sucesso;
    std::string Situacao;
    std::string VersaoDepois, DataDepois;
    bool LeDeVolta = false;
    // O começo de cada tentativa da leitura de volta, contado da chegada do quadro de fim.
    std::vector<Us> Tentativas;
    // O fim da leitura de volta, contado da chegada do quadro de fim.
    Us Fim = 0;
};

// A leitura de volta pelas regras: a cada intervalo a partir do fim da transferência, até o
// prazo, uma tentativa de abrir e identificar; a que passa do intervalo (também uma que não
// achou ninguém) emenda na seguinte, e nenhuma começa depois do prazo.
// Fora do ar, a ligação é recusada (nada de tempo) ou aceita calada (a identificação sem
// resposta). Acaba bem quando ela dá a versão e a data do pacote, as duas.
Previsto Preve(const PlanoDoReinicio &P, bool JaAtualizada) {
    Previsto V;
    if (JaAtualizada) {
        V.Situacao = "ja_atualizada";
        return V;
    }
    V.Situacao = "falhou";
    if (P.Fim == RespostaAoFim::Nak4) {
        V.Cod = Codigo::FalhaNaTransferencia;
        return V;
    }
    V.LeDeVolta = true;
    const Us Inicio = FimDaLeituraDoFim(P);
    const Us Limite = Inicio + Ms(1000LL * P.EsperaReinicioS);
    const Us Intervalo = Ms(INTERVALO_VERIFICACAO_MS);
    bool Respondeu = false;
    Us Agora = Inicio;
    for (Us Proxima = Inicio + Intervalo; Proxima <= Limite;) {
        Agora = std::max(Agora, Proxima);
        Proxima += Intervalo;
        V.Tentativas.push_back(Agora);
        const bool Presente = Agora >= P.VoltaAposFim;
        if (!Presente) {
            Agora += P.Calada ? DuracaoDaIdentificacao(P.Tcp, false) : 0;
            Proxima = std::max(Proxima, Agora);
            continue;
        }
        Agora += DuracaoDaIdentificacao(P.Tcp, true);
        Respondeu = true;
        V.VersaoDepois.assign(P.VersaoDepois, 8);
        V.DataDepois.assign(P.DataHoraDepois, 10);
        if (V.VersaoDepois == P.Firmware->Versao && V.DataDepois == P.Firmware->Data) {
            V.Situacao = "atualizada";
            V.Fim = Agora;
            return V;
        }
        Proxima = std::max(Proxima, Agora);
    }
    V.Fim = Agora;
    if (Respondeu) {
        V.Cod = Codigo::OutraVersao;
    } else {
        V.Cod = Codigo::NaoVoltou;
    }
    return V;
}

void Sorteia(PlanoDoReinicio &P, bool &JaAtualizada, Sorteio &S) {
    P.Tcp = S.Chance(500);
    P.Firmware = &CatalogoFirmware[S.Inteiro(0, QUANTIDADE_MODELOS - 1)];
    JaAtualizada = S.Chance(50);
    // Os campos da versão e da data e hora saem do último para o primeiro (a data inteira,
    // quando é uma só, por último): a ordem em que cada semente sempre os sorteou.
    if (JaAtualizada) {
        // A versão do pacote, ou uma data depois da dele: nada a fazer.
        std::snprintf(P.VersaoAntes, sizeof P.VersaoAntes, "%.8s", P.Firmware->Versao);
        const int Segundo = S.Inteiro(0, 59);
        const int Minuto = S.Inteiro(0, 59);
        const int Hora = S.Inteiro(0, 23);
        const char *DataAntes = S.Chance(500) ? P.Firmware->Data : "01/01/2019";
        std::snprintf(P.DataHoraAntes, sizeof P.DataHoraAntes, "%.10s %02d:%02d:%02d", DataAntes,
                      Hora, Minuto, Segundo);
    } else {
        const int Revisao = S.Inteiro(0, 99);
        const int Menor = S.Inteiro(0, 9);
        std::snprintf(P.VersaoAntes, sizeof P.VersaoAntes, "03.1%d.%02d", Menor, Revisao);
        const int Segundo = S.Inteiro(0, 59);
        const int Minuto = S.Inteiro(0, 59);
        const int Hora = S.Inteiro(0, 23);
        const int Ano = S.Inteiro(2012, 2017);
        const int Mes = S.Inteiro(1, 12);
        const int Dia = S.Inteiro(1, 28);
        std::snprintf(P.DataHoraAntes, sizeof P.DataHoraAntes, "%02d/%02d/%04d %02d:%02d:%02d", Dia,
                      Mes, Ano, Hora, Minuto, Segundo);
    }
    static const RespostaAoFim FINS[] = {RespostaAoFim::Ack,          RespostaAoFim::Ack,
                                         RespostaAoFim::Ack,          RespostaAoFim::Silencio,
                                         RespostaAoFim::Desconhecida, RespostaAoFim::Nak4};
    P.Fim = FINS[S.Inteiro(0, std::size(FINS) - 1)];
    static const Volta VOLTAS[] = {Volta::ATempo, Volta::ATempo, Volta::Atrasada, Volta::Nunca,
                                   Volta::OutraVersao};
    P.Como = VOLTAS[S.Inteiro(0, std::size(VOLTAS) - 1)];
    // Depois do reinício: a versão e a data do pacote; ou, com outra versão, as de antes (a
    // gravação não pegou), a versão do pacote com outra data, ou a data do pacote com outra
    // versão (uma só das duas não basta).
    std::string Versao = P.Firmware->Versao;
    std::string Data = P.Firmware->Data;
    const int Outra = S.Inteiro(0, 2);
    if (P.Como == Volta::OutraVersao && Outra == 0) {
        Versao.assign(P.VersaoAntes, 8);
        Data.assign(P.DataHoraAntes, 10);
    } else if (P.Como == Volta::OutraVersao && Outra == 1) {
        Data = "09/04/2018";
    } else if (P.Como == Volta::OutraVersao) {
        Versao = "03.20.03";
    }
    std::snprintf(P.VersaoDepois, sizeof P.VersaoDepois, "%.8s", Versao.c_str());
    // Do último campo para o primeiro, como os de antes.
    const int SegundoDepois = S.Inteiro(0, 59);
    const int MinutoDepois = S.Inteiro(0, 59);
    const int HoraDepois = S.Inteiro(0, 23);
    std::snprintf(P.DataHoraDepois, sizeof P.DataHoraDepois, "%.10s %02d:%02d:%02d", Data.c_str(),
                  HoraDepois, MinutoDepois, SegundoDepois);
    const bool Calada = S.Chance(300);
    P.Calada = Calada;
    P.EsperaReinicioS = S.Inteiro(2, 150);
    // A volta fica longe dos instantes das tentativas: entre duas delas, antes da k-ésima, ou
    // bem depois do prazo.
    const Us Inicio = FimDaLeituraDoFim(P);
    const Us Intervalo = Ms(INTERVALO_VERIFICACAO_MS);
    const int Tentativas = static_cast<int>(Ms(1000LL * P.EsperaReinicioS) / Intervalo);
    switch (P.Como) {
    case Volta::ATempo:
    case Volta::OutraVersao: {
        // A tentativa antes da antecedência: a ordem em que cada semente sempre as sorteou.
        const int Tentativa = S.Inteiro(1, Tentativas);
        const Us Antecedencia = S.Entre(Ms(300), Ms(1700));
        P.VoltaAposFim = Inicio + Tentativa * Intervalo - Antecedencia;
        break;
    }
    case Volta::Atrasada:
        P.VoltaAposFim = Inicio + Ms(1000LL * P.EsperaReinicioS) + S.Entre(Ms(300), Ms(20000));
        break;
    case Volta::Nunca:
        P.VoltaAposFim = NUNCA;
        break;
    }
    // Calada no TCP, uma tentativa leva mais que o intervalo e as seguintes se emendam: a volta
    // também fica longe desses instantes.
    for (int Ajuste = 0; Ajuste < 8 && P.VoltaAposFim < NUNCA; ++Ajuste) {
        const Previsto V = Preve(P, false);
        const bool Perto = std::any_of(V.Tentativas.begin(), V.Tentativas.end(), [&](Us t) {
            return std::abs(t - P.VoltaAposFim) < Ms(100);
        });
        if (!Perto) {
            break;
        }
        P.VoltaAposFim += Ms(250);
    }
}

std::string Texto(const char *Bytes, std::size_t Maximo) {
    return std::string(Bytes, strnlen(Bytes, Maximo));
}

} // namespace

Apuracao ReinicioSorteado(std::uint64_t Semente, bool Detalhado) {
    Sorteio S(Semente ^ 0x5265696E6963696Full);
    PlanoDoReinicio P;
    bool JaAtualizada = false;
    Sorteia(P, JaAtualizada, S);
    const Previsto V = Preve(P, JaAtualizada);
    ListaFalhas F;
    F.Contexto = P.Tcp ? "TCP" : "serial";
    if (Detalhado) {
        std::printf("Reinício da semente %llu (%s): %s, versão %s de %s%s; fim respondido com %s; "
                    "volta %s (%.3f s depois do fim)%s; espera de %d s\n",
                    static_cast<unsigned long long>(Semente), F.Contexto.c_str(), P.Firmware->Nome,
                    P.VersaoAntes, P.DataHoraAntes, JaAtualizada ? " (já atualizada)" : "",
                    NomeRespostaAoFim(P.Fim), NomeVolta(P.Como),
                    P.VoltaAposFim >= NUNCA ? -1.0 : static_cast<double>(P.VoltaAposFim) / 1e6,
                    P.Calada ? ", calada fora do ar" : "", P.EsperaReinicioS);
    }

    Diario D;
    Bancada B(P.Tcp, Detalhado ? &D : nullptr);
    B.Rel.Guarda.LimiteOperacoes = 20000000;
    B.Rel.Guarda.LimiteTempoUs = INICIO_US + Ms(3600LL * 1000 * 24);
    ImpressoraQueReinicia Imp(B, P);
    ExecucaoNaBancada Ex(B, Imp, PRAZO_PADRAO_S);
    const AcessoVirtual &A = Ex.A;
    const Resultado R = Ex.E.Atualiza(P.EsperaReinicioS);

    const Us Fim = Imp.FimChegou;
    if (Detalhado) {
        std::printf("%s\nprevisto: código %d, %s, versão depois \"%s\"; obtido: código %d, %s, "
                    "versão depois \"%s\" (%s), em %.3f s\n",
                    D.Texto.c_str(), static_cast<int>(V.Cod), V.Situacao.c_str(),
                    V.VersaoDepois.c_str(), static_cast<int>(R.Cod), R.Situacao.c_str(),
                    R.VersaoDepois.c_str(), R.Mensagem.c_str(),
                    static_cast<double>(B.Rel.Agora - INICIO_US) / 1e6);
    }
    F.Confere(R.Cod == V.Cod, "código %d, previsto %d (%s)", static_cast<int>(R.Cod),
              static_cast<int>(V.Cod), R.Mensagem.c_str());
    F.Confere(R.Situacao == V.Situacao, "situação \"%s\", prevista \"%s\"", R.Situacao.c_str(),
              V.Situacao.c_str());
    F.Confere(R.VersaoDepois == V.VersaoDepois && R.DataDepois == V.DataDepois,
              "versão depois \"%s\" de \"%s\", prevista \"%s\" de \"%s\"", R.VersaoDepois.c_str(),
              R.DataDepois.c_str(), V.VersaoDepois.c_str(), V.DataDepois.c_str());
    F.Confere(R.Modelo == P.Firmware->Nome && R.VersaoAntes == Texto(P.VersaoAntes, 8) &&
                  R.DataAntes == Texto(P.DataHoraAntes, 10) &&
                  R.Blocos == QuantidadeBlocos(P.Firmware->Tamanho) &&
                  R.AtualizacaoDisponivel == !JaAtualizada,
              "identificação: modelo \"%s\", versão \"%s\" de \"%s\", %d blocos", R.Modelo.c_str(),
              R.VersaoAntes.c_str(), R.DataAntes.c_str(), R.Blocos);
    // Só o NAK 4 ao fim é falha da transferência, com o número que a janela mostraria.
    F.Confere(V.Cod != Codigo::FalhaNaTransferencia ||
                  (R.Erro && R.Erro->Numero == 5 && R.Erro->Fase == "fim"),
              "NAK 4 ao fim sem o erro [5] na fase do fim");
    F.Confere(JaAtualizada != Imp.PedidoRecebido, "pedido do modo de atualização %s",
              Imp.PedidoRecebido ? "com a impressora já atualizada" : "que não saiu");
    // As tentativas: no instante previsto, e nenhuma a mais.
    const std::vector<Us> Vistas(A.Aberturas.begin() + std::min<std::size_t>(1, A.Aberturas.size()),
                                 A.Aberturas.end());
    bool Instantes = Vistas.size() == V.Tentativas.size();
    for (std::size_t i = 0; Instantes && i < Vistas.size(); ++i) {
        Instantes = std::abs(Vistas[i] - (Fim + V.Tentativas[i])) <= FOLGA_TEMPO_US;
    }
    F.Confere(Instantes,
              "%zu tentativas de abrir depois do fim, a primeira %.3f s depois dele; previstas "
              "%zu, a primeira %.3f s depois",
              Vistas.size(), Vistas.empty() ? -1.0 : static_cast<double>(Vistas[0] - Fim) / 1e6,
              V.Tentativas.size(),
              V.Tentativas.empty() ? -1.0 : static_cast<double>(V.Tentativas[0]) / 1e6);
    F.Confere((R.TempoReinicio >= 0) == V.LeDeVolta, "tempo do reinício %lld ms",
              static_cast<long long>(R.TempoReinicio));
    // O prazo vale: a última tentativa começa até ele, e leva no máximo uma identificação.
    const Us Prazo = Ms(1000LL * P.EsperaReinicioS) + std::max(DuracaoDaIdentificacao(P.Tcp, false),
                                                               DuracaoDaIdentificacao(P.Tcp, true));
    F.Confere(R.TempoReinicio <= Prazo / US_POR_MS,
              "a leitura de volta levou %lld ms, passando do prazo de %d s e de uma "
              "identificação",
              static_cast<long long>(R.TempoReinicio), P.EsperaReinicioS);
    F.Confere(B.C.MeioAtual() == nullptr, "a ligação ficou aberta no fim");
    F.Repassa("impressora", Imp.Falhas);
    F.Repassa("linha", B.Queixas.Lista);
    F.Assina.Junta(static_cast<std::int64_t>(B.Quadros.Resumo.Valor()));
    F.Assina.Junta(static_cast<std::int64_t>(R.Cod));
    F.Assina.Junta(R.VersaoDepois);
    F.Assina.Junta(R.TempoReinicio);
    for (Us t : A.Aberturas) {
        F.Assina.Junta(t);
    }
    Apuracao Saida = F.Apura();
    Saida.Classe = R.Situacao == "ja_atualizada" ? CLASSE_JA_ATUALIZADA : static_cast<int>(R.Cod);
    return Saida;
}
