#include "Identificacao.h"

#include "Ajustes.h"
#include "Canal.h"
#include "CatalogoFirmware.h"

#include <cstdlib>
#include <cstring>

std::int32_t ModeloDetectado = 0;
std::string NomeModelo;
char VersaoImpressora[9];
char DataHoraFirmware[20];
float DiferencaDatas = 0;
bool RespostaNaIdentificacao = false;

namespace {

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

// Uma leitura da identificação: anota se algo chegou.
int Le() {
    const int n = LeResposta(BufferResposta);
    if (n != 0)
        RespostaNaIdentificacao = true;
    return n;
}

constexpr unsigned char CONSULTA_MODELO = 0xC3;
constexpr unsigned char CONSULTA_VERSAO = 0xC7;

} // namespace

std::time_t ConverteData(const char *Texto) {
    std::tm Data{};
    Data.tm_mday = static_cast<int>(Campo(Texto, 0, 2));
    Data.tm_mon = static_cast<int>(Campo(Texto, 3, 2)) - 1;
    Data.tm_year = static_cast<int>(Campo(Texto, 6, 4)) - 1900;
    Data.tm_isdst = 0;
    return std::mktime(&Data);
}

bool TestaImpressora() {
    RespostaNaIdentificacao = false;
    LimpaPorta();

    // A resposta à primeira consulta de modelo é descartada: só a segunda conta.
    PoeConsulta(CONSULTA_MODELO);
    if (!EnviaComando(BufferEnvio, 2))
        return false;
    Espera(PAUSA_APOS_CONSULTA_MS);
    Le();
    if (!EnviaComando(BufferEnvio, 2))
        return false;
    Espera(PAUSA_APOS_CONSULTA_MS);
    if (!Le())
        return false;

    const TFirmware *Firmware = FirmwarePorResposta(BufferResposta);
    if (Firmware == nullptr)
        return false;
    ModeloDetectado = Firmware->Modelo;
    NomeModelo = Firmware->Nome;

    PoeConsulta(CONSULTA_VERSAO);
    if (!EnviaComando(BufferEnvio, 2))
        return false;
    Espera(PAUSA_APOS_CONSULTA_MS);
    // Sem resposta à versão, BufferResposta ainda guarda a do modelo: copiá-la faria dela
    // a versão e a data mostradas e, depois, devolvidas à impressora no pedido de
    // atualização. Então é falha, como um envio que falhou.
    if (!Le())
        return false;

    std::memcpy(VersaoImpressora, BufferResposta + 1, 8);
    std::memcpy(DataHoraFirmware, BufferResposta + 12, 19);
    DiferencaDatas = static_cast<float>(
        std::difftime(ConverteData(Firmware->Data), ConverteData(DataHoraFirmware)));
    return true;
}
