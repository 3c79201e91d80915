// O prazo total da linha de comando (Execucao com PrazoS) em tempo virtual, diante de uma
// impressora que emperra numa fase: cala e, na serial, manda um byte a cada 29 ms para sempre
// (uma resposta que nunca acaba de chegar: sem a vigia entre as ReadFile, uma leitura levava
// minutos). O prazo cai no meio da fase emperrada, longe das bordas dela, e a execução acaba
// nele, com no máximo um passo de espera e uma ReadFile a mais: antes do pedido do modo de
// atualização com o código 10, e o pedido não sai; depois dele com o código 6 e a fase em
// erro.fase. Diante de uma impressora que não emperra, o prazo cai na leitura de volta, que tem
// o limite dela e não é cortada por ele. (O Termina de cada desfecho do prazo é conferido na
// atualização, no tema do prazo: a execução não deixa ouvir o observador dela.)
#include "Familias.h"

#include "AjustesDoProtocolo.h"
#include "AjustesDoQn720.h"
#include "ImpressoraQueReinicia.h"
#include "Sorteio.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// O prazo fica a isto das bordas da fase emperrada: cabem o passo da vigia e a folga das
// leituras.
constexpr Us MARGEM = Ms(500);
// O prazo cai até isto depois do começo da fase (o comportamento fica curto).
constexpr Us MAIS_LONGO = Ms(60000);
// A leitura de volta da impressora que não emperra.
constexpr int ESPERA_REINICIO_S = 30;

// O que a execução diz quando o prazo acaba com a impressora emperrada em cada fase (na ordem
// de Emperra; Nunca: o prazo cai na leitura de volta, e ela acaba bem).
struct Esperado {
    Codigo Cod;
    const char *Fase; // erro.fase
};
const Esperado PELA_FASE[] = {
    {Codigo::Sucesso, ""},
    {Codigo::Interrompida, "identificacao"},
    {Codigo::Interrompida, "versao"},
    {Codigo::FalhaNaTransferencia, "pedido"},
    {Codigo::FalhaNaTransferencia, "deadbeef"},
    {Codigo::FalhaNaTransferencia, "cabecalho"},
    {Codigo::FalhaNaTransferencia, "blocos"},
    {Codigo::FalhaNaTransferencia, "fim"},
};

// Quando o quadro em que ela emperra chega, contado da abertura, e quando a fase dele começa
// (na espera do "DEADBEEF": com a leitura da resposta ao pedido acabada). Sem emperrar: o
// quadro de fim, e o fim da leitura da resposta a ele. Até lá ela responde logo a tudo, e o
// "DEADBEEF" chega na espera do modo: cada quadro leva a pausa dele e uma leitura.
void Chegada(const PlanoDoReinicio &P, int Blocos, Us &Quadro, Us &Fase) {
    const Us L = LeituraDaResposta(P.Tcp);
    const Us Consulta = Ms(PAUSA_APOS_CONSULTA_MS) + L;
    const Us Versao = DuracaoDaIdentificacao(P.Tcp, true);
    const Us Pedido = Versao + Consulta;
    const Us Cabecalho = Pedido + Consulta + Ms(ESPERA_MODO_ATUALIZACAO_MS) + L;
    const Us Bloco0 = Cabecalho + Ms(ESPERA_RESPOSTA_CABECALHO_MS) + L;
    const Us PorBloco = Ms(ESPERA_RESPOSTA_BLOCO_MS) + L;
    const Us Fim = Bloco0 + Blocos * PorBloco;
    switch (P.Onde) {
    case Emperra::Identificacao:
        Quadro = 0;
        break;
    case Emperra::Versao:
        Quadro = Versao;
        break;
    case Emperra::Pedido:
    case Emperra::Deadbeef:
        Quadro = Pedido;
        break;
    case Emperra::Cabecalho:
        Quadro = Cabecalho;
        break;
    case Emperra::Blocos:
        Quadro = Bloco0 + P.BlocoEmperrado * PorBloco;
        break;
    case Emperra::Fim:
    case Emperra::Nunca:
        Quadro = Fim;
        break;
    }
    Fase = P.Onde == Emperra::Deadbeef ? Pedido + Consulta
           : P.Onde == Emperra::Nunca  ? Fim + Ms(ESPERA_RESPOSTA_FIM_MS) + L
                                       : Quadro;
}

// Quanto a fase emperrada duraria sem o prazo. Na serial, a primeira leitura dela junta 4096
// bytes do ruído, quase 2 min; no TCP, a pausa e a recepção vazia (duas, na identificação; a
// espera do modo e a procura inteira, no "DEADBEEF").
Us Janela(const PlanoDoReinicio &P) {
    if (!P.Tcp) {
        return MAIS_LONGO + MARGEM;
    }
    switch (P.Onde) {
    case Emperra::Identificacao:
        return DuracaoDaIdentificacao(true, false);
    case Emperra::Deadbeef:
        return Ms(ESPERA_MODO_ATUALIZACAO_MS + LIMITE_PROCURA_DEADBEEF_MS);
    case Emperra::Cabecalho:
        return InicioLeitura(TipoQuadro::Cabecalho, 1) + LeituraVazia(true);
    case Emperra::Blocos:
        return InicioLeitura(TipoQuadro::Bloco, 1) + LeituraVazia(true);
    case Emperra::Fim:
        return InicioLeitura(TipoQuadro::Fim, 1) + LeituraVazia(true);
    default:
        return InicioLeitura(TipoQuadro::Pedido, 1) + LeituraVazia(true);
    }
}

// O plano: uma impressora com a versão antiga, que emperra numa fase sorteada (ou não emperra
// e volta do reinício com a versão do pacote), e o prazo no meio da fase. Sem emperrar, o
// prazo cai depois da resposta ao fim, e ela volta depois dele.
void Sorteia(PlanoDoReinicio &P, int &PrazoS, Sorteio &S) {
    P.Tcp = S.Chance(500);
    P.Firmware = &CatalogoFirmware[S.Inteiro(0, QUANTIDADE_MODELOS - 1)];
    std::snprintf(P.VersaoAntes, sizeof P.VersaoAntes, "03.10.00");
    std::snprintf(P.DataHoraAntes, sizeof P.DataHoraAntes, "01/02/2015 10:20:30");
    std::snprintf(P.VersaoDepois, sizeof P.VersaoDepois, "%.8s", P.Firmware->Versao);
    std::snprintf(P.DataHoraDepois, sizeof P.DataHoraDepois, "%.10s 08:00:00", P.Firmware->Data);
    P.Onde = static_cast<Emperra>(S.Inteiro(0, static_cast<int>(Emperra::Fim)));
    const int Blocos = QuantidadeBlocos(P.Firmware->Tamanho);
    P.BlocoEmperrado = S.Inteiro(0, Blocos - 1);
    P.SementeDoRuido = S.Proximo();
    P.EsperaReinicioS = ESPERA_REINICIO_S;
    Us Quadro = 0, Fase = 0;
    Chegada(P, Blocos, Quadro, Fase);
    const Us Ate = P.Onde == Emperra::Nunca ? Ms(10000) : std::min(Janela(P), MAIS_LONGO);
    const std::int64_t Menor = std::max<std::int64_t>((Fase + MARGEM + Ms(1000) - 1) / Ms(1000), 1);
    const std::int64_t Maior = (Fase + Ate - MARGEM) / Ms(1000);
    PrazoS = static_cast<int>(S.Entre(Menor, Maior));
    if (P.Onde == Emperra::Nunca) {
        const Us Depois = S.Entre(Ms(1000), Ms(8000));
        P.VoltaAposFim = Ms(1000LL * PrazoS) - Quadro + Depois;
    }
}

} // namespace

Apuracao PrazoSorteado(std::uint64_t Semente, bool Detalhado) {
    Sorteio S(Semente ^ 0x5072617A6F5449ull);
    PlanoDoReinicio P;
    int PrazoS = 0;
    Sorteia(P, PrazoS, S);
    const Esperado &V = PELA_FASE[static_cast<int>(P.Onde)];
    const int Blocos = QuantidadeBlocos(P.Firmware->Tamanho);
    Us ChegadaPrevista = 0, Fase = 0;
    Chegada(P, Blocos, ChegadaPrevista, Fase);
    ListaFalhas F;
    F.Contexto = std::string(P.Tcp ? "TCP" : "serial") + ", emperra " + NomeEmperra(P.Onde);
    if (Detalhado) {
        std::printf("Prazo da semente %llu (%s): %s, %d blocos; emperra %s (bloco %d), a fase "
                    "começa %.3f s depois da abertura; prazo de %d s\n",
                    static_cast<unsigned long long>(Semente), P.Tcp ? "TCP" : "serial",
                    P.Firmware->Nome, Blocos, NomeEmperra(P.Onde), P.BlocoEmperrado,
                    static_cast<double>(Fase) / 1e6, PrazoS);
    }

    Diario D;
    Bancada B(P.Tcp, Detalhado ? &D : nullptr);
    B.Rel.Guarda.LimiteOperacoes = 20000000;
    B.Rel.Guarda.LimiteTempoUs = INICIO_US + Ms(3600LL * 1000);
    ImpressoraQueReinicia Imp(B, P);
    ExecucaoNaBancada Ex(B, Imp, PrazoS);
    const Resultado R = Ex.E.Atualiza(P.EsperaReinicioS);
    const Us Abertura = Ex.A.Aberturas.empty() ? INICIO_US : Ex.A.Aberturas.front();
    const Us Prazo = Abertura + Ms(1000LL * PrazoS);
    const Us Fim = B.Rel.Agora;
    if (Detalhado) {
        std::printf("%s\nprevisto: código %d, fase \"%s\"; obtido: código %d, fase \"%s\" (%s), "
                    "em %.3f s\n",
                    D.Texto.c_str(), static_cast<int>(V.Cod), V.Fase, static_cast<int>(R.Cod),
                    R.Erro ? R.Erro->Fase.c_str() : "", R.Mensagem.c_str(),
                    static_cast<double>(Fim - Abertura) / 1e6);
    }
    F.Confere(R.Cod == V.Cod, "código %d, previsto %d (%s)", static_cast<int>(R.Cod),
              static_cast<int>(V.Cod), R.Mensagem.c_str());
    if (P.Onde == Emperra::Nunca) {
        // A transferência acabou antes do prazo; a leitura de volta segue além dele.
        F.Confere(R.Situacao == "atualizada" && Imp.FimChegou >= 0 && Imp.FimChegou < Prazo &&
                      Fim > Prazo,
                  "a leitura de volta não passou do prazo de %d s até a impressora voltar "
                  "(situação \"%s\", fim %.3f s depois da abertura)",
                  PrazoS, R.Situacao.c_str(), static_cast<double>(Fim - Abertura) / 1e6);
    } else {
        // O prazo, e não a impressora emperrada, encerra a execução, na fase em que ela parou.
        const Us Folga = Ms(PASSO_ESPERA_MS) + (P.Tcp ? 0 : Ms(ESPERA_LEITURA_SERIAL_MS));
        F.Confere(Fim >= Prazo && Fim <= Prazo + Folga,
                  "acabou %.3f ms depois do prazo de %d s (até %.0f ms: um passo da espera e uma "
                  "ReadFile)",
                  static_cast<double>(Fim - Prazo) / US_POR_MS, PrazoS,
                  static_cast<double>(Folga) / US_POR_MS);
        F.Confere(std::abs(Imp.EmperrouEm - (Abertura + ChegadaPrevista)) <= FOLGA_TEMPO_US,
                  "o quadro em que ela emperra chegou %.3f s depois da abertura, previsto %.3f s",
                  static_cast<double>(Imp.EmperrouEm - Abertura) / 1e6,
                  static_cast<double>(ChegadaPrevista) / 1e6);
        F.Confere(Imp.UltimoQuadro < Prazo, "um quadro saiu %.3f ms depois do prazo",
                  static_cast<double>(Imp.UltimoQuadro - Prazo) / US_POR_MS);
        const int BlocoPrevisto = P.Onde == Emperra::Blocos ? P.BlocoEmperrado : -1;
        F.Confere(R.Erro && R.Erro->Fase == V.Fase && R.Erro->Bloco == BlocoPrevisto,
                  "erro na fase \"%s\", bloco %d; previsto na fase \"%s\", bloco %d",
                  R.Erro ? R.Erro->Fase.c_str() : "(sem erro)", R.Erro ? R.Erro->Bloco : -1, V.Fase,
                  BlocoPrevisto);
        F.Confere(R.TempoReinicio < 0, "leitura de volta depois do prazo");
    }
    // O pedido do modo de atualização só sai antes de o prazo acabar, e o código 10 diz que
    // ele não saiu.
    const bool PedidoPrevisto = V.Cod != Codigo::Interrompida;
    F.Confere(Imp.PedidoRecebido == PedidoPrevisto, "pedido do modo de atualização %s",
              Imp.PedidoRecebido ? "recebido" : "não recebido");
    F.Confere(B.C.MeioAtual() == nullptr, "a ligação ficou aberta no fim");
    F.Repassa("impressora", Imp.Falhas);
    F.Repassa("linha", B.Queixas.Lista);
    F.Assina.Junta(static_cast<std::int64_t>(B.Quadros.Resumo.Valor()));
    F.Assina.Junta(static_cast<std::int64_t>(R.Cod));
    F.Assina.Junta(Fim - Abertura);
    Apuracao Saida = F.Apura();
    Saida.Classe = static_cast<int>(P.Onde);
    return Saida;
}
