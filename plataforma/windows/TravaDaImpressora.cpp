#include "TravaDaImpressora.h"

#include "BaseWindows.h"

#include <cwctype>

namespace {

// Global\: a mesma trava para todas as sessões do computador (um serviço e o usuário). A
// barra invertida separa o espaço de nomes do nome: no resto, vira outra coisa.
std::wstring NomeGlobal(const std::string &Chave) {
    std::wstring Nome = Utf8ParaUtf16(Chave);
    for (wchar_t &c : Nome) {
        c = static_cast<wchar_t>(std::towlower(c));
        if (c == L'\\')
            c = L'_';
    }
    return L"Global\\qn720-" + Nome;
}

} // namespace

TravaDaImpressora::~TravaDaImpressora() {
    ReleaseMutex(FMutex);
    CloseHandle(FMutex);
}

std::wstring TravaDaImpressora::DaPorta(const std::string &Porta) {
    const std::string Prefixo = "\\\\.\\";
    return NomeGlobal("serial-" +
                      (Porta.rfind(Prefixo, 0) == 0 ? Porta.substr(Prefixo.size()) : Porta));
}

std::wstring TravaDaImpressora::DoEndereco(const std::string &Endereco, int Porta) {
    return NomeGlobal("tcp-" + Endereco + "-" + std::to_string(Porta));
}

std::unique_ptr<TravaDaImpressora> TravaDaImpressora::Pega(const std::wstring &Nome, bool &Ocupada,
                                                           ErroSistema &Erro) {
    Ocupada = false;
    HANDLE Mutex = CreateMutexW(nullptr, TRUE, Nome.c_str());
    const DWORD Codigo = GetLastError();
    if (Mutex != nullptr && Codigo != ERROR_ALREADY_EXISTS)
        return std::unique_ptr<TravaDaImpressora>(new TravaDaImpressora(Mutex));
    if (Mutex != nullptr)
        CloseHandle(Mutex);
    // Já existe (ou existe e é de outra sessão, sem acesso): outro programa tem a impressora.
    Ocupada = Codigo == ERROR_ALREADY_EXISTS || Codigo == ERROR_ACCESS_DENIED;
    Erro = ErroDoWindows(Codigo, "Erro ao criar a trava da impressora");
    return nullptr;
}
