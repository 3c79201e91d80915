#include "Linha.h"

#include "Ajustes.h"
#include "Sorteio.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

Diario *DiarioAtual = nullptr;
Vigia VigiaAtual;

void Diario::Anota(Us Instante, const char *Formato, ...) {
    char Linha[512];
    std::snprintf(Linha, sizeof Linha, "%10.3f ms  ", static_cast<double>(Instante) / US_POR_MS);
    Texto += Linha;
    va_list Args;
    va_start(Args, Formato);
    std::vsnprintf(Linha, sizeof Linha, Formato, Args);
    va_end(Args);
    Texto += Linha;
    Texto += '\n';
}

std::string Hex(const unsigned char *Bytes, std::size_t Quantidade, std::size_t Maximo) {
    std::string Texto;
    char Par[4];
    for (std::size_t i = 0; i < Quantidade && i < Maximo; ++i) {
        std::snprintf(Par, sizeof Par, i ? " %02X" : "%02X", Bytes[i]);
        Texto += Par;
    }
    if (Quantidade > Maximo) {
        Texto += " … (" + std::to_string(Quantidade) + " bytes)";
    }
    return Texto;
}

void Vigia::Conta(Us Agora) {
    ++Operacoes;
    if (Operacoes > LimiteOperacoes || Agora > LimiteTempoUs) {
        // Sem volta: um laço que não termina não tem como ser desfeito de dentro.
        std::fprintf(stderr,
                     "\nFALHA (%s, semente %llu): o protocolo não terminou: %ld operações da "
                     "linha, %.1f s virtuais\n",
                     Familia, static_cast<unsigned long long>(Semente), Operacoes,
                     static_cast<double>(Agora) / 1e6);
        std::fflush(stderr);
        std::abort();
    }
}

std::int64_t RelogioVirtual::AgoraUs() {
    return Agora;
}

void RelogioVirtual::EsperaAte(std::int64_t FimUs) {
    Avanca(FimUs);
    VigiaAtual.Conta(Agora);
}

// ---------------------------------------------------------------------------------------
// Fila de chegada

void FilaChegada::Recomeca() {
    Arena.clear();
    Pedacos.clear();
    Primeiro = 0;
    Rep = Repeticao{};
}

void FilaChegada::Agenda(Us Instante, const unsigned char *Bytes, std::size_t Quantidade,
                         Origem De) {
    if (Quantidade == 0) {
        return;
    }
    const auto Inicio = static_cast<std::uint32_t>(Arena.size());
    Arena.insert(Arena.end(), Bytes, Bytes + Quantidade);
    const Pedaco Novo{Instante, Inicio, static_cast<std::uint32_t>(Arena.size()), De};
    // Em ordem de chegada; o mesmo instante mantém a ordem em que foram agendados.
    auto Pos =
        std::upper_bound(Pedacos.begin() + static_cast<std::ptrdiff_t>(Primeiro), Pedacos.end(),
                         Instante, [](Us t, const Pedaco &P) { return t < P.Instante; });
    Pedacos.insert(Pos, Novo);
}

void FilaChegada::Repete(const Repeticao &R) {
    Rep = R;
}

void FilaChegada::Materializa(Us Ate) {
    while (Rep.Ativa && Rep.Restantes > 0 && Rep.Proxima <= Ate) {
        if (Rep.Conteudo.empty()) {
            const unsigned char b = Rep.Sorte->Byte();
            Agenda(Rep.Proxima, &b, 1, Rep.De);
        } else {
            Agenda(Rep.Proxima, Rep.Conteudo.data(), Rep.Conteudo.size(), Rep.De);
        }
        --Rep.Restantes;
        Rep.Proxima += Rep.Sorte && Rep.PeriodoMaxUs > Rep.PeriodoMinUs
                           ? Rep.Sorte->Entre(Rep.PeriodoMinUs, Rep.PeriodoMaxUs)
                           : Rep.PeriodoMinUs;
    }
}

Us FilaChegada::PrimeiraChegada(Us Ate) {
    Materializa(Ate);
    if (Primeiro < Pedacos.size() && Pedacos[Primeiro].Instante <= Ate) {
        return Pedacos[Primeiro].Instante;
    }
    return NUNCA;
}

std::size_t FilaChegada::Disponiveis(Us Agora) {
    Materializa(Agora);
    std::size_t Total = 0;
    for (std::size_t i = Primeiro; i < Pedacos.size() && Pedacos[i].Instante <= Agora; ++i) {
        Total += Pedacos[i].Fim - Pedacos[i].Inicio;
    }
    return Total;
}

std::size_t FilaChegada::Retira(Us Agora, unsigned char *Destino, std::size_t Maximo) {
    Materializa(Agora);
    std::size_t Total = 0;
    while (Total < Maximo && Primeiro < Pedacos.size() && Pedacos[Primeiro].Instante <= Agora) {
        Pedaco &P = Pedacos[Primeiro];
        const std::size_t n = std::min<std::size_t>(Maximo - Total, P.Fim - P.Inicio);
        std::copy_n(Arena.data() + P.Inicio, n, Destino + Total);
        Total += n;
        P.Inicio += static_cast<std::uint32_t>(n);
        if (P.Inicio == P.Fim) {
            ++Primeiro;
        }
    }
    return Total;
}

std::size_t FilaChegada::Descarta(Us Agora) {
    Materializa(Agora);
    std::size_t Total = 0;
    while (Primeiro < Pedacos.size() && Pedacos[Primeiro].Instante <= Agora) {
        Total += Pedacos[Primeiro].Fim - Pedacos[Primeiro].Inicio;
        ++Primeiro;
    }
    return Total;
}

void FilaChegada::Cancela(Us Depois, Origem De) {
    Materializa(Depois);
    if (Rep.De == De) {
        Rep.Ativa = false;
    }
    auto Fim =
        std::remove_if(Pedacos.begin() + static_cast<std::ptrdiff_t>(Primeiro), Pedacos.end(),
                       [&](const Pedaco &P) { return P.De == De && P.Instante > Depois; });
    Pedacos.erase(Fim, Pedacos.end());
}

// ---------------------------------------------------------------------------------------
// Porta serial

void SerialVirtual::Recomeca() {
    CaboSoltoUs = NUNCA;
    ParteEscrita = 0;
    EscritaParada = false;
    Escritas = 0;
    FalhaNaLeitura = 0;
    Leituras = 0;
    MaiorPedido = 0;
    MenorPedido = 0;
    BytesEntregues = 0;
    Limpezas = 0;
    Proibida = false;
}

bool SerialVirtual::Le(unsigned char *Destino, unsigned Pedido, unsigned &Obtidos) {
    VigiaAtual.Conta(Rel.Agora);
    Obtidos = 0;
    if (Proibida) {
        Queixas.Anota("leitura na porta serial com o modo TCP ligado");
    }
    ++Leituras;
    MaiorPedido = std::max(MaiorPedido, Pedido);
    MenorPedido = Leituras == 1 ? Pedido : std::min(MenorPedido, Pedido);
    if (Rel.Agora >= CaboSoltoUs || Leituras == FalhaNaLeitura) {
        if (DiarioAtual) {
            DiarioAtual->Anota(Rel.Agora, "   leitura serial falha (porta sumiu)");
        }
        return false;
    }
    const Us Inicio = Rel.Agora;
    const Us Limite = Inicio + Ms(ESPERA_LEITURA_SERIAL_MS);
    Us UltimoByte = Inicio;
    // Cada volta pega bytes, avança até a próxima chegada ou termina: no máximo duas voltas
    // por byte pedido.
    for (unsigned Volta = 0; Volta <= 2 * Pedido + 2; ++Volta) {
        if (Obtidos == Pedido) {
            break;
        }
        const std::size_t n = Fila.Retira(Rel.Agora, Destino + Obtidos, Pedido - Obtidos);
        if (n > 0) {
            Obtidos += static_cast<unsigned>(n);
            UltimoByte = Rel.Agora;
            continue;
        }
        const Us Prazo =
            Obtidos > 0 ? std::min(Limite, UltimoByte + Ms(INTERVALO_LEITURA_SERIAL_MS)) : Limite;
        const Us Proxima = Fila.PrimeiraChegada(Prazo);
        if (CaboSoltoUs <= Prazo && CaboSoltoUs <= Proxima) {
            Rel.Avanca(CaboSoltoUs);
            Obtidos = 0;
            if (DiarioAtual) {
                DiarioAtual->Anota(Rel.Agora, "   leitura serial falha (cabo solto)");
            }
            return false;
        }
        if (Proxima < Prazo) {
            Rel.Avanca(Proxima);
            continue;
        }
        Rel.Avanca(Prazo);
        break;
    }
    BytesEntregues += Obtidos;
    if (DiarioAtual && Obtidos > 0) {
        DiarioAtual->Anota(Rel.Agora, "   ReadFile(%u) entrega %u: %s", Pedido, Obtidos,
                           Hex(Destino, Obtidos, 12).c_str());
    }
    return true;
}

bool SerialVirtual::Escreve(const unsigned char *Bytes, unsigned Quantidade, unsigned &Escritos) {
    VigiaAtual.Conta(Rel.Agora);
    Escritos = 0;
    ++Escritas;
    if (Proibida) {
        Queixas.Anota("escrita na porta serial com o modo TCP ligado");
    }
    if (EscritaParada) {
        return true;
    }
    if (Rel.Agora >= CaboSoltoUs) {
        Saida.Ouve(Bytes, Quantidade, Rel.Agora, false);
        return false;
    }
    unsigned Parte = Quantidade;
    if (ParteEscrita > 0 && Parte > ParteEscrita) {
        Parte = ParteEscrita;
    }
    Saida.Ouve(Bytes, Parte, Rel.Agora, true);
    Escritos = Parte;
    return true;
}

int SerialVirtual::Limpa() {
    VigiaAtual.Conta(Rel.Agora);
    if (Proibida) {
        Queixas.Anota("limpeza da porta serial com o modo TCP ligado");
    }
    ++Limpezas;
    if (Rel.Agora >= CaboSoltoUs) {
        return 0;
    }
    const std::size_t n = Fila.Descarta(Rel.Agora);
    if (DiarioAtual) {
        DiarioAtual->Anota(Rel.Agora, "   PurgeComm (%zu bytes descartados)", n);
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Conexão TCP

void TcpVirtual::Recomeca() {
    FinUs = NUNCA;
    RstUs = NUNCA;
    FimLido = false;
    Recepcoes = 0;
    MaiorRecepcao = 0;
    EnviosDescartados = 0;
    Proibida = false;
}

bool TcpVirtual::Conectado() {
    VigiaAtual.Conta(Rel.Agora);
    return !FimLido;
}

bool TcpVirtual::EsperaDados(int Ms) {
    VigiaAtual.Conta(Rel.Agora);
    if (Proibida) {
        Queixas.Anota("espera de dados TCP com o modo serial");
    }
    const Us Agora = Rel.Agora;
    if (Agora >= RstUs || Agora >= FinUs || Fila.Disponiveis(Agora) > 0) {
        return true;
    }
    const Us Fim = Agora + ::Ms(std::max(Ms, 0));
    const Us Proxima = std::min({Fila.PrimeiraChegada(Fim), RstUs, FinUs});
    if (Proxima <= Fim) {
        Rel.Avanca(Proxima);
        return true;
    }
    Rel.Avanca(Fim);
    return false;
}

int TcpVirtual::Recebe(unsigned char *Destino, int Maximo) {
    VigiaAtual.Conta(Rel.Agora);
    if (Proibida) {
        Queixas.Anota("recepção TCP com o modo serial");
    }
    ++Recepcoes;
    MaiorRecepcao = std::max(MaiorRecepcao, Maximo);
    for (int Volta = 0; Volta < 2; ++Volta) {
        if (Rel.Agora >= RstUs) {
            throw ErroConexao{"conexão reiniciada pelo par"};
        }
        const std::size_t n =
            Fila.Retira(Rel.Agora, Destino, static_cast<std::size_t>(std::max(Maximo, 0)));
        if (n > 0) {
            if (DiarioAtual) {
                DiarioAtual->Anota(Rel.Agora, "   recv(%d) entrega %zu: %s", Maximo, n,
                                   Hex(Destino, n, 12).c_str());
            }
            return static_cast<int>(n);
        }
        if (Rel.Agora >= FinUs) {
            FimLido = true;
            if (DiarioAtual) {
                DiarioAtual->Anota(Rel.Agora, "   recv(%d) = 0: o par fechou", Maximo);
            }
            return 0;
        }
        // Nada chegou e a conexão segue aberta: o soquete bloqueante esperaria sem prazo
        // nenhum o próximo byte. O protocolo não pode depender disso.
        Queixas.Anota("recepção TCP chamada sem dados: o soquete bloquearia sem prazo");
        const Us Proxima =
            std::min({Fila.PrimeiraChegada(Rel.Agora + Ms(3600 * 1000)), RstUs, FinUs});
        if (Proxima >= NUNCA) {
            throw ErroConexao{"recepção sem fim"};
        }
        Rel.Avanca(Proxima);
    }
    return 0;
}

int TcpVirtual::Disponiveis() {
    VigiaAtual.Conta(Rel.Agora);
    if (Proibida) {
        Queixas.Anota("consulta de disponíveis TCP com o modo serial");
    }
    if (Rel.Agora >= RstUs) {
        throw ErroConexao{"conexão reiniciada pelo par"};
    }
    return static_cast<int>(Fila.Disponiveis(Rel.Agora));
}

int TcpVirtual::Envia(const unsigned char *Bytes, int Quantidade) {
    VigiaAtual.Conta(Rel.Agora);
    if (Proibida) {
        Queixas.Anota("envio TCP com o modo serial");
    }
    if (Rel.Agora >= RstUs) {
        if (DiarioAtual) {
            DiarioAtual->Anota(Rel.Agora, "   send(%d) levanta erro: conexão reiniciada",
                               Quantidade);
        }
        throw ErroConexao{"conexão reiniciada pelo par"};
    }
    const bool Entregue = Rel.Agora < FinUs;
    if (!Entregue) {
        ++EnviosDescartados;
    }
    Saida.Ouve(Bytes, static_cast<std::size_t>(std::max(Quantidade, 0)), Rel.Agora, Entregue);
    return Quantidade;
}
