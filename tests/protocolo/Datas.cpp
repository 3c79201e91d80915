#include "Datas.h"

#include "Identificacao.h"

#include <cmath>
#include <ctime>

namespace {

// Um campo de Tamanho caracteres lido como atol o leria: espaços antes, um sinal, e os
// dígitos até o primeiro que não é.
long Campo(const char *Texto, int Inicio, int Tamanho) {
    int i = Inicio;
    const int Fim = Inicio + Tamanho;
    while (i < Fim && (Texto[i] == ' ' || (Texto[i] >= '\t' && Texto[i] <= '\r'))) {
        ++i;
    }
    const bool Negativo = i < Fim && Texto[i] == '-';
    if (i < Fim && (Texto[i] == '-' || Texto[i] == '+')) {
        ++i;
    }
    long Valor = 0;
    for (; i < Fim && Texto[i] >= '0' && Texto[i] <= '9'; ++i) {
        Valor = Valor * 10 + (Texto[i] - '0');
    }
    return Negativo ? -Valor : Valor;
}

// Dias desde 01/01/1970 do dia 1 do mês M (1 a 12) do ano A, pela contagem em eras de 400
// anos (146 097 dias cada) a partir de 1º de março, que deixa o dia bissexto no fim do ano.
std::int64_t DiasDoMes(std::int64_t A, std::int64_t M) {
    A -= M <= 2;
    const std::int64_t Era = (A >= 0 ? A : A - 399) / 400;
    const std::int64_t AnoDaEra = A - Era * 400;
    const std::int64_t DiaDoAno = (153 * (M > 2 ? M - 3 : M + 9) + 2) / 5;
    const std::int64_t DiaDaEra = AnoDaEra * 365 + AnoDaEra / 4 - AnoDaEra / 100 + DiaDoAno;
    return Era * 146097 + DiaDaEra - 719468;
}

} // namespace

std::int64_t DiasDaData(const char *Texto) {
    const std::int64_t Dia = Campo(Texto, 0, 2);
    const std::int64_t Mes = Campo(Texto, 3, 2) - 1; // de 0 a 11 na faixa
    std::int64_t Ano = Campo(Texto, 6, 4);
    // O mês fora da faixa passa para o ano anterior ou o seguinte.
    const std::int64_t Anos = Mes >= 0 ? Mes / 12 : -((11 - Mes) / 12);
    Ano += Anos;
    return DiasDoMes(Ano, Mes - Anos * 12 + 1) + Dia - 1;
}

std::vector<std::string> CasosDasDatas() {
    // Cada par com a diferença em dias, contada à mão.
    static const struct {
        const char *Nome;
        const char *A;
        const char *B;
        std::int64_t Dias; // A menos B
    } CASOS[] = {
        {"um dia", "11/04/2018", "10/04/2018", 1},
        {"um ano sem 29/02", "11/04/2018", "11/04/2017", 365},
        {"desde 1970", "11/04/2018", "01/01/1970", 17632},
        {"fevereiro de 2016 (bissexto)", "01/03/2016", "28/02/2016", 2},
        {"fevereiro de 2100 (não bissexto)", "01/03/2100", "28/02/2100", 1},
        {"fevereiro de 2000 (bissexto de 400)", "01/03/2000", "28/02/2000", 2},
        {"a virada de 1970", "01/01/1970", "31/12/1969", 1},
        {"dia 0: o último do mês anterior", "00/05/2018", "30/04/2018", 0},
        {"dia 32 de janeiro", "32/01/2018", "01/02/2018", 0},
        {"mês 13", "01/13/2018", "01/01/2019", 0},
        {"mês 0", "01/00/2018", "01/12/2017", 0},
        {"espaços antes dos dígitos", " 7/ 4/2018", "07/04/2018", 0},
        {"dígito e letra", "1a/04/2018", "01/04/2018", 0},
        {"dia negativo", "-1/04/2018", "30/03/2018", 0},
        {"sem dígitos: tudo zero", "ab/cd/efgh", "00/00/0000", 0},
        // 00/00/0000 é 30/11 do ano -1: 32 dias até 01/01/0000, e o ano 0 tem 366.
        {"antes do ano 1", "01/01/0001", "ab/cd/efgh", 398},
    };
    std::vector<std::string> Falhas;
    for (const auto &C : CASOS) {
        const std::string Caso = std::string("datas, ") + C.Nome + ": ";
        const std::int64_t Aqui = DiasDaData(C.A) - DiasDaData(C.B);
        if (Aqui != C.Dias) {
            Falhas.push_back(Caso + "a conta do teste dá " + std::to_string(Aqui) + " dias");
        }
        const double Produto = std::difftime(ConverteData(C.A), ConverteData(C.B));
        if (Produto != static_cast<double>(C.Dias) * 86400) {
            Falhas.push_back(Caso + "ConverteData dá " + std::to_string(Produto / 86400) + " dias");
        }
    }
    if (DiasDaData("01/01/1970") != 0) {
        Falhas.push_back("datas: 01/01/1970 não é o dia 0");
    }
    return Falhas;
}
