/*
 * Draws frames and images inside owner-drawn STATIC controls and runs timers through the form's
 * window. An image goes from the resource to a checked TBitmapImagem that only points at the
 * pixels, then through Redimensiona to a cached premultiplied copy, which Desenha blends over the
 * form's background. Timers share the form's WM_TIMER: each registers a callback under an id, and
 * the form calls it by that id. Both kinds of object use their owner form until they are
 * destroyed.
 */
#include "ExtCtrls.h"

#include "Forms.h"

#include <algorithm>
#include <cstring>

// ------------------------------------------------------------------ TBevel

TBevel::TBevel(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight)
    : TControl(AOwner, L"STATIC", SS_OWNERDRAW | WS_VISIBLE, 0, ALeft, ATop, AWidth, AHeight) {}

void TBevel::Desenha(const DRAWITEMSTRUCT &Item) {
    RECT r = Item.rcItem;
    FillRect(Item.hDC, &r, FOwner->Fundo());
    DrawEdge(Item.hDC, &r, EDGE_ETCHED, BF_RECT);
}

// ---------------------------------------------------------------- TPicture

namespace {

// A cor de um pixel guardado em B, G, R, como 0x00RRGGBB.
std::uint32_t CorBgr(const unsigned char *p) {
    // The bytes 10, 20, 30 (hex) give 0x00302010.
    return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
}

} // namespace

std::uint32_t TBitmapImagem::Pixel(int x, int y) const {
    // In a bottom-up image of 298 rows, y = 0 reads stored row 297.
    const int Linha = PrimeiraEmBaixo ? Altura - 1 - y : y;
    const unsigned char *p = Bits + static_cast<std::size_t>(Linha) * Passo +
                             static_cast<std::size_t>(x) * BytesPorPixel;
    const std::uint32_t Cor = CorBgr(p);
    // Cor carries no alpha, so a fourth byte in a 32-bit pixel is ignored. With alpha 0 or 255,
    // the premultiplied colour is just zero or the colour itself.
    return Cor == Transparente ? 0 : (Cor | 0xFF000000u);
}

bool LeBitmapEmpacotado(const void *Dados, std::size_t Tamanho, TBitmapImagem &Imagem) {
    BITMAPINFOHEADER Cabecalho;
    if (Dados == nullptr || Tamanho < sizeof Cabecalho)
        return false;
    // Copied rather than cast, so Dados needs no particular alignment.
    std::memcpy(&Cabecalho, Dados, sizeof Cabecalho);
    // A negative height means rows stored top first. INT32_MIN is refused because the negation
    // below would overflow.
    if (Cabecalho.biSize < sizeof Cabecalho || Cabecalho.biCompression != BI_RGB ||
        (Cabecalho.biBitCount != 24 && Cabecalho.biBitCount != 32) || Cabecalho.biWidth <= 0 ||
        Cabecalho.biHeight == 0 || Cabecalho.biHeight == INT32_MIN)
        return false;
    const std::uint64_t Largura = static_cast<std::uint64_t>(Cabecalho.biWidth);
    const std::uint64_t Altura = static_cast<std::uint64_t>(
        Cabecalho.biHeight > 0 ? Cabecalho.biHeight : -Cabecalho.biHeight);
    // Rows are padded to 4 bytes: 867 pixels of 24 bits are 20808 bits, which makes 651 groups of
    // 32 bits, or 2604 bytes.
    const std::uint64_t Passo = (Largura * Cabecalho.biBitCount + 31) / 32 * 4;
    // Em BI_RGB de 24 e 32 bits, a tabela de cores só existe se biClrUsed a declara.
    const std::uint64_t Inicio =
        static_cast<std::uint64_t>(Cabecalho.biSize) + 4ull * Cabecalho.biClrUsed;
    // The side limits are tested first, which keeps Passo * Altura far from overflowing 64 bits.
    if (Largura > 65536 || Altura > 65536 || Inicio + Passo * Altura > Tamanho)
        return false;
    TBitmapImagem Lida;
    Lida.Largura = static_cast<int>(Largura);
    Lida.Altura = static_cast<int>(Altura);
    Lida.Bits = static_cast<const unsigned char *>(Dados) + Inicio;
    Lida.Passo = static_cast<std::size_t>(Passo);
    Lida.BytesPorPixel = Cabecalho.biBitCount / 8;
    Lida.PrimeiraEmBaixo = Cabecalho.biHeight > 0;
    // The bottom-left pixel starts the first stored row if the image is bottom-up, otherwise the
    // last one.
    const unsigned char *p = Lida.Bits + (Lida.PrimeiraEmBaixo ? 0 : (Altura - 1) * Passo);
    Lida.Transparente = CorBgr(p);
    // Imagem is written only on success; after a refusal it still holds the previous image.
    Imagem = Lida;
    return true;
}

void TPicture::LoadFromResourceID(int Id) {
    // Um recurso fica na imagem do programa, projetada enquanto ele roda: o ponteiro de
    // LockResource vale até o fim, e não há nada a liberar (documentação de LockResource).
    HMODULE Modulo = GetModuleHandleW(nullptr);
    HRSRC Recurso =
        FindResourceW(Modulo, MAKEINTRESOURCEW(Id), MAKEINTRESOURCEW(2) /* RT_BITMAP */);
    HGLOBAL Carregado = Recurso ? LoadResource(Modulo, Recurso) : nullptr;
    const void *Dados = Carregado ? LockResource(Carregado) : nullptr;
    if (Dados == nullptr)
        throw Exception(L"Imagem " + std::to_wstring(Id) + L" não encontrada nos recursos.");
    if (!LeBitmapEmpacotado(Dados, SizeofResource(Modulo, Recurso), FImagem))
        throw Exception(L"Imagem " + std::to_wstring(Id) + L" num formato não suportado.");
}

// ------------------------------------------------------------------ TImage

TPixels Redimensiona(const TBitmapImagem &Origem, int Largura, int Altura) {
    // Largura and Altura must be positive, as both are divisors; Desenha ensures it.
    TPixels Destino;
    Destino.Largura = Largura;
    Destino.Altura = Altura;
    Destino.Pixels.assign(static_cast<std::size_t>(Largura) * Altura, 0);
    // Source pixels per destination pixel: from 867 to 289 wide, Ex is 3, and destination column 1
    // covers source columns 3 to 5.
    const double Ex = static_cast<double>(Origem.Largura) / Largura;
    const double Ey = static_cast<double>(Origem.Altura) / Altura;
    for (int y = 0; y < Altura; ++y) {
        const double y0 = y * Ey, y1 = (y + 1) * Ey;
        for (int x = 0; x < Largura; ++x) {
            const double x0 = x * Ex, x1 = (x + 1) * Ex;
            double Soma[4] = {0, 0, 0, 0}, Area = 0;
            for (int sy = static_cast<int>(y0); sy < Origem.Altura && sy < y1; ++sy) {
                // The part of source row sy that lies inside the destination row. With Ey = 1.5,
                // row 0 covers 0 to 1.5: source row 0 weighs 1 and source row 1 weighs 0.5.
                const double Py = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                for (int sx = static_cast<int>(x0); sx < Origem.Largura && sx < x1; ++sx) {
                    const double P = Py * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
                    const std::uint32_t p = Origem.Pixel(sx, sy);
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

TImage::TImage(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight)
    : TControl(AOwner, L"STATIC", SS_OWNERDRAW | WS_VISIBLE, 0, ALeft, ATop, AWidth, AHeight) {}

void TImage::Desenha(const DRAWITEMSTRUCT &Item) {
    const RECT &r = Item.rcItem;
    FillRect(Item.hDC, &r, FOwner->Fundo());
    const TBitmapImagem *Origem = Picture.Imagem();
    const int Lc = r.right - r.left, Ac = r.bottom - r.top;
    if (Origem == nullptr || Origem->Largura == 0 || Lc <= 0 || Ac <= 0)
        return;
    // Without Stretch or Proportional, the image keeps its own size.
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
            // An 867 × 298 image in a 200 × 100 control has factor 0.2307 and becomes 200 × 69.
            // The minimum of 1 keeps a very thin image from vanishing and Redimensiona from
            // dividing by zero.
            L = std::max(1, static_cast<int>(Origem->Largura * Fator + 0.5));
            A = std::max(1, static_cast<int>(Origem->Altura * Fator + 0.5));
        }
    }
    // The pixel address identifies the image, as resources stay mapped at the same place while the
    // program runs.
    if (FOrigemCache != Origem->Bits || FCache.Largura != L || FCache.Altura != A) {
        FCache = Redimensiona(*Origem, L, A);
        FOrigemCache = Origem->Bits;
    }
    BITMAPINFO Formato{};
    Formato.bmiHeader.biSize = sizeof Formato.bmiHeader;
    Formato.bmiHeader.biWidth = L;
    // Negative height makes the DIB top-down, the same row order as FCache.
    Formato.bmiHeader.biHeight = -A;
    Formato.bmiHeader.biPlanes = 1;
    Formato.bmiHeader.biBitCount = 32;
    Formato.bmiHeader.biCompression = BI_RGB;
    void *Bits = nullptr;
    HBITMAP Dib = CreateDIBSection(Item.hDC, &Formato, DIB_RGB_COLORS, &Bits, nullptr, 0);
    if (Dib == nullptr)
        return;
    // Rows of 32-bit pixels need no padding, so the whole image is copied in one go.
    std::copy(FCache.Pixels.begin(), FCache.Pixels.end(), static_cast<std::uint32_t *>(Bits));
    HDC Memoria = CreateCompatibleDC(Item.hDC);
    HGDIOBJ Antigo = SelectObject(Memoria, Dib);
    BLENDFUNCTION Mistura{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // GdiAlphaBlend é o AlphaBlend do próprio gdi32 (o de msimg32 só o repassa): uma DLL a
    // menos para carregar antes de a janela aparecer.
    GdiAlphaBlend(Item.hDC, r.left, r.top, L, A, Memoria, 0, 0, L, A, Mistura);
    // The DIB must leave the DC before it can be deleted.
    SelectObject(Memoria, Antigo);
    DeleteDC(Memoria);
    DeleteObject(Dib);
}

// ------------------------------------------------------------------ TTimer

TTimer::TTimer(TForm *AOwner) : FOwner(AOwner) {
    // The callback keeps this, which is why the class cannot be copied and the destructor must
    // unregister it. OnTimer is read at each tick, so it may be set or changed later.
    FId = FOwner->RegistraTimer([this] {
        if (OnTimer)
            OnTimer(this);
    });
}

TTimer::~TTimer() {
    // RemoveTimer also stops the Windows timer, so a timer still enabled can be destroyed.
    FOwner->RemoveTimer(FId);
}

void TTimer::SetEnabled(bool Valor) {
    // Religar um timer ligado não muda nada (nem recomeça a contagem).
    if (Valor == FEnabled)
        return;
    FEnabled = Valor;
    // The timer belongs to the form's window, so its ticks arrive as WM_TIMER and TForm::Mensagem
    // finds the callback by FId.
    if (Valor)
        SetTimer(FOwner->Handle(), FId, FInterval, nullptr);
    else
        KillTimer(FOwner->Handle(), FId);
}

void TTimer::SetInterval(unsigned Ms) {
    FInterval = Ms;
    // SetTimer with the same id replaces the running timer and restarts its count. While disabled,
    // the interval is just kept for the next SetEnabled(true).
    if (FEnabled)
        SetTimer(FOwner->Handle(), FId, FInterval, nullptr);
}
