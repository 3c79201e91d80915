// Ponto de entrada do Atualizador QN720.
//
// Por enquanto, sem a janela principal: procura a porta da impressora, identifica a
// impressora nela e mostra o resultado numa caixa de mensagem.
#include "Ajustes.h"
#include "CatalogoFirmware.h"
#include "Configuracao.h"
#include "Main.h"

#include <windows.h>

#include <string>

// Ainda não há janela principal, e com ela o ClientSocket1: só a porta serial é usada.
TCustomWinSocket *SocketImpressora() {
    return nullptr;
}

namespace {

std::wstring Largo(const std::string &Texto) {
    return std::wstring(Texto.begin(), Texto.end()); // só ASCII aqui
}

std::wstring Identifica() {
    ListaPortasSeriais();
    for (const std::string &Porta : TabelaPortas) {
        if (!EntraNaListaDePortas(Porta))
            continue;
        if (!AbrePorta("\\\\.\\" + Porta, VELOCIDADE_SERIAL_BPS))
            return L"Erro ao abrir porta " + Largo(Porta) + L".";
        LimpaPorta();
        Sleep(200);
        bool Identificada = TestaImpressora();
        FechaPorta();
        if (!Identificada)
            return L"Porta " + Largo(Porta) + L": impressora não identificada.";
        const TFirmware *Firmware = FirmwarePorModelo(ModeloDetectado);
        std::wstring Texto = L"Porta " + Largo(Porta) + L"\r\nModelo: " + Largo(NomeModelo) +
                             L"\r\nVersão: " + Largo(VersaoImpressora) + L" (" +
                             Largo(std::string(DataHoraFirmware, 10)) + L")\r\n";
        if (DiferencaDatas > 0)
            Texto +=
                L"Nova versão: " + Largo(Firmware->Versao) + L" (" + Largo(Firmware->Data) + L")";
        else
            Texto += L"Impressora já possui versão atualizada";
        return Texto;
    }
    return L"Nenhuma porta de impressora encontrada.";
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    MessageBoxW(nullptr, Identifica().c_str(), L"Atualizador QN720", MB_OK | MB_ICONINFORMATION);
    return 0;
}
