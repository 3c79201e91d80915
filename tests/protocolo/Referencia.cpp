// A caminhada da referência: a consulta de presença, o pedido, a procura do "DEADBEEF", o
// cabeçalho, os blocos e o fim, quadro a quadro, com o desfecho e o que o observador ouve.
#include "Referencia.h"

#include <cstdio>
#include <utility>

// Um quadro sai. nullptr: o desfecho veio com ele (o envio falhou: a conexão reiniciada, o
// cabo solto; ou o vigia disparou na espera depois dele).
Passo *Referencia::Envia(TipoQuadro Q, int Indice, int Passada, int Envio) {
    if (Caida == Queda::Rst) {
        Termina(Aviso::ErroDeLigacao, Motivo::ErroDeLigacao);
        return nullptr;
    }
    R.Passos.emplace_back();
    Passo &P = R.Passos.back();
    P.Quadro = Q;
    P.Indice = Indice;
    P.Passada = Passada;
    P.Envio = Envio;
    P.Entregue = Caida == Queda::Nenhuma;
    if (Caida == Queda::Cabo) {
        // A escrita serial falha: a tentativa fica no registro, e a conversa acaba nela.
        P.EscritaFalhou = true;
        R.Marca(Marca::EscritaSerialFalha);
        Termina(Aviso::ErroDeLigacao, Motivo::ErroDeLigacao);
        return nullptr;
    }
    if (!P.Entregue) {
        TempoConhecido = false;
        return &P;
    }
    if (R.Passos.size() >= 2) {
        const Passo &A = R.Passos[R.Passos.size() - 2];
        if (TempoConhecido && A.Cai == Queda::Nenhuma) {
            P.Intervalo = FimDasLeituras(A) + PausaAntes;
        } else if (Q == TipoQuadro::Cabecalho && Envio == 1 && A.Cai == Queda::Nenhuma) {
            // Depois do pedido, ao menos a espera do modo de atualização.
            P.IntervaloMinimo = FimDasLeituras(A) + Ms(ESPERA_MODO_ATUALIZACAO_MS);
        }
    }
    PausaAntes = 0;
    TempoConhecido = true;
    const Contexto C{Q, Indice, Passada, Envio};
    Responde(C, P);
    ConteudoDaResposta(P, Temp);
    if (P.Cai != Queda::Nenhuma && P.Quando == Momento::DepoisDaResposta && Temp.empty()) {
        P.Quando = Momento::AntesDaLeitura;
    }
    Posiciona(P, Temp);
    const Us PrimeiraLeitura = InicioLeitura(Q, 1);
    if (P.Cai != Queda::Nenhuma) {
        if (P.Quando == Momento::AntesDaLeitura) {
            P.QuedaAtraso = S.Entre(Ms(1), PrimeiraLeitura - Ms(20));
        } else if (P.Quando == Momento::DepoisDaResposta) {
            const Us Ultima = UltimaPeca(P);
            P.QuedaAtraso =
                Ultima + S.Entre(Ms(1), std::max(Ms(1), PrimeiraLeitura - Ultima - Ms(8)));
        }
        const Marca PorFase[] = {Marca::QuedaVersao,    Marca::QuedaPedido, Marca::QuedaDeadbeef,
                                 Marca::QuedaCabecalho, Marca::QuedaBloco,  Marca::QuedaFim};
        R.Marca(PorFase[FaseAlvo]);
        R.Marca(P.Cai == Queda::Fin   ? Marca::QuedaFin
                : P.Cai == Queda::Rst ? Marca::QuedaRst
                                      : Marca::QuedaCabo);
    }
    if (VigiaDispara(C)) {
        TerminaPeloVigia(0, PrimeiraLeitura);
        return nullptr;
    }
    return &P;
}

// As leituras do quadro. true: alguma trouxe bytes (e a visão mudou com eles).
bool Referencia::Le(Passo &P) {
    const bool Bloco = P.Quadro == TipoQuadro::Bloco;
    // O par já fechou a conexão (FIN): a leitura volta sem nada.
    if (!P.Entregue) {
        return false;
    }
    bool Trouxe = false;
    if (P.Cai != Queda::Nenhuma && P.Quando != Momento::NaEspera) {
        // A queda vem antes da leitura: com o cabo solto e o RST ela falha (só a serial põe
        // os '9'); com o FIN, os bytes que chegaram antes dele ainda se leem.
        if (P.Cai == Queda::Cabo) {
            V.Falha();
            ErroDaLeitura = ERRO_CABO_SOLTO;
        } else if (P.Cai == Queda::Rst) {
            ErroDaLeitura = ERRO_CONEXAO_REINICIADA;
        } else if (P.NumeroDePecas > 0) {
            EntregaAsPecas(P);
            Trouxe = true;
            ++Trazidas;
        }
        Caida = P.Cai;
        return Trouxe;
    }
    const int Leituras = Bloco && !R.Tcp ? TENTATIVAS_LEITURA_BLOCO : 1;
    if (P.Leitura >= 1 && P.Leitura <= Leituras && P.NumeroDePecas > 0) {
        EntregaAsPecas(P);
        Trouxe = true;
        ++Trazidas;
        if (Bloco && !R.Tcp && P.Leitura == TENTATIVAS_LEITURA_BLOCO) {
            R.Marca(Marca::LeiturasVazias4);
        }
    } else if (Bloco && !R.Tcp) {
        R.Marca(Marca::LeiturasVazias5);
    }
    return Trouxe;
}

// O desfecho, e quando ele vem: logo depois das leituras do último quadro (a última recusa
// permitida também: sem a pausa e a limpeza de um reenvio).
void Referencia::Termina(Aviso D, Motivo Porque) {
    R.Esperado = D;
    R.PorQue = Porque;
    if (Porque == Motivo::ErroDeLigacao) {
        R.Erro = Caida == Queda::Cabo ? ERRO_CABO_SOLTO : ERRO_CONEXAO_REINICIADA;
    } else if (Porque == Motivo::SemResposta) {
        R.Erro = ErroDaLeitura;
        if (ErroDaLeitura) {
            R.Marca(Marca::SemRespostaComErro);
        }
    }
    if (R.Passos.empty() || D == Aviso::ErroDeLigacao || Caida != Queda::Nenhuma) {
        return;
    }
    const Passo &U = R.Passos.back();
    if (!U.Entregue || U.Cai != Queda::Nenhuma) {
        return;
    }
    R.FimAposUltimo = FimDasLeituras(U);
    if (D == Aviso::NaoResponde && U.Quadro == TipoQuadro::Pedido) {
        // A procura do "DEADBEEF" que não o achou acaba na primeira leitura que termina no
        // prazo ou depois dele. Perto do prazo nada chega (o plano do DEADBEEF fica longe
        // dele): a última leitura começa até uma pausa depois do prazo e volta vazia.
        R.FimAposUltimo += Ms(ESPERA_MODO_ATUALIZACAO_MS + LIMITE_PROCURA_DEADBEEF_MS);
        R.FimJanela = Ms(INTERVALO_PROCURA_DEADBEEF_MS) + LeituraVazia(R.Tcp);
    } else if (D == Aviso::NaoResponde) {
        // Bloco sem resposta: a pausa depois da leitura vazia pode vir antes do desfecho.
        R.FimAlternativo = R.FimAposUltimo + Ms(ESPERA_APOS_LEITURA_VAZIA_MS);
    }
}

bool Referencia::VigiaDispara(const Contexto &C) const {
    if (Levanta == Levantado::Parada) {
        return C.Quadro == TipoQuadro::ConsultaVersao;
    }
    // O prazo: no quadro da fase alvo (no bloco alvo, na primeira passada), no primeiro envio.
    // Na espera do "DEADBEEF" ele vem depois da leitura do pedido (Monta).
    static const TipoQuadro PorFase[] = {TipoQuadro::ConsultaVersao, TipoQuadro::Pedido,
                                         TipoQuadro::Pedido,         TipoQuadro::Cabecalho,
                                         TipoQuadro::Bloco,          TipoQuadro::Fim};
    return Levanta == Levantado::Prazo && FaseAlvo != 2 && C.Quadro == PorFase[FaseAlvo] &&
           C.Envio == 1 &&
           (C.Quadro != TipoQuadro::Bloco || (C.Indice == BlocoAlvo && C.Passada == 0));
}

void Referencia::TerminaPeloVigia(Us InicioDaEspera, Us Espera) {
    // O vigia dispara quando o canal já mandou estes quadros e leu estas respostas.
    R.Vigia = GatilhoDoVigia{Levanta, static_cast<long>(R.Passos.size()), Trazidas};
    if (Levanta == Levantado::Parada) {
        R.Marca(Marca::ParadaPeloVigia);
        Termina(Aviso::Cancelado, Motivo::Cancelada);
    } else {
        static const Marca PorFase[] = {
            Marca::PrazoNaSonda,     Marca::PrazoNoPedido, Marca::PrazoNaEsperaDoDeadbeef,
            Marca::PrazoNoCabecalho, Marca::PrazoNumBloco, Marca::PrazoNoFim};
        R.Marca(PorFase[FaseAlvo]);
        Termina(Aviso::PrazoEsgotado, Motivo::PrazoEsgotado);
    }
    // Logo no primeiro passo da espera, sem leitura nenhuma.
    R.FimAposUltimo = InicioDaEspera + std::min(Espera, Ms(PASSO_ESPERA_MS));
    R.FimJanela = 0;
    R.FimAlternativo = -1;
}

void Referencia::Reenvia(Passo &P, int Recusa) {
    P.Depois = Reacao::Reenvio;
    P.Recusa = Recusa;
    ++R.Reenvios;
}

void Referencia::Recomeca(Passo &P) {
    P.Depois = Reacao::Recomeco;
    P.Recusa = ++R.Recomecos;
}

namespace {

Aviso ErroPorRejeicao(int Rejeicao) {
    return Rejeicao == 1 ? Aviso::Erro1 : Rejeicao == 2 ? Aviso::Erro2 : Aviso::Erro3;
}

} // namespace

void Referencia::PreparaAmbiente() {
    R.Tcp = S.Chance(500);
    V.Tcp = R.Tcp;
    SorteiaImagem();
    if (S.Chance(100)) {
        for (int i = 0; i < 19; ++i) {
            R.DataHora[i] = static_cast<char>(S.Byte());
        }
        R.DataHora[S.Inteiro(0, 18)] = 0;
        R.Marca(Marca::DataHoraComZero);
    } else {
        // Do último campo para o primeiro: a ordem em que cada semente sempre os sorteou.
        const int Segundo = S.Inteiro(0, 59);
        const int Minuto = S.Inteiro(0, 59);
        const int Hora = S.Inteiro(0, 23);
        const int Ano = S.Inteiro(2010, 2019);
        const int Mes = S.Inteiro(1, 12);
        const int Dia = S.Inteiro(1, 28);
        std::snprintf(R.DataHora, sizeof R.DataHora, "%02d/%02d/%04d %02d:%02d:%02d", Dia, Mes, Ano,
                      Hora, Minuto, Segundo);
    }
    S.Preenche(R.RespostaInicial, sizeof R.RespostaInicial);
    S.Preenche(R.AreaInicial, sizeof R.AreaInicial);
    std::memcpy(V.Buffer, R.RespostaInicial, Visao::N);
    std::memcpy(V.Area, R.AreaInicial, Visao::N);
    if (!R.Tcp && S.Chance(200)) {
        R.ParteEscrita = static_cast<unsigned>(S.Inteiro(1, 700));
        R.Marca(Marca::EscritaEmPartes);
    }
    SorteiaTema();
    R.PiorCasoUs = PiorCaso(R.Blocos, R.Tcp);
    Caida = R.QuedaInicial;
    if (R.QuedaInicial != Queda::Nenhuma) {
        R.Marca(R.QuedaInicial == Queda::Fin   ? Marca::QuedaFin
                : R.QuedaInicial == Queda::Rst ? Marca::QuedaRst
                                               : Marca::QuedaCabo);
    }
}

void Referencia::Monta() {
    PreparaAmbiente();

    // A consulta de presença.
    Entra(Fase::ConsultaVersao);
    Passo *P = Envia(TipoQuadro::ConsultaVersao, 0, 0, 1);
    if (!P) {
        return;
    }
    P->Visto = Sinal::Silencio;
    if (!Le(*P)) {
        R.Marca(Marca::SondaSilencio);
        return Termina(Aviso::TenteNovamente, Motivo::SemResposta);
    }
    R.SondaRespondida = true;
    R.Marca(Marca::SondaRespondida);
    P->Visto = V.Ve();
    if (R.CancelamentoPedido) {
        R.Marca(Marca::CancelamentoPedido);
        return Termina(Aviso::Cancelado, Motivo::Cancelada);
    }

    // O pedido do modo de atualização.
    Entra(Fase::PedidoAtualizacao);
    R.PedidoSaiu = true;
    P = Envia(TipoQuadro::Pedido, 0, 0, 1);
    if (!P) {
        return;
    }
    const bool PedidoLido = Le(*P);
    if (!PedidoLido) {
        R.Marca(Marca::PedidoSilencio);
        return Termina(Aviso::TenteNovamente, Motivo::SemResposta);
    }
    R.PedidoRespondido = true;
    R.Marca(Marca::PedidoRespondido);
    P->Visto = V.Ve();
    if (Levanta == Levantado::Prazo && FaseAlvo == 2) {
        Entra(Fase::EsperaDeadbeef);
        return TerminaPeloVigia(FimDasLeituras(*P), Ms(ESPERA_MODO_ATUALIZACAO_MS));
    }
    const std::size_t IndicePedido = R.Passos.size() - 1;
    const bool Anunciado = AnuncioNaResposta(R.Passos[IndicePedido]);
    if (Anunciado) {
        R.Marca(Marca::DeadbeefJuntoDoAck);
    } else if (P->Visto == Sinal::Ack &&
               std::search(V.Buffer + 2, V.Buffer + Visao::N, BYTES_DEADBEEF, BYTES_DEADBEEF + 8) !=
                   V.Buffer + Visao::N) {
        R.Marca(Marca::DeadbeefVelhoDepoisDoAck);
    }
    {
        Passo &Pedido = R.Passos[IndicePedido];
        const Us FimPedido = FimDasLeituras(Pedido);
        SorteiaDeadbeef(Pedido);
        if (Pedido.Cai != Queda::Nenhuma && Pedido.Quando == Momento::NaEspera) {
            const Us Inicio = FimPedido + Ms(ESPERA_MODO_ATUALIZACAO_MS);
            Pedido.QuedaAtraso =
                QuedaNaProcura ? Inicio + S.Entre(Ms(300), Ms(25000))
                               : FimPedido + S.Entre(Ms(200), Ms(ESPERA_MODO_ATUALIZACAO_MS - 200));
            Caida = Pedido.Cai;
        }
        if (Anunciado) {
            // Sem procura: a espera do modo, a limpeza e o cabeçalho, com instante certo. O
            // que chegar na espera sai na limpeza.
            PoeSobra(Pedido, FimPedido, Ms(ESPERA_MODO_ATUALIZACAO_MS));
            PausaAntes = Ms(ESPERA_MODO_ATUALIZACAO_MS);
        }
    }

    // A espera do "DEADBEEF", e a procura dele quando ele não veio com o ACK.
    Entra(Fase::EsperaDeadbeef);
    TempoConhecido = Anunciado;
    if (!Anunciado && !ProcuraDeadbeef(R.Passos[IndicePedido])) {
        return Termina(Aviso::NaoResponde, Motivo::SemResposta);
    }
    R.DeadbeefVisto = true;
    R.Marca(Marca::DeadbeefReconhecido);
    Entra(Fase::Cabecalho);
    if (!Cabecalho()) {
        return;
    }
    R.CabecalhoAceito = true;
    Entra(Fase::Blocos);
    if (Blocos()) {
        Entra(Fase::Fim);
        Fim();
    }
}

bool Referencia::Cabecalho() {
    for (int Envio = 1;; ++Envio) {
        Passo *P = Envia(TipoQuadro::Cabecalho, 0, 0, Envio);
        if (!P) {
            return false;
        }
        const bool Trouxe = Le(*P);
        P->Visto = Trouxe ? V.Ve() : Sinal::Silencio;
        MarcaResposta(*P);
        // Um NAK 2 de antes, ainda no buffer, também conta quando a leitura vem vazia.
        const Sinal Ve = V.Ve();
        if (Ve == Sinal::Ack || (Ve != Sinal::Nak4 && Ve != Sinal::Nak2 && Trouxe)) {
            if (Envio == LIMITE_ENVIOS_CABECALHO - 1) {
                R.Marca(Marca::Cabecalho9Envios);
            }
            if (Envio == LIMITE_ENVIOS_CABECALHO) {
                R.Marca(Marca::CabecalhoAceitoNo10);
            }
            return true;
        }
        if (Ve == Sinal::Nak4) {
            Termina(Aviso::Erro0, Motivo::Nak4);
            return false;
        }
        if (Ve == Sinal::Nak2) {
            if (Envio == LIMITE_ENVIOS_CABECALHO) {
                R.Marca(Marca::Cabecalho10Envios);
                Termina(Aviso::Erro0, Motivo::Repeticoes);
                return false;
            }
            Reenvia(*P, 2);
            PoeSobra(*P, FimDasLeituras(*P), Ms(ESPERA_REENVIO_CABECALHO_MS));
            PoeQueda(*P, FimDasLeituras(*P), Ms(ESPERA_REENVIO_CABECALHO_MS));
            PausaAntes = Ms(ESPERA_REENVIO_CABECALHO_MS);
            continue;
        }
        Termina(Aviso::Erro4, Motivo::SemResposta);
        return false;
    }
}

bool Referencia::Blocos() {
    int &Rejeicao = R.Rejeicao;
    int Passada = 0;
    for (int Indice = 0; Indice < R.Blocos;) {
        R.BlocoFinal = Indice;
        bool Avanca = false;
        for (int Envio = 1; !Avanca; ++Envio) {
            Passo *P = Envia(TipoQuadro::Bloco, Indice, Passada, Envio);
            if (!P) {
                return false;
            }
            const bool Trouxe = Le(*P);
            MarcaResposta(*P);
            if (!Trouxe) {
                P->Visto = Sinal::Silencio;
                Termina(Aviso::NaoResponde, Motivo::SemResposta);
                return false;
            }
            const Sinal Ve = V.Ve();
            P->Visto = Ve;
            Us Espera = 0;
            switch (Ve) {
            case Sinal::Ack:
                Rejeicao = 0;
                Avanca = true;
                if (Envio == LIMITE_ENVIOS_BLOCO - 1) {
                    R.Marca(Marca::Bloco9Envios);
                }
                if (Envio == LIMITE_ENVIOS_BLOCO) {
                    R.Marca(Marca::BlocoAceitoNo10);
                }
                break;
            case Sinal::Nak4:
                Termina(ErroPorRejeicao(Rejeicao), Motivo::Nak4);
                return false;
            case Sinal::Nak1:
            case Sinal::Nak2:
            case Sinal::Nak5:
                Rejeicao = Ve == Sinal::Nak2 ? 2 : 1;
                if (Envio == LIMITE_ENVIOS_BLOCO) {
                    // A última recusa permitida: a mensagem que um NAK 4 daria agora.
                    R.Marca(Marca::Bloco10Envios);
                    Termina(ErroPorRejeicao(Rejeicao), Motivo::Repeticoes);
                    return false;
                }
                Reenvia(*P, Ve == Sinal::Nak1 ? 1 : Ve == Sinal::Nak2 ? 2 : 5);
                Espera = Ms(Ve == Sinal::Nak1   ? ESPERA_NAK1_MS
                            : Ve == Sinal::Nak2 ? ESPERA_NAK2_MS
                                                : ESPERA_NAK5_MS);
                break;
            case Sinal::Nak3:
                Rejeicao = 3;
                if (R.Recomecos == LIMITE_REINICIOS_BLOCOS) {
                    R.Marca(Marca::Reinicios4);
                    Termina(Aviso::Erro3, Motivo::Repeticoes);
                    return false;
                }
                Recomeca(*P);
                if (R.Recomecos == LIMITE_REINICIOS_BLOCOS) {
                    R.Marca(Marca::Reinicios3);
                }
                Espera = Ms(ESPERA_NAK3_MS);
                break;
            default:
                // Nada que se reconheça: o próximo bloco, com a rejeição como estava.
                Avanca = true;
                break;
            }
            if (Espera > 0) {
                PoeSobra(*P, FimDasLeituras(*P), Espera);
                PoeQueda(*P, FimDasLeituras(*P), Espera);
                PausaAntes = Espera;
            }
            if (Ve == Sinal::Nak3) {
                break;
            }
        }
        if (Avanca) {
            ++Indice;
        } else {
            // NAK 3: tudo de novo a partir do bloco 0, sem repetir o cabeçalho.
            Indice = 0;
            ++Passada;
        }
    }
    R.BlocoFinal = -1;
    return true;
}

// O quadro de fim: só uma resposta nova decide.
void Referencia::Fim() {
    R.FimSaiu = true;
    Passo *P = Envia(TipoQuadro::Fim, 0, 0, 1);
    if (!P) {
        return;
    }
    const bool Trouxe = Le(*P);
    P->Visto = Trouxe ? V.Ve() : Sinal::Silencio;
    MarcaResposta(*P);
    if (!Trouxe) {
        return Termina(Aviso::SemMensagem, Motivo::SemResposta);
    }
    const Sinal Ve = V.Ve();
    if (Ve == Sinal::Ack) {
        Termina(Aviso::Sucesso, Motivo::Concluida);
    } else if (Ve == Sinal::Nak4) {
        Termina(Aviso::Erro5, Motivo::Nak4);
    } else {
        Termina(Aviso::SemMensagem, Motivo::FimNaoConfirmado);
    }
}

void MontaRoteiro(std::uint64_t Semente, Roteiro &R, std::vector<unsigned char> &Imagem) {
    // Um roteiro novo, com as listas do anterior esvaziadas (a memória delas fica).
    std::vector<Passo> Passos = std::move(R.Passos);
    std::vector<Peca> Pecas = std::move(R.Pecas);
    std::vector<unsigned char> Bytes = std::move(R.Bytes);
    R = Roteiro{};
    Passos.clear();
    Pecas.clear();
    Bytes.clear();
    R.Passos = std::move(Passos);
    R.Pecas = std::move(Pecas);
    R.Bytes = std::move(Bytes);
    R.Semente = Semente;
    Sorteio S(Semente);
    Referencia Ref(R, S, Imagem);
    Ref.Monta();
}
