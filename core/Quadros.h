// Os quadros da atualização de firmware, montados a partir do byte 0 de um buffer de envio, e
// as respostas da impressora, comparadas no começo de um buffer de resposta.
#pragma once

#include "Canal.h"

#include <cstddef>
#include <cstdint>

constexpr int TAMANHO_PEDIDO_ATUALIZACAO_BYTES = 23;
constexpr int TAMANHO_CABECALHO_BYTES = 5;
constexpr int TAMANHO_QUADRO_BLOCO_BYTES = 1028;
constexpr int TAMANHO_QUADRO_FIM_BYTES = 3;

// As consultas da identificação: ESC e o código.
constexpr unsigned char CONSULTA_MODELO = 0xC3;
constexpr unsigned char CONSULTA_VERSAO = 0xC7;
int MontaConsulta(BufferDeEnvio &Envio, unsigned char Codigo);
// 0x1C 'M' 0xC7, os 19 bytes de data e hora do firmware e o XOR dos 22 bytes anteriores.
int MontaPedidoAtualizacao(BufferDeEnvio &Envio, const char *DataHora19);
// 0x02, a quantidade de blocos e a soma da imagem, em 16 bits, o byte alto primeiro.
int MontaCabecalho(BufferDeEnvio &Envio, int Blocos, std::uint16_t Soma);
// 0x01, o índice (16 bits, alto primeiro), os 1024 bytes e o complemento de dois da soma
// de 8 bits dos 1027 anteriores (os 1028 somam 0 módulo 256). Os 1024 bytes são os
// Quantidade (no máximo 1024) de Dados, completados com zeros: o fim da imagem.
int MontaBloco(BufferDeEnvio &Envio, int Indice, const unsigned char *Dados, unsigned Quantidade);
// 0x03 0x00 0x00.
int MontaFim(BufferDeEnvio &Envio);

// Soma de 16 bits (módulo 65536) dos bytes, cada um sem sinal.
std::uint16_t SomaImagem(const unsigned char *Dados, std::size_t Tamanho);

// As respostas: só os primeiros bytes contam.
bool RespostaDeadbeef(const BufferDeResposta &Resposta); // "DEADBEEF"
// "DEADBEEF" em qualquer lugar dos n primeiros bytes (uma leitura que trouxe duas respostas).
bool ContemDeadbeef(const unsigned char *Bytes, std::size_t n);
bool RespostaAck(const BufferDeResposta &Resposta);        // 0x06 0x00
bool RespostaNak(const BufferDeResposta &Resposta, int n); // 0x15 n

// O nome de um quadro que passou pelo canal, pelos primeiros bytes e pelo tamanho (para o
// diário): "consulta_modelo", "consulta_versao", "pedido", "cabecalho", "bloco", "fim" ou
// "outro" no que sai; "ack", "nak", "deadbeef" ou "resposta" no que chega.
const char *TipoDoQuadro(Sentido S, const unsigned char *Bytes, std::size_t n);
