#include "PortasLinux.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// ttyACM seguido só de dígitos: o driver CDC-ACM do Linux (cdc_acm) dá esses nomes.
bool EhAcm(const std::string &Nome) {
    const std::string Prefixo = "ttyACM";
    return Nome.size() > Prefixo.size() && Nome.compare(0, Prefixo.size(), Prefixo) == 0 &&
           std::all_of(Nome.begin() + static_cast<long>(Prefixo.size()), Nome.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// No máximo tantas entradas por pasta: uma pasta enorme não prende a listagem.
constexpr int ENTRADAS_MAXIMAS = 4096;

} // namespace

std::vector<PortaListada> ListaPortasLinux(const std::string &Raiz) {
    std::vector<PortaListada> Portas;
    std::set<std::string> Vistos;
    std::error_code e;
    // Os nomes estáveis primeiro, na ordem do nome.
    std::vector<fs::path> PorId;
    int n = 0;
    for (fs::directory_iterator i(fs::path(Raiz) / "serial" / "by-id", e), Fim;
         !e && i != Fim && n < ENTRADAS_MAXIMAS; i.increment(e), ++n)
        PorId.push_back(i->path());
    std::sort(PorId.begin(), PorId.end());
    for (const fs::path &Link : PorId) {
        const fs::path Alvo = fs::canonical(Link, e);
        if (e || !EhAcm(Alvo.filename().string()) || !Vistos.insert(Alvo.string()).second)
            continue;
        Portas.push_back({Link.string(), Alvo.string()});
    }
    // Depois, os ttyACM sem nome estável (um udev sem as regras de by-id).
    std::vector<fs::path> Acm;
    e.clear();
    n = 0;
    for (fs::directory_iterator i(Raiz, e), Fim; !e && i != Fim && n < ENTRADAS_MAXIMAS;
         i.increment(e), ++n)
        if (EhAcm(i->path().filename().string()))
            Acm.push_back(i->path());
    std::sort(Acm.begin(), Acm.end());
    for (const fs::path &Dispositivo : Acm) {
        const fs::path Real = fs::canonical(Dispositivo, e);
        if (e || !Vistos.insert(Real.string()).second)
            continue;
        Portas.push_back({Dispositivo.string(), Real.string()});
    }
    return Portas;
}

std::vector<PortaListada> ListaPortas() {
    return ListaPortasLinux("/dev");
}
