// A identificação da impressora (modelo, versão e data do firmware) e a comparação da data com
// a do firmware do catálogo.
#pragma once

#include "Canal.h"
#include "CatalogoFirmware.h"

#include <cstdint>
#include <ctime>
#include <string>

// Como uma passada de identificação acabou.
enum class FimIdentificacao : std::uint8_t {
    SemResposta, // nada chegou à consulta de modelo (se a leitura falhou, Erro diz por quê)
    ModeloDesconhecido, // a resposta de modelo não está no catálogo
    SemVersao,          // o modelo veio, a consulta de versão ficou sem resposta
    ErroDeLigacao,      // um envio falhou (Erro diz por quê)
    Interrompida,       // a parada pedida encerrou a passada numa espera
    PrazoEsgotado,      // o prazo de quem pediu a passada acabou numa espera
    Identificada,
};

struct Identificacao {
    FimIdentificacao Fim = FimIdentificacao::SemResposta;
    // Alguma leitura recebeu alguma coisa: a impressora está lá (mesmo fora do catálogo).
    bool RespostaNaIdentificacao = false;
    // A entrada do catálogo da resposta de modelo (nullptr até ela casar).
    const TFirmware *Firmware = nullptr;
    std::int32_t ModeloDetectado = 0;
    std::string NomeModelo;
    // 8 caracteres e um zero final que nunca é sobrescrito.
    char VersaoImpressora[9] = {};
    // 19 caracteres (data primeiro: DD/MM/AAAA ...) e um zero final nunca sobrescrito.
    char DataHoraFirmware[20] = {};
    // Data do firmware do catálogo menos a da impressora, em segundos: > 0 é mais novo.
    float DiferencaDatas = 0;
    // O erro do sistema que encerrou a passada: o envio ou a leitura que falhou.
    ErroSistema Erro;

    bool Identificada() const { return Fim == FimIdentificacao::Identificada; }
    // A versão e a data (DD/MM/AAAA) como a impressora as mandou, até o primeiro zero: os
    // bytes vêm da linha e podem ter zeros no meio.
    std::string Versao() const;
    std::string Data() const;
    // Identificada e com uma imagem mais nova no catálogo.
    bool AtualizacaoDisponivel() const { return Identificada() && DiferencaDatas > 0; }
};

// Pergunta modelo e versão à impressora do canal. Leva ao menos 300 ms.
Identificacao TestaImpressora(Canal &C);

// "DD/MM/AAAA" como mktime a entende: meia-noite local, sem horário de verão; -1 quando
// mktime não consegue representar a data. Cada campo é lido como atol.
std::time_t ConverteData(const char *Texto);
