/*
 * Ties each control to a child window of its form and keeps the two in step. The design geometry
 * at 96 DPI is never overwritten here: each placement scales it again through the owner, so DPI
 * changes do not accumulate rounding. Fonts also come from the owner, which must outlive its
 * controls.
 */
#include "Controls.h"

#include "Forms.h"

COLORREF ColorToRGB(TColor Cor) {
    // For clBtnFace the high byte is set and the low byte holds COLOR_BTNFACE (15), so the result
    // is GetSysColor(15).
    return (Cor & clSystemColor) ? GetSysColor(static_cast<int>(Cor & 0xFF)) : Cor;
}

TControl::TControl(TForm *AOwner, const wchar_t *Classe, DWORD Estilo, DWORD EstiloEx, int ALeft,
                   int ATop, int AWidth, int AHeight)
    : Left(ALeft), Top(ATop), Width(AWidth), Height(AHeight), FOwner(AOwner) {
    // WS_CLIPSIBLINGS: quem está por cima na ordem Z não é apagado por quem está embaixo
    // (a moldura que envolve a área de conexão, por exemplo).
    FHandle = CreateWindowExW(EstiloEx, Classe, L"", Estilo | WS_CHILD | WS_CLIPSIBLINGS,
                              FOwner->Escala(Left), FOwner->Escala(Top), FOwner->Escala(Width),
                              FOwner->Escala(Height), FOwner->Handle(), nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (FHandle == nullptr)
        throw Exception(L"Não foi possível criar o controle " + std::wstring(Classe) + L".");
    // Only after the window exists, because Registra writes the control's id into it.
    FOwner->Registra(this);
}

TControl::~TControl() {
    // Leaves the form's list first, so messages sent during DestroyWindow no longer reach this
    // half-destroyed object.
    FOwner->Remove(this);
    DestroyWindow(FHandle);
}

std::wstring TControl::Caption() const {
    // The extra character makes room for the terminating null; the resize below cuts the text to
    // what was really copied.
    std::wstring Texto(static_cast<std::size_t>(GetWindowTextLengthW(FHandle)) + 1, L'\0');
    Texto.resize(static_cast<std::size_t>(
        GetWindowTextW(FHandle, Texto.data(), static_cast<int>(Texto.size()))));
    return Texto;
}

void TControl::SetCaption(const std::wstring &Valor) {
    SetWindowTextW(FHandle, Valor.c_str());
}

void TControl::SetFont(const TFont &Fonte) {
    // Só a cor mudou: ela entra na pintura (WM_CTLCOLOR*), sem trocar nem medir a fonte.
    const bool SoACor = FFonte != nullptr && Fonte.Name == FFont.Name &&
                        Fonte.Height == FFont.Height && Fonte.Style == FFont.Style;
    FFont = Fonte;
    if (SoACor)
        Redesenha();
    else
        AplicaFonte();
}

HBRUSH TControl::Cores(HDC) {
    return nullptr;
}

void TControl::Redesenha() {
    if (IsWindowVisible(FHandle))
        InvalidateRect(FHandle, nullptr, TRUE);
}

void TControl::AplicaFonte() {
    FFonte = FOwner->Fonte(FFont);
    // FALSE asks for no immediate repaint; Redesenha requests it only if the control is visible.
    SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FFonte), FALSE);
    Redesenha();
}

void TControl::AplicaEscala() {
    SetWindowPos(FHandle, nullptr, FOwner->Escala(Left), FOwner->Escala(Top), FOwner->Escala(Width),
                 FOwner->Escala(Height), SWP_NOZORDER | SWP_NOACTIVATE);
    // Needed even if the font did not change: TForm::AplicaEscala deletes the old scale's fonts
    // right after this pass.
    AplicaFonte();
}
