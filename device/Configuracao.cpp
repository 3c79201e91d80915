#include "Configuracao.h"

#include "Ajustes.h"
#include "CatalogoFirmware.h"
#include "ScktComp.h"

#include <algorithm>
#include <chrono>

HANDLE hPorta = INVALID_HANDLE_VALUE;

namespace {

// A porta serial aberta, pelas funções do Windows (E/S síncrona, sem sobreposição).
class SerialDoWindows : public MeioSerial {
  public:
    bool Le(unsigned char *Destino, unsigned Pedido, unsigned &Obtidos) override {
        DWORD n = 0;
        const bool Ok = ReadFile(hPorta, Destino, Pedido, &n, nullptr);
        Obtidos = n;
        return Ok;
    }
    bool Escreve(const unsigned char *Bytes, unsigned Quantidade, unsigned &Escritos) override {
        DWORD n = 0;
        const bool Ok = WriteFile(hPorta, Bytes, Quantidade, &n, nullptr);
        Escritos = n;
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

class RelogioWindows : public Relogio {
  public:
    std::int64_t AgoraUs() override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void EsperaAte(std::int64_t FimUs) override {
        for (std::int64_t Agora = AgoraUs(); Agora < FimUs; Agora = AgoraUs()) {
            const std::int64_t FaltaMs = (FimUs - Agora + 999) / 1000;
            Sleep(static_cast<DWORD>(std::min<std::int64_t>(FaltaMs, PASSO_ESPERA_MS)));
            OlhaFila();
        }
    }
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

int AbrePorta(const std::string &Caminho, int Velocidade) {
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

int ControlaRTS(int Nivel) {
    return EscapeCommFunction(hPorta, Nivel == 1 ? SETRTS : CLRRTS);
}
