// Os tempos e limites da janela: a detecção, o LED e os avisos de dispositivos. Os do
// protocolo estão em core/AjustesDoProtocolo.h.
#pragma once

// Pausa da thread de detecção entre a limpeza da porta e a identificação.
constexpr int PAUSA_ANTES_DA_DETECCAO_MS = 200;
// Intervalo do pisca-pisca do LED de presença.
constexpr unsigned INTERVALO_LED_MS = 500;
// Uma identificação sem resposta nenhuma (impressora ausente, desligada, cabo fora) se
// repete depois deste intervalo: a impressora ligada depois do programa é achada sozinha.
// E no máximo tantas vezes seguidas: 8 h, um turno da bancada.
constexpr int INTERVALO_NOVA_DETECCAO_MS = 2000;
constexpr int LIMITE_DETECCOES_SEM_RESPOSTA = 14400;
// Avisos de dispositivos do Windows chegam em rajadas (um por interface, por nó): a lista
// de portas é relida uma vez, este tanto depois do último aviso.
constexpr unsigned JUNTA_AVISOS_DISPOSITIVOS_MS = 300;
