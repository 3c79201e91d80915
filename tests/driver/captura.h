// captura.h — cópias da tela: uma região em pixels e a gravação delas em BMP.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Pixels BGRA (linhas de cima para baixo) de uma imagem de Largura x Altura que Desenha
// faz num DIB de 32 bits na memória: recebe o DC da memória, o da tela e os bits (para
// pintar o fundo, por exemplo). Falso se não deu para criar o DIB ou se Desenha falhou.
using DesenhoEmDib = std::function<bool(HDC Memoria, HDC Tela, std::uint32_t *Bits)>;
bool DesenhaEmPixels(long Largura, long Altura, const DesenhoEmDib &Desenha,
                     std::vector<std::uint32_t> &Pixels);

// Copia uma região da tela (coordenadas de tela) em pixels BGRA, linhas de cima para baixo.
bool CapturaRegiao(const RECT &r, std::vector<std::uint32_t> &pixels);

// Grava pixels BGRA (de cima para baixo) como BMP de 24 bits.
bool GravaBmp(const std::wstring &caminho, const std::vector<std::uint32_t> &pixels, long largura,
              long altura);
