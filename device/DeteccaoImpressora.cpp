// Unidade Configuracao: a thread de detecção e o que ela mostra na janela.
#include "Configuracao.h"

#include "Ajustes.h"
#include "CatalogoFirmware.h"
#include "Main.h"

#include <cstring>

ThreadTestaImpr *ThreadTesta = nullptr;
std::atomic<bool> ImpressoraPresente{false};

namespace {

// Bytes vindos da impressora, até o primeiro zero (no máximo Limite), como texto.
std::wstring TextoDaImpressora(const char *Bytes, std::size_t Limite) {
    std::size_t n = 0;
    while (n < Limite && Bytes[n] != '\0')
        ++n;
    std::wstring Texto(n, L'\0');
    if (n > 0)
        MultiByteToWideChar(1252, 0, Bytes, static_cast<int>(n), Texto.data(), static_cast<int>(n));
    return Texto;
}

} // namespace

ThreadTestaImpr::ThreadTestaImpr() : TThread(true) {
    FreeOnTerminate = false;
    Start(); // nunca criada suspensa: começa assim que o objeto está inteiro
}

ThreadTestaImpr::~ThreadTestaImpr() {
    // Como o destrutor da base: pede o fim e espera, mas antes de esta parte do objeto
    // deixar de existir.
    if (!Finished()) {
        Terminate();
        WaitFor();
    }
}

void ThreadTestaImpr::Execute() {
    // Uma passada; sem resposta nenhuma, outra a cada INTERVALO_NOVA_DETECCAO_MS, até a
    // impressora responder (mesmo com um modelo fora do catálogo), até o pedido de fim, ou
    // até a conexão TCP cair. A espera entre passadas acaba na hora com o pedido de fim; uma
    // passada em curso vai até o fim, como sempre.
    for (int Passada = 0; Passada < LIMITE_DETECCOES_SEM_RESPOSTA; ++Passada) {
        LimpaPorta();
        Espera(PAUSA_ANTES_DA_DETECCAO_MS);
        bool Identificada;
        {
            // Só nas consultas: a primeira passada começa junto com a janela, e carregar o
            // winmm.dll logo aí atrasaria a janela aparecer.
            ResolucaoDeUmMs Tique;
            Identificada = TestaImpressora();
        }
        if (Identificada) {
            ImpressoraPresente = true;
            Synchronize([this] { MostraIdentificacao(); });
            return;
        }
        // Falso antes de o timer ser religado: ele nunca vê o verdadeiro da anterior.
        ImpressoraPresente = false;
        Synchronize([this] { LimpaIdentificacao(); });
        if (RespostaNaIdentificacao || (ModoEthernet && !TcpAtual->Conectado()) ||
            AguardaOuTermina(INTERVALO_NOVA_DETECCAO_MS))
            return;
    }
}

void ThreadTestaImpr::MostraIdentificacao() {
    std::wstring Versao = TextoDaImpressora(VersaoImpressora, 8) + L" (" +
                          TextoDaImpressora(DataHoraFirmware, 10) + L")";
    fmMain->lbModelo->SetCaption(UTF8ParaTexto(NomeModelo));
    fmMain->lbVersion->SetCaption(Versao);
    const TFirmware *Firmware = FirmwarePorModelo(ModeloDetectado);
    std::wstring Oferta =
        UTF8ParaTexto(Firmware->Versao) + L" (" + UTF8ParaTexto(Firmware->Data) + L")";
    fmMain->lbMSG->SetVisible(true);
    if (DiferencaDatas > 0) {
        fmMain->lbMSG->SetCaption(L"Nova versão: " + Oferta);
        fmMain->btEnviar->SetEnabled(true);
    } else {
        fmMain->lbMSG->SetCaption(L"Impressora já possui versão atualizada");
    }
}

void ThreadTestaImpr::LimpaIdentificacao() {
    fmMain->TimerNoImpr->SetEnabled(true);
    fmMain->lbVersion->SetCaption(L"");
    fmMain->lbModelo->SetCaption(L"");
    fmMain->btEnviar->SetEnabled(false);
}

void ZeraIdentificacao() {
    ModeloDetectado = 0;
    NomeModelo.clear();
    std::memset(VersaoImpressora, 0, sizeof VersaoImpressora);
    std::memset(DataHoraFirmware, 0, sizeof DataHoraFirmware);
    DiferencaDatas = 0;
    ImpressoraPresente = false;
}

bool IdentificacaoPermiteAtualizar() {
    return ImpressoraPresente && ModeloDetectado != 0 && DiferencaDatas > 0 &&
           FirmwarePorModelo(ModeloDetectado) != nullptr;
}

void EncerraDeteccao() {
    if (ThreadTesta == nullptr)
        return;
    ThreadTesta->Terminate();
    ThreadTesta->WaitFor();
    delete ThreadTesta;
    ThreadTesta = nullptr;
}
