/*
 * Plays the printer at the other end of the updater's link, following a script of expected steps.
 * Ouve rebuilds frames from raw writes and passes each known one to Quadro, which logs it, has
 * ConfereConteudo check its bytes, compares it with the step at Proximo and lets Executa schedule
 * that step's answers and drops. Problems are gathered as text in Falhas instead of stopping the
 * run. Encerra belongs after the last frame, because it reports what is still missing.
 */
#include "Impressora.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The names follow the order of Evento::Tipo, whose value is the index with no range check, so a
// new value needs its name in the same position.
const char *NomeEvento(Evento::Tipo T) {
    static const char *const NOMES[] = {"quadro",
                                        "Cancelamento::Pedido",
                                        "Fase(ConsultaVersao)",
                                        "Fase(PedidoAtualizacao)",
                                        "Fase(EsperaDeadbeef)",
                                        "Fase(Cabecalho)",
                                        "Fase(Blocos)",
                                        "Fase(Fim)",
                                        "Bloco",
                                        "Reenvio",
                                        "Recomeco",
                                        "Termina"};
    return NOMES[static_cast<int>(T)];
}

// ---------------------------------------------------------------------------------------
// A impressora de mentira: os quadros

void ImpressoraDeMentira::Falha(const std::string &Texto) {
    if (Falhas.size() < 10) {
        Falhas.push_back(Texto);
    }
}

// Frames may be split or joined across calls: Parcial and Tamanho carry an unfinished one to the
// next call. A write of 1031 bytes holding a block and an end frame is cut into 1028 and 3.
void ImpressoraDeMentira::Ouve(const unsigned char *Bytes, std::size_t Quantidade, Us Instante,
                               bool Entregue) {
    std::size_t i = 0;
    while (i < Quantidade) {
        if (Tamanho == 0) {
            switch (Bytes[i]) {
            case 0x1B:
                Esperado = 2;
                break;
            case 0x1C:
                Esperado = 23;
                break;
            case 0x02:
                Esperado = 5;
                break;
            case 0x01:
                Esperado = 1028;
                break;
            case 0x03:
                Esperado = 3;
                break;
            // Skips a single byte and tries the next one as a frame start, so the splitter can
            // find its place again.
            default:
                Falha("byte fora de qualquer quadro: " + Hex(Bytes + i, 1));
                ++i;
                continue;
            }
            TudoEntregue = true;
        }
        const std::size_t n = std::min<std::size_t>(Quantidade - i, Esperado - Tamanho);
        std::memcpy(Parcial + Tamanho, Bytes + i, n);
        Tamanho += static_cast<int>(n);
        // One undelivered piece marks the whole frame as lost.
        TudoEntregue = TudoEntregue && Entregue;
        i += n;
        if (Tamanho < Esperado) {
            continue;
        }
        // O primeiro byte já é o de um quadro: só a consulta pode ser desconhecida.
        TipoQuadro Tipo;
        if (!TipoDoQuadro(Parcial, static_cast<std::size_t>(Tamanho), Tipo)) {
            Falha("consulta desconhecida: " + Hex(Parcial, 2));
            Tamanho = 0;
            continue;
        }
        // Cleared first, so the next byte starts a new frame. Quadro gets a pointer into Parcial,
        // which that next frame overwrites.
        Tamanho = 0;
        Quadro(Tipo, Parcial, Instante, TudoEntregue);
    }
}

// ---------------------------------------------------------------------------------------
// Impressora

Impressora::Impressora(Bancada &B, const Roteiro &R, MemoriaDaImpressora &Memoria)
    : Linha(B), R(R), Eventos(Memoria.Eventos), Chegou(Memoria.Chegadas),
      Recebida(Memoria.Recebida) {
    Eventos.clear();
    Chegou.assign(R.Passos.size(), -1);
    // The filler is not zero, so a block that was not stored cannot pass for zero padding in the
    // final comparison, nor can leftovers of an earlier run that used the same memory.
    Recebida.assign(static_cast<std::size_t>(R.Blocos) * TAMANHO_BLOCO_BYTES, 0xA5);
    B.Ouve(*this);
}

namespace {

std::string DescreveQuadro(TipoQuadro Tipo, int Indice) {
    std::string T = NomeQuadro(Tipo);
    if (Tipo == TipoQuadro::Bloco) {
        T += " " + std::to_string(Indice);
    }
    return T;
}

std::string DescrevePasso(const Passo &P) {
    std::string T = DescreveQuadro(P.Quadro, P.Indice);
    if (P.Quadro == TipoQuadro::Bloco) {
        T += " (passada " + std::to_string(P.Passada) + ", envio " + std::to_string(P.Envio) + ")";
    } else if (P.Quadro == TipoQuadro::Cabecalho) {
        T += " (envio " + std::to_string(P.Envio) + ")";
    }
    return T;
}

} // namespace

// Judges a frame by its own bytes and the image, apart from its place in the script. Its findings
// go to Falhas and to the state that Quadro reads at the end frame; nothing here silences the
// printer.
void Impressora::ConfereConteudo(TipoQuadro Tipo, const unsigned char *Bytes) {
    switch (Tipo) {
    case TipoQuadro::ConsultaModelo:
        Falha("consulta de modelo durante a atualização");
        break;
    case TipoQuadro::ConsultaVersao:
        break;
    case TipoQuadro::Pedido: {
        unsigned char Xor = 0;
        // The check byte at 22 is the XOR of the 22 bytes before it: three of head and 19 of date
        // and time.
        for (int i = 0; i < 22; ++i) {
            Xor ^= Bytes[i];
        }
        if (Bytes[1] != 0x4D || Bytes[2] != 0xC7) {
            Falha("pedido com cabeça errada: " + Hex(Bytes, 3));
        }
        if (std::memcmp(Bytes + 3, R.DataHora, 19) != 0) {
            Falha("pedido com data e hora diferentes das informadas: " + Hex(Bytes + 3, 19, 19) +
                  " em vez de " + Hex(reinterpret_cast<const unsigned char *>(R.DataHora), 19, 19));
        }
        if (Bytes[22] != Xor) {
            Falha("pedido com XOR " + Hex(Bytes + 22, 1) + " em vez de " + Hex(&Xor, 1));
        }
        break;
    }
    case TipoQuadro::Cabecalho: {
        // High byte first: 0x01 0x4A gives 256 + 74 = 330 blocks.
        const int Blocos = Bytes[1] << 8 | Bytes[2];
        const int Soma = Bytes[3] << 8 | Bytes[4];
        CabecalhoCerto = Blocos == R.Blocos && Soma == R.Somas.Total;
        if (!CabecalhoCerto) {
            Falha("cabeçalho com " + std::to_string(Blocos) + " blocos e soma " +
                  std::to_string(Soma) + "; a imagem tem " + std::to_string(R.Blocos) +
                  " blocos e soma " + std::to_string(R.Somas.Total));
        }
        break;
    }
    case TipoQuadro::Bloco: {
        const int Indice = Bytes[1] << 8 | Bytes[2];
        int Diferente = 0;
        const Conferido C =
            ConfereBloco(Bytes, R.Firmware.Imagem, R.Firmware.Tamanho, R.Somas, Diferente);
        const bool Certo = C == Conferido::Certo;
        if (C == Conferido::ForaDaImagem) {
            Falha("bloco " + std::to_string(Indice) + " além dos " + std::to_string(R.Blocos));
            // A negative count matches no index, so the pass stays broken until a right block 0
            // starts another. Leaving here also keeps the copy below from writing past Recebida.
            BlocosEmOrdem = -R.Blocos - 1;
            break;
        }
        if (C == Conferido::SomaErrada) {
            Falha("bloco " + std::to_string(Indice) + " com soma de verificação errada");
        }
        if (C == Conferido::DadosDiferentes) {
            Falha("bloco " + std::to_string(Indice) + " difere da imagem no byte " +
                  std::to_string(Diferente));
        }
        const std::size_t Inicio = static_cast<std::size_t>(Indice) * TAMANHO_BLOCO_BYTES;
        // A imagem gravada: os blocos certos, em ordem, na passada atual.
        if (Certo && Indice == 0) {
            // Block 0 starts a new pass. After blocks 0, 1 and 2 the count is 3: block 3 makes it
            // 4, block 2 sent again leaves it at 3, and block 5 or a damaged block breaks the
            // pass.
            BlocosEmOrdem = 1;
        } else if (Certo && Indice == BlocosEmOrdem) {
            ++BlocosEmOrdem;
        } else if (!(Certo && Indice == BlocosEmOrdem - 1)) {
            BlocosEmOrdem = -R.Blocos - 1;
        }
        if (Certo && Indice >= 0) {
            std::memcpy(Recebida.data() + Inicio, Bytes + 3, TAMANHO_BLOCO_BYTES);
        }
        break;
    }
    case TipoQuadro::Fim:
        if (Bytes[1] != 0 || Bytes[2] != 0) {
            Falha("quadro de fim com " + Hex(Bytes, 3));
        }
        break;
    }
}

// Handles one whole frame. The log and the content check come first because they also cover frames
// that were lost or came after the printer fell silent, while the script advances just for frames
// that arrive as expected.
void Impressora::Quadro(TipoQuadro Tipo, const unsigned char *Bytes, Us Instante, bool Entregue) {
    Evento E;
    E.Qual = Evento::Tipo::Quadro;
    E.Quadro = Tipo;
    E.Entregue = Entregue;
    E.A = Tipo == TipoQuadro::Bloco ? (Bytes[1] << 8 | Bytes[2]) : 0;
    E.Instante = Instante;
    Eventos.push_back(E);
    if (!Entregue && Linha.Serial.Registro) {
        Linha.Serial.Registro->Anota(Instante, "   (o quadro não chega: ligação caída)");
    }
    ConfereConteudo(Tipo, Bytes);
    if (!Entregue || Muda) {
        return;
    }
    const std::vector<Passo> &Passos = R.Passos;
    // Falling silent at the first departure from the script keeps one cause from filling Falhas
    // with its consequences.
    if (Proximo >= Passos.size()) {
        Falha("quadro não pedido: " + DescreveQuadro(Tipo, E.A) +
              (Passos.empty() ? std::string(" (nenhum era esperado)")
                              : " depois de " + DescrevePasso(Passos.back()) +
                                    ", a que o atualizador viu " + NomeSinal(Passos.back().Visto)));
        Muda = true;
        return;
    }
    const Passo &P = Passos[Proximo];
    // Lost frames return earlier and do not advance Proximo, so a step marked undelivered is where
    // the script ends. A frame that gets here means the link outlived its planned drop.
    if (!P.Entregue) {
        Falha("quadro " + DescreveQuadro(Tipo, E.A) +
              " chegou à impressora quando a ligação devia estar caída");
        Muda = true;
        return;
    }
    if (P.Quadro != Tipo || (Tipo == TipoQuadro::Bloco && P.Indice != E.A)) {
        std::string Antes = "no começo";
        if (Proximo > 0) {
            const Passo &A = Passos[Proximo - 1];
            Antes = "depois de " + DescrevePasso(A) + ", a que a impressora respondeu " +
                    NomeSinal(A.Resposta) + " e o atualizador viu " + NomeSinal(A.Visto);
        }
        Falha("esperava " + DescrevePasso(P) + ", chegou " + DescreveQuadro(Tipo, E.A) + " (" +
              Antes + ")");
        Muda = true;
        return;
    }
    // A impressora só espera o cabeçalho depois de anunciar o modo de atualização.
    if (Tipo == TipoQuadro::Cabecalho && Instante < Anunciou) {
        // Anunciou starts at NUNCA, so a header with no announcement before it also lands here.
        // The mismatch is reported and the step goes on.
        Falha(DescrevePasso(P) + " chegou antes de a impressora anunciar o modo de atualização" +
              (Anunciou == NUNCA ? std::string(" (ela nunca anunciou)")
                                 : " (anunciou " + std::to_string((Anunciou - Instante) / 1000.0) +
                                       " ms depois)"));
    }
    // O tempo desde o quadro anterior: as leituras dele e a pausa que a resposta pediu.
    Chegou[Proximo] = Instante;
    if (Proximo > 0 && Chegou[Proximo - 1] >= 0) {
        const Us Intervalo = Instante - Chegou[Proximo - 1];
        const Passo &A = Passos[Proximo - 1];
        // A negative Intervalo or IntervaloMinimo switches its check off. The first allows a
        // deviation either way within the tolerance, the second sets just a lower bound.
        if (P.Intervalo >= 0 && std::abs(Intervalo - P.Intervalo) > FOLGA_TEMPO_US) {
            Falha(DescrevePasso(P) + " chegou " + std::to_string(Intervalo / 1000.0) +
                  " ms depois de " + DescrevePasso(A) + " (visto " + NomeSinal(A.Visto) +
                  "); o previsto é " + std::to_string(P.Intervalo / 1000.0) + " ms");
        }
        if (P.IntervaloMinimo >= 0 && Intervalo < P.IntervaloMinimo - FOLGA_TEMPO_US) {
            Falha(DescrevePasso(P) + " chegou " + std::to_string(Intervalo / 1000.0) +
                  " ms depois de " + DescrevePasso(A) + "; o mínimo é " +
                  std::to_string(P.IntervaloMinimo / 1000.0) + " ms");
        }
    }
    ++Proximo;
    if (Tipo == TipoQuadro::Fim) {
        FimRecebido = true;
        // The blocks must have come in order to the last, the image bytes must match, and the rest
        // of the last block must be zero. For a 2500-byte image in 3 blocks, those zeros are bytes
        // 2500 to 3071.
        ImagemCompleta = BlocosEmOrdem == R.Blocos &&
                         std::memcmp(Recebida.data(), R.Firmware.Imagem, R.Firmware.Tamanho) == 0;
        for (std::size_t k = R.Firmware.Tamanho; ImagemCompleta && k < Recebida.size(); ++k) {
            ImagemCompleta = Recebida[k] == 0;
        }
        // A resposta ao fim só conta se chegou à leitura do atualizador.
        const bool Perdida =
            P.NumeroDePecas == 0 ||
            (P.Cai != Queda::Nenhuma && P.Cai != Queda::Fin && P.Quando != Momento::NaEspera);
        // Perdida is tested first because a step with no pieces has no first piece to look up. A
        // FIN does not discard an answer already sent, so that drop is not a loss.
        FimRespondidoComAck = !Perdida && R.Bytes[R.Pecas[P.PrimeiraPeca].Inicio] == 0x06;
    }
    Executa(P, Instante);
}

// Turns a step into scheduled events. Delays count from the arrival of the frame, not from one
// another, so pieces at 5 and 12 ms come 7 ms apart. A negative Sobra or QuedaAtraso means there
// is none.
void Impressora::Executa(const Passo &P, Us Instante) {
    for (std::uint32_t i = 0; i < P.NumeroDePecas; ++i) {
        const Peca &Pc = R.Pecas[P.PrimeiraPeca + i];
        Linha.Fila.Agenda(Instante + Pc.Atraso, R.Bytes.data() + Pc.Inicio, Pc.Fim - Pc.Inicio,
                          Origem::Resposta);
    }
    if (P.Sobra >= 0) {
        Linha.Fila.Agenda(Instante + P.Sobra, R.Bytes.data() + P.SobraInicio,
                          P.SobraFim - P.SobraInicio, Origem::Sobra);
    }
    if (P.Cai != Queda::Nenhuma && P.QuedaAtraso >= 0) {
        const Us Quando = Instante + P.QuedaAtraso;
        Linha.Derruba(P.Cai, Quando);
        if (Linha.Serial.Registro) {
            Linha.Serial.Registro->Anota(Quando, "   (agendado) a ligação cai: %s",
                                         NomeQueda(P.Cai));
        }
    }
    if (P.Quadro == TipoQuadro::Pedido && R.Db.Anuncio >= 0) {
        Anunciou = Instante + R.Db.Anuncio;
    }
    if (P.Quadro == TipoQuadro::Pedido && R.Db.Existe) {
        const PlanoDeadbeef &D = R.Db;
        Linha.Fila.Agenda(Instante + D.Primeiro, R.Bytes.data() + D.Inicio, D.Fim - D.Inicio,
                          Origem::Deadbeef);
        if (D.Periodo > 0) {
            FilaChegada::Repeticao Rep;
            Rep.Ativa = true;
            // The first announcement is scheduled above, so the repetition begins one period
            // later: with Primeiro at 1000 ms and Periodo at 200 ms, at 1200 ms.
            Rep.Proxima = Instante + D.Primeiro + D.Periodo;
            Rep.PeriodoMinUs = Rep.PeriodoMaxUs = D.Periodo;
            Rep.Conteudo.assign(BYTES_DEADBEEF, BYTES_DEADBEEF + 8);
            Rep.Restantes = D.Repeticoes;
            Rep.De = Origem::Deadbeef;
            Linha.Fila.Repete(Rep);
        }
    }
    if (P.Quadro == TipoQuadro::Cabecalho) {
        // Com o cabeçalho na mão, a impressora para de anunciar o modo.
        Linha.Fila.Cancela(Instante, Origem::Deadbeef);
    }
}

void Impressora::Encerra() {
    if (Pendentes() > 0) {
        Falha("quadro incompleto no fim: " + std::to_string(Pendentes()) + " bytes");
    }
    if (Muda) {
        return;
    }
    // A next step marked undelivered is not missing, as its frame was meant to be lost. With 10
    // steps and Proximo at 7, the text names step 7 and counts 2 after it.
    if (Proximo < R.Passos.size() && R.Passos[Proximo].Entregue) {
        Falha("faltou " + DescrevePasso(R.Passos[Proximo]) + " (e " +
              std::to_string(R.Passos.size() - Proximo - 1) + " depois dele)");
    }
}
