#include "ExtCtrls.h"

#include "Forms.h"

#include <algorithm>

// ------------------------------------------------------------------ TBevel

TBevel::TBevel(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight)
    : TControl(AOwner, L"STATIC", SS_OWNERDRAW | WS_VISIBLE, 0, ALeft, ATop, AWidth, AHeight) {}

void TBevel::Desenha(const DRAWITEMSTRUCT &Item) {
    RECT r = Item.rcItem;
    FillRect(Item.hDC, &r, FOwner->Fundo());
    DrawEdge(Item.hDC, &r, EDGE_ETCHED, BF_RECT);
}

// ---------------------------------------------------------------- TPicture

void TPicture::LoadFromResourceID(int Id) {
    if (FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(Id),
                      MAKEINTRESOURCEW(2) /* RT_BITMAP */) == nullptr)
        throw Exception(L"Imagem " + std::to_wstring(Id) + L" não encontrada nos recursos.");
    FRecurso = Id;
    FImagem.reset();
}

const TBitmapImagem *TPicture::Imagem() const {
    if (FImagem != nullptr || FRecurso == 0)
        return FImagem.get();
    HBITMAP Bmp =
        static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(FRecurso),
                                        IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (Bmp == nullptr)
        return nullptr;
    BITMAP Info{};
    GetObjectW(Bmp, sizeof Info, &Info);
    auto Imagem = std::make_shared<TBitmapImagem>();
    Imagem->Largura = Info.bmWidth;
    Imagem->Altura = Info.bmHeight;
    Imagem->Pixels.resize(static_cast<std::size_t>(Info.bmWidth) * Info.bmHeight);
    BITMAPINFO Formato{};
    Formato.bmiHeader.biSize = sizeof Formato.bmiHeader;
    Formato.bmiHeader.biWidth = Info.bmWidth;
    Formato.bmiHeader.biHeight = -Info.bmHeight; // linha de cima primeiro
    Formato.bmiHeader.biPlanes = 1;
    Formato.bmiHeader.biBitCount = 32;
    Formato.bmiHeader.biCompression = BI_RGB;
    HDC Dc = GetDC(nullptr);
    GetDIBits(Dc, Bmp, 0, static_cast<UINT>(Info.bmHeight), Imagem->Pixels.data(), &Formato,
              DIB_RGB_COLORS);
    ReleaseDC(nullptr, Dc);
    DeleteObject(Bmp);
    // A cor do pixel de baixo à esquerda (o primeiro da última linha) é a transparente:
    // alfa 0; o resto, opaco.
    const std::uint32_t Transparente =
        Imagem->Pixels[static_cast<std::size_t>(Info.bmHeight - 1) * Info.bmWidth] & 0xFFFFFFu;
    for (std::uint32_t &p : Imagem->Pixels)
        p = ((p & 0xFFFFFFu) == Transparente) ? 0 : (p | 0xFF000000u);
    FImagem = std::move(Imagem);
    return FImagem.get();
}

// ------------------------------------------------------------------ TImage

namespace {

// Redimensiona por média de área, em pixels pré-multiplicados: reduções grandes (o logo)
// ficam suaves e as bordas transparentes não deixam halo.
TBitmapImagem Redimensiona(const TBitmapImagem &Origem, int Largura, int Altura) {
    TBitmapImagem Destino;
    Destino.Largura = Largura;
    Destino.Altura = Altura;
    Destino.Pixels.assign(static_cast<std::size_t>(Largura) * Altura, 0);
    const double Ex = static_cast<double>(Origem.Largura) / Largura;
    const double Ey = static_cast<double>(Origem.Altura) / Altura;
    for (int y = 0; y < Altura; ++y) {
        const double y0 = y * Ey, y1 = (y + 1) * Ey;
        for (int x = 0; x < Largura; ++x) {
            const double x0 = x * Ex, x1 = (x + 1) * Ex;
            double Soma[4] = {0, 0, 0, 0}, Area = 0;
            for (int sy = static_cast<int>(y0); sy < Origem.Altura && sy < y1; ++sy) {
                const double Py = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                for (int sx = static_cast<int>(x0); sx < Origem.Largura && sx < x1; ++sx) {
                    const double P = Py * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
                    const std::uint32_t p =
                        Origem.Pixels[static_cast<std::size_t>(sy) * Origem.Largura + sx];
                    for (int c = 0; c < 4; ++c)
                        Soma[c] += P * ((p >> (8 * c)) & 0xFF);
                    Area += P;
                }
            }
            std::uint32_t q = 0;
            for (int c = 0; c < 4; ++c)
                q |= static_cast<std::uint32_t>(Soma[c] / Area + 0.5) << (8 * c);
            Destino.Pixels[static_cast<std::size_t>(y) * Largura + x] = q;
        }
    }
    return Destino;
}

} // namespace

TImage::TImage(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight)
    : TControl(AOwner, L"STATIC", SS_OWNERDRAW | WS_VISIBLE, 0, ALeft, ATop, AWidth, AHeight) {}

void TImage::Desenha(const DRAWITEMSTRUCT &Item) {
    const RECT &r = Item.rcItem;
    FillRect(Item.hDC, &r, FOwner->Fundo());
    const TBitmapImagem *Origem = Picture.Imagem();
    const int Lc = r.right - r.left, Ac = r.bottom - r.top;
    if (Origem == nullptr || Origem->Largura == 0 || Lc <= 0 || Ac <= 0)
        return;
    int L = Origem->Largura, A = Origem->Altura;
    if (Stretch || Proportional) {
        L = Lc;
        A = Ac;
        if (Proportional) {
            // Cabe no controle mantendo as proporções; sem Stretch, só reduz.
            double Fator = std::min(static_cast<double>(Lc) / Origem->Largura,
                                    static_cast<double>(Ac) / Origem->Altura);
            if (!Stretch)
                Fator = std::min(Fator, 1.0);
            L = std::max(1, static_cast<int>(Origem->Largura * Fator + 0.5));
            A = std::max(1, static_cast<int>(Origem->Altura * Fator + 0.5));
        }
    }
    if (FOrigemCache != Origem || FCache.Largura != L || FCache.Altura != A) {
        FCache = Redimensiona(*Origem, L, A);
        FOrigemCache = Origem;
    }
    BITMAPINFO Formato{};
    Formato.bmiHeader.biSize = sizeof Formato.bmiHeader;
    Formato.bmiHeader.biWidth = L;
    Formato.bmiHeader.biHeight = -A;
    Formato.bmiHeader.biPlanes = 1;
    Formato.bmiHeader.biBitCount = 32;
    Formato.bmiHeader.biCompression = BI_RGB;
    void *Bits = nullptr;
    HBITMAP Dib = CreateDIBSection(Item.hDC, &Formato, DIB_RGB_COLORS, &Bits, nullptr, 0);
    if (Dib == nullptr)
        return;
    std::copy(FCache.Pixels.begin(), FCache.Pixels.end(), static_cast<std::uint32_t *>(Bits));
    HDC Memoria = CreateCompatibleDC(Item.hDC);
    HGDIOBJ Antigo = SelectObject(Memoria, Dib);
    BLENDFUNCTION Mistura{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // GdiAlphaBlend é o AlphaBlend do próprio gdi32 (o de msimg32 só o repassa): uma DLL a
    // menos para carregar antes de a janela aparecer.
    GdiAlphaBlend(Item.hDC, r.left, r.top, L, A, Memoria, 0, 0, L, A, Mistura);
    SelectObject(Memoria, Antigo);
    DeleteDC(Memoria);
    DeleteObject(Dib);
}

// ------------------------------------------------------------------ TTimer

TTimer::TTimer(TForm *AOwner) : FOwner(AOwner) {
    FId = FOwner->RegistraTimer([this] {
        if (OnTimer)
            OnTimer(this);
    });
}

TTimer::~TTimer() {
    FOwner->RemoveTimer(FId);
}

void TTimer::SetEnabled(bool Valor) {
    // Religar um timer ligado não muda nada (nem recomeça a contagem).
    if (Valor == FEnabled)
        return;
    FEnabled = Valor;
    if (Valor)
        SetTimer(FOwner->Handle(), FId, FInterval, nullptr);
    else
        KillTimer(FOwner->Handle(), FId);
}

void TTimer::SetInterval(unsigned Ms) {
    FInterval = Ms;
    if (FEnabled)
        SetTimer(FOwner->Handle(), FId, FInterval, nullptr);
}
