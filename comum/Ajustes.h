// Ajustes do atualizador: todos os tempos e limites fixos num só lugar.
// Cada nome leva a sua unidade.
#pragma once

// --- Conexão TCP com a impressora ---
// Quanto tempo a conexão espera o aperto de mão antes de desistir.
constexpr int ESPERA_CONEXAO_TCP_MS = 5000;
// Quanto tempo uma recepção espera o primeiro byte. Sem este limite, uma impressora
// que fica conectada e muda prenderia a detecção e a transferência para sempre.
constexpr int ESPERA_RECEPCAO_TCP_MS = 5000;
// Limite de um envio bloqueante (o par que não lê não segura o programa).
constexpr int ESPERA_ENVIO_TCP_MS = 5000;

// --- Porta serial ---
constexpr int VELOCIDADE_SERIAL_BPS = 9600;
// Cada leitura espera no máximo isto: uma resposta termina quando a linha fica
// calada por uma leitura inteira.
constexpr int ESPERA_LEITURA_SERIAL_MS = 30;
constexpr int ESPERA_ESCRITA_SERIAL_MS = 100;
constexpr int ESPERA_ESCRITA_SERIAL_POR_BYTE_MS = 2;
constexpr int FILA_ENTRADA_SERIAL_BYTES = 1024;
constexpr int FILA_SAIDA_SERIAL_BYTES = 2048;

// --- Identificação ---
// Pausa da thread de detecção entre a limpeza da porta e a identificação.
constexpr int PAUSA_ANTES_DA_DETECCAO_MS = 200;
// Intervalo do pisca-pisca do LED de presença.
constexpr unsigned INTERVALO_LED_MS = 500;
// Pausa depois de cada consulta, antes de ler a resposta.
constexpr int PAUSA_APOS_CONSULTA_MS = 100;
