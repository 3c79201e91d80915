// Os tempos e limites do qn720 que não são do protocolo: a porta padrão e a espera pelo
// reinício. Os do protocolo estão em core/AjustesDoProtocolo.h.
#pragma once

#include <cstddef>

// A porta TCP da impressora quando --tcp não diz outra.
constexpr int PORTA_TCP_PADRAO = 50000;
// Depois do quadro de fim a impressora se reinicia: o qn720 fecha a ligação e tenta abrir e
// identificar de novo a cada tanto, até o prazo de --espera-reinicio (este, sem a opção).
// A impressora leva uns segundos para voltar; 2 s não a apressa nem deixa o operador
// esperando muito depois de ela voltar.
constexpr int INTERVALO_VERIFICACAO_MS = 2000;
constexpr int ESPERA_REINICIO_PADRAO_S = 120;
// O maior --espera-reinicio aceito: uma hora, bem mais que qualquer reinício.
constexpr int ESPERA_REINICIO_MAXIMA_S = 3600;
// O prazo total de uma impressora (--prazo), do primeiro byte à resposta ao quadro de fim:
// uma atualização que anda bem leva uns 25 s pelo TCP e 35 s pela serial; 15 min cabem
// dezenas de reenvios e recomeços e ainda dão um fim que se planeja (sem ele, o pior caso dos
// limites do protocolo são horas). E o maior aceito: um dia.
constexpr int PRAZO_PADRAO_S = 900;
constexpr int PRAZO_MAXIMO_S = 86400;

// A saída de erro (Console.h): quantos textos esperam na fila, no máximo (uns minutos de
// barra de progresso de muitas impressoras), e quanto o fim do programa espera a fila
// esvaziar (um leitor que parou de ler não segura o código de saída).
constexpr std::size_t FILA_SAIDA_DE_ERRO_TEXTOS = 4096;
constexpr int ESPERA_FIM_SAIDA_DE_ERRO_MS = 2000;

// A procura numa rede (procura, --rede): quantos endereços no máximo (uma /20; numa loja,
// uma /24 basta, e uma faixa maior é quase sempre um engano de digitação), quantos em
// conversa ao mesmo tempo, e quanto cada conexão espera o aperto de mão. Numa rede local a
// impressora responde em milissegundos; um endereço vazio ou recusa na hora ou cala até o
// prazo: 1 s é cem vezes o tempo de ida e volta de uma LAN, e uma /24 calada inteira leva
// uns 4 s com 64 em conversa.
constexpr int ENDERECOS_MAXIMOS_PROCURA = 4096;
constexpr int PROCURA_EM_PARALELO = 64;
constexpr int ESPERA_CONEXAO_PROCURA_MS = 1000;

// Uma linha do histórico tem umas centenas de bytes; uma muito maior não é dele (um arquivo
// errado em --historico) e é pulada sem ser lida como JSON.
constexpr std::size_t LINHA_MAXIMA_HISTORICO_BYTES = 65536;

// Quantas impressoras uma execução atualiza ao mesmo tempo (--paralelo): por padrão 8, como
// as ferramentas de frota costumam (cada uma gasta pouca CPU e uma conexão); no máximo 64.
constexpr int PARALELO_PADRAO = 8;
constexpr int PARALELO_MAXIMO = 64;
