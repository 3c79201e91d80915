#include "PortaSerialWindows.h"

#include "AjustesDoProtocolo.h"
#include "BaseWindows.h"

void PortaSerialWindows::Falha(unsigned long Codigo, const char *Operacao) {
    FFalhou = true;
    LevantaErroDoWindows(Codigo, std::string("Erro de ") + Operacao + " na porta serial");
}

std::string PortaSerialWindows::CaminhoDaPorta(const std::string &Nome) {
    return Nome.rfind("\\\\.\\", 0) == 0 ? Nome : "\\\\.\\" + Nome;
}

void PortaSerialWindows::AbrePorta(const std::string &Caminho, int Velocidade) {
    FFalhou = false;
    hPorta = CreateFileA(Caminho.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         0, nullptr);
    // Sem compartilhamento: uma porta em uso por outro programa dá ERROR_ACCESS_DENIED.
    if (hPorta == INVALID_HANDLE_VALUE)
        LevantaErroDoWindows(GetLastError(), "Erro ao abrir a porta " + Caminho);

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
}

int PortaSerialWindows::FechaPorta() {
    ControlaRTS(0);
    if (hPorta != INVALID_HANDLE_VALUE)
        CloseHandle(hPorta);
    hPorta = INVALID_HANDLE_VALUE;
    return 0;
}

int PortaSerialWindows::ControlaRTS(int Nivel) {
    return EscapeCommFunction(hPorta, Nivel == 1 ? SETRTS : CLRRTS);
}

bool PortaSerialWindows::Responde(bool Consulta) const {
    if (hPorta == INVALID_HANDLE_VALUE || FFalhou)
        return false;
    DWORD Erros = 0;
    return !Consulta || ClearCommError(hPorta, &Erros, nullptr) != 0;
}

unsigned PortaSerialWindows::Le(unsigned char *Destino, unsigned Pedido) {
    DWORD n = 0;
    // E/S síncrona, sem sobreposição: a chamada volta nos prazos de AbrePorta.
    if (!ReadFile(hPorta, Destino, Pedido, &n, nullptr))
        Falha(GetLastError(), "leitura");
    return n;
}

unsigned PortaSerialWindows::Escreve(const unsigned char *Bytes, unsigned Quantidade) {
    DWORD n = 0;
    if (!WriteFile(hPorta, Bytes, Quantidade, &n, nullptr))
        Falha(GetLastError(), "escrita");
    // Com o prazo total de escrita, a WriteFile volta com sucesso e menos bytes quando o prazo
    // passa (documentação de COMMTIMEOUTS): sem nenhum, a escrita não anda.
    if (n == 0 && Quantidade > 0)
        Falha(ERROR_TIMEOUT, "escrita");
    return n;
}

void PortaSerialWindows::Limpa() {
    if (!PurgeComm(hPorta, PURGE_RXCLEAR | PURGE_TXCLEAR))
        LevantaErroDoWindows(GetLastError(), "Erro ao limpar a porta serial");
}
