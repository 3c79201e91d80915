/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into ErroSistema values or
 * ErroLigacao exceptions. The system's message arrives in UTF-16, loses its trailing punctuation
 * and line break, and is joined in UTF-8 to the caller's context. LevantaErroDoWindows only wraps
 * that result in an exception.
 */
#include "BaseWindows.h"

std::wstring Utf8ParaUtf16(const std::string &Texto) {
    if (Texto.empty())
        return {};
    // The first call only measures and the second fills. The explicit length means no terminator
    // is counted, so the string has exactly n units; a failed measurement gives an empty string.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, Texto.data(), static_cast<int>(Texto.size()), nullptr, 0);
    std::wstring Saida(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, Texto.data(), static_cast<int>(Texto.size()), Saida.data(),
                            n);
    return Saida;
}

std::string Utf16ParaUtf8(const std::wstring &Texto) {
    if (Texto.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, Texto.data(), static_cast<int>(Texto.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string Saida(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, Texto.data(), static_cast<int>(Texto.size()), Saida.data(),
                            n, nullptr, nullptr);
    return Saida;
}

ErroSistema ErroDoWindows(unsigned long Codigo, const std::string &Contexto, Dominio De) {
    wchar_t *Texto = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text, hence the LocalFree below.
    // IGNORE_INSERTS keeps placeholders such as %1 literal, since no arguments are passed.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, Codigo, 0, reinterpret_cast<wchar_t *>(&Texto), 0, nullptr);
    std::wstring Sistema(Texto != nullptr ? Texto : L"", n);
    if (Texto != nullptr)
        LocalFree(Texto);
    // O texto do sistema termina com "\r\n" (e às vezes com um ponto): fica uma frase só.
    while (!Sistema.empty() && (Sistema.back() == L'\n' || Sistema.back() == L'\r' ||
                                Sistema.back() == L' ' || Sistema.back() == L'.'))
        Sistema.pop_back();
    ErroSistema E;
    E.De = De;
    E.Codigo = static_cast<int>(Codigo);
    E.Texto = Contexto + (Sistema.empty() ? "" : ": " + Utf16ParaUtf8(Sistema)) + ".";
    return E;
}

void LevantaErroDoWindows(unsigned long Codigo, const std::string &Contexto, Dominio De) {
    throw ErroLigacao(ErroDoWindows(Codigo, Contexto, De));
}
