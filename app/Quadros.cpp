/*
 * Builds the outgoing protocol frames in the shared BufferEnvio and recognises replies by the
 * first bytes of BufferResposta. Each builder overwrites BufferEnvio from its start and returns
 * the frame length, so a frame must be sent before the next one is built. The reply tests change
 * nothing.
 */
#include "Quadros.h"

#include "Canal.h"

#include <algorithm>
#include <cstring>

namespace {

// High byte first: 0x1234 is stored as 12 34; bits above the low 16 are dropped.
void Poe16(unsigned char *Destino, unsigned Valor) {
    Destino[0] = static_cast<unsigned char>(Valor >> 8);
    Destino[1] = static_cast<unsigned char>(Valor);
}

bool Comeca(const unsigned char *Codigo, std::size_t n) {
    return std::memcmp(BufferResposta, Codigo, n) == 0;
}

} // namespace

int MontaPedidoAtualizacao(const char *DataHora19) {
    BufferEnvio[0] = 0x1C;
    BufferEnvio[1] = 0x4D;
    BufferEnvio[2] = 0xC7;
    // Copies exactly 19 characters without a terminator, so the caller must supply at least that
    // many.
    std::memcpy(BufferEnvio + 3, DataHora19, 19);
    unsigned char Xor = 0;
    for (int i = 0; i < 22; ++i)
        Xor ^= BufferEnvio[i];
    BufferEnvio[22] = Xor;
    return TAMANHO_PEDIDO_ATUALIZACAO_BYTES;
}

int MontaCabecalho(int Blocos, std::uint16_t Soma) {
    BufferEnvio[0] = 0x02;
    Poe16(BufferEnvio + 1, static_cast<unsigned>(Blocos));
    Poe16(BufferEnvio + 3, Soma);
    return TAMANHO_CABECALHO_BYTES;
}

int MontaBloco(int Indice, const unsigned char *Dados, unsigned Quantidade) {
    constexpr unsigned BYTES = TAMANHO_QUADRO_BLOCO_BYTES - 4;
    // The clamp also keeps the padding length below from wrapping around as an unsigned value.
    Quantidade = std::min(Quantidade, BYTES);
    BufferEnvio[0] = 0x01;
    Poe16(BufferEnvio + 1, static_cast<unsigned>(Indice));
    std::memcpy(BufferEnvio + 3, Dados, Quantidade);
    std::memset(BufferEnvio + 3 + Quantidade, 0, BYTES - Quantidade);
    unsigned char Soma = 0;
    for (int i = 0; i < TAMANHO_QUADRO_BLOCO_BYTES - 1; ++i)
        Soma = static_cast<unsigned char>(Soma + BufferEnvio[i]);
    // Makes the whole frame add up to 0 modulo 256: a sum of 0x35 gives 0xCB.
    BufferEnvio[TAMANHO_QUADRO_BLOCO_BYTES - 1] = static_cast<unsigned char>(-Soma);
    return TAMANHO_QUADRO_BLOCO_BYTES;
}

int MontaFim() {
    BufferEnvio[0] = 0x03;
    BufferEnvio[1] = 0x00;
    BufferEnvio[2] = 0x00;
    return TAMANHO_QUADRO_FIM_BYTES;
}

// Wraps modulo 65536, matching the header's 16-bit field.
std::uint16_t SomaImagem(const unsigned char *Dados, std::size_t Tamanho) {
    std::uint16_t Soma = 0;
    for (std::size_t i = 0; i < Tamanho; ++i)
        Soma = static_cast<std::uint16_t>(Soma + Dados[i]);
    return Soma;
}

bool RespostaDeadbeef() {
    return Comeca(reinterpret_cast<const unsigned char *>("DEADBEEF"), 8);
}

bool RespostaAck() {
    static const unsigned char Ack[] = {0x06, 0x00};
    return Comeca(Ack, 2);
}

bool RespostaNak(int n) {
    const unsigned char Nak[] = {0x15, static_cast<unsigned char>(n)};
    return Comeca(Nak, 2);
}
