#include "Configuracao.h"

#include "Ajustes.h"
#include "CatalogoFirmware.h"
#include "ScktComp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

HANDLE hPorta = INVALID_HANDLE_VALUE;
unsigned char ModoEthernet = 0;
unsigned char BufferEnvio[TAMANHO_BUFFER_ENVIO_BYTES];
unsigned char BufferResposta[TAMANHO_BUFFER_RESPOSTA_BYTES];

std::int32_t ModeloDetectado = 0;
std::string NomeModelo;
char VersaoImpressora[9];
char DataHoraFirmware[20];
float DiferencaDatas = 0;

namespace {

// Onde LeResposta junta uma resposta antes de copiá-la. O conteúdo sobrevive entre
// chamadas: no TCP, os bytes além dos recebidos vêm de leituras anteriores.
unsigned char BufferLeitura[TAMANHO_BUFFER_LEITURA_BYTES];

// Cada ReadFile pede no máximo isto.
constexpr DWORD AREA_LEITURA_SERIAL_BYTES = 64;

int LeRespostaTcp(unsigned char (&Destino)[TAMANHO_BUFFER_RESPOSTA_BYTES]) {
    try {
        TCustomWinSocket *Socket = SocketImpressora();
        if (Socket == nullptr)
            return 0;
        TWinSocketStream Fluxo(Socket, ESPERA_RECEPCAO_TCP_MS);
        if (!Fluxo.WaitForData(ESPERA_RECEPCAO_TCP_MS))
            return 0;
        // Conexão fechada pelo par (0 bytes): conta como nada recebido. Devolver 1 aqui
        // faria os bytes de uma resposta antiga, ainda em BufferLeitura, passarem pela
        // resposta da impressora.
        if (Socket->ReceiveBuf(BufferLeitura, TAMANHO_RECEPCAO_TCP_BYTES) <= 0)
            return 0;
    } catch (...) {
        return 0;
    }
    std::memcpy(Destino, BufferLeitura, TAMANHO_RECEPCAO_TCP_BYTES);
    return 1;
}

// O que a limpeza da porta serial faz com a fila de entrada, no TCP: descarta o que já
// chegou e ainda não foi lido. Sem isto, uma impressora que repete "DEADBEEF" até o
// cabeçalho deixa kilobytes na fila, lidos depois como as respostas do cabeçalho e dos
// primeiros blocos. Nunca bloqueia: só lê o que ReceiveLength diz que já está lá.
int LimpaConexaoTcp() {
    TCustomWinSocket *Socket = SocketImpressora();
    if (Socket == nullptr)
        return 1;
    try {
        unsigned char Descarte[DESCARTE_TCP_LEITURA_BYTES];
        for (int i = 0; i < DESCARTE_TCP_LEITURAS; ++i) {
            const int n = Socket->ReceiveLength();
            if (n <= 0)
                break;
            if (Socket->ReceiveBuf(Descarte, std::min<int>(n, sizeof Descarte)) <= 0)
                break;
        }
    } catch (...) {
        return 0; // o erro volta na próxima leitura ou envio
    }
    return 1;
}

int LeRespostaSerial(unsigned char (&Destino)[TAMANHO_BUFFER_RESPOSTA_BYTES]) {
    if (hPorta == INVALID_HANDLE_VALUE)
        return 0;
    DWORD Total = 0;
    // Junta até a linha calar por uma leitura inteira, ou até BufferLeitura encher: uma
    // resposta mais longa que os buffers nunca passa do fim deles. O resto fica na fila
    // do driver para a próxima leitura.
    while (Total < sizeof BufferLeitura) {
        DWORD Obtidos = 0;
        DWORD Pedido = std::min<DWORD>(AREA_LEITURA_SERIAL_BYTES, sizeof BufferLeitura - Total);
        if (!ReadFile(hPorta, BufferLeitura + Total, Pedido, &Obtidos, nullptr)) {
            // Uma leitura que falhou nunca casa com resposta nenhuma.
            std::memset(Destino, '9', 6);
            return 0;
        }
        if (Obtidos == 0)
            break;
        Total += Obtidos;
    }
    DWORD Copiados = std::min<DWORD>(Total, sizeof Destino);
    std::memcpy(Destino, BufferLeitura, Copiados);
    return static_cast<int>(Copiados);
}

// Lê como atol um campo de Tamanho caracteres a partir de Inicio (contando de 0).
long Campo(const char *Texto, int Inicio, int Tamanho) {
    char Copia[8] = {};
    std::memcpy(Copia, Texto + Inicio, Tamanho);
    return std::atol(Copia);
}

void PoeConsulta(unsigned char Codigo) {
    BufferEnvio[0] = 0x1B;
    BufferEnvio[1] = Codigo;
}

constexpr unsigned char CONSULTA_MODELO = 0xC3;
constexpr unsigned char CONSULTA_VERSAO = 0xC7;

} // namespace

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
    return 1;
}

int FechaPorta() {
    ControlaRTS(0);
    if (hPorta != INVALID_HANDLE_VALUE)
        CloseHandle(hPorta);
    hPorta = INVALID_HANDLE_VALUE;
    return 0;
}

int LimpaPorta() {
    if (ModoEthernet)
        return LimpaConexaoTcp();
    return PurgeComm(hPorta, PURGE_RXCLEAR | PURGE_TXCLEAR);
}

int ControlaRTS(int Nivel) {
    return EscapeCommFunction(hPorta, Nivel == 1 ? SETRTS : CLRRTS);
}

int EnviaComando(const unsigned char *Bytes, int Quantidade) {
    if (ModoEthernet) {
        // Sem conexão, SendBuf não envia nada; o resultado não é examinado.
        if (TCustomWinSocket *Socket = SocketImpressora())
            Socket->SendBuf(Bytes, Quantidade);
        return 1;
    }
    while (Quantidade > 0) {
        DWORD Escritos = 0;
        if (!WriteFile(hPorta, Bytes, static_cast<DWORD>(Quantidade), &Escritos, nullptr) ||
            Escritos == 0)
            return 0;
        Bytes += Escritos;
        Quantidade -= static_cast<int>(Escritos);
    }
    return 1;
}

int LeResposta(unsigned char (&Destino)[TAMANHO_BUFFER_RESPOSTA_BYTES]) {
    return ModoEthernet ? LeRespostaTcp(Destino) : LeRespostaSerial(Destino);
}

std::time_t ConverteData(const char *Texto) {
    std::tm Data{};
    Data.tm_mday = static_cast<int>(Campo(Texto, 0, 2));
    Data.tm_mon = static_cast<int>(Campo(Texto, 3, 2)) - 1;
    Data.tm_year = static_cast<int>(Campo(Texto, 6, 4)) - 1900;
    Data.tm_isdst = 0;
    return std::mktime(&Data);
}

bool TestaImpressora() {
    LimpaPorta();

    // A resposta à primeira consulta de modelo é descartada: só a segunda conta.
    PoeConsulta(CONSULTA_MODELO);
    if (!EnviaComando(BufferEnvio, 2))
        return false;
    Sleep(PAUSA_APOS_CONSULTA_MS);
    LeResposta(BufferResposta);
    if (!EnviaComando(BufferEnvio, 2))
        return false;
    Sleep(PAUSA_APOS_CONSULTA_MS);
    if (!LeResposta(BufferResposta))
        return false;

    const TFirmware *Firmware = FirmwarePorResposta(BufferResposta);
    if (Firmware == nullptr)
        return false;
    ModeloDetectado = Firmware->Modelo;
    NomeModelo = Firmware->Nome;

    PoeConsulta(CONSULTA_VERSAO);
    if (!EnviaComando(BufferEnvio, 2))
        return false;
    Sleep(PAUSA_APOS_CONSULTA_MS);
    // Sem resposta à versão, BufferResposta ainda guarda a do modelo: copiá-la faria dela
    // a versão e a data mostradas e, depois, devolvidas à impressora no pedido de
    // atualização. Então é falha, como um envio que falhou.
    if (!LeResposta(BufferResposta))
        return false;

    std::memcpy(VersaoImpressora, BufferResposta + 1, 8);
    std::memcpy(DataHoraFirmware, BufferResposta + 12, 19);
    DiferencaDatas = static_cast<float>(
        std::difftime(ConverteData(Firmware->Data), ConverteData(DataHoraFirmware)));
    return true;
}
