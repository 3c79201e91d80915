// Os tempos e limites do protocolo com a impressora e da ligação com ela: o canal, a
// identificação, a atualização e as peças de cada sistema seguem estes. Cada nome leva a sua
// unidade.
#pragma once

// --- Conexão TCP com a impressora ---
// Quanto tempo a conexão espera o aperto de mão antes de desistir.
constexpr int ESPERA_CONEXAO_TCP_MS = 5000;
// Quanto tempo uma recepção espera o primeiro byte. Sem este limite, uma impressora
// que fica conectada e muda prenderia a detecção e a transferência para sempre.
constexpr int ESPERA_RECEPCAO_TCP_MS = 5000;
// Limite de um envio bloqueante (o par que não lê não segura o programa).
constexpr int ESPERA_ENVIO_TCP_MS = 5000;
// A limpeza da conexão descarta o que já chegou e não foi lido, sem bloquear, em leituras
// deste tamanho e no máximo tantas: uma impressora que não para de mandar (o "DEADBEEF"
// repetido) não prende a limpeza. 64 × 4096 passa da fila de recepção usual do Windows.
constexpr int DESCARTE_TCP_LEITURA_BYTES = 4096;
constexpr int DESCARTE_TCP_LEITURAS = 64;

// --- Porta serial ---
constexpr int VELOCIDADE_SERIAL_BPS = 9600;
// Cada leitura espera no máximo isto: uma resposta termina quando a linha fica
// calada por uma leitura inteira.
constexpr int ESPERA_LEITURA_SERIAL_MS = 30;
// Silêncio entre bytes que encerra um ReadFile que já recebeu algo. Só decide quando uma
// leitura parcial volta: a resposta continua sendo tudo até a linha calar por uma leitura
// inteira (o laço de LeResposta segue lendo). Então o menor valor que liga o prazo (0 o
// desliga, e cada leitura esperaria os 30 ms inteiros por 64 bytes). Medido sob o Wine, por
// bloco pela serial: 86,4 ms com 5 ms, 83,5 ms com 1 ms. No Windows o driver conta esse
// prazo em tiques do timer: com o tique de 1 ms pedido durante a conversa, 1 ms; sem ele,
// até 15,6 ms, o que só atrasa, nunca corta uma resposta.
constexpr int INTERVALO_LEITURA_SERIAL_MS = 1;
constexpr int ESPERA_ESCRITA_SERIAL_MS = 100;
constexpr int ESPERA_ESCRITA_SERIAL_POR_BYTE_MS = 2;
constexpr int FILA_ENTRADA_SERIAL_BYTES = 1024;
constexpr int FILA_SAIDA_SERIAL_BYTES = 2048;

// --- Identificação ---
// Pausa depois de cada consulta, antes de ler a resposta.
constexpr int PAUSA_APOS_CONSULTA_MS = 100;

// --- Transferência do firmware ---
// Depois de a impressora aceitar o pedido do modo de atualização, antes de procurar o
// "DEADBEEF".
constexpr int ESPERA_MODO_ATUALIZACAO_MS = 5000;
// Entre duas leituras à procura do "DEADBEEF", e o limite dessa procura.
constexpr int INTERVALO_PROCURA_DEADBEEF_MS = 50;
constexpr int LIMITE_PROCURA_DEADBEEF_MS = 30000;
// Cabeçalho: pausa antes de ler a resposta, pausa antes de reenviar após NAK 2, e
// quantas vezes ele sai no máximo.
constexpr int ESPERA_RESPOSTA_CABECALHO_MS = 250;
constexpr int ESPERA_REENVIO_CABECALHO_MS = 250;
constexpr int LIMITE_ENVIOS_CABECALHO = 10;
// Bloco: pausa antes de cada leitura, pausa depois de uma leitura vazia e quantas
// leituras vazias a porta serial tolera.
constexpr int ESPERA_RESPOSTA_BLOCO_MS = 50;
constexpr int ESPERA_APOS_LEITURA_VAZIA_MS = 250;
constexpr int TENTATIVAS_LEITURA_BLOCO = 5;
// Pausas antes de reenviar um bloco recusado (NAK 1, NAK 2 e NAK 5) e antes de recomeçar
// do bloco 0 (NAK 3).
constexpr int ESPERA_NAK1_MS = 200;
constexpr int ESPERA_NAK2_MS = 100;
constexpr int ESPERA_NAK5_MS = 100;
constexpr int ESPERA_NAK3_MS = 5000;
// Quantas vezes seguidas um mesmo bloco sai (NAK 1, 2 e 5) e quantas vezes os blocos
// recomeçam (NAK 3), no máximo.
constexpr int LIMITE_ENVIOS_BLOCO = 10;
constexpr int LIMITE_REINICIOS_BLOCOS = 3;
// Pausa antes de ler a resposta ao quadro de fim.
constexpr int ESPERA_RESPOSTA_FIM_MS = 200;
// As esperas longas acordam a cada tanto: a janela olha a fila de mensagens (sem despachar
// nada, para o Windows não a dar como travada), o qn720 olha o pedido de parada e o prazo.
constexpr int PASSO_ESPERA_MS = 100;
