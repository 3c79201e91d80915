/*
 * Wraps the native STATIC, BUTTON, EDIT and COMBOBOX windows as form controls. Notification codes
 * reach Notifica, which turns a click or a selection change into the assigned event, while Cores
 * supplies the colours and brush for fixed text. Labels measure their caption through the form and
 * resize themselves whenever the text or font changes. Combo items live in the native window, so
 * TComboItems works by sending messages to its owner's handle.
 */
#include "StdCtrls.h"

#include "Forms.h"

namespace {

// Rótulos e textos fixos: fundo da janela, letra na cor da fonte.
HBRUSH CoresDeRotulo(HDC Dc, const TFont &Fonte, TForm *Dono) {
    SetTextColor(Dc, ColorToRGB(Fonte.Color));
    // This colour fills the cells behind the letters, so it has to match the returned brush or the
    // text shows as a patch. The brush stays the form's property; callers must not delete it.
    SetBkColor(Dc, ColorToRGB(Dono->Color));
    return Dono->Fundo();
}

// Altura da lista aberta de uma caixa de lista suspensa, além da parte fechada.
constexpr int ALTURA_LISTA_ABERTA = 160;

} // namespace

// ------------------------------------------------------------------ TLabel

TLabel::TLabel(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight)
    : TControl(AOwner, L"STATIC", SS_LEFT | SS_NOPREFIX | WS_VISIBLE, 0, ALeft, ATop, AWidth,
               AHeight) {}

// The text goes in first because AjustaTamanho reads it back through Caption().
void TLabel::SetCaption(const std::wstring &Valor) {
    TControl::SetCaption(Valor);
    AjustaTamanho();
    Redesenha();
}

HBRUSH TLabel::Cores(HDC Dc) {
    return CoresDeRotulo(Dc, FFont, FOwner);
}

void TLabel::AplicaFonte() {
    TControl::AplicaFonte();
    AjustaTamanho();
}

void TLabel::AjustaTamanho() {
    if (!AutoSize || FFonte == nullptr)
        return;
    const std::wstring Texto = Caption();
    // An empty caption is measured as a space to keep the height of one line, while its width
    // becomes 0. A text 80 pixels wide gives a label of 81.
    const SIZE Medida = FOwner->MedeTexto(FFonte, Texto.empty() ? L" " : Texto);
    // Um pixel a mais: o texto em negrito não encosta na borda.
    const int Largura = Texto.empty() ? 0 : Medida.cx + 1, Altura = Medida.cy;
    RECT Atual;
    GetClientRect(FHandle, &Atual);
    if (Atual.right != Largura || Atual.bottom != Altura)
        SetWindowPos(FHandle, nullptr, 0, 0, Largura, Altura,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ------------------------------------------------------------- TStaticText

TStaticText::TStaticText(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight)
    : TControl(AOwner, L"STATIC", SS_LEFT | SS_NOPREFIX | WS_VISIBLE, 0, ALeft, ATop, AWidth,
               AHeight) {}

HBRUSH TStaticText::Cores(HDC Dc) {
    return CoresDeRotulo(Dc, FFont, FOwner);
}

// ----------------------------------------------------------------- TButton

TButton::TButton(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight)
    : TControl(AOwner, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, ALeft, ATop, AWidth,
               AHeight) {}

void TButton::Notifica(WORD Codigo) {
    if (Codigo == BN_CLICKED && OnClick)
        OnClick(this);
}

// ------------------------------------------------------------------- TEdit

TEdit::TEdit(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight)
    : TControl(AOwner, L"EDIT", ES_AUTOHSCROLL | ES_LEFT | WS_TABSTOP | WS_VISIBLE,
               WS_EX_CLIENTEDGE, ALeft, ATop, AWidth, AHeight) {}

// --------------------------------------------------------------- TComboBox

void TComboItems::BeginUpdate() {
    // Pairs with EndUpdate. Calls don't nest: the first EndUpdate turns drawing back on.
    SendMessageW(FDono->Handle(), WM_SETREDRAW, FALSE, 0);
}

void TComboItems::EndUpdate() {
    SendMessageW(FDono->Handle(), WM_SETREDRAW, TRUE, 0);
    // Changes made with drawing off were not painted, so the whole box is invalidated.
    InvalidateRect(FDono->Handle(), nullptr, TRUE);
}

// Without CBS_SORT the item goes to the end; returns its index, or a negative value on failure.
int TComboItems::Add(const std::wstring &S) {
    return static_cast<int>(
        SendMessageW(FDono->Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(S.c_str())));
}

void TComboItems::Clear() {
    SendMessageW(FDono->Handle(), CB_RESETCONTENT, 0, 0);
}

int TComboItems::Count() const {
    return static_cast<int>(SendMessageW(FDono->Handle(), CB_GETCOUNT, 0, 0));
}

std::wstring TComboItems::Strings(int Indice) const {
    LRESULT n = SendMessageW(FDono->Handle(), CB_GETLBTEXTLEN, static_cast<WPARAM>(Indice), 0);
    if (n == CB_ERR)
        return {};
    // The length excludes the terminator that CB_GETLBTEXT writes: 4 characters need a buffer of
    // 5, cut back to 4 afterwards.
    std::wstring S(static_cast<std::size_t>(n) + 1, L'\0');
    SendMessageW(FDono->Handle(), CB_GETLBTEXT, static_cast<WPARAM>(Indice),
                 reinterpret_cast<LPARAM>(S.data()));
    S.resize(static_cast<std::size_t>(n));
    return S;
}

TComboBox::TComboBox(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight)
    : TControl(AOwner, L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 0,
               ALeft, ATop, AWidth, AHeight + ALTURA_LISTA_ABERTA) {
    Height = AHeight + ALTURA_LISTA_ABERTA;
}

void TComboBox::Notifica(WORD Codigo) {
    if (Codigo == CBN_SELCHANGE && OnChange)
        OnChange(this);
}

int TComboBox::ItemIndex() const {
    return static_cast<int>(SendMessageW(FHandle, CB_GETCURSEL, 0, 0));
}

// -1 clears the selection. CB_SETCURSEL sends no CBN_SELCHANGE, so OnChange does not run.
void TComboBox::SetItemIndex(int Valor) {
    SendMessageW(FHandle, CB_SETCURSEL, static_cast<WPARAM>(Valor), 0);
}

// With nothing selected the index is -1, which Strings answers with an empty text.
std::wstring TComboBox::Text() const {
    return Items.Strings(ItemIndex());
}

void TComboBox::SetItemHeight(int Valor) {
    // Kept unscaled, so each scale change recomputes from the design value without accumulating
    // rounding: 20 becomes 30 at 144 DPI.
    FItemHeight = Valor;
    AplicaAlturaDosItens();
}

void TComboBox::AplicaEscala() {
    TControl::AplicaEscala();
    AplicaAlturaDosItens();
}

void TComboBox::AplicaAlturaDosItens() {
    if (FItemHeight > 0) {
        // -1: a parte fechada; 0: os itens da lista.
        SendMessageW(FHandle, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
                     FOwner->Escala(FItemHeight));
        SendMessageW(FHandle, CB_SETITEMHEIGHT, 0, FOwner->Escala(FItemHeight));
    }
}
