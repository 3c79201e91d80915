#include "Plataforma.h"

std::string TravaDaImpressora::ChaveDoEndereco(const EnderecoIp &E) {
    return "tcp-" + E.Texto + "-" + std::to_string(E.Porta);
}

std::vector<std::unique_ptr<TravaDaImpressora>>
PegaTravasDosEnderecos(const std::vector<EnderecoIp> &Enderecos, bool &Ocupada, ErroSistema &Erro) {
    std::vector<std::unique_ptr<TravaDaImpressora>> Travas;
    Ocupada = false;
    for (const EnderecoIp &E : Enderecos) {
        auto T = TravaDaImpressora::Pega(TravaDaImpressora::ChaveDoEndereco(E), Ocupada, Erro);
        if (!T)
            return {}; // as que já vieram se soltam aqui
        Travas.push_back(std::move(T));
    }
    return Travas;
}
