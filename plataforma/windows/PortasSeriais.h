// A descoberta das portas seriais que pertencem aos drivers USB da impressora, no registro
// do Windows (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM).
#pragma once

#include "Plataforma.h"

#include <array>
#include <string>
#include <vector>

constexpr int QUANTIDADE_ENTRADAS_PORTAS = 16;

// Entrada k: a porta (o nome, por exemplo COM7, e o dispositivo, \Device\thcdcacm0) do valor
// de registro de índice k, quando o driver dele é o da impressora; as demais ficam vazias (há
// lacunas).
using TabelaDePortas = std::array<PortaListada, QUANTIDADE_ENTRADAS_PORTAS>;

// Lê a chave (só os índices 0 a 15) e preenche a tabela (as entradas de uma leitura anterior
// são apagadas antes). Os nomes vêm pelas funções A: na página de código ANSI do sistema.
void ListaPortasSeriais(TabelaDePortas &TabelaPortas);

// A regra da lista de portas: entra quem começa com "COM" (com essa caixa).
bool EntraNaListaDePortas(const std::string &Entrada);

// As entradas que entram na lista, na ordem da tabela.
std::vector<PortaListada> PortasDaTabela(const TabelaDePortas &TabelaPortas);
