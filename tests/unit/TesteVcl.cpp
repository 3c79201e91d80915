// A camada no lugar da VCL: conversão de inteiros e a thread com Synchronize.
#include "Classes.h"
#include "Forms.h"
#include "Sonda.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <atomic>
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
