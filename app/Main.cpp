// Unidade Main: a janela principal, a escolha da ligação e o LED de presença.
#include "Main.h"

#include "AjustesDoProtocolo.h"
#include "AjustesDaJanela.h"
#include "Recursos.h"

#include <dbt.h>

#include <algorithm>

TfmMain *fmMain = nullptr;

namespace {

const wchar_t *const AVISO =
    L"Todos os dados da FLASH serão apagados!\r\n\nNÃO INTERROMPA O PROCESSO!\r\n\nÉ "
    L"aconselhável fechar todos os aplicativos e não\r\nutilizar  o   computador  enquanto  a "
    L"  atualização\r\nestiver ocorrendo.";

constexpr TColor COR_DESTAQUE = 0xFF7020; // 0x00BBGGRR: azul vivo

// A classe de interface das portas COM (GUID_DEVINTERFACE_COMPORT, de ntddser.h).
constexpr GUID INTERFACE_PORTAS_COM = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

TFont Arial(int Altura) {
    return TFont{L"Arial", Altura, fsBold, clWindowText};
}

template <class T>
std::unique_ptr<T> Rotulo(TfmMain *Dono, int x, int y, int l, int a, const wchar_t *Texto,
                          const TFont &Fonte) {
    auto c = std::make_unique<T>(Dono, x, y, l, a);
    // O texto antes da fonte: um rótulo só se mede uma vez, com os dois.
    c->SetCaption(Texto);
    c->SetFont(Fonte);
    return c;
}

} // namespace

TfmMain::TfmMain(TObject *Owner) : TForm(Owner, L"TfmMain") {
    CriaControles();

    lbVersion->SetCaption(L"");
    lbModelo->SetCaption(L"");

    // As esperas da ligação na thread principal olham a fila de mensagens: a janela nunca
    // fica "Não respondendo". Nas outras threads, OlhaFila não faz nada.
    Relogio.AoAcordar = OlhaFila;
    ClientSocket1->Socket.AoEsperar = OlhaFila;

    ListaPortasSeriais(TabelaPortas);
    const std::vector<std::wstring> Portas = PortasDaLista();
    cbPorta->Items.BeginUpdate();
    for (const std::wstring &Porta : Portas)
        cbPorta->Items.Add(Porta);
    cbPorta->Items.EndUpdate();

    EscolheConfiguracao();

    // As portas que chegam e saem: o Windows avisa todas as janelas de topo quando os nós
    // de dispositivos mudam (DBT_DEVNODES_CHANGED) e as portas chegam e saem; o registro
    // para a interface das portas COM traz também os avisos das portas USB (documentação de
    // WM_DEVICECHANGE e de RegisterDeviceNotification).
    DEV_BROADCAST_DEVICEINTERFACE_W Filtro{};
    Filtro.dbcc_size = sizeof Filtro;
    Filtro.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    Filtro.dbcc_classguid = INTERFACE_PORTAS_COM;
    FAvisoPortas = RegisterDeviceNotificationW(Handle(), &Filtro, DEVICE_NOTIFY_WINDOW_HANDLE);

    lbMain->SetCaption(L"V.01.02");
    TimerNoImpr->SetEnabled(true);
    StaticText1->SetCaption(AVISO);
}

void TfmMain::CriaControles() {
    SetCaption(L"ATUALIZADOR IMPRESSORAS QN720 ");
    SetClientSize(351, 470);
    BorderStyle = bsSingle;
    SetBorderIcons(biSystemMenu);
    Position = poScreenCenter;
    Color = clBtnFace;
    Font = TFont{L"MS Sans Serif", 11, 0, clWindowText};
    OnShow = [this](TObject *s) { FormShow(s); };
    OnDestroy = [this](TObject *s) { FormDestroy(s); };
    // Durante a transferência, nada fecha a janela nem encerra a sessão do Windows.
    OnCloseQuery = [](TObject *, bool &CanClose) { CanClose = !TransferenciaEmAndamento(); };

    // Na ordem de criação e pintura (os de depois ficam por cima).
    Bevel3 = std::make_unique<TBevel>(this, 16, 68, 321, 145);
    Label1 = Rotulo<TLabel>(this, 82, 74, 182, 19, L" Porta de Comunicação ", Arial(16));
    Label2 = Rotulo<TLabel>(this, 31, 241, 140, 19, L"Versão Detectada:", Arial(16));
    lbVersion = Rotulo<TLabel>(this, 183, 241, 62, 19, L"lbVersion", Arial(16));
    Led = std::make_unique<TImage>(this, 6, 221, 22, 20);
    Led->Stretch = true;
    Led->Picture.LoadFromResourceID(IDB_LED_CINZA);
    LedVerde = std::make_unique<TImage>(this, 312, 227, 22, 20);
    LedVerde->Stretch = true;
    LedVerde->Picture.LoadFromResourceID(IDB_LED_VERDE);
    LedVerde->Hide();
    lbMain = Rotulo<TLabel>(this, 277, 2, 58, 23, L"lbMain", TFont{L"Arial Black", 16, fsBold});
    lbAguarde = Rotulo<TLabel>(this, 9, 420, 77, 19, L"Aguarde...", Arial(16));
    lbAguarde->Hide();
    lbEthernet = Rotulo<TLabel>(this, 33, 155, 65, 19, L"Ethernet", Arial(16));
    lbUSB = Rotulo<TLabel>(this, 33, 99, 35, 19, L"USB", Arial(16));
    Label7 = Rotulo<TLabel>(this, 171, 174, 7, 24, L":", Arial(21));
    Image1 = std::make_unique<TImage>(this, 7, 8, 145, 57);
    Image1->Proportional = true;
    Image1->Stretch = true;
    Image1->Picture.LoadFromResourceID(IDB_LOGO);
    lbModelo = Rotulo<TLabel>(this, 183, 221, 51, 19, L"lbModelo", Arial(16));
    Label4 = Rotulo<TLabel>(this, 31, 221, 144, 19, L"Modelo Detectado:", Arial(16));
    lbMSG = Rotulo<TLabel>(this, 31, 265, 197, 19, L"", Arial(16));
    lbMSG->Hide();
    ProgressBar = std::make_unique<TProgressBar>(this, 16, 417, 145, 25);
    ProgressBar->SetMin(0);
    ProgressBar->SetMax(100);
    ProgressBar->SetStep(2);
    btEnviar = Rotulo<TButton>(this, 196, 417, 145, 43, L"Atualizar", Arial(19));
    btEnviar->SetEnabled(false);
    btEnviar->OnClick = [this](TObject *s) { btEnviarClick(s); };
    cbPorta = std::make_unique<TComboBox>(this, 31, 118, 121, 27);
    cbPorta->SetFont(Arial(16));
    cbPorta->SetItemHeight(19);
    cbPorta->OnChange = [this](TObject *s) { cbPortaChange(s); };
    StaticText1 = std::make_unique<TStaticText>(this, 16, 304, 321, 105);
    StaticText1->SetFont(Arial(12));
    edAddress = Rotulo<TEdit>(this, 32, 174, 137, 27, L"192.168.192.168", Arial(16));
    edPorta = Rotulo<TEdit>(this, 180, 174, 73, 27, L"50000", Arial(16));
    btConectar = Rotulo<TButton>(this, 260, 179, 63, 21, L"Conectar", Arial(12));
    btConectar->OnClick = [this](TObject *s) { btConectarClick(s); };

    TimerNoImpr = std::make_unique<TTimer>(this);
    TimerNoImpr->SetInterval(INTERVALO_LED_MS);
    TimerNoImpr->OnTimer = [this](TObject *s) { TimerNoImprTimer(s); };
    TimerPortas = std::make_unique<TTimer>(this);
    TimerPortas->SetInterval(JUNTA_AVISOS_DISPOSITIVOS_MS);
    TimerPortas->OnTimer = [this](TObject *s) { TimerPortasTimer(s); };

    ClientSocket1->ClientType = ctBlocking;
    ClientSocket1->Port = 0;
    ClientSocket1->OnConnect = [this](TObject *s, ConexaoTcpWindows *k) {
        ClientSocket1Connect(s, k);
    };

    DefineOrdemTab({cbPorta.get(), btEnviar.get(), ProgressBar.get(), StaticText1.get(),
                    edAddress.get(), edPorta.get(), btConectar.get()});
    // A moldura fica embaixo de tudo o que ela envolve.
    SetWindowPos(Bevel3->Handle(), HWND_BOTTOM, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TfmMain::FormShow(TObject *) {
    for (TLabel *Rotulo : {lbMain.get(), lbMSG.get()}) {
        TFont Fonte = Rotulo->Font();
        Fonte.Color = COR_DESTAQUE;
        Rotulo->SetFont(Fonte);
    }
}

void TfmMain::FormDestroy(TObject *) {
    if (FAvisoPortas != nullptr)
        UnregisterDeviceNotification(FAvisoPortas);
    // Nenhuma thread de detecção sobrevive à janela que ela atualiza. O resultado dela não
    // serve mais a ninguém: a conexão é cortada antes, e uma recepção à espera de uma
    // impressora calada volta na hora em vez de segurar o fim do programa por segundos.
    ClientSocket1->Socket.Interrompe();
    EncerraDeteccao();
    ClientSocket1->Close();
    Porta.FechaPorta();
}

void TfmMain::TimerNoImprTimer(TObject *) {
    if (ImpressoraPresente) {
        Led->Show();
        Led->Picture.Assign(LedVerde->Picture);
        Led->PictureChanged();
        TimerNoImpr->SetEnabled(false);
    } else {
        Led->SetVisible(!Led->Visible());
    }
}

void TfmMain::EsqueceImpressora() {
    Impressora = Identificacao{};
    ImpressoraPresente = false;
    lbModelo->SetCaption(L"");
    lbVersion->SetCaption(L"");
    lbMSG->SetCaption(L"");
    lbMSG->Hide();
    btEnviar->SetEnabled(false);
    TimerNoImpr->SetEnabled(true);
}

bool TfmMain::WndProc(UINT Msg, WPARAM wParam, LPARAM, LRESULT &Resultado) {
    if (Msg == WM_DEVICECHANGE) {
        // Os avisos vêm em rajada: cada um recomeça a contagem, e a lista é relida uma vez.
        if (wParam == DBT_DEVNODES_CHANGED || wParam == DBT_DEVICEARRIVAL ||
            wParam == DBT_DEVICEREMOVECOMPLETE) {
            TimerPortas->SetEnabled(false);
            TimerPortas->SetEnabled(true);
        }
        Resultado = TRUE; // nada a objetar a uma remoção pedida
        return true;
    }
    if (!TransferenciaEmAndamento())
        return false;
    // Durante a transferência os blocos saem da thread da janela, entre uma drenagem da
    // fila e outra. Mover ou redimensionar (arrastar a barra de título, ou SC_MOVE e
    // SC_SIZE pelo teclado) e abrir o menu do sistema entram num laço modal do próprio
    // Windows, que só volta quando o operador solta o mouse ou fecha o menu (documentação
    // de WM_ENTERSIZEMOVE e de WM_SYSCOMMAND): nenhum bloco sairia até lá. A janela travada
    // recusa esses comandos; o clique na barra de título também vira um SC_MOVE.
    if (Msg == WM_SYSCOMMAND) {
        switch (wParam & 0xFFF0) {
        case SC_MOVE:
        case SC_SIZE:
        case SC_KEYMENU:
        case SC_MOUSEMENU:
            Resultado = 0;
            return true;
        }
    }
    // O clique direito na barra de título abriria o menu do sistema, outro laço modal.
    if (Msg == WM_CONTEXTMENU) {
        Resultado = 0;
        return true;
    }
    return false;
}

TfmMain::Ocupada::Ocupada(TfmMain *Janela) : FJanela(Janela) {
    ++FJanela->FOcupada;
}

TfmMain::Ocupada::~Ocupada() {
    if (--FJanela->FOcupada == 0 && FJanela->FPortasPendentes)
        FJanela->TimerPortas->SetEnabled(true);
}

std::vector<std::wstring> TfmMain::PortasDaLista() const {
    std::vector<std::wstring> Portas;
    for (const PortaListada &P : PortasDaTabela(TabelaPortas))
        Portas.push_back(AnsiParaTexto(P.Nome)); // o registro foi lido pelas funções A
    return Portas;
}

void TfmMain::AtualizaMeio() {
    Ligacao.Usa(ModoEthernet     ? static_cast<Meio *>(&MeioDaConexao)
                : Porta.Aberta() ? static_cast<Meio *>(&MeioDaPorta)
                                 : nullptr);
}

void TfmMain::TimerPortasTimer(TObject *) {
    TimerPortas->SetEnabled(false);
    AtualizaPortas();
}

void TfmMain::AtualizaPortas() {
    // Durante a atualização (da confirmação ao fim) nada muda: a lista é relida depois.
    if (FOcupada > 0 || TransferenciaEmAndamento()) {
        FPortasPendentes = true;
        return;
    }
    // Avisos que chegaram enquanto um tratador rodava (a pergunta de "Atualizar" aberta, por
    // exemplo) podem ser de uma impressora que saiu e outra que entrou na mesma porta.
    const bool Adiada = FPortasPendentes;
    FPortasPendentes = false;
    if (Application->Terminated())
        return;
    Ocupada Trabalhando(this);

    const std::wstring Escolhida = cbPorta->Text();
    ListaPortasSeriais(TabelaPortas);
    const std::vector<std::wstring> Portas = PortasDaLista();
    cbPorta->Items.BeginUpdate();
    cbPorta->Items.Clear();
    for (const std::wstring &Porta : Portas)
        cbPorta->Items.Add(Porta);
    cbPorta->Items.EndUpdate();
    const auto Achada = std::find(Portas.begin(), Portas.end(), Escolhida);
    if (!Escolhida.empty() && Achada != Portas.end()) {
        cbPorta->SetItemIndex(static_cast<int>(Achada - Portas.begin()));
        // O nome continua na lista, mas o aparelho pode ser outro: a saída e a chegada na
        // mesma porta cabem num só aviso juntado, e o Wine nem diz qual porta saiu. Se a
        // porta aberta falhou, não atende mais, ou houve aviso com um tratador em curso, é
        // como uma troca de porta: fecha, abre de novo, esquece e detecta.
        // (Uma porta que nem abriu fica como estava: o erro dela já foi mostrado.)
        const bool SemDeteccao = ThreadTesta == nullptr || ThreadTesta->Finished();
        if (ModoEthernet || !Porta.Aberta() || (!Adiada && Porta.Responde(SemDeteccao)))
            return; // a mesma: a identificação fica, e nada vai para a impressora
        cbPortaChange(this);
        return;
    }
    // Com a conexão TCP em uso, a ligação fica nela: só os itens mudam.
    if (ModoEthernet)
        return;
    // A porta escolhida sumiu (o cabo saiu), ou não havia nenhuma: como no começo, a
    // primeira porta que houver (a troca fecha a anterior e esquece a impressora dela) ou,
    // sem nenhuma, a rede; aí a porta que sumiu é fechada aqui.
    if (Portas.empty() && !Escolhida.empty()) {
        EncerraDeteccao();
        Porta.FechaPorta();
        FTravaDaPorta.reset();
        AtualizaMeio();
        EsqueceImpressora();
    }
    EscolheConfiguracao();
}

void TfmMain::EscolheConfiguracao() {
    const bool Usb = cbPorta->Items.Count() > 0;
    cbPorta->SetEnabled(Usb);
    lbUSB->SetEnabled(Usb);
    if (Usb) {
        cbPorta->SetItemIndex(0);
        // Escolher por código não dispara OnChange.
        cbPortaChange(this);
    }
    edAddress->SetEnabled(!Usb);
    edPorta->SetEnabled(!Usb);
    btConectar->SetEnabled(!Usb);
    lbEthernet->SetEnabled(!Usb);
}

void TfmMain::cbPortaChange(TObject *) {
    Ocupada Trabalhando(this);
    const std::wstring Nome = cbPorta->Text();
    EncerraDeteccao();
    Porta.FechaPorta();
    // Com a porta anterior fechada, o que a tela mostra é de outra impressora: um clique em
    // "Atualizar" mandaria a imagem e a data dela para a impressora desta porta.
    EsqueceImpressora();
    // A trava da porta, além da abertura sem compartilhamento: um qn720 nela também a pega
    // (e o Wine, por exemplo, não recusa uma segunda abertura de uma porta COM).
    bool EmUso = false;
    ErroSistema Erro;
    FTravaDaPorta.reset();
    FTravaDaPorta =
        TravaDaImpressora::Pega(TravaDaImpressora::ChaveDaPorta(TextoParaAnsi(Nome)), EmUso, Erro);
    if (FTravaDaPorta) {
        try {
            Porta.AbrePorta(PortaSerialWindows::CaminhoDaPorta(TextoParaAnsi(Nome)),
                            VELOCIDADE_SERIAL_BPS);
        } catch (const ErroLigacao &E) {
            Erro = E.Erro;
            FTravaDaPorta.reset();
        }
    } else if (EmUso) {
        Erro.Texto = "A porta está em uso por outro programa.";
    }
    AtualizaMeio();
    if (Porta.Aberta()) {
        ThreadTesta = new ThreadTestaImpr(this);
    } else {
        // A causa vai abaixo do aviso, numa linha própria.
        Application->MessageBox(
            L"Erro ao abrir porta " + Nome + L"." +
                (Erro.Texto.empty() ? L"" : L"\r\n" + UTF8ParaTexto(Erro.Texto)),
            L"Erro", MB_OK | MB_ICONERROR);
    }
}

void TfmMain::btConectarClick(TObject *) {
    Ocupada Trabalhando(this);
    ClientSocket1->Close();
    ClientSocket1->Port = StrToInt(edPorta->Text());
    ClientSocket1->Address = TextoParaAnsi(edAddress->Text());
    std::wstring Causa;
    try {
        // Um qn720 atualizando esta impressora tem a trava dela: conectar derrubaria a
        // atualização dele. Para o operador, é uma impressora que não se achou. A trava é do
        // endereço que se conecta de fato, o mesmo que o qn720 trava, como quer que ele tenha
        // sido escrito lá.
        bool EmUso = false;
        ErroSistema Erro;
        FTravaDaRede.clear();
        FTravaDaRede = PegaTravasDosEnderecos(
            ResolveEndereco(ClientSocket1->Address, ClientSocket1->Port, false), EmUso, Erro);
        if (FTravaDaRede.empty())
            throw ESocketError(EmUso ? L"A impressora está em uso por outro programa."
                                     : UTF8ParaTexto(Erro.Texto));
        ClientSocket1->Open();
        btConectar->SetEnabled(false);
        return;
    } catch (const Exception &E) {
        Causa = E.Message;
    } catch (const ErroLigacao &E) {
        Causa = UTF8ParaTexto(E.Erro.Texto);
    }
    FTravaDaRede.clear();
    Application->MessageBox(L"Erro de Conexão\r\nImpressora não encontrada!" +
                                (Causa.empty() ? L"" : L"\r\n\r\n" + Causa),
                            L"Erro", MB_OK | MB_ICONERROR);
}

void TfmMain::ClientSocket1Connect(TObject *, ConexaoTcpWindows *) {
    ModoEthernet = 1;
    AtualizaMeio();
    EsqueceImpressora();
    ThreadTesta = new ThreadTestaImpr(this);
}
