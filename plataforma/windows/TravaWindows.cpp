// A trava da impressora no Windows: um mutex com nome, no espaço global. O objeto some quando o
// último handle para ele fecha, e o sistema fecha os handles de um processo que acaba, de
// qualquer jeito (documentação de CreateMutex): nenhuma trava fica para trás.
#include "Plataforma.h"

#include "BaseWindows.h"

#include <windows.h>

#include <cwctype>

namespace {

class TravaWindows : public TravaDaImpressora {
  public:
    explicit TravaWindows(HANDLE Mutex) : FMutex(Mutex) {}
    ~TravaWindows() override {
        ReleaseMutex(FMutex);
        CloseHandle(FMutex);
    }
    TravaWindows(const TravaWindows &) = delete;
    TravaWindows &operator=(const TravaWindows &) = delete;

  private:
    HANDLE FMutex;
};

// Global\: a mesma trava para todas as sessões do computador (um serviço e o usuário). O nome
// de um mutex distingue a caixa: o nome vai todo em minúsculas. A barra invertida separa o
// espaço de nomes do nome: no resto, vira outra coisa.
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

std::string TravaDaImpressora::ChaveDaPorta(const std::string &Porta) {
    // COM7, com7 e \\.\COM7 abrem o mesmo dispositivo.
    const std::string Prefixo = "\\\\.\\";
    std::string Nome = Porta.rfind(Prefixo, 0) == 0 ? Porta.substr(Prefixo.size()) : Porta;
    for (char &c : Nome)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return "serial-" + Nome;
}

std::unique_ptr<TravaDaImpressora> TravaDaImpressora::Pega(const std::string &Chave, bool &Ocupada,
                                                           ErroSistema &Erro) {
    Ocupada = false;
    HANDLE Mutex = CreateMutexW(nullptr, TRUE, NomeGlobal(Chave).c_str());
    const DWORD Codigo = GetLastError();
    if (Mutex != nullptr && Codigo != ERROR_ALREADY_EXISTS)
        return std::make_unique<TravaWindows>(Mutex);
    if (Mutex != nullptr)
        CloseHandle(Mutex);
    // Já existe (ou existe e é de outra sessão, sem acesso): outro programa tem a impressora.
    Ocupada = Codigo == ERROR_ALREADY_EXISTS || Codigo == ERROR_ACCESS_DENIED;
    Erro = ErroDoWindows(Codigo, "Erro ao criar a trava da impressora");
    return nullptr;
}
