// A leitura, a limpeza e o envio do canal, no mesmo relógio virtual: casos de tabela e
// comportamentos sorteados (pedaços e intervalos ao acaso, a fronteira de 64 bytes da
// ReadFile, o teto de 4096, a linha que nunca cala, a leitura que falha; no TCP, a cópia
// de 100 bytes com o resto antigo da área, o prazo de 5 s, FIN e RST). A leitura devolve os
// bytes que chegaram (no TCP, a recepção, não os 100 copiados); a que falha devolve 0 e o
// canal guarda o erro dela.
#include "Familias.h"

#include "AjustesDoProtocolo.h"
#include "Canal.h"
#include "Sorteio.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>

// Runs the channel's reads, flushes and sends against virtual ports and compares each outcome with
// one worked out from the bytes that were scheduled. LeituraSorteada builds a random scenario from
// a seed, while CasosDoCanal walks fixed tables. A scenario puts arrivals in the queue at absolute
// instants, advances the virtual clock to the call, makes the call, and then checks the result,
// the clock, the destination buffer and the stored error. Mismatches gather in ListaFalhas, which
// formats a message only when a check fails. Random draws follow a fixed order, so reordering them
// changes what a seed means.
void ListaFalhas::Confere(bool Certo, const char *Formato, ...) {
    if (Certo) {
        return;
    }
    // vsnprintf cuts a longer message to 599 characters plus the terminator. The arguments are
    // evaluated by the caller even when the check passes, so they must be valid in both cases.
    char Texto[600];
    va_list Args;
    va_start(Args, Formato);
    std::vsnprintf(Texto, sizeof Texto, Formato, Args);
    va_end(Args);
    Lista.push_back(Contexto.empty() ? std::string(Texto) : Contexto + ": " + Texto);
}

void ListaFalhas::Repassa(const char *De, const std::vector<std::string> &Textos) {
    for (const std::string &T : Textos) {
        // The text goes in as an argument and not as the format, so a percent sign inside it is
        // printed as it is.
        Confere(false, "%s: %s", De, T.c_str());
    }
}

// Closes the scenario: the complaints join the signature after whatever the scenario already added
// to it. Call it once, at the end, because a second call would add the same texts to the signature
// again.
Apuracao ListaFalhas::Apura() {
    for (const std::string &T : Lista) {
        Assina.Junta(T);
    }
    return {Lista, Assina.Valor()};
}

namespace {

// Grava o que o atualizador escreveu (para conferir os envios).
class Gravador : public Ouvinte {
  public:
    // Counts every write but keeps only the bytes that were delivered, so a failed send shows up
    // in the counters and not in Bytes. The parameter hides the member of the same name, hence the
    // this->.
    void Ouve(const unsigned char *Bytes, std::size_t Quantidade, Us, bool Entregue) override {
        ++Chamadas;
        if (!Entregue) {
            ++NaoEntregues;
            return;
        }
        this->Bytes.insert(this->Bytes.end(), Bytes, Bytes + Quantidade);
    }
    std::vector<unsigned char> Bytes;
    // Includes the undelivered ones, so zero proves that the channel did not even try to write.
    long Chamadas = 0;
    long NaoEntregues = 0;
};

// O canal sobre peças virtuais novas, com o que o atualizador escreve gravado.
struct BancadaGravada : Bancada {
    // Saida is a member, already built when the constructor body runs, and it is registered as
    // listener before any traffic. The time limit is one virtual hour after the start, far beyond
    // what a scenario needs.
    explicit BancadaGravada(bool UsaTcp) : Bancada(UsaTcp) {
        Ouve(Saida);
        Rel.Guarda.LimiteTempoUs = INICIO_US + Ms(3600 * 1000);
    }
    Gravador Saida;
};

bool Igual(const unsigned char *a, const unsigned char *b, std::size_t n) {
    // With n equal to 0 the pointers may be null, as data() of an empty vector can be, and memcmp
    // must not receive them.
    return n == 0 || std::memcmp(a, b, n) == 0;
}

// ---------------------------------------------------------------------------------------
// Serial

struct Rajada {
    // Kept after scheduling as the reference against which the destination is compared.
    std::vector<unsigned char> Bytes;
    Us Comeco = 0;
    // Instant of the last piece, from which the closing silence is measured.
    Us Ultima = 0;
};

// Agenda uma rajada em pedaços com intervalos menores que a espera da ReadFile (a leitura
// junta tudo).
Rajada AgendaRajada(Sorteio &S, FilaChegada &Fila, std::size_t Tamanho, Us Comeco, int Pedacos,
                    Us IntervaloMax) {
    // The contents are drawn first and the cuts afterwards. Each piece overwrites Ultima, so it
    // ends with the instant of the last one handed over. The pieces together cover the same bytes
    // that R keeps.
    Rajada R;
    R.Bytes.resize(Tamanho);
    S.Preenche(R.Bytes.data(), Tamanho);
    R.Comeco = Comeco;
    S.CortaEmPedacos(Tamanho, Pedacos, Comeco, 0, IntervaloMax,
                     [&](Us Quando, std::size_t De, std::size_t n) {
                         Fila.Agenda(Quando, R.Bytes.data() + De, n, Origem::Resposta);
                         R.Ultima = Quando;
                     });
    return R;
}

std::size_t TamanhoDeRajada(Sorteio &S) {
    static const std::size_t FRONTEIRAS[] = {1,   2,    63,   64,   65,   127,  128,
                                             129, 1023, 1024, 1025, 4095, 4096, 4097};
    // Out of 100 values, 25 choose a size at a boundary of 64, 128, 1024 or 4096 bytes, 10 choose
    // a size that needs a second read, and the remaining 65 choose a common short burst.
    const int Dado = S.Inteiro(0, 99);
    if (Dado < 25) {
        return FRONTEIRAS[S.Inteiro(0, std::size(FRONTEIRAS) - 1)];
    }
    if (Dado < 35) {
        return static_cast<std::size_t>(S.Inteiro(4098, 6000));
    }
    return static_cast<std::size_t>(S.Inteiro(1, 400));
}

void LeituraSerial(Sorteio &S, ListaFalhas &F, bool Detalhado) {
    BancadaGravada B(false);
    unsigned char Antes[TAMANHO_BUFFER_RESPOSTA_BYTES];
    // Random contents in the destination make any byte written out of place visible in the
    // comparison with Antes.
    S.Preenche(B.C.BufferResposta, sizeof B.C.BufferResposta);
    const int Rajadas = S.Inteiro(1, 5);
    // Como a última rajada termina: normal, a ReadFile falha, ou a linha nunca cala.
    const int Final = S.Inteiro(0, 99);
    for (int r = 0; r < Rajadas; ++r) {
        const bool Ultima = r == Rajadas - 1;
        // The gap of at least 150 ms leaves room for the early empty read. That one starts at most
        // 120 ms before Comeco, so at least 30 ms from now, and at the latest 60 ms before it.
        // After its 30 ms of waiting the clock is still behind the main call, which comes at most
        // 20 ms before Comeco, so the clock never has to go back.
        const Us Comeco = B.Rel.Agora + S.Entre(Ms(150), Ms(400));
        // In the last burst, 93 to 99 give the endless line and 85 to 92 the failed ReadFile; both
        // leave the loop. The earlier bursts are always normal, because after either ending the
        // channel is not in a state that the next round could predict.
        if (Ultima && Final >= 93) {
            // A linha que nunca cala: um byte a cada 2 a 4 ms, sem fim (com teto, para o
            // teste ser limitado mesmo se a leitura não parasse).
            const std::uint64_t SementeFonte = S.Proximo();
            // The queue draws from this generator while the line is running, so it has to live
            // until the read returns.
            Sorteio Fonte(SementeFonte);
            FilaChegada::Repeticao Rep;
            Rep.Ativa = true;
            Rep.Proxima = Comeco;
            Rep.PeriodoMinUs = Ms(2);
            Rep.PeriodoMaxUs = Ms(4);
            Rep.Sorte = &Fonte;
            Rep.Restantes = 20000;
            Rep.De = Origem::Ruido;
            B.Fila.Repete(Rep);
            // A second generator with the same seed repeats what the line will send. The interval
            // is drawn and thrown away only to keep the two in step: for each byte, first its
            // value and then its interval. Changing this order would make every expected byte
            // after the first wrong.
            Sorteio Copia(SementeFonte);
            std::vector<unsigned char> Esperado(TAMANHO_BUFFER_RESPOSTA_BYTES);
            for (auto &b : Esperado) {
                b = Copia.Byte();
                Copia.Entre(Ms(2), Ms(4));
            }
            B.Rel.Avanca(Comeco - S.Entre(Ms(1), Ms(20)));
            const long EntreguesAntes = static_cast<long>(B.Serial.BytesEntregues);
            std::memcpy(Antes, B.C.BufferResposta, sizeof Antes);
            // With a byte every 2 to 4 ms the 30 ms of silence never come, so only the full
            // 4096-byte buffer can end the read. It returns 4096, although only the first 1024
            // reach the destination.
            const int n = B.C.LeResposta(B.C.BufferResposta);
            const long Entregues = static_cast<long>(B.Serial.BytesEntregues) - EntreguesAntes;
            F.Confere(n == TAMANHO_BUFFER_LEITURA_BYTES, "linha sem pausa: devolveu %d", n);
            F.Confere(Entregues == TAMANHO_BUFFER_LEITURA_BYTES,
                      "linha sem pausa: juntou %ld bytes em vez de %d", Entregues,
                      TAMANHO_BUFFER_LEITURA_BYTES);
            F.Confere(Igual(B.C.BufferResposta, Esperado.data(), Esperado.size()),
                      "linha sem pausa: bytes copiados diferentes dos primeiros da linha");
            break;
        }
        const int Pedacos = S.Inteiro(1, 6);
        const std::size_t Tamanho = TamanhoDeRajada(S);
        const Rajada Raj =
            AgendaRajada(S, B.Fila, Tamanho, Comeco, Pedacos, Ms(ESPERA_LEITURA_SERIAL_MS - 5));
        // Às vezes uma leitura antes, que não pega nada.
        if (S.Chance(200)) {
            const Us Chamada = Comeco - S.Entre(Ms(60), Ms(120));
            B.Rel.Avanca(Chamada);
            std::memcpy(Antes, B.C.BufferResposta, sizeof Antes);
            const int n = B.C.LeResposta(B.C.BufferResposta);
            F.Confere(n == 0 && Igual(Antes, B.C.BufferResposta, sizeof Antes),
                      "leitura sem nada devolveu %d ou mexeu no destino", n);
            // Exact, not approximate: an empty read costs a single ReadFile that waits its whole
            // time.
            F.Confere(B.Rel.Agora == Chamada + Ms(ESPERA_LEITURA_SERIAL_MS),
                      "leitura sem nada levou %.3f ms",
                      static_cast<double>(B.Rel.Agora - Chamada) / US_POR_MS);
        }
        // Either everything is already in the queue when the read starts, or the read starts first
        // and has to wait for the pieces.
        const bool DepoisDeTudo = S.Chance(500);
        const Us Chamada =
            DepoisDeTudo ? Raj.Ultima + S.Entre(Ms(1), Ms(40)) : Comeco - S.Entre(Ms(1), Ms(20));
        B.Rel.Avanca(Chamada);
        // A ReadFile que falha: a primeira da leitura, ou a segunda quando é certo que há
        // uma segunda (mais de 64 bytes já na fila).
        const bool Falha = Ultima && Final >= 85;
        if (Falha) {
            const bool Segunda =
                DepoisDeTudo && Tamanho > AREA_LEITURA_SERIAL_BYTES && S.Chance(500);
            // The field holds the ordinal of the ReadFile that fails, counted since the port was
            // created. After 7 reads, 8 fails the first one of this call and 9 the second.
            B.Serial.FalhaNaLeitura = B.Serial.Leituras + (Segunda ? 2 : 1);
        }
        std::memcpy(Antes, B.C.BufferResposta, sizeof Antes);
        const unsigned long EntreguesAntes = B.Serial.BytesEntregues;
        const int n = B.C.LeResposta(B.C.BufferResposta);
        if (Detalhado) {
            std::printf("rajada de %zu bytes em %d pedaços a partir de %.3f ms; leitura em %.3f ms "
                        "devolve %d às %.3f ms\n",
                        Tamanho, Pedacos, static_cast<double>(Comeco) / US_POR_MS,
                        static_cast<double>(Chamada) / US_POR_MS, n,
                        static_cast<double>(B.Rel.Agora) / US_POR_MS);
        }
        if (Falha) {
            static const unsigned char NOVES[6] = {'9', '9', '9', '9', '9', '9'};
            // Holds also when the first ReadFile had already brought 64 bytes: the failure
            // discards them, the result is 0, and the destination receives only the six '9'
            // characters.
            F.Confere(n == 0, "leitura que falha devolveu %d", n);
            F.Confere(Igual(B.C.BufferResposta, NOVES, 6) &&
                          Igual(B.C.BufferResposta + 6, Antes + 6, sizeof Antes - 6),
                      "leitura que falha: o destino devia ter só os seis '9' no começo");
            F.Confere(MesmoErro(B.C.UltimoErro(), ERRO_CABO_SOLTO),
                      "leitura que falha: o canal guardou o erro %s",
                      TextoDoErro(B.C.UltimoErro()).c_str());
            break;
        }
        F.Confere(!B.C.UltimoErro(), "leitura que não falhou deixou o erro %s",
                  TextoDoErro(B.C.UltimoErro()).c_str());
        // Two ceilings apply: what a read gathers and what it copies. For a burst of 6000 bytes,
        // Juntos is 4096, which is the value returned, and Copiados is 1024. For 65 bytes both are
        // 65.
        const std::size_t Juntos = std::min<std::size_t>(Tamanho, TAMANHO_BUFFER_LEITURA_BYTES);
        const std::size_t Copiados = std::min<std::size_t>(Juntos, TAMANHO_BUFFER_RESPOSTA_BYTES);
        F.Confere(n == static_cast<int>(Juntos), "rajada de %zu bytes: devolveu %d em vez de %zu",
                  Tamanho, n, Juntos);
        F.Confere(
            Igual(B.C.BufferResposta, Raj.Bytes.data(), Copiados) &&
                Igual(B.C.BufferResposta + Copiados, Antes + Copiados, sizeof Antes - Copiados),
            "rajada de %zu bytes: o destino não tem os %zu primeiros e o resto de antes", Tamanho,
            Copiados);
        // Compares what left the port with what was returned, so a read that took more from the
        // queue and lost it would be caught even with the right result.
        F.Confere(B.Serial.BytesEntregues - EntreguesAntes == Juntos,
                  "rajada de %zu bytes: as ReadFile entregaram %lu bytes em vez de %zu", Tamanho,
                  B.Serial.BytesEntregues - EntreguesAntes, Juntos);
        // Uma leitura termina depois de uma ReadFile inteira calada, contada do último byte
        // (ou da chamada, se ela veio depois dele).
        const auto ConfereFimPeloSilencio = [&](Us Chamou, const char *Qual) {
            // If the call comes at 180 ms and the last byte at 200 ms, the count starts at 200 and
            // the read ends no earlier than 230 ms. If the call comes at 240 ms, it starts at 240.
            // The upper limit adds the interval that closes a ReadFile holding bytes, plus 1 ms of
            // slack.
            const Us Base = std::max(Chamou, Raj.Ultima);
            F.Confere(B.Rel.Agora >= Base + Ms(ESPERA_LEITURA_SERIAL_MS) &&
                          B.Rel.Agora <=
                              Base + Ms(ESPERA_LEITURA_SERIAL_MS + INTERVALO_LEITURA_SERIAL_MS + 1),
                      "rajada de %zu bytes: %s terminou %.3f ms depois do último byte", Tamanho,
                      Qual, static_cast<double>(B.Rel.Agora - Base) / US_POR_MS);
        };
        // A burst of exactly 4096 bytes gets neither check: the full buffer ends the read without
        // waiting for silence, and nothing is left for a second one.
        if (Tamanho < TAMANHO_BUFFER_LEITURA_BYTES) {
            ConfereFimPeloSilencio(Chamada, "a leitura");
        } else if (Tamanho > TAMANHO_BUFFER_LEITURA_BYTES) {
            // O que passou dos 4096 fica para a leitura seguinte.
            const Us Chamada2 = B.Rel.Agora;
            // From 6000 bytes, 1904 remain. The second read returns 1904 and copies 1024 of them,
            // starting at byte 4096 of the burst.
            const std::size_t Resto = Tamanho - TAMANHO_BUFFER_LEITURA_BYTES;
            std::memcpy(Antes, B.C.BufferResposta, sizeof Antes);
            const int n2 = B.C.LeResposta(B.C.BufferResposta);
            const std::size_t Copiados2 =
                std::min<std::size_t>(Resto, TAMANHO_BUFFER_RESPOSTA_BYTES);
            F.Confere(n2 == static_cast<int>(Resto) &&
                          Igual(B.C.BufferResposta, Raj.Bytes.data() + TAMANHO_BUFFER_LEITURA_BYTES,
                                Copiados2),
                      "rajada de %zu bytes: a segunda leitura devolveu %d em vez dos %zu que "
                      "passaram dos 4096",
                      Tamanho, n2, Copiados2);
            ConfereFimPeloSilencio(Chamada2, "a segunda leitura");
        }
    }
    // The summary of the frames and the final clock enter the signature even when nothing failed,
    // so a change in traffic or timing shows up when two runs of a seed are compared.
    F.Assina.Junta(static_cast<std::int64_t>(B.Quadros.Resumo.Valor()));
    F.Assina.Junta(B.Rel.Agora);
    // Near the end of the 4096 the room left may be smaller than 64, and the request has to shrink
    // with it; it must never reach 0.
    F.Confere(B.Serial.MaiorPedido <= AREA_LEITURA_SERIAL_BYTES && B.Serial.MenorPedido >= 1,
              "ReadFile pediu de %u a %u bytes (devia ser de 1 a %u)", B.Serial.MenorPedido,
              B.Serial.MaiorPedido, AREA_LEITURA_SERIAL_BYTES);
    F.Repassa("linha", B.Queixas.Lista);
}

// ---------------------------------------------------------------------------------------
// TCP: o modelo da conexão (bytes com instante de chegada, FIN, RST) e da área de 100 bytes.

struct ModeloTcp {
    // One entry per byte and not per piece, because a piece may be split between reads: 150 bytes
    // give 100 to the first and 50 to the next.
    struct Chegada {
        Us Instante;
        unsigned char Byte;
    };
    // Kept in order of arrival; Le looks only at the front to know what comes first.
    std::deque<Chegada> Bytes;
    // NUNCA lets Fin and Rst take part in comparisons and in the minimum without a separate flag
    // for each.
    Us Fin = NUNCA;
    Us Rst = NUNCA;
    // Survives from one read to the next. A short reception replaces only the beginning, and the
    // old bytes after it are still copied to the destination.
    unsigned char Area[TAMANHO_RECEPCAO_TCP_BYTES];

    // O erro que a leitura que falhou deixou guardado no canal.
    ErroSistema Erro;

    // O que uma LeResposta chamada em Agora deve fazer: devolve os bytes recebidos (que vão
    // para o começo da área) e o instante em que volta.
    int Le(Us Agora, Us &Volta, std::vector<unsigned char> &Recebidos) {
        Recebidos.clear();
        const bool Ha = !Bytes.empty() && Bytes.front().Instante <= Agora;
        Volta = Agora;
        // Waits only when there is nothing at all to report: no byte that has arrived, no FIN and
        // no RST. Otherwise the read returns at the instant of the call.
        if (!Ha && Agora < Fin && Agora < Rst) {
            const Us Primeiro = Bytes.empty() ? NUNCA : Bytes.front().Instante;
            const Us Evento = std::min({Primeiro, Fin, Rst});
            // Strictly greater, so an event exactly at the end of the wait still counts. One at
            // 5001 ms is too late: the read returns 0 at 5000 ms and the byte stays for the next
            // read.
            if (Evento > Agora + Ms(ESPERA_RECEPCAO_TCP_MS)) {
                Volta = Agora + Ms(ESPERA_RECEPCAO_TCP_MS);
                return 0;
            }
            Volta = Evento;
        }
        // The RST is tested before the bytes because it discards those not read yet. The error is
        // never cleared here, just as the channel keeps its own until EsqueceErro.
        if (Volta >= Rst) {
            Erro = ERRO_CONEXAO_REINICIADA;
            return 0;
        }
        // Takes everything that arrived up to the instant of return, even from several pieces, up
        // to the 100-byte ceiling. The rest stays in the queue.
        while (!Bytes.empty() && Bytes.front().Instante <= Volta &&
               Recebidos.size() < TAMANHO_RECEPCAO_TCP_BYTES) {
            Recebidos.push_back(Bytes.front().Byte);
            Bytes.pop_front();
        }
        // Reached only through the FIN, after the pending bytes were read. It is not a failure, so
        // Erro remains empty.
        if (Recebidos.empty()) {
            return 0; // o par fechou
        }
        std::memcpy(Area, Recebidos.data(), Recebidos.size());
        return static_cast<int>(Recebidos.size());
    }
};

void LeituraTcp(Sorteio &S, ListaFalhas &F, bool Detalhado) {
    BancadaGravada B(true);
    ModeloTcp M;
    // The model and the channel must start with the same 100 bytes in the area, or the old
    // remainder checked after a short reception could not be predicted.
    S.Preenche(M.Area, sizeof M.Area);
    F.Confere(PreparaAreaDeRecepcao(B, M.Area),
              "a primeira recepção não copiou os 100 bytes recebidos");
    S.Preenche(B.C.BufferResposta, sizeof B.C.BufferResposta);
    unsigned char Antes[TAMANHO_BUFFER_RESPOSTA_BYTES];
    std::vector<unsigned char> Recebidos;
    std::vector<unsigned char> Chunk;
    const int Leituras = S.Inteiro(2, 8);
    // Once closed, the connection receives no more pieces and no second ending, as would happen
    // with a real peer.
    bool Fechou = false;
    for (int i = 0; i < Leituras; ++i) {
        const Us Chamada = B.Rel.Agora + S.Entre(Ms(1), Ms(300));
        // While the connection is open, 0 to 9 schedule nothing, 10 to 84 a piece, 85 to 92 a FIN
        // and 93 to 99 a RST.
        const int Dado = S.Inteiro(0, 99);
        if (!Fechou && Dado >= 85) {
            // O par fecha (FIN) ou reinicia (RST), antes da chamada ou durante a espera, mas
            // nunca antes de bytes que ele mesmo já mandou.
            const Us Ultimo = M.Bytes.empty() ? 0 : M.Bytes.back().Instante + 1;
            const Us Quando =
                std::max(Ultimo, Chamada + S.Entre(-Ms(50), Ms(ESPERA_RECEPCAO_TCP_MS - 100)));
            if (Dado >= 93) {
                // The model and the virtual connection receive the same instant; setting only one
                // of them would make the prediction diverge from the channel.
                M.Rst = B.Tcp.RstUs = Quando;
            } else {
                M.Fin = B.Tcp.FinUs = Quando;
            }
            Fechou = true;
        } else if (!Fechou && Dado >= 10) {
            // Um pedaço antes da chamada, durante a espera ou depois dela.
            Chunk.resize(static_cast<std::size_t>(S.Inteiro(1, 150)));
            S.Preenche(Chunk.data(), Chunk.size());
            const int Quando = S.Inteiro(0, 2);
            // The 100 ms margins keep the draws away from the 5000 ms deadline, whose exact edge
            // belongs to the fixed table. A piece in the third range is meant for a later read,
            // which finds it waiting or waits less for it.
            const Us Chega = Quando == 0 ? Chamada - S.Entre(0, Ms(50))
                             : Quando == 1
                                 ? Chamada + S.Entre(Ms(1), Ms(ESPERA_RECEPCAO_TCP_MS - 100))
                                 : Chamada + S.Entre(Ms(ESPERA_RECEPCAO_TCP_MS + 100), Ms(8000));
            B.Fila.Agenda(Chega, Chunk.data(), Chunk.size(), Origem::Resposta);
            // Em ordem de chegada; no mesmo instante, na ordem em que foram agendados.
            auto Pos =
                std::upper_bound(M.Bytes.begin(), M.Bytes.end(), Chega,
                                 [](Us t, const ModeloTcp::Chegada &C) { return t < C.Instante; });
            // The piece is assembled first and inserted in one go, because inserting into a deque
            // invalidates Pos. This also keeps its bytes together and in order.
            std::vector<ModeloTcp::Chegada> Novos;
            for (unsigned char b : Chunk) {
                Novos.push_back({Chega, b});
            }
            M.Bytes.insert(Pos, Novos.begin(), Novos.end());
        }
        B.Rel.Avanca(Chamada);
        std::memcpy(Antes, B.C.BufferResposta, sizeof Antes);
        Us Volta;
        // The model answers from its own copy of the bytes, before the channel is called, so the
        // prediction cannot be influenced by what the channel does.
        const int Esperado = M.Le(Chamada, Volta, Recebidos);
        const int n = B.C.LeResposta(B.C.BufferResposta);
        if (Detalhado) {
            std::printf("leitura TCP às %.3f ms: devolve %d às %.3f ms (previsto %d às %.3f ms, "
                        "%zu bytes)\n",
                        static_cast<double>(Chamada) / US_POR_MS, n,
                        static_cast<double>(B.Rel.Agora) / US_POR_MS, Esperado,
                        static_cast<double>(Volta) / US_POR_MS, Recebidos.size());
        }
        F.Confere(n == Esperado, "leitura %d: devolveu %d em vez de %d", i + 1, n, Esperado);
        F.Confere(MesmoErro(B.C.UltimoErro(), M.Erro), "leitura %d: o canal guarda o erro %s",
                  i + 1, TextoDoErro(B.C.UltimoErro()).c_str());
        // The virtual clock allows exact equality: a read that waits one microsecond too long is a
        // failure.
        F.Confere(B.Rel.Agora == Volta,
                  "leitura %d: voltou %.3f ms depois da chamada em vez de %.3f", i + 1,
                  static_cast<double>(B.Rel.Agora - Chamada) / US_POR_MS,
                  static_cast<double>(Volta - Chamada) / US_POR_MS);
        if (Esperado > 0) {
            // The channel copies the whole area whatever the number received. With 7 bytes, the
            // destination gets those 7, then 93 old ones, and from position 100 on it stays as it
            // was.
            F.Confere(Igual(B.C.BufferResposta, M.Area, sizeof M.Area) &&
                          Igual(B.C.BufferResposta + sizeof M.Area, Antes + sizeof M.Area,
                                sizeof Antes - sizeof M.Area),
                      "leitura %d: o destino devia ter os %zu bytes recebidos, o resto antigo da "
                      "área até 100 e nada mudado depois",
                      i + 1, Recebidos.size());
        } else {
            F.Confere(Igual(B.C.BufferResposta, Antes, sizeof Antes),
                      "leitura %d sem nada mexeu no destino", i + 1);
        }
        F.Confere(B.Tcp.MaiorRecepcao <= TAMANHO_RECEPCAO_TCP_BYTES,
                  "recepção pediu %d bytes (o teto é 100)", B.Tcp.MaiorRecepcao);
    }
    F.Assina.Junta(static_cast<std::int64_t>(B.Quadros.Resumo.Valor()));
    F.Assina.Junta(B.Rel.Agora);
    F.Repassa("linha", B.Queixas.Lista);
}

// A limpeza TCP: descarta o que já chegou, sem esperar, em no máximo 64 recepções de 4096.
void LimpezaTcp(Sorteio &S, ListaFalhas &F) {
    BancadaGravada B(true);
    // One second ahead, so that pieces dated up to 500 ms before the flush still fall after the
    // start of the clock.
    const Us Agora = B.Rel.Agora + Ms(1000);
    std::vector<unsigned char> Chunk;
    std::size_t Chegados = 0, Futuros = 0;
    // The flood exists to pass the ceiling of 64 receptions of 4096, which is 262144 bytes. The
    // common case has at most 6 pieces of 9000 bytes, 54000 in all, and has to be emptied
    // completely.
    const bool Enxurrada = S.Chance(200);
    const int Pedacos = Enxurrada ? S.Inteiro(60, 90) : S.Inteiro(0, 6);
    for (int i = 0; i < Pedacos; ++i) {
        Chunk.resize(Enxurrada ? 4096 : static_cast<std::size_t>(S.Inteiro(1, 9000)));
        S.Preenche(Chunk.data(), Chunk.size());
        const bool Futuro = S.Chance(250);
        const Us Chega = Futuro ? Agora + S.Entre(Ms(1), Ms(2000)) : Agora - S.Entre(0, Ms(500));
        B.Fila.Agenda(Chega, Chunk.data(), Chunk.size(), Origem::Resposta);
        (Futuro ? Futuros : Chegados) += Chunk.size();
    }
    const int Fim = S.Inteiro(0, 9);
    if (Fim == 0) {
        B.Tcp.RstUs = Agora - Ms(1);
    } else if (Fim == 1) {
        B.Tcp.FinUs = Agora - Ms(1);
    }
    B.Rel.Avanca(Agora);
    // LimpaPorta answers 0 or 1, so -1 cannot be taken for a result.
    int r = -1;
    try {
        r = B.C.LimpaPorta();
    } catch (const ErroLigacao &) {
        // A flush reports its failure through the return value and the stored error, unlike a
        // send, which throws.
        F.Confere(false, "a limpeza deixou escapar o erro da conexão");
        return;
    }
    F.Assina.Junta(r);
    F.Assina.Junta(B.Tcp.Recepcoes);
    F.Confere(B.Rel.Agora == Agora, "a limpeza esperou %.3f ms",
              static_cast<double>(B.Rel.Agora - Agora) / US_POR_MS);
    F.Confere(B.Tcp.Recepcoes <= DESCARTE_TCP_LEITURAS &&
                  B.Tcp.MaiorRecepcao <= DESCARTE_TCP_LEITURA_BYTES,
              "a limpeza fez %ld recepções, a maior de %d bytes", B.Tcp.Recepcoes,
              B.Tcp.MaiorRecepcao);
    const std::size_t Teto =
        static_cast<std::size_t>(DESCARTE_TCP_LEITURAS) * DESCARTE_TCP_LEITURA_BYTES;
    const ErroSistema Guardado = B.C.UltimoErro();
    // After the RST there is no reason to count what remained, so only the result and the stored
    // error are checked.
    if (Fim == 0) {
        F.Confere(r == 0 && MesmoErro(Guardado, ERRO_CONEXAO_REINICIADA),
                  "limpeza depois do RST devolveu %d e guardou o erro %s", r,
                  TextoDoErro(Guardado).c_str());
        return;
    }
    F.Confere(r == 1 && !Guardado, "limpeza devolveu %d e guardou o erro %s", r,
              TextoDoErro(Guardado).c_str());
    const std::size_t Sobraram = B.Fila.Disponiveis(Agora);
    // Above the ceiling only a minimum can be demanded. If 70 pieces of 4096 had arrived, 286720
    // bytes, at least 24576 must remain; a reception that brings fewer than 4096 leaves more.
    F.Confere(Chegados <= Teto ? Sobraram == 0 : Sobraram >= Chegados - Teto,
              "a limpeza deixou %zu dos %zu bytes que já tinham chegado", Sobraram, Chegados);
    // NUNCA - 1 counts the whole queue, whatever the instant. Taking away the arrived bytes that
    // remained leaves only the future ones, which have to be intact.
    F.Confere(B.Fila.Disponiveis(NUNCA - 1) - Sobraram == Futuros,
              "a limpeza mexeu nos %zu bytes que ainda não tinham chegado", Futuros);
}

} // namespace

Apuracao LeituraSorteada(std::uint64_t Semente, bool Detalhado) {
    Sorteio S(Semente ^ 0x4C65697475726Full);
    ListaFalhas F;
    // Five in ten seeds test the serial read, three the TCP read and two the TCP flush. Detalhado
    // only prints and draws nothing, so a seed that failed can be repeated with details and gives
    // the same scenario.
    const int Tipo = S.Inteiro(0, 9);
    if (Tipo < 5) {
        F.Contexto = "serial";
        LeituraSerial(S, F, Detalhado);
    } else if (Tipo < 8) {
        F.Contexto = "TCP";
        LeituraTcp(S, F, Detalhado);
    } else {
        F.Contexto = "limpeza TCP";
        LimpezaTcp(S, F);
    }
    return F.Apura();
}

// ---------------------------------------------------------------------------------------
// Casos de tabela

namespace {

// One read on a fresh serial port, with arrivals relative to the call. A negative instant means
// that the piece was already in the queue.
struct CasoLeituraSerial {
    const char *Nome;
    // Pedaços: (instante depois da chamada em ms, tamanho); tamanho 0 termina.
    struct {
        int Ms;
        int Tamanho;
    } Pedacos[4];
    int Devolve; // o que a leitura devolve: os bytes que chegaram (copiados: até 1024)
    // Quando ela volta, depois da chamada: TerminaMs mais Intervalos vezes o intervalo entre
    // bytes da ReadFile (o prazo que encerra uma ReadFile que já recebeu algo).
    int TerminaMs;
    // 1 when the last ReadFile with bytes ended partly full, and so had to wait the interval; 0
    // when there was none or it ended exactly full.
    int Intervalos;
};

// In the 25 ms case, the first ReadFile returns the 3 bytes, the second receives the other 4 at 25
// ms and closes one interval later, and the third waits 30 ms for nothing: 55 ms plus one
// interval. With 129 bytes, two full ReadFile calls take no time, the third takes 1 byte and one
// interval, and the empty one takes 30 ms.
const CasoLeituraSerial CASOS_SERIAIS[] = {
    {"nada chega", {{0, 0}}, 0, 30, 0},
    {"dois bytes já na fila", {{-5, 2}, {0, 0}}, 2, 30, 1},
    {"um byte no meio da primeira ReadFile", {{20, 1}, {0, 0}}, 1, 50, 1},
    {"pedaços a 10 ms", {{-1, 3}, {10, 4}, {20, 5}, {0, 0}}, 12, 50, 1},
    {"pedaços a 25 ms", {{-1, 3}, {25, 4}, {0, 0}}, 7, 55, 1},
    // 64 bytes enchem a ReadFile, que volta na hora: sem intervalo antes da vazia.
    {"64 bytes", {{-1, 64}, {0, 0}}, 64, 30, 0},
    {"65 bytes", {{-1, 65}, {0, 0}}, 65, 30, 1},
    {"129 bytes", {{-1, 129}, {0, 0}}, 129, 30, 1},
    {"1025 bytes", {{-1, 1025}, {0, 0}}, 1025, 30, 1},
    {"um byte depois de 31 ms calado", {{31, 1}, {0, 0}}, 0, 30, 0},
};

// One read on a fresh connection whose area was already filled. The absent mark is far below the
// real negative instants, such as -3, which mean before the call.
struct CasoLeituraTcp {
    const char *Nome;
    int ChegaMs; // instante do pedaço depois da chamada (-1000: nenhum)
    int Tamanho; // bytes do pedaço
    int FinMs;   // instante do FIN (-1000: nenhum)
    int RstMs;   // instante do RST (-1000: nenhum)
    int Devolve; // os bytes recebidos
    int TerminaMs;
};

// The pairs matter: 4999 and 5001 ms surround the deadline, and bytes followed by FIN are still
// delivered while bytes followed by RST are lost.
const CasoLeituraTcp CASOS_TCP[] = {
    {"dois bytes já chegados", -3, 2, -1000, -1000, 2, 0},
    {"cem bytes", -3, 100, -1000, -1000, 100, 0},
    {"150 bytes: só 100", -3, 150, -1000, -1000, 100, 0},
    {"pedaço aos 4999 ms", 4999, 7, -1000, -1000, 7, 4999},
    {"pedaço aos 5001 ms", 5001, 7, -1000, -1000, 0, 5000},
    {"nada", -1000, 0, -1000, -1000, 0, 5000},
    {"FIN aos 100 ms", -1000, 0, 100, -1000, 0, 100},
    {"bytes e FIN", -3, 5, -2, -1000, 5, 0},
    {"RST aos 200 ms", -1000, 0, -1000, 200, 0, 200},
    {"bytes e depois RST", -3, 5, -1000, -1, 0, 0},
};

} // namespace

std::vector<std::string> CasosDoCanal() {
    ListaFalhas F;
    unsigned char Antes[TAMANHO_BUFFER_RESPOSTA_BYTES];
    // A fixed seed makes the contents the same in every run. Adding a case shifts the bytes of the
    // following ones, but no expectation depends on their values.
    Sorteio S(20240601);

    for (const CasoLeituraSerial &C : CASOS_SERIAIS) {
        F.Contexto = std::string("serial, ") + C.Nome;
        // New parts for each case, so no stored error, queued byte or elapsed time passes from one
        // to the next.
        BancadaGravada B(false);
        std::vector<unsigned char> Todos;
        const Us Chamada = B.Rel.Agora + Ms(100);
        for (const auto &P : C.Pedacos) {
            if (P.Tamanho == 0) {
                break;
            }
            std::vector<unsigned char> Bytes(static_cast<std::size_t>(P.Tamanho));
            S.Preenche(Bytes.data(), Bytes.size());
            B.Fila.Agenda(Chamada + Ms(P.Ms), Bytes.data(), Bytes.size(), Origem::Resposta);
            Todos.insert(Todos.end(), Bytes.begin(), Bytes.end());
        }
        B.Rel.Avanca(Chamada);
        S.Preenche(B.C.BufferResposta, sizeof B.C.BufferResposta);
        std::memcpy(Antes, B.C.BufferResposta, sizeof Antes);
        const int n = B.C.LeResposta(B.C.BufferResposta);
        F.Confere(n == C.Devolve, "devolveu %d em vez de %d", n, C.Devolve);
        // Devolve may be larger than the destination: in the 1025-byte case the read returns 1025
        // and copies 1024.
        const std::size_t Copiados =
            std::min<std::size_t>(static_cast<std::size_t>(C.Devolve), sizeof Antes);
        F.Confere(
            Igual(B.C.BufferResposta, Todos.data(), Copiados) &&
                Igual(B.C.BufferResposta + Copiados, Antes + Copiados, sizeof Antes - Copiados),
            "o destino devia ter os %zu bytes e o resto intacto", Copiados);
        const int Termina = C.TerminaMs + C.Intervalos * INTERVALO_LEITURA_SERIAL_MS;
        F.Confere(B.Rel.Agora == Chamada + Ms(Termina), "voltou em %.3f ms em vez de %d",
                  static_cast<double>(B.Rel.Agora - Chamada) / US_POR_MS, Termina);
    }

    for (const CasoLeituraTcp &C : CASOS_TCP) {
        F.Contexto = std::string("TCP, ") + C.Nome;
        BancadaGravada B(true);
        unsigned char Area[TAMANHO_RECEPCAO_TCP_BYTES];
        S.Preenche(Area, sizeof Area);
        // The preparation comes before Chamada is taken from the clock, so whatever time it uses
        // does not enter the expected instant.
        F.Confere(PreparaAreaDeRecepcao(B, Area), "a área não foi preparada");
        const Us Chamada = B.Rel.Agora + Ms(100);
        std::vector<unsigned char> Bytes(static_cast<std::size_t>(C.Tamanho));
        S.Preenche(Bytes.data(), Bytes.size());
        if (C.ChegaMs > -1000) {
            B.Fila.Agenda(Chamada + Ms(C.ChegaMs), Bytes.data(), Bytes.size(), Origem::Resposta);
        }
        if (C.FinMs > -1000) {
            B.Tcp.FinUs = Chamada + Ms(C.FinMs);
        }
        if (C.RstMs > -1000) {
            B.Tcp.RstUs = Chamada + Ms(C.RstMs);
        }
        B.Rel.Avanca(Chamada);
        S.Preenche(B.C.BufferResposta, sizeof B.C.BufferResposta);
        std::memcpy(Antes, B.C.BufferResposta, sizeof Antes);
        const int n = B.C.LeResposta(B.C.BufferResposta);
        F.Confere(n == C.Devolve, "devolveu %d em vez de %d", n, C.Devolve);
        F.Confere(B.Rel.Agora == Chamada + Ms(C.TerminaMs), "voltou em %.3f ms em vez de %d",
                  static_cast<double>(B.Rel.Agora - Chamada) / US_POR_MS, C.TerminaMs);
        // Só o RST faz a leitura falhar: o FIN e o prazo são leituras sem nada.
        const ErroSistema Previsto = C.RstMs > -1000 ? ERRO_CONEXAO_REINICIADA : ErroSistema();
        F.Confere(MesmoErro(B.C.UltimoErro(), Previsto), "o canal guardou o erro %s",
                  TextoDoErro(B.C.UltimoErro()).c_str());
        if (C.Devolve > 0) {
            // Repeats on the local area what the channel does with its own: of 150 bytes only 100
            // go in, and of 2 bytes the other 98 positions keep the prepared contents.
            const std::size_t k = std::min<std::size_t>(Bytes.size(), sizeof Area);
            std::memcpy(Area, Bytes.data(), k);
            F.Confere(Igual(B.C.BufferResposta, Area, sizeof Area) &&
                          Igual(B.C.BufferResposta + sizeof Area, Antes + sizeof Area,
                                sizeof Antes - sizeof Area),
                      "o destino devia ter os %zu bytes, o resto antigo da área até 100 e nada "
                      "mudado depois",
                      k);
        } else {
            F.Confere(Igual(B.C.BufferResposta, Antes, sizeof Antes), "o destino mudou");
        }
    }

    // O envio, a limpeza serial e a porta fechada. Um envio que falha não devolve nada:
    // levanta o erro para quem chamou (a conversa acaba ali).
    {
        struct {
            const char *Nome;
            int Quantidade;
            unsigned Parte;
            bool Parada;
            bool Cabo;
            const ErroSistema *Levanta; // nullptr: devolve 1
            int LevaMs;                 // quanto o envio leva no relógio
        } const CASOS[] = {
            {"nada a enviar", 0, 0, false, false, nullptr, 0},
            {"de uma vez", 1028, 0, false, false, nullptr, 0},
            {"em partes de 1", 23, 1, false, false, nullptr, 0},
            {"em partes de 700", 1028, 700, false, false, nullptr, 0},
            // O prazo da escrita de 5 bytes passa inteiro: 100 ms e 2 ms por byte.
            {"escrita sem progresso", 5, 0, true, false, &ERRO_ESCRITA_PARADA, 110},
            {"cabo solto", 5, 0, false, true, &ERRO_CABO_SOLTO, 0},
        };
        for (const auto &C : CASOS) {
            F.Contexto = std::string("envio serial, ") + C.Nome;
            BancadaGravada B(false);
            B.Serial.ParteEscrita = C.Parte;
            B.Serial.EscritaParada = C.Parada;
            if (C.Cabo) {
                // The cable is loose from this very instant, before the first write.
                B.Serial.CaboSoltoUs = B.Rel.Agora;
            }
            // The extra byte keeps data() valid when Quantidade is 0; it is never part of what is
            // sent.
            std::vector<unsigned char> Bytes(static_cast<std::size_t>(C.Quantidade) + 1);
            S.Preenche(Bytes.data(), Bytes.size());
            int r = -1;
            ErroSistema Veio;
            try {
                r = B.C.EnviaComando(Bytes.data(), C.Quantidade);
            } catch (const ErroLigacao &E) {
                Veio = E.Erro;
            }
            // When an error is expected, r is ignored because the call did not return. Otherwise r
            // has to be 1, including for an empty send.
            F.Confere(MesmoErro(Veio, C.Levanta ? *C.Levanta : ErroSistema()) &&
                          (C.Levanta || r == 1),
                      "devolveu %d e levantou o erro %s", r, TextoDoErro(Veio).c_str());
            F.Confere(B.Rel.Agora == INICIO_US + Ms(C.LevaMs), "o envio levou %.3f ms",
                      static_cast<double>(B.Rel.Agora - INICIO_US) / US_POR_MS);
            const std::size_t Saidos = C.Levanta ? 0 : static_cast<std::size_t>(C.Quantidade);
            F.Confere(B.Saida.Bytes.size() == Saidos &&
                          Igual(B.Saida.Bytes.data(), Bytes.data(), B.Saida.Bytes.size()),
                      "saíram %zu bytes em vez dos %zu, cada um uma vez", B.Saida.Bytes.size(),
                      Saidos);
            F.Confere(C.Quantidade > 0 || B.Serial.Escritas == 0, "chamou WriteFile para 0 bytes");
            // Bounds the attempts: in parts of 1 byte, 23 bytes need 23 writes, and one more is
            // tolerated. A loop that kept insisting without progress would go over it.
            F.Confere(B.Serial.Escritas <= C.Quantidade + 1, "%ld chamadas de escrita",
                      B.Serial.Escritas);
        }
    }
    {
        F.Contexto = "envio TCP";
        BancadaGravada B(true);
        unsigned char Bytes[1028];
        S.Preenche(Bytes, sizeof Bytes);
        F.Confere(B.C.EnviaComando(Bytes, sizeof Bytes) == 1, "não devolveu 1");
        F.Confere(B.Saida.Bytes.size() == sizeof Bytes &&
                      Igual(B.Saida.Bytes.data(), Bytes, sizeof Bytes),
                  "não saíram os 1028 bytes");
        // The same connection that has just delivered 1028 bytes is reset now, so the error can
        // only come from the second send.
        B.Tcp.RstUs = B.Rel.Agora;
        ErroSistema Veio;
        try {
            B.C.EnviaComando(Bytes, 5);
        } catch (const ErroLigacao &E) {
            Veio = E.Erro;
        }
        F.Confere(MesmoErro(Veio, ERRO_CONEXAO_REINICIADA),
                  "o erro do envio TCP não chegou a quem chamou com o erro do sistema (veio %s)",
                  TextoDoErro(Veio).c_str());
    }
    // A limpeza serial leva o que chegou e deixa o que ainda vem; com o cabo solto ela falha,
    // devolve 0 e o canal guarda o erro até EsqueceErro.
    for (const bool Cabo : {false, true}) {
        F.Contexto = Cabo ? "limpeza serial, cabo solto" : "limpeza serial";
        BancadaGravada B(false);
        unsigned char Bytes[10];
        S.Preenche(Bytes, sizeof Bytes);
        // Four bytes arrived 5 ms ago and six arrive in 5 ms, which separates what the flush may
        // take from what it must leave.
        B.Fila.Agenda(B.Rel.Agora - Ms(5), Bytes, 4, Origem::Resposta);
        B.Fila.Agenda(B.Rel.Agora + Ms(5), Bytes + 4, 6, Origem::Resposta);
        if (Cabo) {
            B.Serial.CaboSoltoUs = B.Rel.Agora;
        }
        const int r = B.C.LimpaPorta();
        const ErroSistema Guardado = B.C.UltimoErro();
        F.Confere(r == (Cabo ? 0 : 1) &&
                      MesmoErro(Guardado, Cabo ? ERRO_CABO_SOLTO : ErroSistema()),
                  "a limpeza devolveu %d e guardou o erro %s", r, TextoDoErro(Guardado).c_str());
        // Without a fault, 0 remain now and 6 in all. With the loose cable nothing was taken, so
        // the 4 are still there and the total is 10.
        F.Confere(B.Fila.Disponiveis(B.Rel.Agora) == (Cabo ? 4u : 0u) &&
                      B.Fila.Disponiveis(NUNCA - 1) == (Cabo ? 10u : 6u),
                  "a limpeza devia levar o que chegou (sem o cabo, nada) e deixar o que ainda vem");
        B.C.EsqueceErro();
        F.Confere(!B.C.UltimoErro(), "EsqueceErro deixou o erro %s",
                  TextoDoErro(B.C.UltimoErro()).c_str());
    }
    // A porta serial fechada, e o canal sem meio nenhum: nada sai, nada chega, o tempo não
    // anda e o destino fica como estava.
    for (const bool SemMeio : {false, true}) {
        F.Contexto = SemMeio ? "canal sem meio" : "porta fechada";
        BancadaGravada B(false);
        B.Serial.Ligada = false;
        // Takes the medium away from the channel, which then has no port to ask anything of.
        if (SemMeio) {
            B.C.Usa(nullptr);
        }
        S.Preenche(B.C.BufferResposta, sizeof B.C.BufferResposta);
        std::memcpy(Antes, B.C.BufferResposta, sizeof Antes);
        F.Confere(B.C.LeResposta(B.C.BufferResposta) == 0 &&
                      Igual(Antes, B.C.BufferResposta, sizeof Antes),
                  "a leitura devia devolver 0 e não mexer no destino");
        unsigned char Bytes[2] = {0x1B, 0xC7};
        // Here the send returns 0 and does not throw: having nothing to write to is different from
        // a write that failed.
        F.Confere(B.C.EnviaComando(Bytes, 2) == 0, "o envio devia devolver 0");
        // Com a porta fechada não há o que limpar, e nada falhou: só sem meio é 0.
        F.Confere(B.C.LimpaPorta() == (SemMeio ? 0 : 1), "a limpeza devia devolver %d",
                  SemMeio ? 0 : 1);
        // Covers the three calls above at once: none of them may wait, reach the port or leave an
        // error behind, not even the flush that returned 0.
        F.Confere(B.Rel.Agora == INICIO_US && B.Saida.Chamadas == 0 && B.Serial.Leituras == 0 &&
                      B.Serial.Limpezas == 0 && !B.C.UltimoErro(),
                  "o tempo andou, a porta foi usada ou ficou um erro guardado");
    }
    return F.Lista;
}
