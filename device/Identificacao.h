// Unidade Configuracao: a identificação da impressora (modelo, versão e data do firmware) e
// a comparação da data com a do firmware do catálogo. Código portátil: fala com a impressora
// só pelo canal (Canal.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

extern std::int32_t ModeloDetectado;
extern std::string NomeModelo;
// 8 caracteres e um zero final que nunca é sobrescrito.
extern char VersaoImpressora[9];
// 19 caracteres (data primeiro: DD/MM/AAAA ...) e um zero final nunca sobrescrito.
extern char DataHoraFirmware[20];
// Data do firmware do catálogo menos a da impressora, em segundos: > 0 é mais novo.
extern float DiferencaDatas;

// A última identificação recebeu alguma coisa (mesmo de um modelo fora do catálogo): a
// impressora está lá. Sem isto, ela está ausente, desligada ou com o cabo fora.
extern bool RespostaNaIdentificacao;

// Pergunta modelo e versão à impressora na ligação ativa. true quando o modelo está no
// catálogo e os cinco valores de identificação foram escritos. Leva ao menos 300 ms.
bool TestaImpressora();

// "DD/MM/AAAA" como mktime a entende: meia-noite local, sem horário de verão; -1 quando
// mktime não consegue representar a data. Cada campo é lido como atol.
std::time_t ConverteData(const char *Texto);
