/*
 * Simulates a printer that takes an update, restarts after the end frame and may come back late,
 * with another version or not at all, or get stuck at a chosen point. Its state goes from Antes
 * through EmAtualizacao and Fora to Depois: Quadro makes the first two moves as frames arrive, and
 * Atende makes the last when a link is opened. AcessoVirtual::Abre asks Atende on each attempt
 * and, if accepted, resets the bench for the new link.
 */
#include "ImpressoraQueReinicia.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

const ErroSistema ERRO_CONEXAO_RECUSADA{Dominio::Sistema, ECONNREFUSED, "conexão recusada"};
const ErroSistema ERRO_PORTA_SUMIU{Dominio::Sistema, ENOENT,
                                   "a porta não existe (o dispositivo saiu)"};

namespace {

// A impressora responde logo: bem antes de qualquer leitura do atualizador.
constexpr Us ATRASO_DA_RESPOSTA = Ms(3);
// O "DEADBEEF" sai dentro da espera do modo de atualização.
constexpr Us ATRASO_DO_DEADBEEF = Ms(1000);
// Emperrada, na serial: um byte a cada 29 ms, menos que a espera de uma ReadFile, por tanto
// tempo (mais de 4 h) que nenhum comportamento chega ao fim deles.
constexpr Us PERIODO_DO_RUIDO = Ms(29);
// 600000 bytes at 29 ms each last 17400 s, about 4 h 50 min.
constexpr long BYTES_DO_RUIDO = 600000;

const unsigned char ACK[] = {0x06, 0x00};
const unsigned char NAK4[] = {0x15, 0x04};
const unsigned char DESCONHECIDA[] = {0x3F, 0x21, 0x7E};

} // namespace

// Indexed by the enum value with no range check, as are the two tables below, so names and values
// must keep the same order.
const char *NomeRespostaAoFim(RespostaAoFim R) {
    static const char *const NOMES[] = {"ACK", "silêncio", "bytes desconhecidos", "NAK 4"};
    return NOMES[static_cast<int>(R)];
}

const char *NomeVolta(Volta V) {
    static const char *const NOMES[] = {"a tempo", "atrasada", "nunca", "com outra versão"};
    return NOMES[static_cast<int>(V)];
}

const char *NomeEmperra(Emperra E) {
    static const char *const NOMES[] = {"nunca",
                                        "na identificação",
                                        "na consulta de versão",
                                        "no pedido",
                                        "na espera do DEADBEEF",
                                        "no cabeçalho",
                                        "num bloco",
                                        "no fim"};
    return NOMES[static_cast<int>(E)];
}

Us LeituraDaResposta(bool Tcp) {
    return Tcp ? 0 : Ms(INTERVALO_LEITURA_SERIAL_MS + ESPERA_LEITURA_SERIAL_MS);
}

// Answered, it is three rounds of pause and read; unanswered, two rounds with an empty read. On
// TCP reading an answer counts as no time, so the answered case lasts exactly three pauses.
Us DuracaoDaIdentificacao(bool Tcp, bool Respondida) {
    return Respondida ? 3 * (Ms(PAUSA_APOS_CONSULTA_MS) + LeituraDaResposta(Tcp))
                      : 2 * (Ms(PAUSA_APOS_CONSULTA_MS) + LeituraVazia(Tcp));
}

ImpressoraQueReinicia::ImpressoraQueReinicia(Bancada &B, const PlanoDoReinicio &P)
    : Linha(B), P(P), Ruido(P.SementeDoRuido) {
    B.Ouve(*this);
}

// Tells whether the printer gets stuck on this frame, and if so starts the stuck behaviour. It
// also counts version queries, so a second call for the same frame would shift the point chosen by
// Emperra::Versao.
bool ImpressoraQueReinicia::EmperraEm(TipoQuadro Tipo, const unsigned char *Bytes, Us Instante) {
    VersoesConsultadas += Tipo == TipoQuadro::ConsultaVersao;
    bool Aqui = false;
    switch (P.Onde) {
    case Emperra::Identificacao:
        Aqui = Tipo == TipoQuadro::ConsultaModelo;
        break;
    case Emperra::Versao:
        // A consulta de versão da identificação passa; a da atualização, não.
        Aqui = Tipo == TipoQuadro::ConsultaVersao && VersoesConsultadas == 2;
        break;
    case Emperra::Pedido:
    case Emperra::Deadbeef:
        Aqui = Tipo == TipoQuadro::Pedido;
        break;
    case Emperra::Cabecalho:
        Aqui = Tipo == TipoQuadro::Cabecalho;
        break;
    case Emperra::Blocos:
        Aqui = Tipo == TipoQuadro::Bloco && (Bytes[1] << 8 | Bytes[2]) == P.BlocoEmperrado;
        break;
    case Emperra::Fim:
        Aqui = Tipo == TipoQuadro::Fim;
        break;
    case Emperra::Nunca:
        break;
    }
    if (!Aqui) {
        return false;
    }
    EmperrouEm = Instante;
    // Quadro returns before its own handling of the request, so the mark is made here.
    PedidoRecebido = PedidoRecebido || Tipo == TipoQuadro::Pedido;
    Us Comeco = Instante + Ms(5);
    if (P.Onde == Emperra::Deadbeef) {
        // Aceita o pedido e, no lugar do "DEADBEEF", cala (ou, na serial, o ruído começa).
        Responde(Instante, ACK, sizeof ACK);
        Comeco = Instante + ATRASO_DO_DEADBEEF;
    }
    // Over TCP being stuck is plain silence. On the serial port noise starts 5 ms after the frame,
    // or at 1000 ms when it takes the place of the announcement.
    if (!P.Tcp) {
        FilaChegada::Repeticao Rep;
        Rep.Ativa = true;
        Rep.Proxima = Comeco;
        Rep.PeriodoMinUs = Rep.PeriodoMaxUs = PERIODO_DO_RUIDO;
        Rep.Sorte = &Ruido;
        Rep.Restantes = BYTES_DO_RUIDO;
        Rep.De = Origem::Ruido;
        Linha.Fila.Repete(Rep);
    }
    return true;
}

// The return from the restart is noticed here, when a link is opened, not when VoltaEm passes.
// While the printer is away the result is true just if P.Calada is set, which gives a link that
// opens but gets no reply.
bool ImpressoraQueReinicia::Atende(Us Agora) {
    if (E == Estado::Fora && Agora >= VoltaEm) {
        E = Estado::Depois;
    }
    LigacaoCalada = E == Estado::Fora;
    return !LigacaoCalada || P.Calada;
}

void ImpressoraQueReinicia::Responde(Us Instante, const unsigned char *Bytes,
                                     std::size_t Quantidade) {
    Linha.Fila.Agenda(Instante + ATRASO_DA_RESPOSTA, Bytes, Quantidade, Origem::Resposta);
}

void ImpressoraQueReinicia::Quadro(TipoQuadro Tipo, const unsigned char *Bytes, Us Instante,
                                   bool Entregue) {
    UltimoQuadro = Instante;
    if (!Entregue || LigacaoCalada) {
        return; // reiniciando: nada responde
    }
    if (EmperrouEm >= 0 || EmperraEm(Tipo, Bytes, Instante)) {
        return; // emperrada: nada responde
    }
    // LigacaoCalada is refreshed by Atende, so after the end frame it is still false on the same
    // link. That separates a frame sent on the old link, which is a failure, from one sent on a
    // silent new link, which is ignored.
    if (E == Estado::Fora) {
        Falha(std::string(NomeQuadro(Tipo)) + " depois do quadro de fim, na mesma ligação");
        return;
    }
    const TFirmware &F = *P.Firmware;
    const bool Consulta = Tipo == TipoQuadro::ConsultaModelo || Tipo == TipoQuadro::ConsultaVersao;
    // Queries belong outside the update and the other frames inside it, so the two sides must be
    // equal: a block before the request gives false against true and fails. The request is exempt
    // because it starts the update and has its own check below.
    if (Consulta != (E != Estado::EmAtualizacao) && Tipo != TipoQuadro::Pedido) {
        Falha(std::string(NomeQuadro(Tipo)) +
              (Consulta ? " durante a atualização" : " fora da atualização"));
        return;
    }
    switch (Tipo) {
    case TipoQuadro::ConsultaModelo:
        Responde(Instante, reinterpret_cast<const unsigned char *>(F.CodigoResposta),
                 TAMANHO_CODIGO_RESPOSTA_BYTES);
        return;
    case TipoQuadro::ConsultaVersao: {
        // "?VV.VV.VV   DD/MM/AAAA hh:mm:ss": a versão nos bytes 1 a 8, a data e a hora do 12
        // ao 30.
        const bool Depois = E == Estado::Depois;
        // Holds 1 + 8 + 3 + 19 characters plus the terminator, which is not sent. Shorter version
        // or date strings would shift the layout.
        char Texto[32];
        std::snprintf(Texto, sizeof Texto, "?%.8s   %.19s", Depois ? P.VersaoDepois : P.VersaoAntes,
                      Depois ? P.DataHoraDepois : P.DataHoraAntes);
        Responde(Instante, reinterpret_cast<const unsigned char *>(Texto), 31);
        return;
    }
    case TipoQuadro::Pedido:
        if (E != Estado::Antes || PedidoRecebido) {
            Falha("pedido do modo de atualização fora de hora");
            return;
        }
        // A mismatch is noted and the update goes on, so later frames are still checked; the
        // header and block cases do the same.
        if (std::memcmp(Bytes + 3, P.DataHoraAntes, 19) != 0) {
            Falha("o pedido não devolve a data e a hora que a impressora deu");
        }
        PedidoRecebido = true;
        E = Estado::EmAtualizacao;
        Responde(Instante, ACK, sizeof ACK);
        Linha.Fila.Agenda(Instante + ATRASO_DO_DEADBEEF, BYTES_DEADBEEF, sizeof BYTES_DEADBEEF,
                          Origem::Deadbeef);
        return;
    case TipoQuadro::Cabecalho: {
        const int Blocos = Bytes[1] << 8 | Bytes[2];
        const int Soma = Bytes[3] << 8 | Bytes[4];
        if (Blocos != QuantidadeBlocos(F.Tamanho) || Soma != SomasDoCatalogo(F).Total) {
            Falha("cabeçalho com " + std::to_string(Blocos) + " blocos e soma " +
                  std::to_string(Soma));
        }
        Responde(Instante, ACK, sizeof ACK);
        return;
    }
    case TipoQuadro::Bloco: {
        const int Indice = Bytes[1] << 8 | Bytes[2];
        int Diferente = 0;
        // BlocosCertos is also the next index expected: after blocks 0, 1 and 2 it is 3. A block
        // sent again fails, since this printer answers ACK to the blocks it handles and gives no
        // cause to repeat one.
        if (Indice != BlocosCertos || ConfereBloco(Bytes, F.Imagem, F.Tamanho, SomasDoCatalogo(F),
                                                   Diferente) != Conferido::Certo) {
            Falha("bloco " + std::to_string(Indice) + " fora de ordem ou diferente da imagem");
        } else {
            ++BlocosCertos;
        }
        Responde(Instante, ACK, sizeof ACK);
        return;
    }
    case TipoQuadro::Fim:
        if (BlocosCertos != QuantidadeBlocos(F.Tamanho)) {
            Falha("quadro de fim com " + std::to_string(BlocosCertos) + " blocos certos");
        }
        FimChegou = Instante;
        switch (P.Fim) {
        case RespostaAoFim::Ack:
            Responde(Instante, ACK, sizeof ACK);
            break;
        case RespostaAoFim::Desconhecida:
            Responde(Instante, DESCONHECIDA, sizeof DESCONHECIDA);
            break;
        case RespostaAoFim::Nak4:
            Responde(Instante, NAK4, sizeof NAK4);
            break;
        case RespostaAoFim::Silencio:
            break;
        }
        // Com a imagem inteira, ela se reinicia (a resposta ao fim pode se perder); com o
        // NAK 4, fica onde está.
        if (P.Fim != RespostaAoFim::Nak4) {
            E = Estado::Fora;
            // NUNCA is kept as it is, because adding to it would go beyond the sentinel that means
            // no return.
            VoltaEm = P.VoltaAposFim >= NUNCA ? NUNCA : Instante + P.VoltaAposFim;
        }
        return;
    }
}

void DiarioDaBancada::Evento(const std::string &Texto) {
    if (B.Serial.Registro) {
        // The text goes in as an argument, so a percent sign in it is not read as a format.
        B.Serial.Registro->Anota(B.Rel.Agora, "   execução: %s", Texto.c_str());
    }
}

Canal *AcessoVirtual::Abre(ErroSistema &Erro, bool &Ocupada) {
    Ocupada = false;
    Aberturas.push_back(B.Rel.Agora);
    // Asked once and before any reset: the call may change the printer's state, and a refusal
    // leaves the queues of the bench as they were.
    const bool Atende = Imp.Atende(B.Rel.Agora);
    Abriu.push_back(Atende);
    if (B.Serial.Registro) {
        B.Serial.Registro->Anota(B.Rel.Agora, "   abre a ligação: %s",
                                 Atende ? "aberta" : "recusada");
    }
    if (!Atende) {
        Erro = B.NoTcp ? ERRO_CONEXAO_RECUSADA : ERRO_PORTA_SUMIU;
        return nullptr;
    }
    // Uma ligação nova: nada do que a anterior tinha na fila, nem FIN nem RST.
    B.Fila.Recomeca();
    B.Tcp.Recomeca();
    B.C.Usa(B.NoTcp ? static_cast<Meio *>(&B.MeioDoTcp) : &B.MeioDaSerial);
    // The channel belongs to the bench and is the same object on each opening, so the caller must
    // not delete it.
    return &B.C;
}

namespace {

Alvo AlvoDaBancada(bool Tcp) {
    Alvo Onde;
    Onde.Tcp = Tcp;
    Onde.Porta = "porta virtual";
    Onde.Endereco = "127.0.0.1";
    return Onde;
}

} // namespace

// The function given to A uses E, which is built from A, so it must not run before construction
// ends. It captures this, so the object must stay at its address.
ExecucaoNaBancada::ExecucaoNaBancada(Bancada &B, ImpressoraQueReinicia &I, int PrazoS)
    : A(B, I, [this] { E.Vigia(); }), E(A, AlvoDaBancada(B.NoTcp), Parada, nullptr, PrazoS) {}
