// captura.cpp — cópias da tela (BitBlt da área de trabalho) e a gravação em BMP.
// WIN32_LEAN_AND_MEAN, NOMINMAX e a versão do Windows vêm da compilação (opcoes_qn720).
#include "captura.h"

namespace {

// At this limit on both sides a capture takes 16384 x 16384 x 4 bytes, that is, 1 GiB.
constexpr int DIMENSAO_MAXIMA_CAPTURA = 16384;

} // namespace

// Gives Desenha a 32-bit bitmap to fill, either through the memory DC or directly through the
// pixel pointer, with the screen DC as a possible source. Pixels is replaced only when Desenha
// returns true; on failure it stays as it was. The size limits are checked in CapturaRegiao, not
// here.
bool DesenhaEmPixels(long Largura, long Altura, const DesenhoEmDib &Desenha,
                     std::vector<std::uint32_t> &Pixels) {
    HDC tela = GetDC(nullptr);
    if (!tela)
        return false;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = Largura;
    bi.bmiHeader.biHeight = -Altura; // linha de cima primeiro
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(tela, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memoria = CreateCompatibleDC(tela);
    bool ok = false;
    if (memoria && bitmap && bits) {
        HGDIOBJ antigo = SelectObject(memoria, bitmap);
        auto *p = static_cast<std::uint32_t *>(bits);
        if (Desenha(memoria, tela, p)) {
            // GDI may still hold batched drawing calls; they must finish before the bits are read
            // directly.
            GdiFlush();
            // At 32 bits per pixel the rows have no padding, so the image is one continuous block.
            Pixels.assign(p, p + static_cast<size_t>(Largura) * static_cast<size_t>(Altura));
            ok = true;
        }
        // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
        SelectObject(memoria, antigo);
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (memoria)
        DeleteDC(memoria);
    ReleaseDC(nullptr, tela);
    return ok;
}

bool CapturaRegiao(const RECT &r, std::vector<std::uint32_t> &pixels) {
    // Right and bottom are exclusive, and coordinates may be negative on a monitor to the left of
    // the main one: -100 to 300 is 400 wide.
    const long largura = r.right - r.left;
    const long altura = r.bottom - r.top;
    if (largura <= 0 || altura <= 0 || largura > DIMENSAO_MAXIMA_CAPTURA ||
        altura > DIMENSAO_MAXIMA_CAPTURA)
        return false;
    return DesenhaEmPixels(
        largura, altura,
        [&](HDC memoria, HDC tela, std::uint32_t *) {
            // CAPTUREBLT includes layered windows lying over the region.
            return BitBlt(memoria, 0, 0, largura, altura, tela, r.left, r.top,
                          SRCCOPY | CAPTUREBLT) != FALSE;
        },
        pixels);
}

// Expects pixels from the top row down, with at least largura x altura values.
bool GravaBmp(const std::wstring &caminho, const std::vector<std::uint32_t> &pixels, long largura,
              long altura) {
    // BMP rows take a multiple of 4 bytes: 5 pixels are 15 bytes, and (15 + 3) & ~3 gives 16.
    const size_t passo = (static_cast<size_t>(largura) * 3 + 3) & ~static_cast<size_t>(3);
    const size_t tamanhoImagem = passo * static_cast<size_t>(altura);
    BITMAPFILEHEADER arquivo{};
    BITMAPINFOHEADER info{};
    arquivo.bfType = 0x4D42; // "BM"
    arquivo.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    arquivo.bfSize = static_cast<DWORD>(arquivo.bfOffBits + tamanhoImagem);
    info.biSize = sizeof info;
    info.biWidth = largura;
    info.biHeight = altura; // de baixo para cima
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = static_cast<DWORD>(tamanhoImagem);
    info.biXPelsPerMeter = 3780;
    info.biYPelsPerMeter = 3780;

    std::vector<unsigned char> dados;
    dados.reserve(arquivo.bfSize);
    const auto *a = reinterpret_cast<const unsigned char *>(&arquivo);
    dados.insert(dados.end(), a, a + sizeof arquivo);
    const auto *b = reinterpret_cast<const unsigned char *>(&info);
    dados.insert(dados.end(), b, b + sizeof info);
    // The positive biHeight means the bottom row is stored first, so the rows are walked
    // backwards.
    for (long y = altura - 1; y >= 0; --y) {
        const size_t inicio = dados.size();
        for (long x = 0; x < largura; ++x) {
            const std::uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(largura) +
                                           static_cast<size_t>(x)];
            // Blue, green, red: 0x00112233 is stored as 33 22 11.
            dados.push_back(static_cast<unsigned char>(p & 0xFF));
            dados.push_back(static_cast<unsigned char>((p >> 8) & 0xFF));
            dados.push_back(static_cast<unsigned char>((p >> 16) & 0xFF));
        }
        dados.resize(inicio + passo, 0);
    }

    HANDLE f = CreateFileW(caminho.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    size_t escrito = 0;
    while (ok && escrito < dados.size()) {
        DWORD n = 0;
        const size_t falta = dados.size() - escrito;
        const DWORD pedaco = falta > (1u << 20) ? (1u << 20) : static_cast<DWORD>(falta);
        // WriteFile may write less than asked, so the loop advances by n. Zero bytes written
        // counts as failure; otherwise it would never end.
        ok = WriteFile(f, dados.data() + escrito, pedaco, &n, nullptr) && n > 0;
        escrito += n;
    }
    CloseHandle(f);
    return ok;
}
