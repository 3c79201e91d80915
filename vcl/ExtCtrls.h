// Camada fina no lugar da VCL: moldura, imagem e temporizador.
#pragma once

#include "Controls.h"

#include <cstdint>
#include <memory>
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

// Um bitmap carregado, com a cor transparente (a do pixel de baixo à esquerda).
struct TBitmapImagem {
    int Largura = 0, Altura = 0;
    std::vector<std::uint32_t> Pixels; // BGRA pré-multiplicado, linha de cima primeiro
};

class TPicture {
  public:
    // Carrega um BITMAP dos recursos do programa; o pixel de baixo à esquerda vira
    // transparente. Sem o recurso: Exception. Os pixels só são lidos na primeira pintura: o
    // logotipo tem 867 × 298 pixels, e lê-los antes atrasaria a janela aparecer.
    void LoadFromResourceID(int Id);
    // Passa a mostrar a mesma imagem que Origem.
    void Assign(const TPicture &Origem) {
        Origem.Imagem(); // lida uma vez só, para as duas
        FImagem = Origem.FImagem;
        FRecurso = Origem.FRecurso;
    }
    // A imagem, lida agora se ainda não foi; nullptr sem imagem.
    const TBitmapImagem *Imagem() const;

  private:
    int FRecurso = 0;
    mutable std::shared_ptr<const TBitmapImagem> FImagem;
};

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
    const TBitmapImagem *FOrigemCache = nullptr;
    TBitmapImagem FCache;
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
