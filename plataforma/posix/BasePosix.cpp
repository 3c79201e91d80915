/*
 * Supplies the monotonic clock and turns errno values into ErroSistema, which LevantaErroPosix
 * wraps in an exception.
 */
#include "BasePosix.h"

#include <cstring>
#include <time.h>
#include <type_traits>

std::int64_t AgoraMonotonicoUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Seconds are widened to 64 bits before multiplying; 2 s and 500000 ns give 2000500.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

ErroSistema ErroPosix(int Codigo, const std::string &Contexto) {
    char Texto[256] = {};
    // A versão XSI de strerror_r devolve int e a do GNU devolve o texto: as duas servem.
    const auto r = strerror_r(Codigo, Texto, sizeof Texto);
    const char *Sistema = nullptr;
    if constexpr (std::is_same_v<std::decay_t<decltype(r)>, char *>)
        Sistema = r;
    else
        Sistema = r == 0 ? Texto : nullptr;
    ErroSistema E;
    E.De = Dominio::Sistema;
    E.Codigo = Codigo;
    // Without a system text the message is just Contexto and the final full stop.
    E.Texto = Contexto + (Sistema != nullptr && *Sistema ? std::string(": ") + Sistema : "") + ".";
    return E;
}

void LevantaErroPosix(int Codigo, const std::string &Contexto) {
    throw ErroLigacao(ErroPosix(Codigo, Contexto));
}
