// Unidade Main: a janela principal e a descoberta das portas seriais da impressora.
#pragma once

#include <array>
#include <string>

constexpr int QUANTIDADE_ENTRADAS_PORTAS = 16;

// Entrada k: o nome da porta (por exemplo COM7) do valor de registro de índice k, quando
// o driver dele é o da impressora; as demais ficam vazias (há lacunas).
extern std::array<std::string, QUANTIDADE_ENTRADAS_PORTAS> TabelaPortas;

// Lê HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (só os índices 0 a 15) e preenche TabelaPortas.
void ListaPortasSeriais();

// A regra da lista de portas: entra quem começa com "COM" (com essa caixa).
bool EntraNaListaDePortas(const std::string &Entrada);
