// As portas seriais USB que uma QN720 apresenta no Linux: a impressora é um dispositivo USB
// CDC-ACM (/dev/ttyACM*). Os nomes estáveis de /dev/serial/by-id (o fabricante, o produto e o
// número de série, que não mudam quando a porta troca de número) vêm primeiro.
#pragma once

#include <string>
#include <vector>

struct PortaLinux {
    std::string Caminho;     // o nome estável (by-id) ou, sem ele, o /dev/ttyACM*
    std::string Dispositivo; // o /dev/ttyACM* por trás dele
};

// Raiz: a pasta dos dispositivos ("/dev"; os testes passam uma pasta de mentira).
std::vector<PortaLinux> ListaPortasLinux(const std::string &Raiz = "/dev");
