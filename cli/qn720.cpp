// qn720: a atualização de firmware das impressoras QN720 sem janela, para rodar sem operador
// (num PC de caixa, pela porta USB; num servidor da loja, pela rede) e ler o resultado por
// máquina. O código de saída diz o que aconteceu; com --json, a saída padrão traz um objeto
// JSON e nada mais, em todo caminho.
#include "AjustesDoProtocolo.h"
#include "AjustesDoQn720.h"
#include "CatalogoFirmware.h"
#include "Console.h"
#include "Diario.h"
#include "Execucao.h"
#include "Historico.h"
#include "Lote.h"
#include "Plataforma.h"
#include "Procura.h"
#include "Saida.h"
#include "Sistema.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

#ifndef QN720_VERSAO
// Must be a string literal: Ajuda and the --versao message join it to the literals beside it at
// compile time.
#define QN720_VERSAO "desconhecida"
#endif

namespace {

// Um erro de uso, com a mensagem em português que nomeia a opção.
struct ErroDeUso {
    // Holds neither the "Erro de uso: " prefix nor the final full stop: the handler in Principal
    // adds both, so a thrown text with its own full stop would end in two.
    std::string Mensagem;
};

// O pior caso do tempo de uma impressora, em ms: a abertura (no TCP, a conexão em cada
// endereço do nome), o prazo da conversa (mais a fatia de espera em que ele vence) e a leitura
// de volta (o prazo dela, o intervalo e uma identificação inteira, com as leituras mais longas:
// no TCP, o prazo da recepção; na serial, uma leitura vazia).
std::int64_t PiorCasoMs(bool Tcp, int PrazoS, int EsperaReinicioS) {
    // The longest wait of one read depends on the transport. Keeping it in 64 bits also makes the
    // sums below 64-bit.
    const std::int64_t L = Tcp ? ESPERA_RECEPCAO_TCP_MS : ESPERA_LEITURA_SERIAL_MS;
    // Only TCP pays for opening: one full connection wait for each address tried for the name. The
    // 64-bit cast comes before the product, so the product can't overflow an int.
    const std::int64_t Abertura =
        Tcp ? std::int64_t{ESPERA_CONEXAO_TCP_MS} * static_cast<std::int64_t>(ENDERECOS_POR_NOME)
            : 0;
    // The read-back counts a single connection wait, unlike the opening above, and then three
    // rounds of pause plus read.
    const std::int64_t Identificacao =
        (Tcp ? ESPERA_CONEXAO_TCP_MS : 0) + 3 * (PAUSA_APOS_CONSULTA_MS + L);
    // The two arguments come in seconds and the rest is in milliseconds. A PrazoS of 600, for
    // example, adds 600000 ms, which Ajuda would show as 10.0 min.
    return Abertura + std::int64_t{PrazoS} * 1000 + PASSO_ESPERA_MS + L +
           std::int64_t{EsperaReinicioS} * 1000 + INTERVALO_VERIFICACAO_MS + Identificacao;
}

// The limits, defaults and worst cases in the text are taken from the constants and from
// PiorCasoMs, so changing a constant changes the help too. The exit code table is plain text and
// has to be kept in step with Codigo by hand.
std::string Ajuda() {
    // Milliseconds to minutes with one decimal: 90000 gives "1.5 min".
    auto Minutos = [](std::int64_t Ms) {
        char t[32];
        std::snprintf(t, sizeof t, "%.1f min", static_cast<double>(Ms) / 60000.0);
        return std::string(t);
    };
    auto N = [](long long Valor) { return std::to_string(Valor); };
    // Neighbouring literals merge by themselves; a + is needed only around N and Minutos. The
    // first + joins a literal to a std::string, and from there on the whole chain is std::string.
    return "qn720 " QN720_VERSAO
           ": atualiza o firmware das impressoras QN720 (QN720 L, QN720 H, QN720 ETH).\n"
           "\n"
           "Uso:\n"
           "  qn720 portas        [--json]\n"
           "  qn720 procura       --rede CIDR [--porta PORTA] [--json]\n"
           "  qn720 identifica    ALVOS [--paralelo N] [--diario ARQUIVO [--diario-completo]]\n"
           "                      [--historico ARQUIVO] [--json]\n"
           "  qn720 atualiza      ALVOS --sim [--paralelo N] [--espera-reinicio SEGUNDOS]\n"
           "                      [--prazo SEGUNDOS] [--diario ARQUIVO [--diario-completo]]\n"
           "                      [--historico ARQUIVO] [--json]\n"
           "  qn720 historico     [--tcp ENDERECO[:PORTA] | --serial PORTA] [--historico ARQUIVO]\n"
           "                      [--json]\n"
           "  qn720 --ajuda | --versao\n"
           "\n"
           "  ALVOS: --serial PORTA, ou --tcp ENDERECO[:PORTA] (repetido para várias\n"
           "         impressoras), ou --rede CIDR [--porta PORTA] (as QN720 da faixa)\n"
           "\n"
           "  portas            as portas seriais da impressora neste computador\n"
           "  procura           as impressoras de uma faixa IPv4 (no máximo uma /20): cada\n"
           "                    endereço que aceita a conexão recebe só as consultas de modelo\n"
           "                    e de versão; para a rede da própria loja\n"
           "  identifica        só pergunta modelo e versão; diz se atualiza atualizaria\n"
           "  atualiza          atualiza se a imagem do pacote for mais nova e, depois do\n"
           "                    reinício da impressora, lê a versão de volta. Com várias, a\n"
           "                    primeira vai sozinha (a canária): se não acabar bem, nenhuma\n"
           "                    outra é tocada; depois, N por vez, e nenhuma começa depois da\n"
           "                    primeira que falhar\n"
           "  historico         as tentativas de atualização deste computador, as mais novas\n"
           "                    primeiro, com as cortadas no meio marcadas\n"
           "  --tcp             endereço IPv4 ou IPv6 ([fd00::5]:50000) ou nome da impressora;\n"
           "                    a porta é " +
           N(PORTA_TCP_PADRAO) +
           " sem :PORTA\n"
           "  --serial          a porta (COM5 no Windows, o caminho do dispositivo no Linux),\n"
           "                    ou auto: a única porta que portas lista\n"
           "  --porta           a porta TCP da procura (padrão " +
           N(PORTA_TCP_PADRAO) +
           ")\n"
           "  --paralelo        quantas impressoras ao mesmo tempo (padrão " +
           N(PARALELO_PADRAO) + ", no máximo " + N(PARALELO_MAXIMO) +
           ")\n"
           "  --sim             a confirmação do operador: sem ela, nada é enviado\n"
           "  --espera-reinicio quanto esperar a impressora voltar do reinício (padrão " +
           N(ESPERA_REINICIO_PADRAO_S) +
           " s)\n"
           "  --prazo           o prazo de cada impressora, do primeiro byte à resposta ao\n"
           "                    quadro de fim (padrão " +
           N(PRAZO_PADRAO_S) +
           " s)\n"
           "  --diario          uma linha por quadro e por evento da ligação, neste arquivo;\n"
           "                    um bloco vai só com o cabeçalho e a soma (inteiro com\n"
           "                    --diario-completo)\n"
           "  --historico       o arquivo do histórico (padrão: o do computador)\n"
           "  --json            a saída padrão traz um objeto JSON, e nada mais\n"
           "\n"
           "Códigos de saída:\n"
           "  0 atualizada, ja_atualizada ou identificada   1 erro interno\n"
           "  2 erro de uso ou falta --sim (nada enviado)    3 nenhuma impressora\n"
           "  4 modelo desconhecido                          5 sem resposta à versão ou ao pedido\n"
           "  6 falhou depois do ponto sem volta             7 não voltou do reinício\n"
           "  8 voltou com outra versão                      9 porta ou impressora em uso\n"
           "  10 interrompido (ou o prazo acabou) antes do ponto sem volta\n"
           "  11 várias impressoras: ao menos uma não acabou com 0 (veja impressoras)\n"
           "\n"
           "Toda espera tem prazo. Antes do pedido do modo de atualização, Ctrl+C e os pedidos\n"
           "de fim encerram na hora (código 10); depois dele, esperam a transferência acabar.\n"
           "O pior caso de uma impressora é a abertura, o --prazo e a leitura de volta: com os\n"
           "padrões, " +
           Minutos(PiorCasoMs(true, PRAZO_PADRAO_S, ESPERA_REINICIO_PADRAO_S)) + " pelo TCP e " +
           Minutos(PiorCasoMs(false, PRAZO_PADRAO_S, ESPERA_REINICIO_PADRAO_S)) +
           " pela serial\n"
           "(uma impressora que responde bem leva uns 25 s pelo TCP e 35 s pela serial, mais o\n"
           "reinício).\n";
}

// Um número de até 5 dígitos decimais, nada mais; -1 quando o texto não é isso.
int Decimal(const std::string &Texto) {
    // The length is tested before the conversion, so std::stoi sees at most 99999 and can't
    // overflow or throw. Signs, spaces and an empty text fail here; leading zeros pass, so "00080"
    // is 80.
    const bool SoDigitos =
        !Texto.empty() && Texto.size() <= 5 &&
        std::all_of(Texto.begin(), Texto.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The -1 needs no test of its own in the callers: their ranges start at 0 or 1, so it fails
    // the same check as a number that is too small.
    return SoDigitos ? std::stoi(Texto) : -1;
}

// "ENDERECO[:PORTA]": um IPv4, um nome, ou um IPv6 (entre colchetes quando vem a porta:
// "[fd00::5]:50000"; sem colchetes, os dois-pontos são todos do endereço).
Alvo AlvoTcp(const std::string &Texto) {
    Alvo A;
    A.Tcp = true;
    A.Endereco = Texto;
    std::string Porta;
    if (!Texto.empty() && Texto.front() == '[') {
        const auto Fecha = Texto.find(']');
        // After the closing bracket only the end of the text or a colon is accepted, so
        // "[fd00::5]9100" is refused instead of losing its tail.
        if (Fecha == std::string::npos || (Fecha + 1 < Texto.size() && Texto[Fecha + 1] != ':'))
            throw ErroDeUso{"--tcp: endereço IPv6 mal escrito em '" + Texto + "'"};
        // In "[fd00::5]" the bracket closes at index 8, so 7 characters are taken from index 1:
        // "fd00::5".
        A.Endereco = Texto.substr(1, Fecha - 1);
        // The check above proved that the character after the bracket is a colon, so Fecha + 2 is
        // at most the size of the text and substr can't throw. For "[fd00::5]:" it gives an empty
        // Porta, which is caught below.
        if (Fecha + 1 < Texto.size())
            Porta = Texto.substr(Fecha + 2);
    } else if (const auto DoisPontos = Texto.rfind(':');
               DoisPontos != std::string::npos && Texto.find(':') == DoisPontos) {
        // Reached only when the first and the last colon are the same one, so an IPv6 address
        // without brackets is never cut in two.
        A.Endereco = Texto.substr(0, DoisPontos);
        Porta = Texto.substr(DoisPontos + 1);
    }
    // The second half catches a colon with nothing after it: "caixa1:" leaves Porta empty, Decimal
    // gives -1 and the port is refused. "fd00::" also ends in a colon, but there the address is
    // the whole text, so it passes. An empty text stops at the comparison, before back() is called
    // on it.
    if (!Porta.empty() || (A.Endereco != Texto && Texto.back() == ':')) {
        A.PortaTcp = Decimal(Porta);
        if (A.PortaTcp < 1 || A.PortaTcp > 65535)
            throw ErroDeUso{"--tcp: porta inválida em '" + Texto + "' (de 1 a 65535)"};
    }
    // Catches "", "[]" and ":9100", which get this far with no address.
    if (A.Endereco.empty())
        throw ErroDeUso{"--tcp: falta o endereço da impressora"};
    return A;
}

// --serial auto: a única porta da impressora.
Alvo AlvoSerial(const std::string &Texto, std::optional<Resultado> &Falhou) {
    // A name given outright is taken as it is, without looking it up among the listed ports; only
    // "auto" consults ListaPortas.
    Alvo A;
    A.Porta = Texto;
    if (Texto != "auto")
        return A;
    const std::vector<PortaListada> Portas = ListaPortas();
    if (Portas.size() == 1) {
        // The real name replaces "auto", so the messages, the history keys and the opening of the
        // port all work with the port itself.
        A.Porta = Portas[0].Nome;
        return A;
    }
    std::string Lista;
    for (const PortaListada &P : Portas)
        Lista += (Lista.empty() ? "" : ", ") + P.Nome;
    // Having no port, or several, is an outcome and not a usage error: it carries
    // Codigo::SemImpressora, and so goes back through Falhou instead of being thrown as ErroDeUso.
    // The target returned with it still says "auto", so the caller has to look at Falhou before
    // using it.
    Resultado R;
    R.Onde = A;
    R.Cod = Codigo::SemImpressora;
    R.Mensagem = Portas.empty() ? "--serial auto: nenhuma porta da impressora neste computador."
                                : "--serial auto: mais de uma porta da impressora (" + Lista +
                                      "); escolha uma com --serial.";
    Falhou = R;
    return A;
}

// A barra de progresso e as etapas, na saída de erro.
class Andamento : public Acompanhamento {
  public:
    // Terminal governs only the bar: the stage lines are written in either case. The output is
    // kept by reference and must outlive this object.
    Andamento(SaidaDeErro &Saida, bool Terminal) : FSaida(Saida), FTerminal(Terminal) {}
    void Etapa(const std::string &Texto) override {
        // Closes an open bar first; otherwise the stage text would be glued to the end of the
        // bar's line.
        Termina();
        FSaida.Escreve("qn720: " + Texto + "\n");
    }
    void Bloco(int Indice, int Blocos) override {
        // The bar redraws itself with a carriage return, which in a file or pipe would pile up as
        // one long line. Blocos is a divisor below, so zero has to leave here.
        if (!FTerminal || Blocos <= 0)
            return;
        constexpr int LARGURA = 40;
        // Indice counts from 0 and must stay below Blocos, or the count of dots turns negative
        // before its cast to size_t. With Indice 9 of 100 blocks, 10 * 40 / 100 gives 4 filled
        // cells and 36 dots. The division rounds down, so the last block always fills all 40.
        const int Cheios = (Indice + 1) * LARGURA / Blocos;
        FSaida.Escreve("\r[" + std::string(static_cast<std::size_t>(Cheios), '#') +
                       std::string(static_cast<std::size_t>(LARGURA - Cheios), '.') + "] " +
                       std::to_string(Indice + 1) + "/" + std::to_string(Blocos));
        // The line now has no line feed; Termina owes it one.
        FNaBarra = true;
    }
    // Can be called at any time and more than once: the line feed goes out only when a bar is
    // open. Executa calls it after the conversation too, since the last thing drawn may have been
    // the bar.
    void Termina() {
        if (FNaBarra)
            FSaida.Escreve("\n");
        FNaBarra = false;
    }

  private:
    SaidaDeErro &FSaida;
    bool FTerminal;
    bool FNaBarra = false;
};

// A primeira opção ("--algo") citada numa mensagem do CLI11.
std::string OpcaoNaMensagem(const std::string &Texto) {
    // Relies only on the option's name being in the message, not on the wording around it:
    // "--prazo: 1 required" gives "--prazo". An empty return tells the caller to show the message
    // as it came.
    const auto i = Texto.find("--");
    if (i == std::string::npos)
        return "";
    const auto f = Texto.find_first_of(" :,", i);
    return Texto.substr(i, f == std::string::npos ? std::string::npos : f - i);
}

// O que a linha de comando pede, já lido.
struct Pedido {
    // Still the raw texts, in the order of the command line; AlvoTcp checks and splits them later.
    std::vector<std::string> Tcp;
    // Empty means that the option wasn't given, and Principal decides by that.
    std::string Serial, Rede, CaminhoDiario, CaminhoHistorico;
    bool DiarioCompleto = false;
    int PortaDaRede = PORTA_TCP_PADRAO;
    int Paralelo = PARALELO_PADRAO;
    // Executa stores here pointers to its own diary and history objects, so these options must not
    // be used for another execution after it returns.
    OpcoesDaExecucao Opcoes;
};

// Um número decimal de uma opção, de Minimo a Maximo; senão, um erro de uso que a nomeia.
int Numero(const char *Opcao, const std::string &Texto, int Minimo, int Maximo,
           const char *Unidade = "") {
    // Anything but plain digits, or more than 5 of them, arrives as -1 and fails the lower limit,
    // as long as Minimo isn't negative. So "abc" and "123456" get the same message as 70000 does
    // for a port.
    const int n = Decimal(Texto);
    if (n < Minimo || n > Maximo)
        throw ErroDeUso{std::string(Opcao) + ": '" + Texto + "' não é um número de " +
                        std::to_string(Minimo) + " a " + std::to_string(Maximo) + Unidade};
    return n;
}

// Each command method returns the process exit code. Results go to the standard output through
// EscreveNaSaida and notices to FErro; with FJson set, a command writes one JSON object to the
// standard output on whichever path it leaves by. A new path or an early return has to keep that.
class Programa {
  public:
    Programa(SaidaDeErro &Erro, bool Json) : FErro(Erro), FJson(Json) {}

    // Sem impressora: a ajuda e a versão vão para a saída padrão (ou, com --json, no
    // objeto); um erro vai para a saída de erro (e, com --json, também no objeto).
    int Sai(Codigo C, const std::string &Situacao, const std::string &Mensagem) {
        // Mensagem is written unchanged, so callers end it with a line feed.
        if (FJson)
            EscreveNaSaida(false, JsonSimples(C, Situacao, Mensagem));
        if (C != Codigo::Sucesso)
            FErro.Escreve("qn720: " + Mensagem);
        else if (!FJson)
            EscreveNaSaida(false, Mensagem);
        // The enum's numeric value is the exit code itself. Renumbering Codigo would change what
        // the calling scripts see.
        return static_cast<int>(C);
    }

    int Portas() {
        // No printer is contacted here, and an empty list is still a success: the code is 0 with
        // or without ports.
        const std::vector<PortaListada> Lista = ListaPortas();
        if (FJson) {
            EscreveNaSaida(false, JsonDasPortas(Lista));
            return 0;
        }
        // The device name in brackets appears only when it adds something: an empty one, or one
        // equal to Nome, is left out.
        for (const PortaListada &P : Lista)
            EscreveNaSaida(false, P.Nome +
                                      (P.Dispositivo.empty() || P.Dispositivo == P.Nome
                                           ? ""
                                           : "  (" + P.Dispositivo + ")") +
                                      "\n");
        return 0;
    }

    int Procura(const FaixaIpv4 &Rede, int Porta) {
        // Has to come before the search, which can be long, so that a stop request reaches FParada
        // and the search can end with what it has found.
        PreparaParada(FParada);
        FErro.Escreve("qn720: procurando as impressoras em " + Rede.Texto + ", porta " +
                      std::to_string(Porta) + "\n");
        // The :: is needed: inside the class, Procura alone is this method and not the search
        // function.
        const ResultadoDaProcura P = ::Procura(Rede, Porta, FParada);
        // The interruption is tested first. A search stopped after finding three printers still
        // lists them, but returns Interrompida, so that a partial list isn't taken for the whole
        // range.
        const Codigo C = P.Interrompida          ? Codigo::Interrompida
                         : P.Impressoras.empty() ? Codigo::SemImpressora
                                                 : Codigo::Sucesso;
        const std::string Mensagem = MensagemDaProcura(Rede, P);
        // In the text form, an AtualizacaoDisponivel without a value counts as false: the notice
        // appears only when the answer is known to be yes.
        if (FJson)
            EscreveNaSaida(false, JsonDaProcura(C, Mensagem, Rede, P));
        else
            for (const Resultado &R : P.Impressoras)
                EscreveNaSaida(
                    false, R.Onde.Endereco + ":" + std::to_string(R.Onde.PortaTcp) + "  " +
                               R.Modelo + "  " + R.VersaoAntes + " (" + R.DataAntes + ")" +
                               (R.AtualizacaoDisponivel.value_or(false) ? "  atualização disponível"
                                                                        : "") +
                               "\n");
        // The other devices go to the error output, so whoever reads the text form on the standard
        // output gets printer lines only.
        for (const OutroAparelho &O : P.Outros)
            FErro.Escreve("qn720: " + O.Endereco + ":" + std::to_string(O.Porta) + ": " + O.Motivo +
                          "\n");
        FErro.Escreve("qn720: " + Mensagem + "\n");
        return static_cast<int>(C);
    }

    int Historico(const Pedido &P, const std::optional<Alvo> &Filtro) {
        // The :: picks the class; the method of the same name hides it here.
        const ::Historico H(P.CaminhoHistorico);
        int Puladas = 0;
        std::string Erro;
        std::vector<Tentativa> Lista = H.Le(Puladas, Erro);
        // A history that can't be read ends as an internal error, through Sai so that --json gets
        // its object too. Unreadable lines are a different case: they are only counted in Puladas,
        // and the rest of the list is shown.
        if (!Erro.empty())
            return Sai(Codigo::Interno, "falhou", "Erro interno: " + Erro + ".\n");
        if (Filtro) {
            const std::vector<std::string> Chaves = ChavesDoAlvo(*Filtro);
            // An attempt stays if it shares at least one key with the target. With target keys {a,
            // b}, an attempt with {b, c} stays and one with {c} goes. Requiring all the keys would
            // lose attempts that were recorded with only some of them.
            std::erase_if(Lista, [&](const Tentativa &T) {
                return std::none_of(Chaves.begin(), Chaves.end(), [&](const std::string &k) {
                    return std::find(T.Chaves.begin(), T.Chaves.end(), k) != T.Chaves.end();
                });
            });
        }
        // Counted after the filter, so it refers to the same attempts as the total in the message.
        // Puladas, in contrast, covers the whole file.
        const long Cortadas = std::count_if(Lista.begin(), Lista.end(),
                                            [](const Tentativa &T) { return T.Interrompida; });
        std::string Mensagem = std::to_string(Lista.size()) + " tentativas em " +
                               (H.Caminho().empty() ? "(sem histórico)" : H.Caminho()) + "; " +
                               std::to_string(Cortadas) + " cortadas no meio";
        if (Puladas > 0)
            Mensagem += "; " + std::to_string(Puladas) +
                        " linhas ilegíveis puladas (uma escrita cortada pela queda da energia)";
        Mensagem += ".";
        // With --json the standard output has a single object holding the list; without it, one
        // compact object per attempt, each on its own line, since dump() without an indent puts in
        // no line breaks.
        if (FJson)
            EscreveNaSaida(false, JsonDoHistorico(Mensagem, Lista));
        else
            for (const Tentativa &T : Lista)
                EscreveNaSaida(false, JsonDaTentativa(T).dump() + "\n");
        FErro.Escreve("qn720: " + Mensagem + "\n");
        return 0;
    }

    // identifica e atualiza, de uma impressora ou de várias.
    int Executa(Pedido &P, const std::vector<Alvo> &Alvos, const std::optional<FaixaIpv4> &Rede) {
        // Stays empty without --diario, and its emptiness is what later becomes the nullptr handed
        // to Json and JsonDoLote.
        std::optional<ArquivoDoDiario> Diario;
        if (!P.CaminhoDiario.empty()) {
            // A diary that doesn't open costs a warning and not the execution: the printers are
            // handled all the same.
            Diario.emplace(P.CaminhoDiario, P.DiarioCompleto);
            if (!Diario->Erro().empty())
                FErro.Escreve("qn720: sem diário: " + Diario->Erro() + "\n");
            P.Opcoes.Diario = &*Diario;
        }
        const ::Historico H(P.CaminhoHistorico);
        // The history is read for both commands, but only atualiza records in it. An identifica
        // therefore leaves no attempt behind.
        if (P.Opcoes.Atualizar)
            P.Opcoes.Registro = &H;
        PreparaParada(FParada);
        // As tentativas cortadas de cada impressora, de antes desta execução.
        int Puladas = 0;
        std::string ErroHistorico;
        // Read once, before any printer is touched, so the attempts that this execution records
        // can't be mistaken for ones cut earlier.
        const UltimasTentativas Anteriores = H.LeUltimas(Puladas, ErroHistorico);
        // Besides looking up the attempt, it prints the warning, so it is called once per printer
        // and its return value is kept for the JSON.
        auto Cortada = [&](const Alvo &Onde) {
            std::optional<Tentativa> T = TentativaInterrompida(Anteriores, ChavesDoAlvo(Onde));
            if (T)
                FErro.Escreve("qn720: atenção: o histórico tem uma atualização de " + Onde.Texto() +
                              " começada em " + T->Inicio +
                              " e cortada no meio; a impressora pode estar no modo de "
                              "atualização.\n");
            return T;
        };
        // Called when the conversations are over, because a write can fail at any point of them,
        // for example when the disk fills up.
        auto DiarioIncompleto = [&] {
            if (Diario && !Diario->Erro().empty())
                FErro.Escreve("qn720: o diário " + Diario->Caminho() +
                              " não foi escrito até o fim: " + Diario->Erro() + "\n");
        };

        // The shape of the output follows what was asked and not how many printers turned up:
        // --rede goes down the batch path even if it finds just one, so a script that reads the
        // JSON can count on the shape.
        if (!Rede && Alvos.size() == 1) {
            const std::optional<Tentativa> Anterior = Cortada(Alvos[0]);
            Andamento Acompanha(FErro, ErroEhTerminal());
            const Resultado R = ExecutaUma(Alvos[0], P.Opcoes, FParada, &Acompanha);
            // Without this, the final message would continue on the line of the bar.
            Acompanha.Termina();
            DiarioIncompleto();
            if (FJson)
                EscreveNaSaida(false, ::Json(R, Anterior, Diario ? &*Diario : nullptr));
            FErro.Escreve("qn720: " + R.Mensagem + "\n");
            return static_cast<int>(R.Cod);
        }

        ResultadoDoLote L;
        L.Comando = P.Opcoes.Atualizar ? "atualiza" : "identifica";
        // A copy, because the printers found by --rede are added to it. Principal accepts only one
        // way of naming printers, so with --rede it starts empty.
        std::vector<Alvo> Lista = Alvos;
        // With --rede it has one entry per printer, at the same index as Lista: a value is a
        // result already known, and nullopt is a printer still to be handled. With --tcp it stays
        // empty.
        std::vector<std::optional<Resultado>> Prontos;
        std::optional<ResultadoDaProcura> Achadas;
        if (Rede) {
            FErro.Escreve("qn720: procurando as impressoras em " + Rede->Texto + "\n");
            Achadas = ::Procura(*Rede, P.PortaDaRede, FParada);
            // L only borrows the search result and the range. Achadas isn't assigned again after
            // this, and both outlive the last use of L below.
            L.Procura = &*Achadas;
            L.Rede = &*Rede;
            // As achadas e as em uso (que não se tocam: o resultado delas é o da procura), na
            // ordem dos endereços.
            std::vector<std::pair<const Resultado *, bool>> Todas;
            // Pointers into Achadas avoid copying the results just to sort them; they hold because
            // its two lists don't change from here on.
            for (const Resultado &R : Achadas->Impressoras)
                Todas.emplace_back(&R, false);
            for (const Resultado &R : Achadas->EmUso)
                Todas.emplace_back(&R, true);
            std::stable_sort(Todas.begin(), Todas.end(), [](const auto &a, const auto &b) {
                return OrdemDoIpv4(a.first->Onde.Endereco) < OrdemDoIpv4(b.first->Onde.Endereco);
            });
            // Both lists grow in the same turn of the loop, which is what keeps their indexes
            // paired.
            for (const auto &[R, EmUso] : Todas) {
                Lista.push_back(R->Onde);
                Prontos.push_back(EmUso ? std::optional<Resultado>(*R) : std::nullopt);
            }
        }
        // Filled in the order of Lista so that each index matches its result, and before the batch
        // starts, so that the operator sees all the warnings first.
        for (const Alvo &Onde : Lista)
            L.Interrompidas.push_back(Cortada(Onde));
        L.Resultados =
            ExecutaLote(Lista, Prontos, P.Opcoes, P.Paralelo, FParada, FErro, ErroEhTerminal());
        // all_of is true for an empty list, so the test for no results has to come before this one
        // in the choice below.
        const bool TodasBem =
            std::all_of(L.Resultados.begin(), L.Resultados.end(),
                        [](const Resultado &R) { return R.Cod == Codigo::Sucesso; });
        // The first case that holds wins. A stopped search outranks everything, even if the
        // printers found ended well. With four results and one of them not Sucesso, the batch
        // gives AlgumaFalhou, while that printer's own code stays in its result.
        L.Cod = Achadas && Achadas->Interrompida ? Codigo::Interrompida
                : L.Resultados.empty()           ? Codigo::SemImpressora
                : TodasBem                       ? Codigo::Sucesso
                                                 : Codigo::AlgumaFalhou;
        // MensagemDoLote reads L.Cod and L.Resultados, so both must be set by now.
        L.Mensagem = MensagemDoLote(L, Achadas ? &*Achadas : nullptr);
        DiarioIncompleto();
        if (FJson)
            EscreveNaSaida(false, JsonDoLote(L, Diario ? &*Diario : nullptr));
        for (const Resultado &R : L.Resultados)
            FErro.Escreve("qn720: " + R.Onde.Texto() + ": " + R.Mensagem + "\n");
        FErro.Escreve("qn720: " + L.Mensagem + "\n");
        return static_cast<int>(L.Cod);
    }

  private:
    static std::string MensagemDaProcura(const FaixaIpv4 &Rede, const ResultadoDaProcura &P) {
        return std::to_string(P.Impressoras.size()) + " impressoras QN720 em " + Rede.Texto + " (" +
               std::to_string(P.Tentados) + " endereços tentados; " +
               std::to_string(P.Outros.size()) + " outros aparelhos)" +
               (P.Interrompida ? "; a parada pedida encerrou a procura." : ".");
    }
    static std::string MensagemDoLote(const ResultadoDoLote &L, const ResultadoDaProcura *P) {
        // Follows the order of precedence used for L.Cod, so that the text and the code don't
        // contradict each other.
        if (P != nullptr && P->Interrompida)
            return "A parada pedida encerrou a procura.";
        // L.Rede is dereferenced without a test: an empty batch is expected only from --rede,
        // since the other forms bring at least one target.
        if (L.Resultados.empty())
            return "Nenhuma impressora QN720 em " + L.Rede->Texto + ".";
        std::string Texto = std::to_string(L.Resultados.size()) + " impressoras:";
        bool Primeiro = true;
        // Has to be a named variable: items() keeps a reference to the object, and a temporary
        // returned by Resumo could be gone before the loop used it.
        const nlohmann::ordered_json Contagem = Resumo(L.Resultados);
        for (const auto &[Situacao, Quantas] : Contagem.items()) {
            // Builds texts such as "3 impressoras: atualizada 2, falhou 1". dump() turns the count
            // into digits.
            Texto += (Primeiro ? " " : ", ") + Situacao + " " + Quantas.dump();
            Primeiro = false;
        }
        return Texto + (L.Cod == Codigo::Sucesso
                            ? "."
                            : "; ao menos uma não acabou bem (veja cada impressora).");
    }

    // Belongs to main, which declares it before everything else, so it outlives this object.
    SaidaDeErro &FErro;
    bool FJson;
    // Global de fato: os tratadores de sinal e do console a alcançam.
    static CancelamentoAtomico FParada;
};

// PreparaParada keeps the address of this object for the signal and console handlers. With static
// storage it remains valid after the Programa in Principal is destroyed, when a signal may still
// arrive.
CancelamentoAtomico Programa::FParada;

// Json is an output parameter because main needs it in its handlers, after an exception has
// already left this function.
int Principal(const std::vector<std::string> &Args, bool &Json, SaidaDeErro &Erro) {
    // Looked for in the raw arguments, before CLI11 parses them, so that a command line that fails
    // to parse still gets its error as JSON. Args must hold at least the program name, as begin()
    // + 1 assumes.
    Json = std::find(Args.begin() + 1, Args.end(), "--json") != Args.end();
    Programa Prog(Erro, Json);

    CLI::App App{"qn720", "qn720"};
    // Called without arguments, it removes the --help that CLI11 brings by itself; --ajuda takes
    // its place.
    App.set_help_flag();
    // Unknown arguments are gathered instead of throwing, so that the check after the parse can
    // name them in a message of this program.
    App.allow_extras();
    bool PedeAjuda = false, PedeVersao = false, JsonOpcao = false, Sim = false;
    App.add_flag("--ajuda", PedeAjuda);
    App.add_flag("--versao", PedeVersao);
    // JsonOpcao is there only so that CLI11 accepts the flag; the value in use is the one found
    // above.
    App.add_flag("--json", JsonOpcao);
    Pedido P;
    // The numbers are read as text, so Numero does the checking and the wording of the error, and
    // an empty text leaves the default in place.
    std::string EsperaTexto, PrazoTexto, ParaleloTexto, PortaTexto;
    CLI::App *Portas = App.add_subcommand("portas");
    CLI::App *Procura = App.add_subcommand("procura");
    CLI::App *Identifica = App.add_subcommand("identifica");
    CLI::App *Atualiza = App.add_subcommand("atualiza");
    CLI::App *Historico = App.add_subcommand("historico");
    // The flags are bound again in each subcommand, to the same variables, so they work on either
    // side of it: "qn720 --json portas" and "qn720 portas --json".
    for (CLI::App *Sub : {Portas, Procura, Identifica, Atualiza, Historico}) {
        Sub->set_help_flag();
        Sub->allow_extras();
        Sub->add_flag("--json", JsonOpcao);
        Sub->add_flag("--ajuda", PedeAjuda);
    }
    // The subcommands can share the fields of P because at most one of them is parsed in a run.
    for (CLI::App *Sub : {Identifica, Atualiza, Historico}) {
        Sub->add_option("--tcp", P.Tcp);
        Sub->add_option("--serial", P.Serial);
        Sub->add_option("--historico", P.CaminhoHistorico);
    }
    for (CLI::App *Sub : {Procura, Identifica, Atualiza}) {
        Sub->add_option("--rede", P.Rede);
        Sub->add_option("--porta", PortaTexto);
    }
    for (CLI::App *Sub : {Identifica, Atualiza}) {
        Sub->add_option("--paralelo", ParaleloTexto);
        Sub->add_option("--diario", P.CaminhoDiario);
        Sub->add_flag("--diario-completo", P.DiarioCompleto);
    }
    // Registered for atualiza alone: with another command, these three end up among the unknown
    // arguments and are refused.
    Atualiza->add_flag("--sim", Sim);
    Atualiza->add_option("--espera-reinicio", EsperaTexto);
    Atualiza->add_option("--prazo", PrazoTexto);
    // Zero is allowed so that --ajuda and --versao work alone; a missing command is reported
    // further down, with the list of commands.
    App.require_subcommand(0, 1);

    // CLI11 takes this vector in reverse order and without the program name, which rend() - 1
    // leaves out: {"qn720", "portas", "--json"} becomes {"--json", "portas"}.
    std::vector<std::string> Invertidos(Args.rbegin(), Args.rend() - 1);
    try {
        App.parse(Invertidos);
    } catch (const CLI::ParseError &E) {
        // When the message names an option, it is reported as one missing its value; otherwise the
        // CLI11 text is passed on.
        const std::string Opcao = OpcaoNaMensagem(E.what());
        return Prog.Sai(Codigo::Uso, "falhou",
                        Opcao.empty() ? "Erro de uso: " + std::string(E.what()) + "\n"
                                      : "Erro de uso: " + Opcao + " pede um valor.\n");
    }
    // Comes before the check for unknown arguments and for a missing command, so the help is shown
    // even when the rest of the line is wrong, provided that it parsed.
    if (PedeAjuda)
        return Prog.Sai(Codigo::Sucesso, "ajuda", Ajuda());
    if (PedeVersao)
        return Prog.Sai(Codigo::Sucesso, "versao", "qn720 " QN720_VERSAO "\n");
    // Each subcommand keeps its own leftovers, so the main app alone wouldn't show them all. Only
    // the first one found is reported.
    for (CLI::App *Sub : {&App, Portas, Procura, Identifica, Atualiza, Historico}) {
        if (!Sub->remaining().empty())
            return Prog.Sai(Codigo::Uso, "falhou",
                            "Erro de uso: argumento desconhecido: " + Sub->remaining().front() +
                                " (qn720 --ajuda lista os comandos e as opções).\n");
    }
    if (App.get_subcommands().empty())
        return Prog.Sai(Codigo::Uso, "falhou",
                        "Erro de uso: falta o comando: portas, procura, identifica, atualiza ou "
                        "historico (qn720 --ajuda).\n");
    if (Portas->parsed())
        return Prog.Portas();

    std::optional<FaixaIpv4> Rede;
    std::vector<Alvo> Alvos;
    std::optional<Resultado> SemPorta;
    // The options are checked in here before Executa is called, so a usage error leaves every
    // printer, the diary and the history untouched.
    try {
        // O CLI11 toma o que vier depois da opção como o valor dela, até outra opção.
        std::vector<std::pair<std::string, const std::string *>> Valores = {
            {"--serial", &P.Serial},        {"--rede", &P.Rede},
            {"--porta", &PortaTexto},       {"--espera-reinicio", &EsperaTexto},
            {"--prazo", &PrazoTexto},       {"--paralelo", &ParaleloTexto},
            {"--diario", &P.CaminhoDiario}, {"--historico", &P.CaminhoHistorico}};
        // Valores points at the strings inside P, so P.Tcp must not change size while the list is
        // in use.
        for (const std::string &T : P.Tcp)
            Valores.emplace_back("--tcp", &T);
        // Catches an option swallowed as the value of another, and negative numbers. A file whose
        // name starts with a dash can still be given as "./-nome".
        for (const auto &[Opcao, Valor] : Valores)
            if (!Valor->empty() && Valor->front() == '-')
                throw ErroDeUso{Opcao + " pede um valor, e não '" + *Valor + "'"};
        // The value is checked before its dependence on --rede, so a malformed port is reported as
        // such even when --rede is missing too.
        if (!PortaTexto.empty())
            P.PortaDaRede = Numero("--porta", PortaTexto, 1, 65535);
        if (!PortaTexto.empty() && P.Rede.empty())
            throw ErroDeUso{"--porta: só com --rede (no --tcp, a porta vai em ENDERECO:PORTA)"};
        if (!P.Rede.empty()) {
            std::string Erro;
            Rede = LeFaixa(P.Rede, Erro);
            if (!Rede)
                throw ErroDeUso{Erro};
        }
        // The search has everything it needs at this point; the checks below concern options that
        // procura doesn't have.
        if (Procura->parsed()) {
            if (!Rede)
                throw ErroDeUso{"--rede: procura pede a faixa (--rede CIDR, como 10.1.2.0/24)"};
            return Prog.Procura(*Rede, P.PortaDaRede);
        }
        // Counts the ways of naming printers and not the printers: two --tcp count as 1, while one
        // --tcp with one --serial count as 2.
        const int Formas = (P.Tcp.empty() ? 0 : 1) + (P.Serial.empty() ? 0 : 1) + (Rede ? 1 : 0);
        // The history works with no printer given, and then shows everything, but its filter takes
        // only one. The other commands need exactly one form.
        if (Historico->parsed()) {
            if (Formas > 1 || P.Tcp.size() > 1)
                throw ErroDeUso{"historico: no máximo uma impressora, com --tcp ou --serial"};
        } else if (Formas != 1) {
            throw ErroDeUso{"informe as impressoras com --tcp ENDERECO[:PORTA] (uma ou mais), "
                            "com --serial PORTA ou com --rede CIDR (só uma das formas)"};
        }
        if (!ParaleloTexto.empty())
            P.Paralelo = Numero("--paralelo", ParaleloTexto, 1, PARALELO_MAXIMO);
        // Zero is accepted here, unlike in --prazo, whose minimum is 1.
        if (!EsperaTexto.empty())
            P.Opcoes.EsperaReinicioS =
                Numero("--espera-reinicio", EsperaTexto, 0, ESPERA_REINICIO_MAXIMA_S, " segundos");
        if (!PrazoTexto.empty())
            P.Opcoes.PrazoS = Numero("--prazo", PrazoTexto, 1, PRAZO_MAXIMO_S, " segundos");
        if (P.DiarioCompleto && P.CaminhoDiario.empty())
            throw ErroDeUso{"--diario-completo: só com --diario ARQUIVO"};
        // The confirmation is demanded before the targets are even built, so without --sim no port
        // is listed and no connection is opened.
        if (Atualiza->parsed() && !Sim)
            throw ErroDeUso{"--sim: atualiza só com a confirmação (--sim); nada foi enviado"};
        // The only thing that tells identifica from atualiza inside Executa.
        P.Opcoes.Atualizar = Atualiza->parsed();
        // Keeps the order of the command line, so the first --tcp is the first printer of the
        // batch. A malformed address throws and ends the loop.
        for (const std::string &T : P.Tcp)
            Alvos.push_back(AlvoTcp(T));
        if (!P.Serial.empty())
            Alvos.push_back(AlvoSerial(P.Serial, SemPorta));
    } catch (const ErroDeUso &E) {
        return Prog.Sai(Codigo::Uso, "falhou", "Erro de uso: " + E.Mensagem + ".\n");
    }
    // At most one target gets here, as checked above; with none, the nullopt asks for the full
    // list.
    if (Historico->parsed())
        return Prog.Historico(P, Alvos.empty() ? std::nullopt : std::optional<Alvo>(Alvos[0]));
    // Written with the same Json used for a single printer, so a failed --serial auto has the same
    // keys as an execution that did reach a printer.
    if (SemPorta) {
        if (Json)
            EscreveNaSaida(false, ::Json(*SemPorta, std::nullopt, nullptr));
        Erro.Escreve("qn720: " + SemPorta->Mensagem + "\n");
        return static_cast<int>(SemPorta->Cod);
    }
    return Prog.Executa(P, Alvos, Rede);
}

} // namespace

int main(int argc, char **argv) {
    // Comes before anything that could open a file, as its contract in Sistema.h asks.
    GaranteSaidasPadrao();
    // Declared outside the try, together with Json, so that the handlers can still use both.
    SaidaDeErro Erro;
    bool Json = false;
    try {
        // While Argumentos runs, Json is still false, so an exception from there is reported on
        // the error output only.
        return Principal(Argumentos(argc, argv), Json, Erro);
    } catch (const std::exception &E) {
        const std::string Mensagem = std::string("Erro interno: ") + E.what();
        if (Json)
            EscreveNaSaida(false, JsonSimples(Codigo::Interno, "falhou", Mensagem));
        Erro.Escreve("qn720: " + Mensagem + "\n");
    } catch (...) {
        // For exceptions that don't derive from std::exception: there is no text to show, but the
        // JSON and the exit code are still delivered.
        if (Json)
            EscreveNaSaida(false, JsonSimples(Codigo::Interno, "falhou", "Erro interno."));
        Erro.Escreve("qn720: Erro interno.\n");
    }
    // Both handlers end here; the normal path has already returned its own code.
    return static_cast<int>(Codigo::Interno);
}
