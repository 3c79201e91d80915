#include "Plataforma.h"

#include "BaseWindows.h"

#include <windows.h>

namespace {

class ArquivoWindows : public ArquivoDeAcrescimo {
  public:
    ArquivoWindows(HANDLE Arquivo, std::string Caminho)
        : FArquivo(Arquivo), FCaminho(std::move(Caminho)) {}
    ~ArquivoWindows() override {
        CloseHandle(FArquivo);
        if (FGravacao != INVALID_HANDLE_VALUE)
            CloseHandle(FGravacao);
    }
    ArquivoWindows(const ArquivoWindows &) = delete;
    ArquivoWindows &operator=(const ArquivoWindows &) = delete;

    ErroSistema Acrescenta(const std::string &Bytes, bool NoDisco) override {
        // Aberto só com FILE_APPEND_DATA (sem FILE_WRITE_DATA), cada WriteFile vai para o fim
        // do arquivo, que o sistema acha e estende num passo só, também com outros processos
        // escrevendo (documentação de File Access Rights Constants e de WriteFile).
        DWORD n = 0;
        if (!WriteFile(FArquivo, Bytes.data(), static_cast<DWORD>(Bytes.size()), &n, nullptr))
            return ErroDoWindows(GetLastError(), "Erro ao escrever em " + FCaminho);
        if (n < Bytes.size())
            return ErroDoWindows(ERROR_DISK_FULL, "Erro ao escrever em " + FCaminho);
        if (!NoDisco)
            return {};
        // FlushFileBuffers (os dados e os metadados no disco antes de voltar) pede um handle
        // com GENERIC_WRITE (documentação dela), que o de acréscimo não tem e não pode ter: com
        // FILE_WRITE_DATA, a escrita iria para a posição do handle, e não mais para o fim. Os
        // buffers são do arquivo, e não do handle: descarregar por um segundo handle grava o que
        // o primeiro escreveu.
        if (FGravacao == INVALID_HANDLE_VALUE) {
            FGravacao = CreateFileW(Utf8ParaUtf16(FCaminho).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
            if (FGravacao == INVALID_HANDLE_VALUE)
                return ErroDoWindows(GetLastError(),
                                     "Erro ao abrir para gravar no disco " + FCaminho);
        }
        if (!FlushFileBuffers(FGravacao))
            return ErroDoWindows(GetLastError(), "Erro ao gravar no disco " + FCaminho);
        return {};
    }

  private:
    HANDLE FArquivo;
    HANDLE FGravacao = INVALID_HANDLE_VALUE; // só para o FlushFileBuffers, aberto no primeiro
    std::string FCaminho;
};

} // namespace

std::unique_ptr<ArquivoDeAcrescimo> ArquivoDeAcrescimo::Abre(const std::string &Caminho,
                                                             ErroSistema &Erro) {
    // Compartilhado para leitura e escrita: outros qn720 acrescentam no mesmo histórico, e
    // quem o lê não precisa esperar.
    HANDLE h = CreateFileW(Utf8ParaUtf16(Caminho).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Erro = ErroDoWindows(GetLastError(), "Erro ao abrir " + Caminho);
        return nullptr;
    }
    return std::make_unique<ArquivoWindows>(h, Caminho);
}

std::string PastaDoHistorico() {
    // %ProgramData%: a pasta de dados dos programas, a mesma para todos os usuários e serviços.
    wchar_t Pasta[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"ProgramData", Pasta, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return {};
    return Utf16ParaUtf8(Pasta) + "\\qn720";
}

unsigned long IdDoProcesso() {
    return GetCurrentProcessId();
}

bool ProcessoVivo(unsigned long Pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, Pid);
    if (h == nullptr)
        // Sem acesso: existe (de outro usuário, ou de um serviço). Sem o processo, o erro é outro.
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD Codigo = 0;
    const bool Vivo = GetExitCodeProcess(h, &Codigo) && Codigo == STILL_ACTIVE;
    CloseHandle(h);
    return Vivo;
}
