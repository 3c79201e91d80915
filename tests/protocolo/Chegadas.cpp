// Quando os bytes da impressora chegam: os instantes das leituras do atualizador (a espera
// de cada quadro, a ReadFile e a recepção TCP), a forma de cada resposta (inteira, em
// pedaços, durante a leitura, atrasada, numa leitura posterior), os bytes soltos nas pausas e
// a queda da ligação nelas.
#include "Referencia.h"

namespace {

// Leituras seriais de um bloco: a primeira depois da espera; cada leitura vazia custa a
// ReadFile inteira, a pausa e a espera de novo.
constexpr Us PERIODO_LEITURAS_BLOCO_SERIAL =
    Ms(ESPERA_LEITURA_SERIAL_MS + ESPERA_APOS_LEITURA_VAZIA_MS + ESPERA_RESPOSTA_BLOCO_MS);

} // namespace

Us InicioLeitura(TipoQuadro Q, int Leitura) {
    switch (Q) {
    case TipoQuadro::Cabecalho:
        return Ms(ESPERA_RESPOSTA_CABECALHO_MS);
    case TipoQuadro::Bloco:
        return Ms(ESPERA_RESPOSTA_BLOCO_MS) +
               (std::max(Leitura, 1) - 1) * PERIODO_LEITURAS_BLOCO_SERIAL;
    case TipoQuadro::Fim:
        return Ms(ESPERA_RESPOSTA_FIM_MS);
    default:
        return Ms(PAUSA_APOS_CONSULTA_MS);
    }
}

Us LeituraVazia(bool Tcp) {
    return Tcp ? Ms(ESPERA_RECEPCAO_TCP_MS) : Ms(ESPERA_LEITURA_SERIAL_MS);
}

// Fim de uma leitura que pegou uma resposta cuja última peça chegou em Ultima: no TCP a
// recepção volta com o que já chegou; na serial a resposta só termina depois de uma
// ReadFile inteira sem nada.
Us FimLeitura(Us Inicio, Us Ultima, bool Tcp) {
    const Us Base = std::max(Inicio, Ultima);
    return Tcp ? Base : Base + Ms(INTERVALO_LEITURA_SERIAL_MS + ESPERA_LEITURA_SERIAL_MS);
}

std::uint32_t Referencia::Guarda(const unsigned char *Bytes, std::size_t Quantidade) {
    const auto Inicio = static_cast<std::uint32_t>(R.Bytes.size());
    R.Bytes.insert(R.Bytes.end(), Bytes, Bytes + Quantidade);
    return Inicio;
}

void Referencia::SorteiaForma(Passo &P) {
    const int Dado = S.Inteiro(0, 99);
    P.Leitura = 1;
    if (R.Tcp) {
        P.Jeito = Dado < 60 ? Forma::Imediata : Dado < 80 ? Forma::EmPedacos : Forma::Atrasada;
        return;
    }
    if (P.Quadro == TipoQuadro::Bloco && Dado >= 88) {
        // Na pausa antes de uma leitura seguinte, ou durante ela: as anteriores vêm vazias.
        P.Leitura = S.Inteiro(2, TENTATIVAS_LEITURA_BLOCO);
        const int Outro = S.Inteiro(0, 2);
        P.Jeito = Outro == 0   ? Forma::LeituraPosterior
                  : Outro == 1 ? Forma::DentroDaLeitura
                               : Forma::PedacosNaLeitura;
        return;
    }
    P.Jeito = Dado < 55   ? Forma::Imediata
              : Dado < 70 ? Forma::EmPedacos
              : Dado < 80 ? Forma::PedacosNaLeitura
                          : Forma::DentroDaLeitura;
}

void Referencia::Posiciona(Passo &P, const std::vector<unsigned char> &Conteudo) {
    P.PrimeiraPeca = static_cast<std::uint32_t>(R.Pecas.size());
    P.NumeroDePecas = 0;
    if (Conteudo.empty() || P.Leitura == 0) {
        return;
    }
    const std::uint32_t Base = Guarda(Conteudo.data(), Conteudo.size());
    const std::size_t Total = Conteudo.size();
    const Us Leitura = InicioLeitura(P.Quadro, P.Leitura);
    // Corta o conteúdo em Pedacos peças, a primeira em Inicio, as seguintes com intervalos
    // sorteados entre IntervaloMin e IntervaloMax. Onde as duas coisas são sorteadas, o
    // instante vem antes do número de peças: a ordem em que cada semente sempre os sorteou.
    auto Corta = [&](int Pedacos, Us Inicio, Us IntervaloMin, Us IntervaloMax) {
        S.CortaEmPedacos(Total, Pedacos, Inicio, IntervaloMin, IntervaloMax,
                         [&](Us Quando, std::size_t De, std::size_t n) {
                             R.Pecas.push_back(Peca{Quando, Base + static_cast<std::uint32_t>(De),
                                                    Base + static_cast<std::uint32_t>(De + n)});
                             ++P.NumeroDePecas;
                         });
    };
    switch (P.Jeito) {
    case Forma::Imediata:
        Corta(1, S.Entre(0, std::min(Ms(20), Leitura / 2)), 0, 0);
        break;
    case Forma::EmPedacos: {
        // Todas antes da leitura: no máximo 10 + 3 × 8 ms, e a primeira leitura é aos 50 ms.
        const Us Inicio = S.Entre(0, Ms(10));
        const int Pedacos = S.Inteiro(2, 4);
        Corta(Pedacos, Inicio, 0, Ms(8));
        R.Marca(Marca::RespostaEmPedacos);
        break;
    }
    case Forma::PedacosNaLeitura: {
        // Intervalos maiores que o da ReadFile (ela volta entre as peças) e menores que a
        // espera dela (a leitura junta todas).
        const Us Antecedencia = S.Entre(Ms(3), Ms(12));
        const int Pedacos = S.Inteiro(2, 3);
        Corta(Pedacos, Leitura - Antecedencia, Ms(INTERVALO_LEITURA_SERIAL_MS + 2),
              Ms(ESPERA_LEITURA_SERIAL_MS - 8));
        R.Marca(Marca::RespostaPedacosNaLeitura);
        break;
    }
    case Forma::DentroDaLeitura:
        Corta(1, Leitura + S.Entre(Ms(6), Ms(ESPERA_LEITURA_SERIAL_MS - 10)), 0, 0);
        R.Marca(Marca::RespostaDentroDaLeitura);
        break;
    case Forma::Atrasada:
        Corta(1, Leitura + S.Entre(Ms(300), Ms(ESPERA_RECEPCAO_TCP_MS - 300)), 0, 0);
        R.Marca(Marca::RespostaAtrasada);
        break;
    case Forma::LeituraPosterior: {
        const Us FimAnterior =
            InicioLeitura(P.Quadro, P.Leitura - 1) + Ms(ESPERA_LEITURA_SERIAL_MS);
        const Us Atraso = S.Entre(Ms(60), Ms(200));
        const int Pedacos = S.Inteiro(1, 2);
        Corta(Pedacos, FimAnterior + Atraso, 0, Ms(8));
        R.Marca(Marca::RespostaLeituraPosterior);
        break;
    }
    }
}

Us Referencia::UltimaPeca(const Passo &P) const {
    Us Ultima = 0;
    for (std::uint32_t i = 0; i < P.NumeroDePecas; ++i) {
        Ultima = std::max(Ultima, R.Pecas[P.PrimeiraPeca + i].Atraso);
    }
    return Ultima;
}

void Referencia::JuntaAsPecas(const Passo &P, std::vector<unsigned char> &Saida) const {
    Saida.clear();
    for (std::uint32_t i = 0; i < P.NumeroDePecas; ++i) {
        const Peca &Pc = R.Pecas[P.PrimeiraPeca + i];
        Saida.insert(Saida.end(), R.Bytes.begin() + Pc.Inicio, R.Bytes.begin() + Pc.Fim);
    }
}

void Referencia::EntregaAsPecas(const Passo &P) {
    JuntaAsPecas(P, Temp);
    V.Entrega(Temp.data(), Temp.size());
}

// O fim da última leitura do quadro (a que pegou a resposta, ou a única, vazia).
Us Referencia::FimDasLeituras(const Passo &P) const {
    if (P.Leitura == 0 || P.NumeroDePecas == 0) {
        const int Leituras = P.Quadro == TipoQuadro::Bloco && !R.Tcp ? TENTATIVAS_LEITURA_BLOCO : 1;
        return InicioLeitura(P.Quadro, Leituras) + LeituraVazia(R.Tcp);
    }
    return FimLeitura(InicioLeitura(P.Quadro, P.Leitura), UltimaPeca(P), R.Tcp);
}

// Bytes soltos na pausa antes da limpeza: se o atualizador não limpasse, a leitura depois do
// reenvio começaria por eles (um ACK, um NAK 4, um "DEADBEEF" ou lixo).
void Referencia::PoeSobra(Passo &P, Us Fim, Us Espera) {
    if (Espera < Ms(60) || P.Cai != Queda::Nenhuma || !S.Chance(ChanceSobraMil)) {
        return;
    }
    Temp.clear();
    switch (S.Inteiro(0, 3)) {
    case 0:
        Temp = {0x06, 0x00};
        break;
    case 1:
        Temp = {0x15, 0x04};
        break;
    case 2:
        Temp.assign(BYTES_DEADBEEF, BYTES_DEADBEEF + 8);
        break;
    default:
        Temp.resize(static_cast<std::size_t>(S.Inteiro(1, 10)));
        S.Preenche(Temp.data(), Temp.size());
    }
    P.SobraInicio = Guarda(Temp.data(), Temp.size());
    P.SobraFim = static_cast<std::uint32_t>(R.Bytes.size());
    P.Sobra = Fim + S.Entre(Ms(20), Espera - Ms(20));
    R.Marca(Marca::SobraNaEspera);
}

// A queda na pausa depois da leitura (ou nenhuma, se não houver pausa).
// Só marca a queda se houver pausa; uma queda na pausa que não veio fica sem efeito.
void Referencia::PoeQueda(Passo &P, Us FimDaLeitura, Us Espera) {
    if (P.Cai == Queda::Nenhuma || P.Quando != Momento::NaEspera || Espera < Ms(60)) {
        return;
    }
    P.QuedaAtraso = FimDaLeitura + S.Entre(Ms(20), Espera - Ms(20));
    Caida = P.Cai;
}
