// Camada fina no lugar da VCL: rótulo, texto fixo, botão, campo de texto e lista.
#pragma once

#include "Controls.h"

#include <vector>

// Rótulo: STATIC sem foco. Com AutoSize (padrão), a largura e a altura acompanham o
// texto, a partir de Left e Top.
class TLabel : public TControl {
  public:
    TLabel(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight);
    void SetCaption(const std::wstring &Valor) override;
    HBRUSH Cores(HDC Dc) override;
    bool AutoSize = true;

  protected:
    void AplicaFonte() override;

  private:
    void AjustaTamanho();
};

// Texto fixo de tamanho fixo, sem moldura, que pode ter várias linhas.
class TStaticText : public TControl {
  public:
    TStaticText(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight);
    HBRUSH Cores(HDC Dc) override;
};

class TButton : public TControl {
  public:
    TButton(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight);
    void Notifica(WORD Codigo) override;
    TNotifyEvent OnClick;
};

class TEdit : public TControl {
  public:
    TEdit(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight);
    std::wstring Text() const { return Caption(); }
    void SetText(const std::wstring &Valor) { SetCaption(Valor); }
};

enum TComboBoxStyle { csDropDownList };

class TComboBox;

// Os itens da lista (a parte de TStrings que a janela usa).
class TComboItems {
  public:
    explicit TComboItems(TComboBox *Dono) : FDono(Dono) {}
    // Entre BeginUpdate e EndUpdate a lista não se redesenha.
    void BeginUpdate();
    void EndUpdate();
    int Add(const std::wstring &S);
    void Clear();
    int Count() const;
    std::wstring Strings(int Indice) const;

  private:
    TComboBox *FDono;
};

// Lista suspensa só de escolha (csDropDownList). OnChange só quando o operador escolhe:
// mudar ItemIndex por código não dispara o evento.
class TComboBox : public TControl {
  public:
    TComboBox(TForm *AOwner, int ALeft, int ATop, int AWidth, int AHeight);
    void Notifica(WORD Codigo) override;
    TComboBoxStyle Style = csDropDownList;
    TComboItems Items{this};
    int ItemIndex() const;
    void SetItemIndex(int Valor);
    // O texto do item escolhido.
    std::wstring Text() const;
    void SetItemHeight(int Valor);
    void AplicaEscala() override;
    TNotifyEvent OnChange;

  private:
    void AplicaAlturaDosItens();
    int FItemHeight = 0;
};
