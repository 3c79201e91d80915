/*
 * Parses integers by hand and converts strings between UTF-16 and the UTF-8 or ANSI code page.
 * Parsing moves one index through spaces, sign, base prefix and digits, throwing EConvertError on
 * failure. The four public conversions only choose a code page; two local helpers call Win32,
 * first to measure, then to fill.
 */
#include "SysUtils.h"

#include <windows.h>

#include <climits>

int StrToInt(const std::wstring &S) {
    auto Falha = [&] { return EConvertError(L"'" + S + L"' não é um valor inteiro válido"); };
    std::size_t i = 0;
    while (i < S.size() && S[i] == L' ')
        ++i;
    bool Negativo = false;
    if (i < S.size() && (S[i] == L'+' || S[i] == L'-'))
        Negativo = S[i++] == L'-';
    int Base = 10;
    if (i < S.size() && S[i] == L'$') {
        Base = 16;
        ++i;
    } else if (i + 1 < S.size() && S[i] == L'0' && (S[i + 1] == L'x' || S[i + 1] == L'X')) {
        Base = 16;
        i += 2;
    }
    // Rejects empty or blank text and a bare sign or prefix, such as "-" or "0x", before the loop
    // could return 0.
    if (i == S.size())
        throw Falha();
    long long Valor = 0;
    for (; i < S.size(); ++i) {
        wchar_t c = S[i];
        int Digito;
        if (c >= L'0' && c <= L'9')
            Digito = c - L'0';
        else if (Base == 16 && c >= L'a' && c <= L'f')
            Digito = c - L'a' + 10;
        else if (Base == 16 && c >= L'A' && c <= L'F')
            Digito = c - L'A' + 10;
        else
            throw Falha();
        Valor = Valor * Base + Digito;
        // Checking at each digit keeps long input from overflowing the accumulator. The extra 1
        // admits 2147483648, since "-2147483648" is negated only after the loop; without a minus,
        // the final range check rejects it.
        if (Valor > static_cast<long long>(INT_MAX) + 1)
            throw Falha();
    }
    if (Negativo)
        Valor = -Valor;
    if (Valor > INT_MAX || Valor < INT_MIN)
        throw Falha();
    return static_cast<int>(Valor);
}

namespace {

std::wstring ParaTexto(UINT Pagina, const std::string &S) {
    if (S.empty())
        return {};
    // The explicit length leaves out a terminator, so n fits R exactly and embedded nulls survive.
    int n = MultiByteToWideChar(Pagina, 0, S.data(), static_cast<int>(S.size()), nullptr, 0);
    std::wstring R(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(Pagina, 0, S.data(), static_cast<int>(S.size()), R.data(), n);
    return R;
}

std::string DeTexto(UINT Pagina, const std::wstring &S) {
    if (S.empty())
        return {};
    int n = WideCharToMultiByte(Pagina, 0, S.data(), static_cast<int>(S.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string R(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(Pagina, 0, S.data(), static_cast<int>(S.size()), R.data(), n, nullptr,
                        nullptr);
    return R;
}

} // namespace

std::wstring UTF8ParaTexto(const std::string &S) {
    return ParaTexto(CP_UTF8, S);
}
std::string TextoParaUTF8(const std::wstring &S) {
    return DeTexto(CP_UTF8, S);
}
std::wstring AnsiParaTexto(const std::string &S) {
    return ParaTexto(CP_ACP, S);
}
std::string TextoParaAnsi(const std::wstring &S) {
    return DeTexto(CP_ACP, S);
}
