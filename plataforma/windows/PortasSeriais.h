// A descoberta das portas seriais que pertencem aos drivers USB da impressora, no registro
// do Windows (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM).
#pragma once

#include <array>
#include <string>
#include <vector>

constexpr int QUANTIDADE_ENTRADAS_PORTAS = 16;

// Entrada k: o nome da porta (por exemplo COM7) do valor de registro de índice k, quando
// o driver dele é o da impressora; as demais ficam vazias (há lacunas).
using TabelaDePortas = std::array<std::string, QUANTIDADE_ENTRADAS_PORTAS>;

// Lê a chave (só os índices 0 a 15) e preenche a tabela (as entradas de uma leitura anterior
// são apagadas antes). Os nomes vêm pelas funções A: na página de código ANSI do sistema.
void ListaPortasSeriais(TabelaDePortas &TabelaPortas);

// A regra da lista de portas: entra quem começa com "COM" (com essa caixa).
bool EntraNaListaDePortas(const std::string &Entrada);

// As entradas que entram na lista, na ordem da tabela.
std::vector<std::string> PortasDaTabela(const TabelaDePortas &TabelaPortas);
