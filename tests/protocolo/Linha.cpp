/*
 * Plays the line between the updater and the fake printer in virtual time, over one clock and one
 * queue of future arrivals. The serial port and the TCP connection both read from that queue, and
 * a read that would block moves the clock to the next arrival, failure or deadline. Writes go
 * straight to the listener, stamped with the current instant. A dropped link is just an instant
 * compared with the clock, and it surfaces as ErroLigacao or, for a closed peer, as a reception of
 * 0. Bancada joins these pieces to the channel, and use of the wrong medium becomes a complaint,
 * not an error.
 */
#include "Linha.h"

#include "AjustesDoProtocolo.h"
#include "Sorteio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

const ErroSistema ERRO_CABO_SOLTO{Dominio::Sistema, ENODEV,
                                  "o dispositivo não está mais lá (cabo solto)"};
const ErroSistema ERRO_ESCRITA_PARADA{Dominio::Sistema, ETIMEDOUT,
                                      "a escrita não andou no prazo dela"};
const ErroSistema ERRO_CONEXAO_REINICIADA{Dominio::Sistema, ECONNRESET,
                                          "conexão reiniciada pelo par"};

// The limits themselves are still allowed: with the default ceiling, operation 2000000 passes and
// the next one throws. The count goes up first, so the message includes the operation that went
// over.
void Vigia::Conta(Us Agora) {
    ++Operacoes;
    if (Operacoes > LimiteOperacoes || Agora > LimiteTempoUs) {
        throw LacoSemFim{"o protocolo não terminou: " + std::to_string(Operacoes) +
                         " operações da linha, " + std::to_string(Agora / 1000000) + " s virtuais"};
    }
}

bool MesmoErro(const ErroSistema &A, const ErroSistema &B) {
    return A.De == B.De && A.Codigo == B.Codigo && A.Texto == B.Texto;
}

std::string TextoDoErro(const ErroSistema &E) {
    if (!E) {
        return "nenhum";
    }
    return std::string(NomeDoDominio(E.De)) + " " + std::to_string(E.Codigo) + " (" + E.Texto + ")";
}

// Without a hook, an instant already past leaves the clock alone but still counts one operation.
// With a hook, the same call does nothing: no step, no count, no wake-up.
void RelogioVirtual::EsperaAte(std::int64_t FimUs) {
    if (!AoAcordar) {
        Avanca(FimUs);
        Guarda.Conta(Agora);
        return;
    }
    // Cada passo anda até PASSO_ESPERA_MS: o fim encerra o laço, e a vigia o conta.
    while (Agora < FimUs) {
        // The min clips the last step so the wait never overshoots: a wait of two and a half steps
        // wakes the hook three times. The clock moves before the hook runs, so an exception thrown
        // there leaves it at the wake-up instant.
        Avanca(std::min<Us>(FimUs, Agora + Ms(PASSO_ESPERA_MS)));
        Guarda.Conta(Agora);
        AoAcordar();
    }
}

const char *NomeQueda(Queda Q) {
    static const char *const NOMES[] = {"nenhuma", "FIN", "RST", "cabo solto"};
    return NOMES[static_cast<int>(Q)];
}

// ---------------------------------------------------------------------------------------
// Fila de chegada

void FilaChegada::Recomeca() {
    // Chunks are offsets into Arena and Primeiro is an index into Pedacos, so the three must be
    // emptied together. Resetting Rep also stops a repetition that would otherwise refill the
    // queue.
    Arena.clear();
    Pedacos.clear();
    Primeiro = 0;
    Rep = Repeticao{};
}

void FilaChegada::Agenda(Us Instante, const unsigned char *Bytes, std::size_t Quantidade,
                         Origem De) {
    // No chunk enters the queue empty, since PrimeiraChegada would announce it as an arrival with
    // nothing to read.
    if (Quantidade == 0) {
        return;
    }
    // Offsets, unlike pointers, stay valid when a later insert makes Arena reallocate.
    const auto Inicio = static_cast<std::uint32_t>(Arena.size());
    Arena.insert(Arena.end(), Bytes, Bytes + Quantidade);
    const Pedaco Novo{Instante, Inicio, static_cast<std::uint32_t>(Arena.size()), De};
    // Em ordem de chegada; o mesmo instante mantém a ordem em que foram agendados.
    auto Pos =
        std::upper_bound(Pedacos.begin() + static_cast<std::ptrdiff_t>(Primeiro), Pedacos.end(),
                         Instante, [](Us t, const Pedaco &P) { return t < P.Instante; });
    // The search starts at Primeiro because chunks already read stay in the vector before it. With
    // unread arrivals at 10, 20 and 20, a new 20 goes last and a new 5 goes first among the
    // unread, where it can still be read.
    Pedacos.insert(Pos, Novo);
}

void FilaChegada::Repete(const Repeticao &R) {
    Rep = R;
}

// Turns the repetition into ordinary chunks up to and including Ate. With the next arrival at 100,
// a fixed period of 50 and Ate at 210, it adds 100, 150 and 200 and leaves Proxima at 250. Every
// query calls it first, so repeated bytes are never missed.
void FilaChegada::Materializa(Us Ate) {
    while (Rep.Ativa && Rep.Restantes > 0 && Rep.Proxima <= Ate) {
        // Empty content needs Sorte set, because it is used here without a check.
        if (Rep.Conteudo.empty()) {
            const unsigned char b = Rep.Sorte->Byte();
            Agenda(Rep.Proxima, &b, 1, Rep.De);
        } else {
            Agenda(Rep.Proxima, Rep.Conteudo.data(), Rep.Conteudo.size(), Rep.De);
        }
        --Rep.Restantes;
        // A range with max no greater than min gives the fixed minimum period and draws nothing
        // from Sorte.
        Rep.Proxima += Rep.Sorte && Rep.PeriodoMaxUs > Rep.PeriodoMinUs
                           ? Rep.Sorte->Entre(Rep.PeriodoMinUs, Rep.PeriodoMaxUs)
                           : Rep.PeriodoMinUs;
    }
}

// Only looks and removes nothing. The queue is sorted, so the first unread chunk is enough, and
// the result may lie in the past if that chunk has not been read yet.
Us FilaChegada::PrimeiraChegada(Us Ate) {
    Materializa(Ate);
    if (Primeiro < Pedacos.size() && Pedacos[Primeiro].Instante <= Ate) {
        return Pedacos[Primeiro].Instante;
    }
    return NUNCA;
}

std::size_t FilaChegada::Disponiveis(Us Agora) {
    Materializa(Agora);
    std::size_t Total = 0;
    for (std::size_t i = Primeiro; i < Pedacos.size() && Pedacos[i].Instante <= Agora; ++i) {
        Total += Pedacos[i].Fim - Pedacos[i].Inicio;
    }
    return Total;
}

std::size_t FilaChegada::Retira(Us Agora, unsigned char *Destino, std::size_t Maximo) {
    Materializa(Agora);
    std::size_t Total = 0;
    // A read may span chunks and stop inside one. With 3 and 5 bytes arrived and Maximo 4, it
    // takes 3 and then 1, and the second chunk keeps 4 for the next call because only its Inicio
    // moves.
    while (Total < Maximo && Primeiro < Pedacos.size() && Pedacos[Primeiro].Instante <= Agora) {
        Pedaco &P = Pedacos[Primeiro];
        const std::size_t n = std::min<std::size_t>(Maximo - Total, P.Fim - P.Inicio);
        std::copy_n(Arena.data() + P.Inicio, n, Destino + Total);
        Total += n;
        P.Inicio += static_cast<std::uint32_t>(n);
        if (P.Inicio == P.Fim) {
            ++Primeiro;
        }
    }
    return Total;
}

std::size_t FilaChegada::Descarta(Us Agora) {
    // Repeated bytes due by now must become chunks first, or they would escape the discard and
    // turn up in the next read.
    Materializa(Agora);
    std::size_t Total = 0;
    while (Primeiro < Pedacos.size() && Pedacos[Primeiro].Instante <= Agora) {
        Total += Pedacos[Primeiro].Fim - Pedacos[Primeiro].Inicio;
        ++Primeiro;
    }
    return Total;
}

void FilaChegada::Cancela(Us Depois, Origem De) {
    // Occurrences due up to Depois have already left the printer, so they are turned into chunks
    // before the repetition is switched off.
    Materializa(Depois);
    if (Rep.De == De) {
        Rep.Ativa = false;
    }
    // Looking ahead may have materialized repeated bytes beyond Depois, so stopping the repetition
    // is not enough and those chunks go too. Starting at Primeiro keeps that index valid.
    auto Fim =
        std::remove_if(Pedacos.begin() + static_cast<std::ptrdiff_t>(Primeiro), Pedacos.end(),
                       [&](const Pedaco &P) { return P.De == De && P.Instante > Depois; });
    Pedacos.erase(Fim, Pedacos.end());
}

// ---------------------------------------------------------------------------------------
// Porta serial

void SerialVirtual::Falha(const ErroSistema &Erro, const char *Texto) {
    if (Registro) {
        Registro->Anota(Rel.Agora, "   %s", Texto);
    }
    throw ErroLigacao(Erro);
}

unsigned SerialVirtual::Le(unsigned char *Destino, unsigned Pedido) {
    Rel.Conta();
    if (Proibida) {
        Queixas.Anota("leitura na porta serial com o canal no TCP");
    }
    ++Leituras;
    MaiorPedido = std::max(MaiorPedido, Pedido);
    // The first read sets the minimum directly, since the initial 0 would win every comparison.
    MenorPedido = Leituras == 1 ? Pedido : std::min(MenorPedido, Pedido);
    // Leituras was already incremented, so the first read is number 1 and a FalhaNaLeitura of 0
    // never matches.
    if (Rel.Agora >= CaboSoltoUs || Leituras == FalhaNaLeitura) {
        Falha(ERRO_CABO_SOLTO, "leitura serial falha (porta sumiu)");
    }
    const Us Inicio = Rel.Agora;
    const Us Limite = Inicio + Ms(ESPERA_LEITURA_SERIAL_MS);
    Us UltimoByte = Inicio;
    unsigned Obtidos = 0;
    // Cada volta pega bytes, avança até a próxima chegada ou termina: no máximo duas voltas
    // por byte pedido.
    for (unsigned Volta = 0; Volta <= 2 * Pedido + 2; ++Volta) {
        if (Obtidos == Pedido) {
            break;
        }
        const std::size_t n = Fila.Retira(Rel.Agora, Destino + Obtidos, Pedido - Obtidos);
        if (n > 0) {
            Obtidos += static_cast<unsigned>(n);
            UltimoByte = Rel.Agora;
            continue;
        }
        // Until the first byte, only the total limit counts; after it, the gap since the last byte
        // can end the read sooner. If the total were 100 ms and the gap 20, a byte at 30 would set
        // the deadline to 50, while one at 90 would leave it at 100.
        const Us Prazo =
            Obtidos > 0 ? std::min(Limite, UltimoByte + Ms(INTERVALO_LEITURA_SERIAL_MS)) : Limite;
        const Us Proxima = Fila.PrimeiraChegada(Prazo);
        // On a tie the cable wins over both the arrival and the deadline.
        if (CaboSoltoUs <= Prazo && CaboSoltoUs <= Proxima) {
            // O que já tinha chegado nesta leitura se perde com ela.
            Rel.Avanca(CaboSoltoUs);
            Falha(ERRO_CABO_SOLTO, "leitura serial falha (cabo solto)");
        }
        // The comparison is strict: a byte landing exactly on the deadline stays in the queue for
        // the next read.
        if (Proxima < Prazo) {
            Rel.Avanca(Proxima);
            continue;
        }
        Rel.Avanca(Prazo);
        break;
    }
    BytesEntregues += Obtidos;
    if (Registro && Obtidos > 0) {
        Registro->Anota(Rel.Agora, "   ReadFile(%u) entrega %u: %s", Pedido, Obtidos,
                        Hex(Destino, Obtidos, 12).c_str());
    }
    return Obtidos;
}

unsigned SerialVirtual::Escreve(const unsigned char *Bytes, unsigned Quantidade) {
    Rel.Conta();
    ++Escritas;
    if (Proibida) {
        Queixas.Anota("escrita na porta serial com o canal no TCP");
    }
    if (Rel.Agora >= CaboSoltoUs) {
        // A tentativa fica no registro de quem ouve, como um quadro que não chegou.
        if (Saida) {
            Saida->Ouve(Bytes, Quantidade, Rel.Agora, false);
        }
        Falha(ERRO_CABO_SOLTO, "escrita serial falha (cabo solto)");
    }
    // The whole write timeout passes on the clock and the listener hears nothing, so the printer
    // never sees these bytes.
    if (EscritaParada) {
        Rel.Avanca(Rel.Agora +
                   Ms(ESPERA_ESCRITA_SERIAL_MS +
                      static_cast<std::int64_t>(ESPERA_ESCRITA_SERIAL_POR_BYTE_MS) * Quantidade));
        Falha(ERRO_ESCRITA_PARADA, "escrita serial falha (o prazo passou sem sair nada)");
    }
    unsigned Parte = Quantidade;
    // The caller gets back only what went out and must send the rest: with ParteEscrita 4, a write
    // of 10 bytes delivers and returns 4.
    if (ParteEscrita > 0 && Parte > ParteEscrita) {
        Parte = ParteEscrita;
    }
    if (Saida) {
        Saida->Ouve(Bytes, Parte, Rel.Agora, true);
    }
    return Parte;
}

void SerialVirtual::Limpa() {
    Rel.Conta();
    if (Proibida) {
        Queixas.Anota("limpeza da porta serial com o canal no TCP");
    }
    ++Limpezas;
    if (Rel.Agora >= CaboSoltoUs) {
        Falha(ERRO_CABO_SOLTO, "PurgeComm falha (cabo solto)");
    }
    // A reply still on its way survives the purge and will be seen by a later read.
    const std::size_t n = Fila.Descarta(Rel.Agora);
    if (Registro) {
        Registro->Anota(Rel.Agora, "   PurgeComm (%zu bytes descartados)", n);
    }
}

// ---------------------------------------------------------------------------------------
// Conexão TCP

void TcpVirtual::Recomeca() {
    // The queue is shared with the serial port and is not touched here, so a caller wanting a
    // clean line must restart it as well.
    FinUs = NUNCA;
    RstUs = NUNCA;
    FimLido = false;
    Recepcoes = 0;
    MaiorRecepcao = 0;
}

void TcpVirtual::Reiniciada(const char *Onde) {
    if (Registro) {
        Registro->Anota(Rel.Agora, "   %s levanta erro: conexão reiniciada", Onde);
    }
    throw ErroLigacao(ERRO_CONEXAO_REINICIADA);
}

bool TcpVirtual::Conectado() {
    Rel.Conta();
    // A FIN that arrived but was not yet read still counts as connected; only a Recebe that
    // returned 0 changes this.
    return !FimLido;
}

bool TcpVirtual::EsperaDados(int Ms) {
    Rel.Conta();
    if (Proibida) {
        Queixas.Anota("espera de dados TCP com o canal na serial");
    }
    const Us Fim = Rel.Agora + ::Ms(std::max(Ms, 0));
    // Cada fatia anda até PASSO_ESPERA_MS (sem vigia, tudo de uma vez): o fim encerra o laço.
    for (;;) {
        const Us Agora = Rel.Agora;
        // A reset or a close also counts as ready, and the caller learns which one from the Recebe
        // that follows.
        if (Agora >= RstUs || Agora >= FinUs || Fila.Disponiveis(Agora) > 0) {
            return true;
        }
        const Us FimFatia = AoEsperar ? std::min(Fim, Agora + ::Ms(PASSO_ESPERA_MS)) : Fim;
        const Us Proxima = std::min({Fila.PrimeiraChegada(FimFatia), RstUs, FinUs});
        // An arrival exactly at the end of the wait counts as data, unlike in the serial read.
        if (Proxima <= FimFatia) {
            Rel.Avanca(Proxima);
            return true;
        }
        Rel.Avanca(FimFatia);
        // Without a hook the slice is the whole wait, so this return is always taken and AoEsperar
        // is never called empty.
        if (Rel.Agora >= Fim) {
            return false;
        }
        Rel.Conta();
        AoEsperar();
    }
}

int TcpVirtual::Recebe(unsigned char *Destino, int Maximo) {
    Rel.Conta();
    if (Proibida) {
        Queixas.Anota("recepção TCP com o canal na serial");
    }
    ++Recepcoes;
    MaiorRecepcao = std::max(MaiorRecepcao, Maximo);
    // The second round serves only the case where the call would block: the clock jumps to the
    // next event and the reception is tried again.
    for (int Volta = 0; Volta < 2; ++Volta) {
        // The reset is tested before the queue, so unread bytes are lost with it; the FIN is
        // tested after, so bytes that already arrived are delivered first.
        if (Rel.Agora >= RstUs) {
            Reiniciada("recv");
        }
        const std::size_t n =
            Fila.Retira(Rel.Agora, Destino, static_cast<std::size_t>(std::max(Maximo, 0)));
        if (n > 0) {
            if (Registro) {
                Registro->Anota(Rel.Agora, "   recv(%d) entrega %zu: %s", Maximo, n,
                                Hex(Destino, n, 12).c_str());
            }
            return static_cast<int>(n);
        }
        if (Rel.Agora >= FinUs) {
            FimLido = true;
            if (Registro) {
                Registro->Anota(Rel.Agora, "   recv(%d) = 0: o par fechou", Maximo);
            }
            return 0;
        }
        // Nada chegou e a conexão segue aberta: o soquete bloqueante esperaria sem prazo
        // nenhum o próximo byte. O protocolo não pode depender disso.
        Queixas.Anota("recepção TCP chamada sem dados: o soquete bloquearia sem prazo");
        // The horizon is one virtual hour, because an unlimited one would materialize all that is
        // left of a repetition.
        const Us Proxima =
            std::min({Fila.PrimeiraChegada(Rel.Agora + Ms(3600 * 1000)), RstUs, FinUs});
        if (Proxima >= NUNCA) {
            Reiniciada("recv sem fim");
        }
        Rel.Avanca(Proxima);
    }
    return 0;
}

int TcpVirtual::Disponiveis() {
    Rel.Conta();
    if (Proibida) {
        Queixas.Anota("consulta de disponíveis TCP com o canal na serial");
    }
    if (Rel.Agora >= RstUs) {
        Reiniciada("ioctl");
    }
    return static_cast<int>(Fila.Disponiveis(Rel.Agora));
}

int TcpVirtual::Envia(const unsigned char *Bytes, int Quantidade) {
    Rel.Conta();
    if (Proibida) {
        Queixas.Anota("envio TCP com o canal na serial");
    }
    if (Rel.Agora >= RstUs) {
        Reiniciada("send");
    }
    // After a FIN the send still reports full success, but the listener is told the bytes were not
    // delivered.
    if (Saida) {
        Saida->Ouve(Bytes, static_cast<std::size_t>(std::max(Quantidade, 0)), Rel.Agora,
                    Rel.Agora < FinUs);
    }
    return Quantidade;
}

// ---------------------------------------------------------------------------------------
// Bancada

Bancada::Bancada(bool UsaTcp, Diario *D)
    : NoTcp(UsaTcp), C(Rel, UsaTcp ? static_cast<Meio *>(&MeioDoTcp) : &MeioDaSerial), Quadros(D) {
    // Quadros is built after C, so the observer can only be attached here in the body.
    C.Observador = &Quadros;
    Serial.Registro = Tcp.Registro = D;
    Serial.Proibida = UsaTcp;
    Tcp.Proibida = !UsaTcp;
}

void Bancada::Derruba(Queda Q, Us Quando) {
    switch (Q) {
    case Queda::Fin:
        // The min keeps the earliest fall: after 500, a call with 800 changes nothing.
        Tcp.FinUs = std::min(Tcp.FinUs, Quando);
        break;
    case Queda::Rst:
        Tcp.RstUs = std::min(Tcp.RstUs, Quando);
        break;
    case Queda::Cabo:
        Serial.CaboSoltoUs = std::min(Serial.CaboSoltoUs, Quando);
        break;
    case Queda::Nenhuma:
        break;
    }
}

void Bancada::ArmaVigia(const GatilhoDoVigia &G) {
    if (G.O == Levantado::Nada) {
        return;
    }
    // G is captured by value, so the caller's trigger may go away. This replaces any hook set
    // before.
    VigiaAsEsperas([this, G] {
        // Both counts must be reached; with both at 0, the first wake-up already throws.
        if (Quadros.Enviados < G.Enviados || Quadros.Recebidos < G.Recebidos) {
            return;
        }
        if (Serial.Registro) {
            Serial.Registro->Anota(Rel.Agora, "   o vigia levanta %s",
                                   G.O == Levantado::Prazo ? "PrazoEsgotado" : "Interrupcao");
        }
        if (G.O == Levantado::Prazo) {
            throw PrazoEsgotado{};
        }
        throw Interrupcao{};
    });
}

bool PreparaAreaDeRecepcao(Bancada &B,
                           const unsigned char (&Conteudo)[TAMANHO_RECEPCAO_TCP_BYTES]) {
    // Everything the forced TCP read disturbs is saved first, so it also works on a serial bench
    // without complaints, diary lines or counted frames.
    Meio *const MeioAntes = B.C.MeioAtual();
    ObservadorDeQuadros *const ObservadorAntes = B.C.Observador;
    const bool ProibidaAntes = B.Tcp.Proibida;
    BufferDeResposta Guardado;
    std::memcpy(Guardado, B.C.BufferResposta, sizeof Guardado);
    Diario *const RegistroAntes = B.Tcp.Registro;
    B.C.Usa(&B.MeioDoTcp);
    B.C.Observador = nullptr;
    B.Tcp.Registro = nullptr;
    B.Tcp.Proibida = false;
    B.Fila.Agenda(B.Rel.Agora, Conteudo, sizeof Conteudo, Origem::Resposta);
    const int Lidos = B.C.LeResposta(B.C.BufferResposta);
    const bool Certo = Lidos == static_cast<int>(sizeof Conteudo) &&
                       std::memcmp(B.C.BufferResposta, Conteudo, sizeof Conteudo) == 0;
    std::memcpy(B.C.BufferResposta, Guardado, sizeof Guardado);
    // This wipes the whole queue and any scheduled FIN or RST, so call the function before
    // scheduling replies or falls.
    B.Fila.Recomeca();
    B.Tcp.Recomeca();
    B.Tcp.Proibida = ProibidaAntes;
    B.Tcp.Registro = RegistroAntes;
    B.C.Observador = ObservadorAntes;
    B.C.Usa(MeioAntes);
    return Certo;
}
