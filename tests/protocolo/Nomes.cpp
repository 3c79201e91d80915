// Os nomes das coisas do roteiro e o roteiro em texto, para repetir uma semente.
#include "Roteiro.h"

#include <cstdio>

// The enum value is the index, so the table must follow the order of TipoQuadro, and a new value
// needs its text at the same position. The other name tables here depend on their enums in the
// same way.
const char *NomeQuadro(TipoQuadro Tipo) {
    static const char *NOMES[] = {
        "consulta de modelo", "consulta de versão", "pedido", "cabeçalho", "bloco", "fim"};
    return NOMES[static_cast<int>(Tipo)];
}

// Classifies by the leading byte and leaves Tipo untouched when it returns false. The first byte
// is read before Quantidade is looked at, so the frame must have at least one.
bool TipoDoQuadro(const unsigned char *Bytes, std::size_t Quantidade, TipoQuadro &Tipo) {
    switch (Bytes[0]) {
    case 0x1B:
        // The two queries share their first byte and differ only in the second. The length is
        // tested first, so a lone 0x1B is rejected without reading past it.
        if (Quantidade < 2 || (Bytes[1] != 0xC3 && Bytes[1] != 0xC7)) {
            return false;
        }
        Tipo = Bytes[1] == 0xC3 ? TipoQuadro::ConsultaModelo : TipoQuadro::ConsultaVersao;
        return true;
    // From here on one byte decides: neither the length nor the content is checked, so a cut frame
    // still gets its type.
    case 0x1C:
        Tipo = TipoQuadro::Pedido;
        return true;
    case 0x02:
        Tipo = TipoQuadro::Cabecalho;
        return true;
    case 0x01:
        Tipo = TipoQuadro::Bloco;
        return true;
    case 0x03:
        Tipo = TipoQuadro::Fim;
        return true;
    default:
        return false;
    }
}

const char *NomeSinal(Sinal C) {
    static const char *NOMES[] = {"ACK",   "NAK 1",  "NAK 2", "NAK 3",   "NAK 4",
                                  "NAK 5", "outros", "curta", "silêncio"};
    return NOMES[static_cast<int>(C)];
}

const char *NomeForma(Forma F) {
    static const char *NOMES[] = {"imediata",          "em pedaços", "pedaços na leitura",
                                  "dentro da leitura", "atrasada",   "leitura posterior"};
    return NOMES[static_cast<int>(F)];
}

const char *NomeMomento(Momento M) {
    static const char *NOMES[] = {"antes da leitura", "depois da resposta", "na pausa"};
    return NOMES[static_cast<int>(M)];
}

const char *NomeAviso(Aviso R) {
    static const char *NOMES[] = {"Cancelado",    "TenteNovamente", "Sucesso",     "Erro0",
                                  "Erro1",        "Erro2",          "Erro3",       "Erro4",
                                  "Erro5",        "NaoResponde",    "SemMensagem", "ErroDeLigacao",
                                  "PrazoEsgotado"};
    return NOMES[static_cast<int>(R)];
}

const char *NomeTema(Tema T) {
    static const char *NOMES[] = {"normal",          "misturado",       "no cabeçalho",
                                  "no bloco",        "no fim",          "limite do cabeçalho",
                                  "limite do bloco", "recomeços",       "deadbeef",
                                  "leituras vazias", "silêncio",        "queda da ligação",
                                  "cancelamento",    "sobras na pausa", "prazo"};
    return NOMES[static_cast<int>(T)];
}

// Each fragment is formatted into Linha and appended to T, because what a step shows depends on
// its fields. Byte ranges are start and end offsets into R.Bytes, and times are kept in
// microseconds and shown in milliseconds, so 1500 reads as 1.5 ms.
std::string DescreveRoteiro(const Roteiro &R) {
    std::string T;
    // The buffer is reused for every fragment, so each one must be appended before the next is
    // formatted. snprintf cuts a fragment that does not fit, and its line break would be lost with
    // the tail.
    char Linha[512];
    std::snprintf(Linha, sizeof Linha,
                  "Roteiro da semente %llu: tema %s, %s, imagem %s de %u bytes (%d blocos, soma "
                  "0x%04X)\n",
                  static_cast<unsigned long long>(R.Semente), NomeTema(R.Assunto),
                  R.Tcp ? "TCP" : "serial", R.ImagemReal ? "do catálogo" : "sorteada",
                  R.Firmware.Tamanho, R.Blocos, R.Somas.Total);
    T += Linha;
    // The date and time are passed with a fixed length of 19 bytes, so no terminating zero is
    // needed.
    std::snprintf(Linha, sizeof Linha,
                  "  data e hora: %s; cancelamento: %s; escrita serial em partes de %u; queda "
                  "antes de tudo: %s\n",
                  Hex(reinterpret_cast<const unsigned char *>(R.DataHora), 19, 19).c_str(),
                  R.CancelamentoPedido ? "pedido" : "não", R.ParteEscrita,
                  NomeQueda(R.QuedaInicial));
    T += Linha;
    // Db.Variante is printed in both branches, so the text still tells which variant was drawn
    // when no DEADBEEF is sent.
    if (R.Db.Existe) {
        std::snprintf(Linha, sizeof Linha,
                      "  DEADBEEF (%s): primeiro %.1f ms depois do pedido, período %.1f ms, "
                      "bytes %s\n",
                      R.Db.Variante, static_cast<double>(R.Db.Primeiro) / US_POR_MS,
                      static_cast<double>(R.Db.Periodo) / US_POR_MS,
                      Hex(R.Bytes.data() + R.Db.Inicio, R.Db.Fim - R.Db.Inicio).c_str());
    } else {
        std::snprintf(Linha, sizeof Linha, "  DEADBEEF: %s\n", R.Db.Variante);
    }
    T += Linha;
    int n = 0;
    for (const Passo &P : R.Passos) {
        // The number goes up before any skip, so it matches the position in R.Passos, counted from
        // 1, even after undelivered steps.
        std::snprintf(Linha, sizeof Linha, "  %3d. %s", ++n, NomeQuadro(P.Quadro));
        T += Linha;
        if (P.Quadro == TipoQuadro::Bloco) {
            std::snprintf(Linha, sizeof Linha, " %d (passada %d)", P.Indice, P.Passada);
            T += Linha;
        }
        std::snprintf(Linha, sizeof Linha, ", envio %d", P.Envio);
        T += Linha;
        // A frame that never arrived has no reply to describe, so the line is closed here and the
        // remaining fields are left out.
        if (!P.Entregue) {
            T += ": não chega à impressora (ligação caída)\n";
            continue;
        }
        std::snprintf(Linha, sizeof Linha, ": responde %s", NomeSinal(P.Resposta));
        T += Linha;
        // A step without pieces shows only its signal, since form and reading describe how pieces
        // arrive.
        if (P.NumeroDePecas > 0) {
            std::snprintf(Linha, sizeof Linha, " (%s, leitura %d)", NomeForma(P.Jeito), P.Leitura);
            T += Linha;
            for (std::uint32_t i = 0; i < P.NumeroDePecas; ++i) {
                // The pieces of all steps sit in one list and each step owns a run of it:
                // PrimeiraPeca 7 with 3 pieces reads entries 7, 8 and 9.
                const Peca &Pc = R.Pecas[P.PrimeiraPeca + i];
                std::snprintf(Linha, sizeof Linha, "%s+%.1f ms [%s]", i ? " " : " ",
                              static_cast<double>(Pc.Atraso) / US_POR_MS,
                              Hex(R.Bytes.data() + Pc.Inicio, Pc.Fim - Pc.Inicio, 8).c_str());
                T += Linha;
            }
        }
        // A negative value means nothing extra is sent, while 0 is a valid delay and is printed.
        if (P.Sobra >= 0) {
            std::snprintf(Linha, sizeof Linha, "; solta +%.1f ms [%s]",
                          static_cast<double>(P.Sobra) / US_POR_MS,
                          Hex(R.Bytes.data() + P.SobraInicio, P.SobraFim - P.SobraInicio).c_str());
            T += Linha;
        }
        if (P.Cai != Queda::Nenhuma) {
            std::snprintf(Linha, sizeof Linha, "; %s %s, +%.1f ms", NomeQueda(P.Cai),
                          NomeMomento(P.Quando), static_cast<double>(P.QuedaAtraso) / US_POR_MS);
            T += Linha;
        }
        // What the printer answers and what the updater sees are separate fields and may differ,
        // so both appear on the line.
        std::snprintf(Linha, sizeof Linha, "; o atualizador vê %s\n", NomeSinal(P.Visto));
        T += Linha;
    }
    // Dividing by 1e6 turns microseconds into seconds: 2500000 is shown as 2.5 s.
    std::snprintf(Linha, sizeof Linha, "  desfecho previsto: %s; pior caso %.1f s\n",
                  NomeAviso(R.Esperado), static_cast<double>(R.PiorCasoUs) / 1e6);
    T += Linha;
    return T;
}
