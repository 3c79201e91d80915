// Cliente do canal de controle do simulador de impressora (127.0.0.1 apenas).
// Código próprio dos testes: não usa nada do atualizador.
#pragma once

#include <string>

namespace simulador {

// Porta COM ligada ao pty do simulador (por exemplo "COM12"), da variável QN720_SIM_COM.
std::string PortaCom();
// Porta TCP do simulador, da variável QN720_SIM_TCP.
int PortaTcp();

// Manda uma requisição JSON (uma linha) e devolve a resposta (uma linha) sem espaços
// fora de textos, para que os testes procurem trechos como "kind":"block".
std::string Pede(const std::string &Json);
// Substitui a configuração: {"cmd":"config", <Chaves>}. Falha o teste se o simulador
// não aceitar.
void Configura(const std::string &Chaves = "");
// O registro de quadros recebidos desde a última configuração.
std::string Registro();
// Quantas vezes Trecho aparece em Texto.
int Conta(const std::string &Texto, const std::string &Trecho);
// Bytes em hexadecimal, para as regras do simulador.
std::string Hex(const std::string &Bytes);

} // namespace simulador
