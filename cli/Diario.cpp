/*
 * Turns the frames and events of the printer connection into tab-separated lines appended to a
 * log. Quadro and Evento prepare their text and pass it to Linha, which takes the lock, fixes the
 * time origin and writes. The first error is kept and ends the writing; callers find it through
 * Erro().
 */
#include "Diario.h"

#include "Quadros.h"

namespace {

std::string Hexadecimal(const unsigned char *Bytes, std::size_t n) {
    static const char Digitos[] = "0123456789abcdef";
    std::string Texto;
    Texto.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0)
            Texto += ' ';
        // High nibble first, so 0x3C comes out as "3c".
        Texto += Digitos[Bytes[i] >> 4];
        Texto += Digitos[Bytes[i] & 0x0F];
    }
    return Texto;
}

} // namespace

ArquivoDoDiario::ArquivoDoDiario(const std::string &Caminho, bool Completo)
    : FCaminho(Caminho), FCompleto(Completo) {
    ErroSistema E;
    FArquivo = ArquivoDeAcrescimo::Abre(Caminho, E);
    if (!FArquivo)
        FErro = E.Texto;
}

std::string ArquivoDoDiario::Erro() const {
    std::lock_guard<std::mutex> G(FTrava);
    return FErro;
}

void ArquivoDoDiario::Quadro(const std::string &Alvo, Sentido S, const unsigned char *Bytes,
                             std::size_t n, std::int64_t InstanteUs) {
    std::string Resto = std::string(TipoDoQuadro(S, Bytes, n)) + "\t" + std::to_string(n) + "\t";
    // Um bloco inteiro são 3 KiB de texto: fica o que identifica e confere o bloco.
    if (!FCompleto && n == TAMANHO_QUADRO_BLOCO_BYTES && S == Sentido::Enviado)
        Resto += Hexadecimal(Bytes, 3) + " ... " + Hexadecimal(Bytes + n - 1, 1);
    else
        Resto += Hexadecimal(Bytes, n);
    Linha(Alvo, S == Sentido::Enviado ? "->" : "<-", Resto, InstanteUs);
}

void ArquivoDoDiario::Evento(const std::string &Alvo, const std::string &Texto,
                             std::int64_t InstanteUs) {
    Linha(Alvo, "--", Texto, InstanteUs);
}

void ArquivoDoDiario::Linha(const std::string &Alvo, const char *Sentido, const std::string &Resto,
                            std::int64_t InstanteUs) {
    // One lock covers the error test, the origin and the write, because several printer threads
    // share this object.
    std::lock_guard<std::mutex> G(FTrava);
    if (!FArquivo || !FErro.empty())
        return;
    // The first line sets the origin and reads 0. With an origin of 5000000 us, a line at 5012900
    // us reads 12: the division drops the fraction.
    if (FInicioUs < 0)
        FInicioUs = InstanteUs;
    const std::string Texto = std::to_string((InstanteUs - FInicioUs) / 1000) + "\t" + Alvo + "\t" +
                              Sentido + "\t" + Resto + "\n";
    // Sem esperar o disco: a linha já está com o sistema, e um processo morto não a perde.
    if (const ErroSistema E = FArquivo->Acrescenta(Texto, false))
        FErro = E.Texto;
}
