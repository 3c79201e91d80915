// As somas de uma imagem, como a impressora as confere: a de 16 bits da imagem inteira (a do
// cabeçalho) e a de 8 bits dos 1024 bytes de cada bloco (o último completado com zeros), de
// onde sai o byte de verificação de cada quadro de bloco. Com elas, um bloco se confere com
// duas comparações de memória em vez de somas byte a byte (sob o ThreadSanitizer, cada byte
// lido num laço custa caro, e a imagem do catálogo tem 330 blocos).
#pragma once

#include "CatalogoFirmware.h"

#include <cstdint>
#include <vector>

struct SomasDaImagem {
    std::uint16_t Total = 0;
    std::vector<unsigned char> PorBloco;
    void Calcula(const unsigned char *Imagem, std::uint32_t Tamanho);
};

// As da imagem de uma entrada do catálogo (pela imagem, não pela entrada): calculadas na
// primeira chamada e só lidas depois, por qualquer thread.
const SomasDaImagem &SomasDoCatalogo(const TFirmware &F);

// Como um quadro de bloco (1028 bytes) confere com a imagem.
enum class Conferido : std::uint8_t { Certo, ForaDaImagem, DadosDiferentes, SomaErrada };
// DadosDiferentes: Diferente diz o primeiro byte dos dados que difere.
Conferido ConfereBloco(const unsigned char *Quadro, const unsigned char *Imagem,
                       std::uint32_t Tamanho, const SomasDaImagem &S, int &Diferente);
