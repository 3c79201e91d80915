/*
 * Ties each printer model to its embedded image and finds the entry by the printer's reply or by
 * model number. Both searches walk the same constant table and return a pointer into it, so the
 * caller never frees the result.
 */
#include "CatalogoFirmware.h"

#include "FirmwareETH.h"
#include "FirmwareH.h"
#include "FirmwareL.h"

#include <cstring>

namespace {

constexpr bool TamanhoAceito(std::uint32_t Tamanho) {
    return Tamanho > 0 && Tamanho <= TAMANHO_MAXIMO_IMAGEM_BYTES;
}
// Checked while compiling: an empty image or one above the ceiling stops the build, while exactly
// 1048576 bytes still passes.
static_assert(TamanhoAceito(TAMANHO_FIRMWAREL_BYTES) && TamanhoAceito(TAMANHO_FIRMWAREH_BYTES) &&
                  TamanhoAceito(TAMANHO_FIRMWAREETH_BYTES),
              "imagem vazia ou maior que o teto da transferência (1 MiB)");

} // namespace

const TFirmware CatalogoFirmware[QUANTIDADE_MODELOS] = {
    {20001, ":20001", "QN720 L", "03.20.02", "11/04/2018", FirmwareL, TAMANHO_FIRMWAREL_BYTES},
    {20002, ":20002", "QN720 H", "03.20.02", "11/04/2018", FirmwareH, TAMANHO_FIRMWAREH_BYTES},
    {20003, ":20003", "QN720 ETH", "03.20.02", "10/04/2018", FirmwareETH,
     TAMANHO_FIRMWAREETH_BYTES},
};

// Resposta needs 6 readable bytes, because memcmp is given no received length.
const TFirmware *FirmwarePorResposta(const unsigned char *Resposta) {
    for (const TFirmware &f : CatalogoFirmware)
        if (std::memcmp(Resposta, f.CodigoResposta, TAMANHO_CODIGO_RESPOSTA_BYTES) == 0)
            return &f;
    return nullptr;
}

const TFirmware *FirmwarePorModelo(std::int32_t Modelo) {
    for (const TFirmware &f : CatalogoFirmware)
        if (f.Modelo == Modelo)
            return &f;
    return nullptr;
}
