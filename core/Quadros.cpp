/*
 * Builds the frames sent to the printer and recognises its replies. Each builder writes from byte
 * 0 of the shared send buffer and returns the length to send, so a frame must go out before the
 * next one is built. The reply tests look only at leading bytes, apart from the search for
 * DEADBEEF at any position, and TipoDoQuadro names traffic in both directions.
 */
#include "Quadros.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>

namespace {

// High byte first: 0x0123 becomes 01 23. Bits above the sixteenth are dropped.
void Poe16(unsigned char *Destino, unsigned Valor) {
    Destino[0] = static_cast<unsigned char>(Valor >> 8);
    Destino[1] = static_cast<unsigned char>(Valor);
}

bool Comeca(const BufferDeResposta &Resposta, const unsigned char *Codigo, std::size_t n) {
    return std::memcmp(Resposta, Codigo, n) == 0;
}

} // namespace

int MontaConsulta(BufferDeEnvio &Envio, unsigned char Codigo) {
    Envio[0] = 0x1B;
    Envio[1] = Codigo;
    return 2;
}

int MontaPedidoAtualizacao(BufferDeEnvio &Envio, const char *DataHora19) {
    Envio[0] = 0x1C;
    Envio[1] = 0x4D;
    Envio[2] = 0xC7;
    // DataHora19 must have 19 readable bytes; no terminator is needed or copied.
    std::memcpy(Envio + 3, DataHora19, 19);
    unsigned char Xor = 0;
    for (int i = 0; i < 22; ++i)
        Xor ^= Envio[i];
    Envio[22] = Xor;
    return TAMANHO_PEDIDO_ATUALIZACAO_BYTES;
}

int MontaCabecalho(BufferDeEnvio &Envio, int Blocos, std::uint16_t Soma) {
    Envio[0] = 0x02;
    Poe16(Envio + 1, static_cast<unsigned>(Blocos));
    Poe16(Envio + 3, Soma);
    return TAMANHO_CABECALHO_BYTES;
}

int MontaBloco(BufferDeEnvio &Envio, int Indice, const unsigned char *Dados, unsigned Quantidade) {
    constexpr unsigned BYTES = TAMANHO_QUADRO_BLOCO_BYTES - 4;
    // Without this limit the copy could overrun the frame, and the unsigned BYTES - Quantidade
    // below would wrap to a huge size.
    Quantidade = std::min(Quantidade, BYTES);
    Envio[0] = 0x01;
    Poe16(Envio + 1, static_cast<unsigned>(Indice));
    std::memcpy(Envio + 3, Dados, Quantidade);
    // The buffer still holds the previous frame, whose bytes would otherwise follow a short last
    // block.
    std::memset(Envio + 3 + Quantidade, 0, BYTES - Quantidade);
    unsigned char Soma = 0;
    for (int i = 0; i < TAMANHO_QUADRO_BLOCO_BYTES - 1; ++i)
        Soma = static_cast<unsigned char>(Soma + Envio[i]);
    // For block 0 with all-zero data the sum is 0x01 and this byte is 0xFF, which together give
    // 0x100, or 0 in 8 bits.
    Envio[TAMANHO_QUADRO_BLOCO_BYTES - 1] = static_cast<unsigned char>(-Soma);
    return TAMANHO_QUADRO_BLOCO_BYTES;
}

int MontaFim(BufferDeEnvio &Envio) {
    Envio[0] = 0x03;
    Envio[1] = 0x00;
    Envio[2] = 0x00;
    return TAMANHO_QUADRO_FIM_BYTES;
}

// Wraps on overflow: 300 bytes of 0xFF add up to 76500 and return 10964.
std::uint16_t SomaImagem(const unsigned char *Dados, std::size_t Tamanho) {
    std::uint16_t Soma = 0;
    for (std::size_t i = 0; i < Tamanho; ++i)
        Soma = static_cast<std::uint16_t>(Soma + Dados[i]);
    return Soma;
}

// Takes no received length, and the response buffer is never cleared, so the caller must first
// know that something arrived; an old reply would match too.
bool RespostaDeadbeef(const BufferDeResposta &Resposta) {
    return Comeca(Resposta, reinterpret_cast<const unsigned char *>("DEADBEEF"), 8);
}

// With fewer than 8 bytes the search finds nothing and the result is false.
bool ContemDeadbeef(const unsigned char *Bytes, std::size_t n) {
    static const unsigned char Marca[] = {'D', 'E', 'A', 'D', 'B', 'E', 'E', 'F'};
    return std::search(Bytes, Bytes + n, std::begin(Marca), std::end(Marca)) != Bytes + n;
}

bool RespostaAck(const BufferDeResposta &Resposta) {
    static const unsigned char Ack[] = {0x06, 0x00};
    return Comeca(Resposta, Ack, 2);
}

bool RespostaNak(const BufferDeResposta &Resposta, int n) {
    const unsigned char Nak[] = {0x15, static_cast<unsigned char>(n)};
    return Comeca(Resposta, Nak, 2);
}

const char *TipoDoQuadro(Sentido S, const unsigned char *Bytes, std::size_t n) {
    // The exact length is tested first, so a short frame is never read past its end.
    auto E = [&](std::size_t Tamanho, std::initializer_list<unsigned char> Inicio) {
        return n == Tamanho && std::equal(Inicio.begin(), Inicio.end(), Bytes);
    };
    if (S == Sentido::Enviado) {
        if (E(2, {0x1B, CONSULTA_MODELO}))
            return "consulta_modelo";
        if (E(2, {0x1B, CONSULTA_VERSAO}))
            return "consulta_versao";
        if (E(TAMANHO_PEDIDO_ATUALIZACAO_BYTES, {0x1C, 0x4D, 0xC7}))
            return "pedido";
        if (E(TAMANHO_CABECALHO_BYTES, {0x02}))
            return "cabecalho";
        if (E(TAMANHO_QUADRO_BLOCO_BYTES, {0x01}))
            return "bloco";
        if (E(TAMANHO_QUADRO_FIM_BYTES, {0x03, 0x00, 0x00}))
            return "fim";
        return "outro";
    }
    // Received data may be longer than the code it starts with, so these tests set only a minimum
    // length.
    if (n >= 2 && Bytes[0] == 0x06 && Bytes[1] == 0x00)
        return "ack";
    if (n >= 2 && Bytes[0] == 0x15)
        return "nak";
    if (n >= 8 && std::memcmp(Bytes, "DEADBEEF", 8) == 0)
        return "deadbeef";
    return "resposta";
}
