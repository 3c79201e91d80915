// As datas da identificação por outra conta que a do produto (que lê os campos com atol e
// os passa ao mktime): os campos lidos como atol, mas aqui mesmo, e os dias contados pelo
// calendário gregoriano proléptico, sem relógio nem fuso. Conferida numa tabela de respostas
// conhecidas, feitas à mão, junto com a conversão do produto.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "DD/MM/AAAA" em dias desde 01/01/1970. O dia e o mês fora da faixa contam como o
// calendário manda (o dia 0 é o último do mês anterior, o mês 13 é o janeiro seguinte).
std::int64_t DiasDaData(const char *Texto);

// A tabela das datas: as falhas, cada uma com o caso.
std::vector<std::string> CasosDasDatas();
