// Unidade Main: a thread de detecção e o que ela mostra na janela.
#include "Main.h"

#include "AjustesDaJanela.h"
#include "CatalogoFirmware.h"

namespace {

// Texto vindo da impressora, em 1252, como texto da janela.
std::wstring TextoDaImpressora(const std::string &Bytes) {
    const int n = static_cast<int>(Bytes.size());
    std::wstring Texto(Bytes.size(), L'\0');
    if (n > 0)
        MultiByteToWideChar(1252, 0, Bytes.data(), n, Texto.data(), n);
    return Texto;
}

} // namespace

ThreadTestaImpr::ThreadTestaImpr(TfmMain *Janela) : TThread(true), FJanela(Janela) {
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
    Canal &Ligacao = FJanela->Ligacao;
    for (int Passada = 0; Passada < LIMITE_DETECCOES_SEM_RESPOSTA; ++Passada) {
        Ligacao.LimpaPorta();
        Ligacao.Espera(PAUSA_ANTES_DA_DETECCAO_MS);
        {
            // Só nas consultas: a primeira passada começa junto com a janela, e carregar o
            // winmm.dll logo aí atrasaria a janela aparecer.
            ResolucaoDeUmMs Tique;
            FResultado = TestaImpressora(Ligacao);
        }
        // A conexão TCP caiu com erro: como uma exceção que escapa da thread, nada muda na tela.
        // Na porta serial, um envio que falha é como uma impressora que não responde: a
        // detecção segue tentando (o cabo que volta é achado pela troca de porta).
        if (FResultado.Fim == FimIdentificacao::ErroDeLigacao && FJanela->ModoEthernet)
            return;
        if (FResultado.Identificada()) {
            FJanela->ImpressoraPresente = true;
            Synchronize([this] { MostraIdentificacao(); });
            return;
        }
        // Falso antes de o timer ser religado: ele nunca vê o verdadeiro da anterior.
        FJanela->ImpressoraPresente = false;
        Synchronize([this] { LimpaIdentificacao(); });
        if (FResultado.RespostaNaIdentificacao ||
            (FJanela->ModoEthernet && !FJanela->ClientSocket1->Socket.Conectado()) ||
            AguardaOuTermina(INTERVALO_NOVA_DETECCAO_MS))
            return;
    }
}

void ThreadTestaImpr::MostraIdentificacao() {
    TfmMain &J = *FJanela;
    J.Impressora = FResultado;
    const Identificacao &Id = J.Impressora;
    std::wstring Versao =
        TextoDaImpressora(Id.Versao()) + L" (" + TextoDaImpressora(Id.Data()) + L")";
    J.lbModelo->SetCaption(UTF8ParaTexto(Id.NomeModelo));
    J.lbVersion->SetCaption(Versao);
    const TFirmware &Firmware = *Id.Firmware;
    std::wstring Oferta =
        UTF8ParaTexto(Firmware.Versao) + L" (" + UTF8ParaTexto(Firmware.Data) + L")";
    J.lbMSG->SetVisible(true);
    if (Id.DiferencaDatas > 0) {
        J.lbMSG->SetCaption(L"Nova versão: " + Oferta);
        J.btEnviar->SetEnabled(true);
    } else {
        J.lbMSG->SetCaption(L"Impressora já possui versão atualizada");
    }
}

void ThreadTestaImpr::LimpaIdentificacao() {
    TfmMain &J = *FJanela;
    // O que a passada soube fica, como os valores de identificação de sempre: a
    // atualização só segue com uma identificação completa (IdentificacaoPermiteAtualizar).
    J.Impressora = FResultado;
    J.TimerNoImpr->SetEnabled(true);
    J.lbVersion->SetCaption(L"");
    J.lbModelo->SetCaption(L"");
    J.btEnviar->SetEnabled(false);
}

bool TfmMain::IdentificacaoPermiteAtualizar() const {
    return ImpressoraPresente && Impressora.AtualizacaoDisponivel() &&
           Impressora.Firmware != nullptr;
}

void TfmMain::EncerraDeteccao() {
    if (ThreadTesta == nullptr)
        return;
    ThreadTesta->Terminate();
    ThreadTesta->WaitFor();
    delete ThreadTesta;
    ThreadTesta = nullptr;
}
