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
#include "Plataforma.h"
#include "Saida.h"
#include "Sistema.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

#ifndef QN720_VERSAO
#define QN720_VERSAO "desconhecida"
#endif

namespace {

// Um erro de uso, com a mensagem em português que nomeia a opção.
struct ErroDeUso {
    std::string Mensagem;
};

// O pior caso do tempo de uma atualização de N blocos, em ms, dos prazos e limites de
// comum/Ajustes.h. L é a leitura mais longa: no TCP, o prazo da recepção; na serial, uma
// linha que nunca cala (um byte a cada leitura) enche a área de leitura.
std::int64_t PiorCasoMs(int N, bool Tcp, int EsperaReinicioS) {
    const std::int64_t L =
        Tcp ? ESPERA_RECEPCAO_TCP_MS
            : std::int64_t{TAMANHO_BUFFER_LEITURA_BYTES} * ESPERA_LEITURA_SERIAL_MS;
    const std::int64_t B = Tcp ? ESPERA_RESPOSTA_BLOCO_MS + L
                               : TENTATIVAS_LEITURA_BLOCO * (ESPERA_RESPOSTA_BLOCO_MS + L) +
                                     (TENTATIVAS_LEITURA_BLOCO - 1) * ESPERA_APOS_LEITURA_VAZIA_MS;
    const std::int64_t Abertura = Tcp ? ESPERA_CONEXAO_TCP_MS : 0;
    const std::int64_t Identificacao = Abertura + 3 * (PAUSA_APOS_CONSULTA_MS + L);
    const std::int64_t Atualizacao =
        2 * (PAUSA_APOS_CONSULTA_MS + L) + ESPERA_MODO_ATUALIZACAO_MS +
        (LIMITE_PROCURA_DEADBEEF_MS + INTERVALO_PROCURA_DEADBEEF_MS + L) +
        LIMITE_ENVIOS_CABECALHO * (ESPERA_RESPOSTA_CABECALHO_MS + L) +
        (LIMITE_ENVIOS_CABECALHO - 1) * ESPERA_REENVIO_CABECALHO_MS +
        std::int64_t{LIMITE_REINICIOS_BLOCOS + 1} * N *
            (LIMITE_ENVIOS_BLOCO * B + (LIMITE_ENVIOS_BLOCO - 1) * ESPERA_NAK1_MS) +
        std::int64_t{LIMITE_REINICIOS_BLOCOS} * ESPERA_NAK3_MS + ESPERA_RESPOSTA_FIM_MS + L;
    const std::int64_t Reinicio =
        std::int64_t{EsperaReinicioS} * 1000 + INTERVALO_VERIFICACAO_MS + Identificacao;
    return Identificacao + Atualizacao + Reinicio;
}

std::string Ajuda() {
    auto Horas = [](std::int64_t Ms) {
        char t[32];
        std::snprintf(t, sizeof t, "%.1f h", static_cast<double>(Ms) / 3.6e6);
        return std::string(t);
    };
    return "qn720 " QN720_VERSAO
           ": atualiza o firmware das impressoras QN720 (QN720 L, QN720 H, QN720 ETH).\n"
           "\n"
           "Uso:\n"
           "  qn720 portas        [--json]\n"
           "  qn720 identifica    (--tcp ENDERECO[:PORTA] | --serial PORTA) [--json]\n"
           "  qn720 atualiza      (--tcp ENDERECO[:PORTA] | --serial PORTA) --sim\n"
           "                      [--espera-reinicio SEGUNDOS] [--json]\n"
           "  qn720 --ajuda | --versao\n"
           "\n"
           "  portas            as portas seriais da impressora neste computador\n"
           "  identifica        só pergunta modelo e versão; diz se atualiza atualizaria\n"
           "  atualiza          atualiza se a imagem do pacote for mais nova e, depois do\n"
           "                    reinício da impressora, lê a versão de volta\n"
           "  --tcp             endereço IPv4 ou nome da impressora; a porta é " +
           std::to_string(PORTA_TCP_PADRAO) +
           " sem :PORTA\n"
           "  --serial          a porta (COM5 no Windows, o caminho do dispositivo no Linux),\n"
           "                    ou auto: a única porta que portas lista\n"
           "  --sim             a confirmação do operador: sem ela, nada é enviado\n"
           "  --espera-reinicio quanto esperar a impressora voltar do reinício (padrão " +
           std::to_string(ESPERA_REINICIO_PADRAO_S) +
           " s)\n"
           "  --json            a saída padrão traz um objeto JSON, e nada mais\n"
           "\n"
           "Códigos de saída:\n"
           "  0 atualizada, ja_atualizada ou identificada   1 erro interno\n"
           "  2 erro de uso ou falta --sim (nada enviado)    3 nenhuma impressora\n"
           "  4 modelo desconhecido                          5 sem resposta à versão ou ao pedido\n"
           "  6 falhou depois do ponto sem volta             7 não voltou do reinício\n"
           "  8 voltou com outra versão                      9 porta ou impressora em uso\n"
           "  10 interrompido antes do ponto sem volta\n"
           "\n"
           "Toda espera tem prazo. Antes do pedido do modo de atualização, Ctrl+C e os pedidos\n"
           "de fim encerram na hora (código 10); depois dele, esperam a transferência acabar.\n"
           "O pior caso, para N blocos, é a identificação, a atualização com todas as esperas\n"
           "e repetições nos limites e a espera pelo reinício: com --espera-reinicio padrão,\n"
           "N = 226: " +
           Horas(PiorCasoMs(226, true, ESPERA_REINICIO_PADRAO_S)) + " pelo TCP, " +
           Horas(PiorCasoMs(226, false, ESPERA_REINICIO_PADRAO_S)) +
           " pela serial; N = 330: " + Horas(PiorCasoMs(330, true, ESPERA_REINICIO_PADRAO_S)) +
           " pelo TCP, " + Horas(PiorCasoMs(330, false, ESPERA_REINICIO_PADRAO_S)) +
           " pela serial\n"
           "(uma impressora que responde bem leva uns 25 s pelo TCP e 35 s pela serial).\n";
}

// Um número de até 5 dígitos decimais, nada mais; -1 quando o texto não é isso.
int Decimal(const std::string &Texto) {
    const bool SoDigitos =
        !Texto.empty() && Texto.size() <= 5 &&
        std::all_of(Texto.begin(), Texto.end(), [](char c) { return c >= '0' && c <= '9'; });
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
        if (Fecha == std::string::npos || (Fecha + 1 < Texto.size() && Texto[Fecha + 1] != ':'))
            throw ErroDeUso{"--tcp: endereço IPv6 mal escrito em '" + Texto + "'"};
        A.Endereco = Texto.substr(1, Fecha - 1);
        if (Fecha + 1 < Texto.size())
            Porta = Texto.substr(Fecha + 2);
    } else if (const auto DoisPontos = Texto.rfind(':');
               DoisPontos != std::string::npos && Texto.find(':') == DoisPontos) {
        A.Endereco = Texto.substr(0, DoisPontos);
        Porta = Texto.substr(DoisPontos + 1);
    }
    if (!Porta.empty() || (A.Endereco != Texto && Texto.back() == ':')) {
        A.PortaTcp = Decimal(Porta);
        if (A.PortaTcp < 1 || A.PortaTcp > 65535)
            throw ErroDeUso{"--tcp: porta inválida em '" + Texto + "' (de 1 a 65535)"};
    }
    if (A.Endereco.empty())
        throw ErroDeUso{"--tcp: falta o endereço da impressora"};
    return A;
}

// --serial auto: a única porta da impressora.
Alvo AlvoSerial(const std::string &Texto, std::optional<Resultado> &Falhou) {
    Alvo A;
    A.Porta = Texto;
    if (Texto != "auto")
        return A;
    const std::vector<PortaListada> Portas = ListaPortas();
    if (Portas.size() == 1) {
        A.Porta = Portas[0].Nome;
        return A;
    }
    std::string Lista;
    for (const PortaListada &P : Portas)
        Lista += (Lista.empty() ? "" : ", ") + P.Nome;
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
    Andamento(SaidaDeErro &Saida, bool Terminal) : FSaida(Saida), FTerminal(Terminal) {}
    void Etapa(const std::string &Texto) override {
        Termina();
        FSaida.Escreve("qn720: " + Texto + "\n");
    }
    void Bloco(int Indice, int Blocos) override {
        if (!FTerminal || Blocos <= 0)
            return;
        constexpr int LARGURA = 40;
        const int Cheios = (Indice + 1) * LARGURA / Blocos;
        FSaida.Escreve("\r[" + std::string(static_cast<std::size_t>(Cheios), '#') +
                       std::string(static_cast<std::size_t>(LARGURA - Cheios), '.') + "] " +
                       std::to_string(Indice + 1) + "/" + std::to_string(Blocos));
        FNaBarra = true;
    }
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
    const auto i = Texto.find("--");
    if (i == std::string::npos)
        return "";
    const auto f = Texto.find_first_of(" :,", i);
    return Texto.substr(i, f == std::string::npos ? std::string::npos : f - i);
}

int Principal(const std::vector<std::string> &Args, bool &Json, SaidaDeErro &Erro) {
    Json = std::find(Args.begin() + 1, Args.end(), "--json") != Args.end();
    // Sem impressora: a ajuda e a versão vão para a saída padrão (ou, com --json, no
    // objeto); um erro vai para a saída de erro (e, com --json, também no objeto).
    auto Sai = [&](Codigo C, const std::string &Situacao, const std::string &Mensagem) {
        if (Json)
            EscreveNaSaida(false, JsonSimples(C, Situacao, Mensagem));
        if (C != Codigo::Sucesso)
            Erro.Escreve("qn720: " + Mensagem);
        else if (!Json)
            EscreveNaSaida(false, Mensagem);
        return static_cast<int>(C);
    };

    CLI::App App{"qn720", "qn720"};
    App.set_help_flag();
    App.allow_extras();
    bool PedeAjuda = false, PedeVersao = false;
    App.add_flag("--ajuda", PedeAjuda);
    App.add_flag("--versao", PedeVersao);
    bool JsonOpcao = false;
    App.add_flag("--json", JsonOpcao);
    std::string Tcp, Serial, CaminhoDiario;
    bool DiarioCompleto = false;
    int EsperaReinicio = ESPERA_REINICIO_PADRAO_S;
    bool Sim = false;
    CLI::App *Portas = App.add_subcommand("portas");
    CLI::App *Identifica = App.add_subcommand("identifica");
    CLI::App *Atualiza = App.add_subcommand("atualiza");
    for (CLI::App *Sub : {Portas, Identifica, Atualiza}) {
        Sub->set_help_flag();
        Sub->allow_extras();
        Sub->add_flag("--json", JsonOpcao);
        Sub->add_flag("--ajuda", PedeAjuda);
    }
    for (CLI::App *Sub : {Identifica, Atualiza}) {
        Sub->add_option("--tcp", Tcp);
        Sub->add_option("--serial", Serial);
        Sub->add_option("--diario", CaminhoDiario);
        Sub->add_flag("--diario-completo", DiarioCompleto);
    }
    Atualiza->add_flag("--sim", Sim);
    std::string EsperaTexto, PrazoTexto;
    int Prazo = PRAZO_PADRAO_S;
    Atualiza->add_option("--espera-reinicio", EsperaTexto);
    Atualiza->add_option("--prazo", PrazoTexto);
    App.require_subcommand(0, 1);

    std::vector<std::string> Invertidos(Args.rbegin(), Args.rend() - 1);
    try {
        App.parse(Invertidos);
    } catch (const CLI::ParseError &E) {
        const std::string Opcao = OpcaoNaMensagem(E.what());
        return Sai(Codigo::Uso, "falhou",
                   Opcao.empty() ? "Erro de uso: " + std::string(E.what()) + "\n"
                                 : "Erro de uso: " + Opcao + " pede um valor.\n");
    }
    if (PedeAjuda)
        return Sai(Codigo::Sucesso, "ajuda", Ajuda());
    if (PedeVersao)
        return Sai(Codigo::Sucesso, "versao", "qn720 " QN720_VERSAO "\n");
    for (CLI::App *Sub : {&App, Portas, Identifica, Atualiza}) {
        if (!Sub->remaining().empty())
            return Sai(Codigo::Uso, "falhou",
                       "Erro de uso: argumento desconhecido: " + Sub->remaining().front() +
                           " (qn720 --ajuda lista os comandos e as opções).\n");
    }
    if (App.get_subcommands().empty())
        return Sai(
            Codigo::Uso, "falhou",
            "Erro de uso: falta o comando: portas, identifica ou atualiza (qn720 --ajuda).\n");

    if (Portas->parsed()) {
        const std::vector<PortaListada> Lista = ListaPortas();
        if (Json) {
            EscreveNaSaida(false, JsonDasPortas(Lista));
        } else {
            for (const PortaListada &P : Lista)
                EscreveNaSaida(false, P.Nome +
                                          (P.Dispositivo.empty() || P.Dispositivo == P.Nome
                                               ? ""
                                               : "  (" + P.Dispositivo + ")") +
                                          "\n");
        }
        return 0;
    }

    try {
        // O CLI11 toma o que vier depois da opção como o valor dela, até outra opção.
        for (const auto &[Opcao, Valor] : {std::pair{"--tcp", &Tcp},
                                           {"--serial", &Serial},
                                           {"--espera-reinicio", &EsperaTexto},
                                           {"--diario", &CaminhoDiario},
                                           {"--prazo", &PrazoTexto}})
            if (!Valor->empty() && Valor->front() == '-')
                throw ErroDeUso{std::string(Opcao) + " pede um valor, e não '" + *Valor + "'"};
        if (Tcp.empty() == Serial.empty())
            throw ErroDeUso{"informe a impressora com --tcp ENDERECO[:PORTA] ou com --serial "
                            "PORTA (uma das duas)"};
        if (Atualiza->parsed() && !EsperaTexto.empty()) {
            EsperaReinicio = Decimal(EsperaTexto);
            if (EsperaReinicio < 0 || EsperaReinicio > ESPERA_REINICIO_MAXIMA_S)
                throw ErroDeUso{"--espera-reinicio: '" + EsperaTexto + "' não é um número de 0 a " +
                                std::to_string(ESPERA_REINICIO_MAXIMA_S) + " segundos"};
        }
        if (Atualiza->parsed() && !PrazoTexto.empty()) {
            Prazo = Decimal(PrazoTexto);
            if (Prazo < 1 || Prazo > PRAZO_MAXIMO_S)
                throw ErroDeUso{"--prazo: '" + PrazoTexto + "' não é um número de 1 a " +
                                std::to_string(PRAZO_MAXIMO_S) + " segundos"};
        }
        if (DiarioCompleto && CaminhoDiario.empty())
            throw ErroDeUso{"--diario-completo: só com --diario ARQUIVO"};
        if (Atualiza->parsed() && !Sim)
            throw ErroDeUso{"--sim: atualiza só com a confirmação (--sim); nada foi enviado"};
    } catch (const ErroDeUso &E) {
        return Sai(Codigo::Uso, "falhou", "Erro de uso: " + E.Mensagem + ".\n");
    }

    std::optional<Resultado> Falhou;
    Alvo Onde;
    try {
        Onde = Tcp.empty() ? AlvoSerial(Serial, Falhou) : AlvoTcp(Tcp);
    } catch (const ErroDeUso &E) {
        return Sai(Codigo::Uso, "falhou", "Erro de uso: " + E.Mensagem + ".\n");
    }

    std::optional<ArquivoDoDiario> Diario;
    if (!CaminhoDiario.empty()) {
        Diario.emplace(CaminhoDiario, DiarioCompleto);
        if (!Diario->Erro().empty())
            Erro.Escreve("qn720: sem diário: " + Diario->Erro() + "\n");
    }
    Andamento Acompanha(Erro, ErroEhTerminal());
    auto Termina = [&](const Resultado &R) {
        Acompanha.Termina();
        if (Diario && !Diario->Erro().empty())
            Erro.Escreve("qn720: o diário " + Diario->Caminho() +
                         " não foi escrito até o fim: " + Diario->Erro() + "\n");
        if (Json)
            EscreveNaSaida(false, ::Json(R, Diario ? &*Diario : nullptr));
        Erro.Escreve("qn720: " + R.Mensagem + "\n");
        return static_cast<int>(R.Cod);
    };
    if (Falhou)
        return Termina(*Falhou);

    static CancelamentoAtomico Parada;
    PreparaParada(Parada);
    Execucao *Executando = nullptr;
    const std::unique_ptr<Acesso> Ligacao = CriaAcesso(Onde, [&] {
        if (Executando != nullptr)
            Executando->Vigia();
    });
    std::optional<DiarioDaImpressora> DiarioDaLigacao;
    if (Diario) {
        DiarioDaLigacao.emplace(*Diario, Onde.Texto(), Ligacao->Tempo());
        Ligacao->Diario = &*DiarioDaLigacao;
    }
    Execucao Exec(*Ligacao, Onde, Parada, &Acompanha, Prazo);
    Executando = &Exec;
    if (Identifica->parsed())
        return Termina(Exec.Identifica());
    const std::unique_ptr<Vigilia> Acordado = ComecaVigilia();
    return Termina(Exec.Atualiza(EsperaReinicio));
}

} // namespace

int main(int argc, char **argv) {
    GaranteSaidasPadrao();
    SaidaDeErro Erro;
    bool Json = false;
    try {
        return Principal(Argumentos(argc, argv), Json, Erro);
    } catch (const std::exception &E) {
        const std::string Mensagem = std::string("Erro interno: ") + E.what();
        if (Json)
            EscreveNaSaida(false, JsonSimples(Codigo::Interno, "falhou", Mensagem));
        Erro.Escreve("qn720: " + Mensagem + "\n");
    } catch (...) {
        if (Json)
            EscreveNaSaida(false, JsonSimples(Codigo::Interno, "falhou", "Erro interno."));
        Erro.Escreve("qn720: Erro interno.\n");
    }
    return static_cast<int>(Codigo::Interno);
}
