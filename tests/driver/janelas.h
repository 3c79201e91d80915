// janelas.h — as janelas de outro processo vistas de fora: mensagens com prazo, a
// enumeração, e a descrição de uma janela, dos controles dela e das caixas de mensagem
// (com o ícone). Todo valor vem em JSON, pronto para a resposta.
#pragma once

#include "json.h"

#include <windows.h>

#include <string>
#include <vector>

constexpr UINT PRAZO_MENSAGEM_MS = 2000; // cada SendMessageTimeoutW

// ---------------------------------------------------------------------------------------
// Mensagens com prazo para o outro processo
// ---------------------------------------------------------------------------------------
enum class Envio { Ok, Ocupado, Falhou };

// Envia mensagens com SendMessageTimeoutW. Quando uma thread do alvo estoura o prazo, as
// mensagens seguintes para ela, no mesmo pedido, nem são tentadas: o "estado" de uma
// janela ocupada volta depois de um prazo só, e não de um por controle.
class Mensageiro {
  public:
    void Reinicia() { ocupadas_.clear(); }
    Envio Envia(HWND h, UINT mensagem, WPARAM w, LPARAM l, DWORD_PTR *resultado = nullptr);

  private:
    std::vector<DWORD> ocupadas_;
};

// Um por processo; o laço principal o reinicia a cada pedido.
extern Mensageiro g_mensageiro;

// Envia e exige resposta: para ações (o erro vira ok:false).
DWORD_PTR EnviaOuFalha(HWND h, UINT mensagem, WPARAM w, LPARAM l);
void PostaOuFalha(HWND h, UINT mensagem, WPARAM w, LPARAM l);

// Texto de um controle por WM_GETTEXT (com prazo).
Envio LeTexto(HWND h, std::wstring &saida);

// ---------------------------------------------------------------------------------------
// Janelas
// ---------------------------------------------------------------------------------------

// hwnd chega como inteiro decimal; tem de ser uma janela existente.
HWND ExigeJanela(const Json &pedido, const char *chave = "hwnd");

std::vector<HWND> JanelasDeTopo();
std::vector<HWND> Filhas(HWND pai);
std::wstring Classe(HWND h);
bool MesmaClasse(const std::wstring &classe, const wchar_t *nome);
// Título de uma janela de topo, sem mandar mensagem ao dono dela.
std::wstring Titulo(HWND h);
DWORD ProcessoDe(HWND h);
DWORD EstiloDe(HWND h);

// Função de uma DLL do sistema que pode faltar (versões antigas): carregada na hora.
template <class F> F FuncaoOpcional(const wchar_t *modulo, const char *nome) {
    HMODULE m = GetModuleHandleW(modulo);
    if (!m)
        return nullptr;
    FARPROC p = GetProcAddress(m, nome);
    if (!p)
        return nullptr;
    // Passa pelo tipo genérico void(*)() para a conversão ficar explícita e sem aviso.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

// Campos comuns a "janela" e "estado".
void DescreveJanela(HWND h, Json &o);

// Controle sobre o qual um operador pode agir: existe, visível, habilitado, e a janela
// dele não está bloqueada por uma janela modal.
HWND ControleOperavel(HWND pai, long long id);

// Um controle filho, como o "estado" o descreve (posição na área cliente de janela).
Json DescreveControle(HWND janela, HWND c);

// Uma caixa de mensagem (#32770): título, texto, botões e ícone.
Json DescreveCaixa(HWND caixa);
