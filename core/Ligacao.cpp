/*
 * Maps an error domain to a static string; Nenhum leaves the switch and gives "".
 */
#include "Ligacao.h"

const char *NomeDoDominio(Dominio D) {
    switch (D) {
    case Dominio::Sistema:
        return "sistema";
    case Dominio::Winsock:
        return "winsock";
    case Dominio::Resolucao:
        return "resolucao";
    case Dominio::Nenhum:
        break;
    }
    return "";
}
