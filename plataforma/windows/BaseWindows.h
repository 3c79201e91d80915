// O que as peças do Windows têm em comum: funções de DLL procuradas na hora e o texto dos
// erros do sistema.
#pragma once

#include "Ligacao.h"

#include <windows.h>

#include <string>

// Uma função de uma DLL, procurada na hora: para o que só existe em versões mais novas do
// Windows, ou para não carregar a DLL no começo do processo. nullptr sem a DLL ou sem a função.
template <class F> F FuncaoDaDll(HMODULE Dll, const char *Nome) {
    return Dll != nullptr ? reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(Dll, Nome)))
                          : nullptr;
}

// O erro Codigo (de GetLastError, ou de WSAGetLastError com De = Winsock) com o texto que o
// Windows dá para ele, na língua do usuário, depois de Contexto: "Contexto: texto do sistema."
// ("Contexto.", se o sistema não tiver texto para ele).
ErroSistema ErroDoWindows(unsigned long Codigo, const std::string &Contexto,
                          Dominio De = Dominio::Sistema);
// O mesmo, levantado como ErroLigacao.
[[noreturn]] void LevantaErroDoWindows(unsigned long Codigo, const std::string &Contexto,
                                       Dominio De = Dominio::Sistema);

// UTF-8 e UTF-16 (os textos do programa estão em UTF-8; o Windows fala UTF-16).
std::wstring Utf8ParaUtf16(const std::string &Texto);
std::string Utf16ParaUtf8(const std::wstring &Texto);
