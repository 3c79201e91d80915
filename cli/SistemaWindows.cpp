// O qn720 no Windows: a ligação sobre as peças de plataforma/windows, os pedidos de fim do
// console e a saída.
#include "Sistema.h"

#include "AcessoDoSistema.h"

#include "BaseWindows.h"
#include "ConexaoTcpWindows.h"
#include "PortaSerialWindows.h"
#include "RelogioWindows.h"
#include "VigiliaWindows.h"

#include <windows.h>
#include <shellapi.h>

namespace {

// O relógio com o tique de 1 ms durante toda a conversa: sem ele, cada espera acaba no
// tique seguinte (15,625 ms) e um bloco pela serial leva uns 109 ms em vez de 80.
class RelogioComTique : public RelogioWindows {
    ResolucaoDeUmMs FTique;
};

struct Windows {
    using Relogio = RelogioComTique;
    using Porta = PortaSerialWindows;
    using Conexao = ConexaoTcpWindows;
    static std::string CaminhoDaPorta(const std::string &Nome) {
        return PortaSerialWindows::CaminhoDaPorta(Nome);
    }
    // A porta é aberta sem compartilhamento: com outro programa nela (a janela do atualizador,
    // outro qn720), CreateFile dá ERROR_ACCESS_DENIED.
    static bool PortaOcupada(const ErroSistema &E) { return E.Codigo == ERROR_ACCESS_DENIED; }
};

CancelamentoAtomico *ParadaDoConsole = nullptr;

BOOL WINAPI AoSinalDoConsole(DWORD Tipo) {
    if (ParadaDoConsole != nullptr)
        ParadaDoConsole->Pede();
    if (Tipo == CTRL_C_EVENT || Tipo == CTRL_BREAK_EVENT)
        return TRUE; // tratado: a execução para sozinha, ou espera a transferência acabar
    // O console fechado, o fim da sessão e o desligamento (estes dois só chegam a serviços):
    // o processo acaba quando este tratador volta. Com a impressora no modo de atualização,
    // ele espera a transferência acabar, até o prazo que o sistema dá a ele (documentação de
    // HandlerRoutine).
    EsperaSemVigilia(INFINITE);
    return TRUE;
}

} // namespace

std::unique_ptr<Acesso> CriaAcesso(const Alvo &Onde, std::function<void()> Vigia) {
    return std::make_unique<AcessoDoSistema<Windows>>(Onde, std::move(Vigia));
}

void PreparaParada(CancelamentoAtomico &Parada) {
    ParadaDoConsole = &Parada;
    SetConsoleCtrlHandler(AoSinalDoConsole, TRUE);
    AoPedidoDeFimDaSessao([&Parada] { Parada.Pede(); });
}

void GaranteSaidasPadrao() {
    // No Windows uma saída fechada é um handle nulo ou inválido, que nenhum arquivo novo herda:
    // a escrita nele só falha.
}

bool ErroEhTerminal() {
    DWORD Modo = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &Modo) != 0;
}

bool EscreveNaSaida(bool NaSaidaDeErro, const std::string &Texto) {
    HANDLE h = GetStdHandle(NaSaidaDeErro ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return false;
    DWORD Modo = 0;
    if (GetConsoleMode(h, &Modo)) {
        // No console, em UTF-16: a página de código dele não importa.
        const std::wstring Largo = Utf8ParaUtf16(Texto);
        DWORD Escritos = 0;
        return WriteConsoleW(h, Largo.data(), static_cast<DWORD>(Largo.size()), &Escritos,
                             nullptr) != 0;
    }
    // Num arquivo ou cano (quem lê é outro programa), os bytes UTF-8, inteiros. Um cano sem
    // leitor dá ERROR_NO_DATA (ou ERROR_BROKEN_PIPE): a escrita falha e o programa segue.
    std::size_t Feito = 0;
    while (Feito < Texto.size()) {
        DWORD n = 0;
        if (!WriteFile(h, Texto.data() + Feito, static_cast<DWORD>(Texto.size() - Feito), &n,
                       nullptr) ||
            n == 0)
            return false;
        Feito += n;
    }
    return true;
}

std::vector<std::string> Argumentos(int, char **) {
    // Os argumentos em UTF-16, do sistema: os de main vêm na página de código ANSI.
    int n = 0;
    LPWSTR *Lista = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> Args;
    for (int i = 0; i < n; ++i)
        Args.push_back(Utf16ParaUtf8(Lista[i]));
    LocalFree(Lista);
    return Args;
}
