// Camada fina no lugar da VCL: cores, fontes e a base dos controles.
// Cada controle é uma janela filha de verdade (rótulos são STATIC), para que leitores
// de tela e um driver de interface possam lê-lo.
#pragma once

#include "SysUtils.h"

#include <windows.h>

#include <functional>
#include <string>

class TForm;

// Cor: 0x00BBGGRR, ou uma cor do sistema (bit mais alto ligado, índice de GetSysColor).
using TColor = unsigned int;
constexpr TColor clSystemColor = 0xFF000000;
constexpr TColor clBtnFace = clSystemColor | COLOR_BTNFACE;
constexpr TColor clWindowText = clSystemColor | COLOR_WINDOWTEXT;
COLORREF ColorToRGB(TColor Cor);

enum TFontStyle { fsBold = 1 };

// Fonte em pixels a 96 DPI; a janela converte para o DPI do monitor.
struct TFont {
    std::wstring Name = L"MS Sans Serif";
    int Height = 11; // altura do caractere em pixels (sem o espaço interno)
    int Style = 0;   // fsBold
    TColor Color = clWindowText;
};

using TNotifyEvent = std::function<void(TObject *Sender)>;

class TControl : public TObject {
  public:
    // Cria a janela filha com a posição e o tamanho de projeto (pixels a 96 DPI).
    TControl(TForm *AOwner, const wchar_t *Classe, DWORD Estilo, DWORD EstiloEx, int ALeft,
             int ATop, int AWidth, int AHeight);
    ~TControl() override;
    TControl(const TControl &) = delete;
    TControl &operator=(const TControl &) = delete;

    HWND Handle() const { return FHandle; }

    // O próprio estado do controle (WS_VISIBLE), também com a janela dona ainda oculta.
    bool Visible() const { return (GetWindowLongPtrW(FHandle, GWL_STYLE) & WS_VISIBLE) != 0; }
    void SetVisible(bool Valor) { ShowWindow(FHandle, Valor ? SW_SHOWNA : SW_HIDE); }
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    bool Enabled() const { return IsWindowEnabled(FHandle) != FALSE; }
    void SetEnabled(bool Valor) { EnableWindow(FHandle, Valor); }
    std::wstring Caption() const;
    virtual void SetCaption(const std::wstring &Valor);

    // Muda a fonte (em pixels a 96 DPI) e a aplica.
    void SetFont(const TFont &Fonte);
    const TFont &Font() const { return FFont; }

    int Left, Top, Width, Height; // posição e tamanho de projeto, a 96 DPI

    // Ganchos da janela dona: notificação de WM_COMMAND, desenho próprio, cores.
    virtual void Notifica(WORD /*Codigo*/) {}
    virtual void Desenha(const DRAWITEMSTRUCT & /*Item*/) {}
    virtual HBRUSH Cores(HDC Dc);
    // Reaplica posição e fonte no DPI atual da janela dona.
    virtual void AplicaEscala();

  protected:
    // Põe a fonte atual no controle (e o que depende dela, como o tamanho de um rótulo).
    virtual void AplicaFonte();
    // Pede a pintura de novo, se o controle está à vista. Antes de a janela aparecer, não:
    // a primeira pintura dela pinta tudo, e cada pedido a mais é uma ida ao servidor.
    void Redesenha();

    TForm *FOwner;
    HWND FHandle = nullptr;
    TFont FFont;
    HFONT FFonte = nullptr; // do formulário (Fonte), que a apaga
};
