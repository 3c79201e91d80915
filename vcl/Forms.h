// Camada fina no lugar da VCL: a aplicação (TApplication) e o formulário (TForm).
#pragma once

#include "Controls.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <tuple>
#include <vector>

enum TFormBorderStyle { bsSingle };
enum TBorderIcon : unsigned { biSystemMenu = 1 };
using TBorderIcons = unsigned;
enum TPosition { poScreenCenter };
using TCloseQueryEvent = std::function<void(TObject *Sender, bool &CanClose)>;

class TForm : public TObject {
  public:
    // Cria a janela (ainda oculta), de classe NomeClasse, com borda simples e só o menu
    // do sistema com o botão de fechar.
    TForm(TObject *AOwner, const wchar_t *NomeClasse);
    ~TForm() override;
    TForm(const TForm &) = delete;
    TForm &operator=(const TForm &) = delete;

    HWND Handle() const { return FHandle; }
    void SetCaption(const std::wstring &Valor) { SetWindowTextW(FHandle, Valor.c_str()); }
    // Área cliente em pixels a 96 DPI.
    void SetClientSize(int Largura, int Altura);
    TBorderIcons BorderIcons() const { return FBorderIcons; }
    // Sem biSystemMenu, a barra de título fica sem menu do sistema e sem botão de fechar.
    void SetBorderIcons(TBorderIcons Valor);
    // Pinta a janela e os controles agora.
    void Repaint();
    // Pede para fechar, como o botão de fechar: OnCloseQuery decide; fechar o formulário
    // principal encerra a aplicação.
    void Close();

    TFormBorderStyle BorderStyle = bsSingle;
    TPosition Position = poScreenCenter;
    TColor Color = clBtnFace;
    TFont Font;
    TNotifyEvent OnShow;
    TNotifyEvent OnDestroy;
    TCloseQueryEvent OnCloseQuery;

    // --- para os controles e a aplicação ---
    int Escala(int Valor) const { return MulDiv(Valor, FDpi, 96); }
    // A fonte do sistema para Fonte, na escala atual. Os controles com a mesma fonte usam o
    // mesmo HFONT: criar fontes é caro (o Wine procura a face a cada uma), e a janela tem
    // uma dúzia de rótulos em Arial 16 negrito. O formulário as apaga.
    HFONT Fonte(const TFont &Fonte);
    // O tamanho de uma linha de Texto na fonte dada, medido num DC de memória do formulário
    // (medir no DC de cada controle custa um GetDC e um ReleaseDC por rótulo).
    SIZE MedeTexto(HFONT Fonte, const std::wstring &Texto);
    HBRUSH Fundo() const { return FFundo; }
    void Registra(TControl *Controle);
    void Remove(TControl *Controle);
    // A ordem do Tab: estes, nesta ordem, por cima; os demais embaixo, os criados depois
    // por cima dos criados antes.
    void DefineOrdemTab(std::initializer_list<TControl *> Ordem);
    UINT_PTR RegistraTimer(std::function<void()> Evento);
    void RemoveTimer(UINT_PTR Id);
    // Mostra pela primeira vez: OnShow antes, centraliza, mostra, foco no primeiro controle.
    void Mostra();
    // OnDestroy: a aplicação chama antes de destruir o formulário, com os controles vivos.
    void DoDestroy();

  protected:
    // Vê cada mensagem da janela antes do tratamento padrão. true: tratada, e Resultado é
    // a resposta; false: segue o tratamento padrão.
    virtual bool WndProc(UINT Msg, WPARAM wParam, LPARAM lParam, LRESULT &Resultado);

  private:
    LRESULT Mensagem(UINT Msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK Procedimento(HWND Janela, UINT Msg, WPARAM wParam, LPARAM lParam);
    TControl *Controle(HWND Janela) const;
    RECT RetanguloJanela() const;
    void AplicaEscala();

    HWND FHandle = nullptr;
    HBRUSH FFundo = nullptr;
    HDC FDcMedidas = nullptr;
    int FDpi = 96;
    int FLargura = 0, FAltura = 0; // área cliente de projeto
    TBorderIcons FBorderIcons = biSystemMenu;
    std::vector<TControl *> FControles;
    std::map<UINT_PTR, std::function<void()>> FTimers;
    std::map<std::tuple<std::wstring, int, int>, HFONT> FFontes;
    UINT_PTR FProximoTimer = 1;
    LONG_PTR FProximoId = 100;
};

class TApplication : public TObject {
  public:
    TApplication();
    ~TApplication() override;

    // Prepara a aplicação: controles comuns e a janela oculta que recebe os avisos de
    // Synchronize (mesmo durante caixas de mensagem, que têm laço próprio).
    void Initialize();
    std::wstring Title;
    TForm *MainForm = nullptr;

    // Cria o formulário: Referencia recebe o endereço antes do construtor rodar, como na
    // VCL. Exceção no construtor: Referencia volta a nullptr e a exceção segue.
    template <class T> void CreateForm(T *&Referencia);
    // Mostra o formulário principal e trata mensagens até Terminate ou o fechamento dele;
    // depois destrói os formulários (OnDestroy antes).
    void Run();
    // Caixa modal sobre o formulário principal; devolve o botão escolhido.
    int MessageBox(const std::wstring &Text, const std::wstring &Caption, UINT Flags);
    // Pede o fim do laço de mensagens: ele acaba quando o tratador atual voltar.
    void Terminate();
    bool Terminated() const { return FTerminated; }
    // Caixa com a mensagem da exceção, o título da aplicação e o ícone de erro.
    void ShowException(const Exception *E);
    // Chamado dentro de um catch: mostra a exceção em curso (a que não é da plataforma,
    // com mensagem vazia).
    void HandleException();

  private:
    void Adota(TForm *Formulario);
    std::vector<TForm *> FFormularios;
    HWND FJanelaOculta = nullptr;
    bool FTerminated = false;
};

extern TApplication *Application;

template <class T> void TApplication::CreateForm(T *&Referencia) {
    void *Memoria = ::operator new(sizeof(T));
    Referencia = static_cast<T *>(Memoria);
    try {
        new (Memoria) T(this);
    } catch (...) {
        Referencia = nullptr;
        ::operator delete(Memoria);
        throw;
    }
    Adota(Referencia);
}
