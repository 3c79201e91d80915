// captura.h — cópias da tela: uma região em pixels e a gravação delas em BMP.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// DIB de 32 bits, linha de cima primeiro, com os bits acessíveis em *Bits.
HBITMAP CriaDib32(HDC Dc, long Largura, long Altura, void **Bits);

// Copia uma região da tela (coordenadas de tela) em pixels BGRA, linhas de cima para baixo.
bool CapturaRegiao(const RECT &r, std::vector<std::uint32_t> &pixels);

// Grava pixels BGRA (de cima para baixo) como BMP de 24 bits.
bool GravaBmp(const std::wstring &caminho, const std::vector<std::uint32_t> &pixels, long largura,
              long altura);
