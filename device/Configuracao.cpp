#include "Configuracao.h"

#include "Ajustes.h"
#include "CatalogoFirmware.h"
#include "ScktComp.h"

#include <mmsystem.h>

#include <algorithm>

HANDLE hPorta = INVALID_HANDLE_VALUE;

namespace {

// Uma leitura ou escrita na porta aberta falhou. Escrita pela thread de detecção, lida pela
// principal: atômica.
std::atomic<bool> FalhaNaPorta{false};

// A porta serial aberta, pelas funções do Windows (E/S síncrona, sem sobreposição).
class SerialDoWindows : public MeioSerial {
  public:
    bool Le(unsigned char *Destino, unsigned Pedido, unsigned &Obtidos) override {
        DWORD n = 0;
        const bool Ok = ReadFile(hPorta, Destino, Pedido, &n, nullptr);
        Obtidos = n;
        if (!Ok)
            FalhaNaPorta = true;
        return Ok;
    }
    bool Escreve(const unsigned char *Bytes, unsigned Quantidade, unsigned &Escritos) override {
        DWORD n = 0;
        const bool Ok = WriteFile(hPorta, Bytes, Quantidade, &n, nullptr);
        Escritos = n;
        if (!Ok)
            FalhaNaPorta = true;
        return Ok;
    }
    int Limpa() override { return PurgeComm(hPorta, PURGE_RXCLEAR | PURGE_TXCLEAR); }
};

// A conexão da janela (SocketImpressora), achada a cada uso: ela nasce e morre com a
// janela. Os erros do soquete seguem como exceções (ESocketError).
class TcpDoWindows : public MeioTcp {
  public:
    bool Conectado() override {
        TCustomWinSocket *s = SocketImpressora();
        return s != nullptr && s->Connected();
    }
    bool EsperaDados(int Ms) override {
        return TWinSocketStream(SocketImpressora(), Ms).WaitForData(Ms);
    }
    int Recebe(unsigned char *Destino, int Maximo) override {
        return SocketImpressora()->ReceiveBuf(Destino, Maximo);
    }
    int Disponiveis() override { return SocketImpressora()->ReceiveLength(); }
    int Envia(const unsigned char *Bytes, int Quantidade) override {
        return SocketImpressora()->SendBuf(Bytes, Quantidade);
    }
};

// O relógio de verdade. O contador é o de alta resolução (QueryPerformanceCounter): a
// frequência dele é fixa desde a partida do sistema e igual em todos os processadores
// (documentação de QueryPerformanceFrequency). GetTickCount64 anda em passos do tique (15,6
// ms), e um prazo tirado dele podia terminar até um tique antes.
class RelogioWindows : public RelogioDoSistema {
  public:
    RelogioWindows() {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        FFrequencia = f.QuadPart > 0 ? f.QuadPart : 1;
    }
    std::int64_t AgoraUs() override {
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
        return c.QuadPart / FFrequencia * 1000000 +
               c.QuadPart % FFrequencia * 1000000 / FFrequencia;
    }

  protected:
    void Dorme(int Ms) override { Sleep(static_cast<DWORD>(Ms)); }
    void AoAcordar() override { OlhaFila(); }

  private:
    std::int64_t FFrequencia;
};

SerialDoWindows SerialWindows;
TcpDoWindows TcpWindows;
RelogioWindows RelogioReal;

// As peças do Windows entram no canal antes de main: a janela e os testes já as encontram.
// (O canal as declara com nullptr, uma inicialização constante, que vem antes desta.)
const bool PecasPostas = [] {
    TcpAtual = &TcpWindows;
    RelogioAtual = &RelogioReal;
    return true;
}();

} // namespace

Relogio &RelogioDoWindows() {
    return RelogioReal;
}

namespace {

// A partir do Windows 11, o tique pedido por um processo com janela deixa de valer quando
// a janela fica minimizada ou coberta (documentação de timeBeginPeriod); o processo pode
// pedir que não seja assim com SetProcessInformation(ProcessPowerThrottling), pondo
// PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION na máscara de controle e fora da de
// estado. A função existe do Windows 8 em diante: é procurada na hora, para o programa
// abrir nos mais antigos.
void MantemOTiqueComAJanelaEscondida() {
    using SetProcessInformationF = BOOL(WINAPI *)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
    const auto Funcao = FuncaoDaDll<SetProcessInformationF>(GetModuleHandleW(L"kernel32.dll"),
                                                            "SetProcessInformation");
    if (Funcao == nullptr)
        return;
    PROCESS_POWER_THROTTLING_STATE Estado{};
    Estado.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    Estado.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    Estado.StateMask = 0;
    Funcao(GetCurrentProcess(), ProcessPowerThrottling, &Estado, sizeof Estado);
}

// timeBeginPeriod e timeEndPeriod, de winmm.dll, carregada na primeira vez que a
// resolução é pedida (e não no começo do processo: ela e msacm32, que ela puxa,
// atrasavam a janela aparecer). Nunca descarregada.
struct Winmm {
    using PeriodoF = MMRESULT(WINAPI *)(UINT);
    PeriodoF Comeca = nullptr;
    PeriodoF Termina = nullptr;
};

const Winmm &FuncoesWinmm() {
    static const Winmm Funcoes = [] {
        Winmm w;
        const HMODULE Dll = LoadLibraryW(L"winmm.dll");
        w.Comeca = FuncaoDaDll<Winmm::PeriodoF>(Dll, "timeBeginPeriod");
        w.Termina = FuncaoDaDll<Winmm::PeriodoF>(Dll, "timeEndPeriod");
        if (w.Comeca == nullptr || w.Termina == nullptr)
            w = Winmm{};
        MantemOTiqueComAJanelaEscondida();
        return w;
    }();
    return Funcoes;
}

} // namespace

ResolucaoDeUmMs::ResolucaoDeUmMs() {
    const Winmm &w = FuncoesWinmm();
    FPedida = w.Comeca != nullptr && w.Comeca(1) == TIMERR_NOERROR;
}

ResolucaoDeUmMs::~ResolucaoDeUmMs() {
    if (FPedida)
        FuncoesWinmm().Termina(1);
}

int AbrePorta(const std::string &Caminho, int Velocidade) {
    FalhaNaPorta = false;
    hPorta = CreateFileA(Caminho.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         0, nullptr);
    if (hPorta == INVALID_HANDLE_VALUE)
        return 0;

    // Aberta a porta, falhas de configuração não mudam o resultado.
    DCB Dcb{};
    Dcb.DCBlength = sizeof Dcb;
    GetCommState(hPorta, &Dcb);
    Dcb.BaudRate = static_cast<DWORD>(Velocidade);
    Dcb.ByteSize = 8;
    Dcb.Parity = NOPARITY;
    Dcb.StopBits = ONESTOPBIT;
    Dcb.fBinary = 1;
    Dcb.fParity = 0;
    Dcb.fOutxCtsFlow = 0;
    Dcb.fOutxDsrFlow = 0;
    Dcb.fDtrControl = DTR_CONTROL_DISABLE;
    Dcb.fDsrSensitivity = 0;
    Dcb.fTXContinueOnXoff = 0;
    Dcb.fOutX = 0;
    Dcb.fInX = 0;
    Dcb.fNull = 0;
    Dcb.fRtsControl = RTS_CONTROL_DISABLE;
    Dcb.fAbortOnError = 0;
    Dcb.XonLim = 0;
    Dcb.XoffLim = 0;
    SetCommState(hPorta, &Dcb);

    // Leitura: espera no máximo 30 ms; chegando bytes, volta assim que a linha calar por
    // INTERVALO_LEITURA_SERIAL_MS, em vez de esperar os 30 ms inteiros por 64 bytes. Uma
    // resposta continua sendo tudo o que chega até a linha calar por uma leitura inteira.
    // O intervalo é sempre posto: um valor deixado por outro programa (MAXDWORD, por
    // exemplo, faz a leitura voltar na hora sem nada) mudaria o que é uma resposta.
    COMMTIMEOUTS Prazos{};
    GetCommTimeouts(hPorta, &Prazos);
    Prazos.ReadIntervalTimeout = INTERVALO_LEITURA_SERIAL_MS;
    Prazos.ReadTotalTimeoutMultiplier = 0;
    Prazos.ReadTotalTimeoutConstant = ESPERA_LEITURA_SERIAL_MS;
    Prazos.WriteTotalTimeoutMultiplier = ESPERA_ESCRITA_SERIAL_POR_BYTE_MS;
    Prazos.WriteTotalTimeoutConstant = ESPERA_ESCRITA_SERIAL_MS;
    SetCommTimeouts(hPorta, &Prazos);

    SetupComm(hPorta, FILA_ENTRADA_SERIAL_BYTES, FILA_SAIDA_SERIAL_BYTES);
    SerialAtual = &SerialWindows;
    return 1;
}

int FechaPorta() {
    ControlaRTS(0);
    SerialAtual = nullptr;
    if (hPorta != INVALID_HANDLE_VALUE)
        CloseHandle(hPorta);
    hPorta = INVALID_HANDLE_VALUE;
    return 0;
}

bool PortaAbertaResponde(bool Consulta) {
    if (hPorta == INVALID_HANDLE_VALUE || FalhaNaPorta)
        return false;
    DWORD Erros = 0;
    return !Consulta || ClearCommError(hPorta, &Erros, nullptr) != 0;
}

int ControlaRTS(int Nivel) {
    return EscapeCommFunction(hPorta, Nivel == 1 ? SETRTS : CLRRTS);
}
