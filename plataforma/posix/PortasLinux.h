// As portas seriais USB que uma QN720 apresenta no Linux: a impressora é um dispositivo USB
// CDC-ACM (/dev/ttyACM*). Os nomes estáveis de /dev/serial/by-id (o fabricante, o produto e o
// número de série, que não mudam quando a porta troca de número) vêm primeiro.
#pragma once

#include "Plataforma.h"

#include <string>
#include <vector>

// Raiz: a pasta dos dispositivos (ListaPortas usa "/dev"; os testes passam uma pasta de
// mentira). Nome: o nome estável (by-id) ou, sem ele, o /dev/ttyACM*; Dispositivo: o
// /dev/ttyACM* por trás dele.
std::vector<PortaListada> ListaPortasLinux(const std::string &Raiz);
