// Catálogo dos firmwares que o atualizador leva dentro de si: um por modelo.
// Fixo na compilação; lido sem trava por todas as threads.
#pragma once

#include <cstdint>

constexpr int TAMANHO_BLOCO_BYTES = 1024;
// A maior imagem aceita: 1 MiB (1024 blocos), o teto que a transferência sempre teve (a
// imagem ia para uma área de trabalho desse tamanho); hoje os blocos saem direto da imagem
// embutida, sem cópia, e o teto fica como limite do que se embute.
constexpr std::uint32_t TAMANHO_MAXIMO_IMAGEM_BYTES = 1048576;
constexpr int TAMANHO_CODIGO_RESPOSTA_BYTES = 6;

struct TFirmware {
    std::int32_t Modelo;        // código do modelo: vira ModeloDetectado
    const char *CodigoResposta; // 6 caracteres, comparados sem terminador
    const char *Nome;           // nome mostrado ao operador
    const char *Versao;         // "NN.NN.NN": só mostrada, nunca comparada
    const char *Data;           // "DD/MM/AAAA", dia primeiro
    const unsigned char *Imagem;
    std::uint32_t Tamanho; // bytes de Imagem
};

constexpr int QUANTIDADE_MODELOS = 3;
extern const TFirmware CatalogoFirmware[QUANTIDADE_MODELOS];

// A primeira entrada, na ordem da tabela, cujo CodigoResposta é igual aos 6 primeiros
// bytes da resposta; nullptr quando nenhuma é. Os bytes depois do sexto não contam.
const TFirmware *FirmwarePorResposta(const unsigned char *Resposta);

// A entrada do código de modelo; nullptr para um código fora do catálogo.
const TFirmware *FirmwarePorModelo(std::int32_t Modelo);

// Blocos de 1024 bytes que levam a imagem (o último completado com zeros).
constexpr int QuantidadeBlocos(std::uint32_t Tamanho) {
    return static_cast<int>((Tamanho + TAMANHO_BLOCO_BYTES - 1) / TAMANHO_BLOCO_BYTES);
}
