// A camada no lugar da VCL: conversão de inteiros, a thread com Synchronize e os bitmaps lidos
// dos recursos.
#include "Classes.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Sonda.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>
#include <stdexcept>

TEST(StrToInt, AceitaInteirosERecusaOResto) {
    struct Caso {
        const wchar_t *Texto;
        int Valor;
    };
    for (Caso c : {Caso{L"50000", 50000}, Caso{L"  7", 7}, Caso{L"-12", -12}, Caso{L"+3", 3},
                   Caso{L"$1F", 31}, Caso{L"0x10", 16}, Caso{L"2147483647", 2147483647}}) {
        EXPECT_EQ(StrToInt(c.Texto), c.Valor);
    }
    for (const wchar_t *Ruim : {L"abc", L"", L"12a", L"1 2", L"2147483648", L"-", L"$", L"5 "}) {
        try {
            StrToInt(Ruim);
            ADD_FAILURE() << "aceitou um texto inválido";
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.Message, std::wstring(L"'") + Ruim + L"' não é um valor inteiro válido");
        }
    }
}

namespace {

class ThreadDeTeste : public TThread {
  public:
    explicit ThreadDeTeste(std::function<void(ThreadDeTeste &)> Corpo, bool Suspensa = false)
        : TThread(true), FCorpo(std::move(Corpo)) {
        if (!Suspensa)
            Start();
    }
    ~ThreadDeTeste() override {
        if (!Finished()) {
            Terminate();
            WaitFor();
        }
    }
    void Sincroniza(const std::function<void()> &f) { Synchronize(f); }
    std::atomic<bool> Executou{false};

  protected:
    void Execute() override {
        Executou = true;
        FCorpo(*this);
    }

  private:
    std::function<void(ThreadDeTeste &)> FCorpo;
};

} // namespace

TEST(TThread, WaitForNaPrincipalRodaOsSynchronizePendentes) {
    DWORD ThreadDoMetodo = 0;
    int Chamadas = 0;
    ThreadDeTeste t([&](ThreadDeTeste &Eu) {
        Sleep(50); // a principal já está no WaitFor
        for (int i = 0; i < 3; ++i)
            Eu.Sincroniza([&] {
                ThreadDoMetodo = GetCurrentThreadId();
                ++Chamadas;
            });
    });
    t.WaitFor(); // sem laço de mensagens: travaria se não rodasse os pedidos
    EXPECT_TRUE(t.Finished());
    EXPECT_EQ(Chamadas, 3);
    EXPECT_EQ(ThreadDoMetodo, GetCurrentThreadId());
}

TEST(TThread, ExcecoesFicamNoObjetoOuVoltamParaQuemSincronizou) {
    ThreadDeTeste Guarda([](ThreadDeTeste &) { throw Exception(L"falhou"); });
    Guarda.WaitFor();
    ASSERT_TRUE(Guarda.FatalException);
    EXPECT_THROW(std::rethrow_exception(Guarda.FatalException), Exception);

    bool Voltou = false;
    ThreadDeTeste Sincroniza([&](ThreadDeTeste &Eu) {
        try {
            Eu.Sincroniza([] { throw std::runtime_error("no método"); });
        } catch (const std::runtime_error &) {
            Voltou = true;
        }
    });
    Sincroniza.WaitFor();
    EXPECT_TRUE(Voltou);
    EXPECT_FALSE(Sincroniza.FatalException);
}

TEST(TThread, FimPedidoAntesDeComecarPulaExecute) {
    ThreadDeTeste t([](ThreadDeTeste &) {}, true);
    t.Terminate();
    t.Start();
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
    EXPECT_FALSE(t.Executou);
}

namespace {

// A variável que a aplicação deve preencher antes de o construtor rodar.
void *const *ReferenciaEsperada = nullptr;
bool ReferenciaNoConstrutor = false;

class TFormDeTeste : public TForm {
  public:
    explicit TFormDeTeste(TObject *Owner, bool Falha = false) : TForm(Owner, L"TFormDeTeste") {
        ReferenciaNoConstrutor = *ReferenciaEsperada == this;
        if (Falha)
            throw Exception(L"falhou no construtor");
    }
};

class TFormQueFalha : public TFormDeTeste {
  public:
    explicit TFormQueFalha(TObject *Owner) : TFormDeTeste(Owner, true) {}
};

} // namespace

TEST(TApplication, CreateFormPreencheAReferenciaAntesEZeraNumaExcecao) {
    TApplication Aplicacao;
    TFormDeTeste *Principal = nullptr;
    ReferenciaEsperada = reinterpret_cast<void *const *>(&Principal);
    ReferenciaNoConstrutor = false;
    Aplicacao.CreateForm(Principal);
    EXPECT_TRUE(ReferenciaNoConstrutor);
    ASSERT_NE(Principal, nullptr);
    EXPECT_EQ(Aplicacao.MainForm, Principal); // o primeiro formulário criado é o principal

    TFormQueFalha *Falha = nullptr;
    ReferenciaEsperada = reinterpret_cast<void *const *>(&Falha);
    ReferenciaNoConstrutor = false;
    try {
        Aplicacao.CreateForm(Falha);
        ADD_FAILURE() << "o construtor deveria ter falhado";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message, L"falhou no construtor");
    }
    EXPECT_TRUE(ReferenciaNoConstrutor);
    EXPECT_EQ(Falha, nullptr);
    EXPECT_EQ(Aplicacao.MainForm, Principal);

    Aplicacao.Terminate();
    Aplicacao.Run(); // termina na hora e destrói o formulário
    EXPECT_EQ(Aplicacao.MainForm, nullptr);
}

// ------------------------------------------------------ esperas da principal

TEST(TThread, WaitForNaPrincipalAtendeAsMensagensEnviadas) {
    Sonda s;
    ThreadDeTeste t([](ThreadDeTeste &) { Sleep(1500); });
    t.WaitFor();
    EXPECT_GT(s.Envios(), 10);
    EXPECT_EQ(s.Expirados(), 0);
}

TEST(TThread, SemThreadDoSistemaNinguemFicaEsperando) {
    const TCriaThread Original = CriaThreadDoSistema;
    CriaThreadDoSistema = [](unsigned(__stdcall *)(void *), void *) -> HANDLE {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    };
    {
        ThreadDeTeste t([](ThreadDeTeste &) {});
        CriaThreadDoSistema = Original;
        t.WaitFor(); // volta na hora: não há thread a esperar
        EXPECT_TRUE(t.Finished());
        EXPECT_FALSE(t.Executou);
        ASSERT_TRUE(t.FatalException);
        EXPECT_THROW(std::rethrow_exception(t.FatalException), EThread);
    } // e o destrutor também não espera
    CriaThreadDoSistema = Original;
}

namespace {

// Um DIB empacotado como num recurso RT_BITMAP: cabeçalho, biClrUsed entradas de cor e as
// linhas na ordem dada (cada uma já com o enchimento).
std::vector<unsigned char> Dib(int Largura, int Altura, int Bits, DWORD ClrUsed,
                               const std::vector<std::vector<unsigned char>> &Linhas,
                               DWORD Compressao = BI_RGB) {
    BITMAPINFOHEADER c{};
    c.biSize = sizeof c;
    c.biWidth = Largura;
    c.biHeight = Altura;
    c.biPlanes = 1;
    c.biBitCount = static_cast<WORD>(Bits);
    c.biCompression = Compressao;
    c.biClrUsed = ClrUsed;
    std::vector<unsigned char> d(sizeof c + 4 * ClrUsed, 0xEE);
    std::memcpy(d.data(), &c, sizeof c);
    for (const auto &l : Linhas)
        d.insert(d.end(), l.begin(), l.end());
    return d;
}

} // namespace

TEST(TBitmapImagem, LeLinhasDeBaixoParaCimaComEnchimentoETabelaDeCores) {
    // 3 × 2 em 24 bits: 9 bytes por linha mais 3 de enchimento. Guardada de baixo para
    // cima; a de baixo começa pela cor transparente (azul 0x0000FF), que se repete no topo.
    const std::vector<unsigned char> d = Dib(3, 2, 24, 2,
                                             {{0xFF, 0, 0, 1, 2, 3, 4, 5, 6, 0xAA, 0xAA, 0xAA},
                                              {7, 8, 9, 0xFF, 0, 0, 10, 11, 12, 0xAA, 0xAA, 0xAA}});
    TBitmapImagem b;
    ASSERT_TRUE(LeBitmapEmpacotado(d.data(), d.size(), b));
    EXPECT_EQ(b.Largura, 3);
    EXPECT_EQ(b.Altura, 2);
    EXPECT_EQ(b.Pixel(0, 0), 0xFF090807u); // linha de cima primeiro
    EXPECT_EQ(b.Pixel(1, 0), 0u);          // a cor transparente também fora do canto
    EXPECT_EQ(b.Pixel(2, 0), 0xFF0C0B0Au);
    EXPECT_EQ(b.Pixel(0, 1), 0u);
    EXPECT_EQ(b.Pixel(1, 1), 0xFF030201u);
    EXPECT_EQ(b.Pixel(2, 1), 0xFF060504u); // o enchimento não entra no pixel seguinte
}

TEST(TBitmapImagem, LeDeCimaParaBaixoEm32Bits) {
    // Altura negativa: a primeira linha guardada é a de cima, e o canto transparente é o
    // primeiro pixel da última. O quarto byte dos 32 bits não conta.
    const std::vector<unsigned char> d =
        Dib(2, -2, 32, 0, {{1, 2, 3, 0x55, 4, 5, 6, 0x55}, {7, 8, 9, 0x55, 1, 2, 3, 0x00}});
    TBitmapImagem b;
    ASSERT_TRUE(LeBitmapEmpacotado(d.data(), d.size(), b));
    EXPECT_EQ(b.Pixel(0, 0), 0xFF030201u);
    EXPECT_EQ(b.Pixel(1, 0), 0xFF060504u);
    EXPECT_EQ(b.Pixel(0, 1), 0u);
    EXPECT_EQ(b.Pixel(1, 1), 0xFF030201u);
}

TEST(TBitmapImagem, RecusaOQueNaoLe) {
    const std::vector<unsigned char> Linha(4, 0);
    const std::vector<unsigned char> Certo = Dib(1, 2, 24, 0, {Linha, Linha});
    TBitmapImagem b;
    ASSERT_TRUE(LeBitmapEmpacotado(Certo.data(), Certo.size(), b));
    EXPECT_FALSE(LeBitmapEmpacotado(Certo.data(), Certo.size() - 1, b)); // pixels cortados
    EXPECT_FALSE(LeBitmapEmpacotado(Certo.data(), sizeof(BITMAPINFOHEADER) - 1, b));
    const std::vector<unsigned char> Paleta = Dib(1, 2, 8, 0, {Linha, Linha});
    EXPECT_FALSE(LeBitmapEmpacotado(Paleta.data(), Paleta.size(), b));
    const std::vector<unsigned char> Campos = Dib(1, 2, 32, 0, {Linha, Linha}, BI_BITFIELDS);
    EXPECT_FALSE(LeBitmapEmpacotado(Campos.data(), Campos.size(), b));
    const std::vector<unsigned char> Vazio = Dib(0, 2, 24, 0, {});
    EXPECT_FALSE(LeBitmapEmpacotado(Vazio.data(), Vazio.size(), b));
}

TEST(TBitmapImagem, ReducaoPelaMediaDaAreaSemHaloNaBordaTransparente) {
    // 4 × 2: a metade da esquerda transparente (preta no canto), a da direita branca.
    const std::vector<unsigned char> d =
        Dib(4, 2, 24, 0,
            {{0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
             {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
    TBitmapImagem b;
    ASSERT_TRUE(LeBitmapEmpacotado(d.data(), d.size(), b));
    const TPixels Um = Redimensiona(b, 1, 1);
    ASSERT_EQ(Um.Pixels.size(), 1u);
    EXPECT_EQ(Um.Pixels[0], 0x80808080u); // meio branco, meio transparente, pré-multiplicado
    const TPixels Dois = Redimensiona(b, 2, 1);
    EXPECT_EQ(Dois.Pixels, (std::vector<std::uint32_t>{0u, 0xFFFFFFFFu}));
}
