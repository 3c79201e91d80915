// Camada fina no lugar da VCL: moldura, imagem e temporizador.
#pragma once

#include "Controls.h"

#include <cstdint>
#include <cstddef>
#include <vector>

enum TBevelShape { bsFrame };

// Moldura rebaixada: STATIC desenhado por nós (fundo da janela e a borda), que fica
// embaixo dos controles que envolve.
class TBevel : public TControl {
  public:
    TBevel(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight);
    void Desenha(const DRAWITEMSTRUCT &Item) override;
    TBevelShape Shape = bsFrame;
};

// Um bitmap DIB (BI_RGB de 24 ou 32 bits por pixel) lido onde ele está: nos recursos, na
// imagem do programa já projetada na memória. Nada é copiado: o logotipo tem 867 × 298
// pixels (776 KB), e uma cópia em 32 bits ficaria com mais 1 MiB pelo resto da execução.
// A cor do pixel de baixo à esquerda é a transparente.
struct TBitmapImagem {
    int Largura = 0, Altura = 0;
    // BGRA pré-multiplicado do pixel (x, y), com y = 0 na linha de cima: alfa 0 (e cor 0)
    // na cor transparente, opaco no resto.
    std::uint32_t Pixel(int x, int y) const;

    const unsigned char *Bits = nullptr; // primeira linha guardada (a de baixo, se PrimeiraEmBaixo)
    std::size_t Passo = 0;               // bytes por linha, com o enchimento até 4
    int BytesPorPixel = 0;
    bool PrimeiraEmBaixo = false;
    std::uint32_t Transparente = 0; // BGR
};

// Lê o cabeçalho de um DIB empacotado (BITMAPINFOHEADER e os pixels logo depois, como num
// recurso RT_BITMAP) de Tamanho bytes. Falso se o formato não é BI_RGB de 24 ou 32 bits ou
// se os pixels não cabem em Tamanho.
bool LeBitmapEmpacotado(const void *Dados, std::size_t Tamanho, TBitmapImagem &Imagem);

class TPicture {
  public:
    // Um BITMAP dos recursos do programa; o pixel de baixo à esquerda vira transparente.
    // Sem o recurso, ou num formato que LeBitmapEmpacotado não lê: Exception.
    void LoadFromResourceID(int Id);
    // Passa a mostrar a mesma imagem que Origem.
    void Assign(const TPicture &Origem) { FImagem = Origem.FImagem; }
    // A imagem; nullptr sem imagem.
    const TBitmapImagem *Imagem() const { return FImagem.Bits ? &FImagem : nullptr; }

  private:
    TBitmapImagem FImagem;
};

// Uma imagem já redimensionada, pronta para pintar.
struct TPixels {
    int Largura = 0, Altura = 0;
    std::vector<std::uint32_t> Pixels; // BGRA pré-multiplicado, linha de cima primeiro
};

// Redimensiona por média de área, em pixels pré-multiplicados: reduções grandes (o logo)
// ficam suaves e as bordas transparentes não deixam halo.
TPixels Redimensiona(const TBitmapImagem &Origem, int Largura, int Altura);

// Imagem: STATIC desenhado por nós, sempre transparente na cor do pixel de baixo à
// esquerda. Stretch estica até o controle; com Proportional, cabe no controle mantendo
// as proporções (no canto de cima à esquerda).
class TImage : public TControl {
  public:
    TImage(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight);
    void Desenha(const DRAWITEMSTRUCT &Item) override;
    // Depois de mudar Picture: redesenha.
    void PictureChanged() { InvalidateRect(FHandle, nullptr, TRUE); }
    TPicture Picture;
    bool Stretch = false;
    bool Proportional = false;

  private:
    // Última imagem redimensionada, para não refazer a cada pintura.
    const unsigned char *FOrigemCache = nullptr;
    TPixels FCache;
};

class TTimer : public TObject {
  public:
    explicit TTimer(TForm *AOwner);
    ~TTimer() override;
    TTimer(const TTimer &) = delete;
    TTimer &operator=(const TTimer &) = delete;
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Valor);
    void SetInterval(unsigned Ms);
    TNotifyEvent OnTimer;

  private:
    TForm *FOwner;
    UINT_PTR FId;
    unsigned FInterval = 1000;
    bool FEnabled = false;
};
