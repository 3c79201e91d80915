#include "Execucao.h"

#include "AjustesDoQn720.h"
#include "Mensagens.h"

#include <algorithm>

namespace {

const char *NomeDaFase(Fase F) {
    switch (F) {
    case Fase::ConsultaVersao:
        return "versao";
    case Fase::PedidoAtualizacao:
        return "pedido";
    case Fase::EsperaDeadbeef:
        return "deadbeef";
    case Fase::Cabecalho:
        return "cabecalho";
    case Fase::Blocos:
        return "blocos";
    case Fase::Fim:
        return "fim";
    }
    return "";
}

void Falha(Resultado &R, Codigo C, std::string Mensagem) {
    R.Cod = C;
    R.Situacao = "falhou";
    R.Mensagem = std::move(Mensagem);
}

// A impressora roda a versão e a data da imagem do pacote.
bool RodaOPacote(const Identificacao &Id, const TFirmware &Firmware) {
    return Id.Identificada() && Id.Firmware == &Firmware && Id.Versao() == Firmware.Versao &&
           Id.Data() == Firmware.Data;
}

// O que a atualização diz à execução: o ponto sem volta e o andamento para o operador.
class ObservadorDaExecucao : public Observador {
  public:
    ObservadorDaExecucao(bool &SemVolta, Acompanhamento *Andamento)
        : FSemVolta(SemVolta), FAndamento(Andamento) {}
    void Fase(::Fase F, int) override {
        // O pedido do modo de atualização vai sair: daqui em diante a atualização vai até o
        // fim, e um pedido de parada espera por ela.
        if (F == Fase::PedidoAtualizacao)
            FSemVolta = true;
        if (FAndamento == nullptr)
            return;
        switch (F) {
        case Fase::PedidoAtualizacao:
            FAndamento->Etapa("pedindo o modo de atualização");
            break;
        case Fase::EsperaDeadbeef:
            FAndamento->Etapa("esperando a impressora entrar no modo de atualização");
            break;
        case Fase::Cabecalho:
            FAndamento->Etapa("enviando a imagem");
            break;
        case Fase::Fim:
            FAndamento->Etapa("enviando o quadro de fim");
            break;
        default:
            break;
        }
    }
    void Bloco(int Indice, int Blocos) override {
        if (FAndamento != nullptr)
            FAndamento->Bloco(Indice, Blocos);
    }

  private:
    bool &FSemVolta;
    Acompanhamento *FAndamento;
};

} // namespace

std::string Alvo::Texto() const {
    return Tcp ? Endereco + ":" + std::to_string(PortaTcp) : Porta;
}

Execucao::Execucao(Acesso &A, const Alvo &Onde, const Cancelamento &Parada,
                   Acompanhamento *Andamento, int PrazoS)
    : A(A), Onde(Onde), Parada(Parada), Andamento(Andamento),
      FPrazoUs(std::int64_t{PrazoS} * 1000000) {}

void Execucao::PrazoAntesDoPedido(Resultado &R, const char *Fase) const {
    Falha(R, Codigo::Interrompida,
          "O prazo de " + std::to_string(FPrazoUs / 1000000) +
              " s acabou antes do pedido do modo de atualização: a impressora não foi mudada.");
    R.Erro = ErroDaExecucao{R.Mensagem, -1, ErroSistema(), Fase, -1};
}

void Execucao::Vigia() {
    if (FPrazoUs > 0 && FInicioUs >= 0 && !FLendoDeVolta &&
        A.Tempo().AgoraUs() >= FInicioUs + FPrazoUs)
        throw PrazoEsgotado{};
    if (Parada.Pedido() && PodeParar())
        throw Interrupcao{};
}

Resultado Execucao::Identifica() {
    return Executa(false, 0);
}

Resultado Execucao::Atualiza(int EsperaReinicioS) {
    return Executa(true, EsperaReinicioS);
}

Resultado Execucao::Executa(bool Atualizar, int EsperaReinicioS) {
    Resultado R;
    R.Onde = Onde;
    FSemVolta = false;
    FRegistrada = false;
    FInicioUs = -1;
    const std::int64_t InicioUs = A.Tempo().AgoraUs();
    try {
        Identificacao Id;
        if (AbreEIdentifica(R, Id)) {
            if (!Atualizar) {
                R.Cod = Codigo::Sucesso;
                R.Situacao = "identificada";
                R.Mensagem = R.Modelo + " em " + Onde.Texto() + ": versão " + R.VersaoAntes + " (" +
                             R.DataAntes + "); " +
                             (Id.AtualizacaoDisponivel()
                                  ? "Nova versão: " + R.VersaoPacote + " (" + R.DataPacote + ")"
                                  : std::string("Impressora já possui versão atualizada"));
            } else if (!Id.AtualizacaoDisponivel()) {
                R.Cod = Codigo::Sucesso;
                R.Situacao = "ja_atualizada";
                R.Mensagem = "Impressora já possui versão atualizada: " + R.Modelo + ", versão " +
                             R.VersaoAntes + " (" + R.DataAntes + "); nada foi enviado.";
            } else {
                Transfere(R, Id, EsperaReinicioS);
            }
        }
    } catch (const Interrupcao &) {
        Falha(R, Codigo::Interrompida,
              "Interrompido antes do pedido do modo de atualização: a impressora não foi mudada.");
    } catch (const PrazoEsgotado &) {
        PrazoAntesDoPedido(R, "identificacao");
    }
    A.Fecha();
    FCanal = nullptr;
    R.TempoTotal = (A.Tempo().AgoraUs() - InicioUs) / 1000;
    if (FRegistrada)
        Registro->Termina(R);
    return R;
}

bool Execucao::AbreEIdentifica(Resultado &R, Identificacao &Id) {
    const std::int64_t Inicio = A.Tempo().AgoraUs();
    ErroSistema Erro;
    bool Ocupada = false;
    FCanal = A.Abre(Erro, Ocupada);
    if (FCanal == nullptr) {
        Falha(R, Ocupada ? Codigo::Ocupada : Codigo::SemImpressora,
              Ocupada ? "A impressora em " + Onde.Texto() +
                            " está em uso por outro programa (outro qn720 ou o atualizador)."
                      : "Nenhuma impressora em " + Onde.Texto() + ": " + Erro.Texto);
        R.Erro = ErroDaExecucao{Erro.Texto, -1, Erro, "abertura", -1};
        return false;
    }
    FCanal->Observador = A.Diario;
    // O prazo conta daqui: o primeiro byte sai na identificação.
    FInicioUs = A.Tempo().AgoraUs();
    if (Andamento != nullptr)
        Andamento->Etapa("identificando a impressora em " + Onde.Texto());
    Id = TestaImpressora(*FCanal);
    R.TempoIdentificacao = (A.Tempo().AgoraUs() - Inicio) / 1000;
    if (Id.Firmware != nullptr) {
        R.Modelo = Id.NomeModelo;
        R.VersaoPacote = Id.Firmware->Versao;
        R.DataPacote = Id.Firmware->Data;
        R.Blocos = QuantidadeBlocos(Id.Firmware->Tamanho);
    }
    switch (Id.Fim) {
    case FimIdentificacao::Identificada:
        R.VersaoAntes = Id.Versao();
        R.DataAntes = Id.Data();
        R.AtualizacaoDisponivel = Id.AtualizacaoDisponivel();
        return true;
    case FimIdentificacao::ModeloDesconhecido:
        Falha(R, Codigo::ModeloDesconhecido,
              "A impressora em " + Onde.Texto() + " respondeu com um modelo fora do catálogo.");
        return false;
    case FimIdentificacao::SemVersao:
        Falha(R, Codigo::SemResposta,
              "A impressora " + R.Modelo + " em " + Onde.Texto() +
                  " não respondeu à consulta de versão; nada foi mudado, tente de novo.");
        return false;
    case FimIdentificacao::Interrompida:
        throw Interrupcao{};
    case FimIdentificacao::PrazoEsgotado:
        throw PrazoEsgotado{};
    case FimIdentificacao::SemResposta:
    case FimIdentificacao::ErroDeLigacao:
        break;
    }
    Falha(R, Codigo::SemImpressora,
          "A impressora em " + Onde.Texto() + " não respondeu à consulta de modelo" +
              (Id.Erro ? ": " + Id.Erro.Texto : std::string(".")));
    if (Id.Erro)
        R.Erro = ErroDaExecucao{Id.Erro.Texto, -1, Id.Erro, "identificacao", -1};
    return false;
}

void Execucao::Transfere(Resultado &R, const Identificacao &Id, int EsperaReinicioS) {
    // A parada pedida durante a identificação vale aqui: nada do que muda a impressora saiu.
    if (Parada.Pedido())
        throw Interrupcao{};
    const TFirmware &Firmware = *Id.Firmware;
    if (Registro != nullptr) {
        ErroSistema ErroDoRegistro;
        if (!Registro->Comeca(R, ErroDoRegistro)) {
            Falha(R, Codigo::Interno,
                  "Não foi possível registrar a tentativa no histórico, e a atualização não "
                  "começou (nada foi enviado além da identificação): " +
                      ErroDoRegistro.Texto);
            R.Erro = ErroDaExecucao{ErroDoRegistro.Texto, -1, ErroDoRegistro, "historico", -1};
            return;
        }
        FRegistrada = true;
    }
    const std::int64_t Inicio = A.Tempo().AgoraUs();
    ObservadorDaExecucao Observa(FSemVolta, Andamento);
    const Desfecho D = AtualizaFirmware(*FCanal, Firmware, Id, Observa, &Parada);
    R.TempoTransferencia = (A.Tempo().AgoraUs() - Inicio) / 1000;
    R.Reenvios = D.Reenvios;
    R.Recomecos = D.Recomecos;
    // Depois do ponto sem volta, uma parada pedida ficou esperando o fim da transferência.
    R.ParadaAdiada = FSemVolta && Parada.Pedido();

    const MensagemDoDesfecho M = Mensagem(D);
    ErroDaExecucao Erro{M.Texto, M.Numero, D.Erro, NomeDaFase(D.Onde),
                        D.Onde == Fase::Blocos ? D.Bloco : -1};
    if (D.PorQue == Motivo::Cancelada)
        throw Interrupcao{};
    if (D.PorQue == Motivo::PrazoEsgotado) {
        const std::string Texto =
            "O prazo de " + std::to_string(FPrazoUs / 1000000) + " s acabou na fase " +
            NomeDaFase(D.Onde) +
            (D.Onde == Fase::Blocos ? " (bloco " + std::to_string(D.Bloco) + ")" : std::string()) +
            ".";
        // Antes do pedido do modo de atualização, como uma parada: a impressora não mudou.
        if (!FSemVolta)
            return PrazoAntesDoPedido(R, NomeDaFase(D.Onde));
        Falha(R, Codigo::FalhaNaTransferencia,
              "A transferência falhou depois do pedido do modo de atualização: " + Texto +
                  " A impressora pode estar no modo de atualização.");
        R.Erro = ErroDaExecucao{Texto, -1, ErroSistema(), NomeDaFase(D.Onde), Erro.Bloco};
        return;
    }
    if (!D.ImpressoraEmAtualizacao) {
        // A consulta de presença ou o pedido ficaram sem resposta (ou a conexão caiu antes de o
        // pedido sair): a impressora não mudou, e dá para tentar de novo.
        Falha(R, Codigo::SemResposta,
              std::string("A impressora não respondeu ") +
                  (D.Onde == Fase::ConsultaVersao ? "à consulta de versão"
                                                  : "ao pedido do modo de atualização") +
                  (D.Erro ? ": " + D.Erro.Texto : std::string(".")) +
                  " Nada foi mudado; tente de novo.");
        R.Erro = Erro;
        return;
    }
    // Só o fim confirmado (ou sem resposta clara) vai à leitura de volta: um NAK 4 ao fim, e
    // qualquer falha antes dele, é falha da transferência.
    const bool FimSemRecusa = D.Onde == Fase::Fim && D.PorQue != Motivo::Nak4;
    if (!FimSemRecusa) {
        Falha(R, Codigo::FalhaNaTransferencia,
              "A transferência falhou depois do pedido do modo de atualização: " +
                  (M.Texto.empty() ? D.Erro.Texto : M.Texto) +
                  " A impressora pode estar no modo de atualização.");
        R.Erro = Erro;
        return;
    }
    LeDeVolta(R, Firmware, EsperaReinicioS);
}

void Execucao::LeDeVolta(Resultado &R, const TFirmware &Firmware, int EsperaReinicioS) {
    // A impressora se reinicia depois do fim: a ligação fecha, e a cada
    // INTERVALO_VERIFICACAO_MS ela é aberta de novo e identificada, até responder com a
    // versão e a data do pacote ou até o prazo.
    A.Fecha();
    FCanal = nullptr;
    if (Andamento != nullptr)
        Andamento->Etapa("esperando a impressora voltar do reinício");
    Relogio &T = A.Tempo();
    const std::int64_t Inicio = T.AgoraUs();
    const std::int64_t Limite = Inicio + std::int64_t{EsperaReinicioS} * 1000000;
    std::int64_t Proxima = Inicio + INTERVALO_VERIFICACAO_MS * 1000LL;
    bool Respondeu = false, Interrompida = false;
    Identificacao Ultima;
    // A transferência acabou: uma parada pedida (agora ou durante ela) encerra a espera.
    FLendoDeVolta = true;
    try {
        // Uma tentativa a cada intervalo até o prazo: o prazo encerra o laço.
        // Nenhuma tentativa começa depois do prazo: a próxima é marcada pelo relógio, também
        // depois de uma que não achou ninguém (uma impressora na rede que aceita a conexão e
        // não responde leva duas esperas de recepção por tentativa).
        for (int Tentativa = 1; Proxima <= Limite && !Parada.Pedido(); ++Tentativa) {
            T.EsperaAte(Proxima);
            if (A.Diario != nullptr)
                A.Diario->Evento("leitura de volta: tentativa " + std::to_string(Tentativa));
            ErroSistema Erro;
            bool Ocupada = false;
            Canal *C = A.Abre(Erro, Ocupada);
            Identificacao Id;
            if (C != nullptr) {
                C->Observador = A.Diario;
                Id = TestaImpressora(*C);
                A.Fecha();
                if (Id.Fim == FimIdentificacao::Interrompida)
                    break;
            }
            // Uma tentativa que passou do intervalo emenda na seguinte, sem pausa.
            Proxima =
                std::max<std::int64_t>(Proxima + INTERVALO_VERIFICACAO_MS * 1000LL, T.AgoraUs());
            if (!Id.RespostaNaIdentificacao)
                continue;
            Respondeu = true;
            Ultima = Id;
            if (RodaOPacote(Id, Firmware))
                break;
        }
    } catch (const Interrupcao &) {
        A.Fecha();
    }
    FLendoDeVolta = false;
    Interrompida = Parada.Pedido();
    R.ParadaAdiada = R.ParadaAdiada || Interrompida;
    R.TempoReinicio = (T.AgoraUs() - Inicio) / 1000;
    if (Respondeu) {
        R.VersaoDepois = Ultima.Versao();
        R.DataDepois = Ultima.Data();
    }
    if (Respondeu && RodaOPacote(Ultima, Firmware)) {
        R.Cod = Codigo::Sucesso;
        R.Situacao = "atualizada";
        R.Mensagem = R.Modelo + " em " + Onde.Texto() + " atualizada: a versão " + R.VersaoDepois +
                     " (" + R.DataDepois + ") foi lida de volta depois do reinício.";
    } else if (Respondeu) {
        Falha(R, Codigo::OutraVersao,
              "A impressora voltou do reinício com a versão " + R.VersaoDepois + " (" +
                  R.DataDepois + "), e não com a do pacote, " + R.VersaoPacote + " (" +
                  R.DataPacote + ").");
    } else if (Interrompida) {
        Falha(R, Codigo::NaoVoltou,
              "A transferência acabou, mas a parada pedida encerrou a espera pelo reinício: a "
              "versão da impressora não foi lida de volta.");
    } else {
        Falha(R, Codigo::NaoVoltou,
              "A impressora não voltou do reinício em " + std::to_string(EsperaReinicioS) + " s.");
    }
}
