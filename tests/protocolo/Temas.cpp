// Os temas: a imagem sorteada, o tema de cada comportamento com os seus parâmetros, e a
// resposta da impressora a cada quadro (o código e os bytes).
#include "Referencia.h"

void Referencia::SorteiaImagem() {
    static const std::uint32_t NAS_BORDAS[] = {1,    2,    1023, 1024, 1025,
                                               2047, 2048, 2049, 3072, 8192};
    const int Modelo = S.Inteiro(0, QUANTIDADE_MODELOS - 1);
    R.ImagemReal = S.Chance(20);
    if (R.ImagemReal) {
        R.Firmware = CatalogoFirmware[Modelo];
        R.Marca(Marca::ImagemReal);
    } else {
        std::uint32_t Tamanho;
        if (S.Chance(300)) {
            Tamanho = NAS_BORDAS[S.Inteiro(0, std::size(NAS_BORDAS) - 1)];
        } else if (S.Chance(200)) {
            Tamanho = static_cast<std::uint32_t>(S.Inteiro(1, 8)) * TAMANHO_BLOCO_BYTES;
        } else {
            Tamanho = static_cast<std::uint32_t>(S.Inteiro(1, 8 * TAMANHO_BLOCO_BYTES));
        }
        Imagem.resize(Tamanho);
        // Às vezes bytes altos demais, para a soma de 16 bits dar a volta.
        const bool Altos = S.Chance(200);
        for (auto &b : Imagem) {
            b = Altos ? static_cast<unsigned char>(0xF0 | (S.Byte() & 0x0F)) : S.Byte();
        }
        R.Firmware = CatalogoFirmware[Modelo];
        R.Firmware.Imagem = Imagem.data();
        R.Firmware.Tamanho = Tamanho;
    }
    const std::uint32_t Tamanho = R.Firmware.Tamanho;
    R.Blocos = static_cast<int>((Tamanho + TAMANHO_BLOCO_BYTES - 1) / TAMANHO_BLOCO_BYTES);
    if (R.ImagemReal) {
        R.Somas = SomasDoCatalogo(R.Firmware);
    } else {
        R.Somas.Calcula(R.Firmware.Imagem, Tamanho);
    }
    if (Tamanho == 1) {
        R.Marca(Marca::Imagem1Byte);
    }
    if (Tamanho % TAMANHO_BLOCO_BYTES == 0) {
        R.Marca(Marca::ImagemMultiplo1024);
    }
    if (Tamanho == 1025) {
        R.Marca(Marca::Imagem1025);
    }
}

void Referencia::SorteiaTema() {
    // Pesos dos temas (somam 100).
    static const int PESOS[static_cast<int>(Tema::Quantidade)] = {7, 21, 8, 12, 6, 4, 5, 4,
                                                                  7, 4,  5, 7,  2, 4, 4};
    int Sorteado = S.Inteiro(0, 99);
    int t = 0;
    for (; t < static_cast<int>(Tema::Quantidade) - 1; ++t) {
        if (Sorteado < PESOS[t]) {
            break;
        }
        Sorteado -= PESOS[t];
    }
    R.Assunto = static_cast<Tema>(t);
    // Pontos do meio e das pontas dos blocos.
    const int Posicao = S.Inteiro(0, 2);
    BlocoAlvo = Posicao == 0 ? 0 : Posicao == 2 ? R.Blocos - 1 : S.Inteiro(0, R.Blocos - 1);
    Alvo = static_cast<Sinal>(S.Inteiro(0, QUANTIDADE_SINAIS - 1));
    ChanceSobraMil = 30;
    switch (R.Assunto) {
    case Tema::Misturado: {
        // Umas poucas anomalias por comportamento, qualquer que seja o número de blocos.
        const int Envios = R.Blocos + 2;
        DensidadeMil = std::clamp(S.Inteiro(800, 2500) / Envios, 2, 350);
        ChanceSobraMil = 150;
        break;
    }
    case Tema::Prazo: {
        // O prazo acaba na espera depois do quadro da fase alvo, no meio de umas poucas
        // recusas (a contagem delas vai no desfecho).
        FaseAlvo = S.Inteiro(0, 5);
        const int Envios = R.Blocos + 2;
        DensidadeMil = std::clamp(S.Inteiro(300, 1500) / Envios, 1, 200);
        Levanta = Levantado::Prazo;
        break;
    }
    case Tema::LimiteCabecalho:
        // 10 recusas: erro; 9 ou 8: aceito no último envio permitido ou no anterior.
        Quantidade = LIMITE_ENVIOS_CABECALHO - S.Inteiro(0, 2);
        break;
    case Tema::LimiteBloco:
        Quantidade = LIMITE_ENVIOS_BLOCO - S.Inteiro(0, 2);
        if (BlocoAlvo == 0 && S.Chance(400)) {
            NakTresNoEnvio = S.Inteiro(2, LIMITE_ENVIOS_BLOCO - 1);
        }
        break;
    case Tema::Reinicios:
        Quantidade = LIMITE_REINICIOS_BLOCOS + S.Inteiro(0, 1);
        for (int &b : BlocosReinicio) {
            b = S.Inteiro(0, R.Blocos - 1);
        }
        break;
    case Tema::Deadbeef:
        VarianteDeadbeef = S.Inteiro(0, 12);
        if (VarianteDeadbeef == 11) {
            // Bytes soltos na espera do modo: só a limpeza antes do cabeçalho os tira.
            ChanceSobraMil = 500;
        }
        break;
    case Tema::Silencio:
        FaseAlvo = S.Inteiro(0, 5);
        break;
    case Tema::QuedaDaLigacao:
        FaseAlvo = S.Inteiro(0, 6);
        TipoQueda = R.Tcp ? (S.Chance(500) ? Queda::Fin : Queda::Rst) : Queda::Cabo;
        MomentoQueda = static_cast<Momento>(S.Inteiro(0, 2));
        QuedaNaProcura = S.Chance(500);
        if (FaseAlvo == 6) {
            R.QuedaInicial = TipoQueda;
            R.Marca(Marca::QuedaAntesDeTudo);
        }
        break;
    case Tema::Cancelamento:
        // A parada pedida: o cancelamento consultado depois da consulta de presença, ou o
        // vigia que a levanta já na espera dela.
        R.CancelamentoPedido = true;
        if (S.Chance(500)) {
            Levanta = Levantado::Parada;
        }
        break;
    case Tema::Sobras:
        ChanceSobraMil = 1000;
        DensidadeMil = std::clamp(3000 / (R.Blocos + 2), 20, 400);
        break;
    default:
        break;
    }
}

// Uma resposta fora do comum, para o tema misturado.
Sinal Referencia::Anomalia() {
    static const Sinal ANOMALIAS[] = {Sinal::Nak1,     Sinal::Nak1,    Sinal::Nak2,  Sinal::Nak2,
                                      Sinal::Nak5,     Sinal::Nak5,    Sinal::Nak3,  Sinal::Nak4,
                                      Sinal::Outros,   Sinal::Outros,  Sinal::Curta, Sinal::Curta,
                                      Sinal::Silencio, Sinal::Silencio};
    return ANOMALIAS[S.Inteiro(0, std::size(ANOMALIAS) - 1)];
}

void Referencia::Responde(const Contexto &C, Passo &P) {
    const bool Consulta = C.Quadro == TipoQuadro::ConsultaVersao || C.Quadro == TipoQuadro::Pedido;
    // Sonda e pedido: uma resposta qualquer; o resto: ACK.
    Sinal Resposta = Consulta ? Sinal::Outros : Sinal::Ack;
    bool FormaFeita = false;
    const int FaseDoQuadro = C.Quadro == TipoQuadro::ConsultaVersao ? 0
                             : C.Quadro == TipoQuadro::Pedido       ? 1
                             : C.Quadro == TipoQuadro::Cabecalho    ? 3
                             : C.Quadro == TipoQuadro::Bloco        ? 4
                                                                    : 5;
    const bool NoAlvo = C.Quadro != TipoQuadro::Bloco || (C.Indice == BlocoAlvo && C.Passada == 0);
    switch (R.Assunto) {
    case Tema::Misturado:
    case Tema::Sobras:
    case Tema::Prazo:
        if (Consulta) {
            if (S.Chance(30)) {
                Resposta = Sinal::Silencio;
            }
        } else if (S.Chance(DensidadeMil)) {
            Resposta = Anomalia();
            if (R.Assunto == Tema::Sobras && S.Chance(700)) {
                static const Sinal RECUSAS[] = {Sinal::Nak1, Sinal::Nak2, Sinal::Nak5, Sinal::Nak3};
                Resposta = RECUSAS[S.Inteiro(0, 3)];
            }
        }
        break;
    case Tema::NoCabecalho:
        if (C.Quadro == TipoQuadro::Cabecalho && C.Envio == 1) {
            Resposta = Alvo;
        }
        break;
    case Tema::NoBloco:
        if (C.Quadro == TipoQuadro::Bloco && NoAlvo && C.Envio == 1) {
            Resposta = Alvo;
        }
        break;
    case Tema::NoFim:
        if (C.Quadro == TipoQuadro::Fim) {
            Resposta = Alvo;
        }
        break;
    case Tema::LimiteCabecalho:
        if (C.Quadro == TipoQuadro::Cabecalho && C.Envio <= Quantidade) {
            // Depois do primeiro NAK 2, o silêncio também faz o cabeçalho sair de novo: o NAK 2
            // antigo continua no buffer.
            Resposta = C.Envio > 1 && S.Chance(300) ? Sinal::Silencio : Sinal::Nak2;
        }
        break;
    case Tema::LimiteBloco: {
        static const Sinal RECUSAS[] = {Sinal::Nak1, Sinal::Nak2, Sinal::Nak5};
        if (C.Quadro != TipoQuadro::Bloco || C.Indice != BlocoAlvo) {
            break;
        }
        if (NakTresNoEnvio > 0 && C.Passada == 0 && C.Envio < NakTresNoEnvio) {
            Resposta = RECUSAS[S.Inteiro(0, 2)];
        } else if (NakTresNoEnvio > 0 && C.Passada == 0 && C.Envio == NakTresNoEnvio) {
            Resposta = Sinal::Nak3;
            R.Marca(Marca::NakTresNasRecusasDoBloco0);
        } else if (C.Passada == (NakTresNoEnvio > 0 ? 1 : 0) && C.Envio <= Quantidade) {
            Resposta = RECUSAS[S.Inteiro(0, 2)];
        }
        break;
    }
    case Tema::Reinicios:
        if (C.Quadro == TipoQuadro::Bloco && C.Passada < Quantidade &&
            C.Indice == BlocosReinicio[C.Passada] && C.Envio == 1) {
            Resposta = Sinal::Nak3;
        }
        break;
    case Tema::LeiturasVazias:
        if (C.Quadro == TipoQuadro::Bloco && NoAlvo && C.Envio == 1) {
            if (S.Chance(400)) {
                Resposta = Sinal::Silencio;
            } else {
                Resposta = S.Chance(700) ? Sinal::Ack : Alvo;
                if (Resposta == Sinal::Silencio) {
                    Resposta = Sinal::Ack;
                }
                if (R.Tcp) {
                    P.Jeito = Forma::Atrasada;
                    P.Leitura = 1;
                } else {
                    P.Leitura = TENTATIVAS_LEITURA_BLOCO - S.Inteiro(0, 1);
                    P.Jeito = S.Chance(500) ? Forma::LeituraPosterior : Forma::DentroDaLeitura;
                }
                FormaFeita = true;
            }
        }
        break;
    case Tema::Silencio:
        if (FaseDoQuadro == FaseAlvo && NoAlvo && C.Envio == 1) {
            Resposta = Sinal::Silencio;
        }
        break;
    case Tema::QuedaDaLigacao:
        // A queda na espera do "DEADBEEF" é a queda na pausa depois da resposta ao pedido.
        if (FaseDoQuadro == (FaseAlvo == 2 ? 1 : FaseAlvo) && NoAlvo && C.Envio == 1) {
            P.Cai = TipoQueda;
            P.Quando = FaseAlvo == 2 ? Momento::NaEspera : MomentoQueda;
            // Depois da sonda não há pausa (o pedido sai em seguida) e depois do fim não há
            // mais nada: a queda vem logo depois da resposta.
            if (P.Quando == Momento::NaEspera &&
                (C.Quadro == TipoQuadro::ConsultaVersao || C.Quadro == TipoQuadro::Fim)) {
                P.Quando = Momento::DepoisDaResposta;
            }
            if (P.Quando == Momento::AntesDaLeitura) {
                Resposta = Sinal::Silencio;
            } else {
                if (P.Quando == Momento::NaEspera) {
                    // Só há pausa depois de uma recusa (ou depois da resposta ao pedido).
                    if (C.Quadro == TipoQuadro::Cabecalho) {
                        Resposta = Sinal::Nak2;
                    } else if (C.Quadro == TipoQuadro::Bloco) {
                        static const Sinal RECUSAS[] = {Sinal::Nak1, Sinal::Nak2, Sinal::Nak5,
                                                        Sinal::Nak3};
                        Resposta = RECUSAS[S.Inteiro(0, 3)];
                    }
                }
                P.Jeito = S.Chance(500) ? Forma::Imediata : Forma::EmPedacos;
                P.Leitura = 1;
                FormaFeita = true;
            }
        }
        break;
    default:
        break;
    }
    if (C.Quadro == TipoQuadro::Pedido && (NaVariante(7) || NaVariante(8))) {
        Resposta = Sinal::Outros; // o pedido respondido com "DEADBEEF" (ConteudoDaResposta)
    }
    if (C.Quadro == TipoQuadro::Pedido && (NaVariante(11) || NaVariante(12))) {
        Resposta = Sinal::Ack; // com o "DEADBEEF" depois (11) ou sozinho (12)
    }
    P.Resposta = Resposta;
    if (Resposta == Sinal::Silencio) {
        P.Leitura = 0;
        return;
    }
    if (!FormaFeita) {
        SorteiaForma(P);
    }
}

void Referencia::ConteudoDaResposta(const Passo &P, std::vector<unsigned char> &Saida) {
    Saida.clear();
    const std::size_t Teto = R.Tcp ? TAMANHO_RECEPCAO_TCP_BYTES : 200;
    switch (P.Resposta) {
    case Sinal::Ack:
        Saida = {0x06, 0x00};
        if (P.Quadro == TipoQuadro::Pedido && NaVariante(11)) {
            // O anúncio do modo logo depois do ACK, às vezes depois de uns bytes de outra
            // coisa: a leitura atrasou e pega os dois (no TCP, numa recepção só; na serial,
            // sem a linha calar entre eles).
            if (S.Chance(500)) {
                const int n = S.Inteiro(1, 6);
                for (int i = 0; i < n; ++i) {
                    Saida.push_back(S.Byte());
                }
                R.Marca(Marca::DeadbeefJuntoDoAckDepoisDeLixo);
            }
            Saida.insert(Saida.end(), BYTES_DEADBEEF, BYTES_DEADBEEF + 8);
        }
        break;
    case Sinal::Nak1:
    case Sinal::Nak2:
    case Sinal::Nak3:
    case Sinal::Nak4:
    case Sinal::Nak5:
        Saida = {0x15, static_cast<unsigned char>(static_cast<int>(P.Resposta) -
                                                  static_cast<int>(Sinal::Nak1) + 1)};
        break;
    case Sinal::Curta: {
        const int Dado = S.Inteiro(0, 9);
        Saida = {Dado < 4   ? static_cast<unsigned char>(0x06)
                 : Dado < 8 ? static_cast<unsigned char>(0x15)
                            : S.Byte()};
        break;
    }
    case Sinal::Outros:
        if (P.Quadro == TipoQuadro::Pedido && (NaVariante(7) || NaVariante(8))) {
            Saida.assign(BYTES_DEADBEEF, BYTES_DEADBEEF + 8);
            R.Marca(Marca::PedidoComDeadbeef);
        } else if (P.Quadro == TipoQuadro::ConsultaVersao && NaVariante(12)) {
            // Um "DEADBEEF" depois do começo da resposta à sonda: ele fica no buffer atrás do
            // ACK ao pedido, sem ser da leitura dele.
            Saida.resize(static_cast<std::size_t>(S.Inteiro(2, 12)));
            S.Preenche(Saida.data(), Saida.size());
            Saida.insert(Saida.end(), BYTES_DEADBEEF, BYTES_DEADBEEF + 8);
        } else if (P.Quadro == TipoQuadro::ConsultaVersao || P.Quadro == TipoQuadro::Pedido) {
            // Uma resposta de versão como a da identificação, ou uns bytes quaisquer.
            if (S.Chance(600)) {
                const char *Modelo = "?03.10.07   05/02/2017 08:30:00";
                Saida.assign(Modelo, Modelo + 31);
                Saida[0] = S.Byte();
            } else {
                Saida.resize(static_cast<std::size_t>(S.Inteiro(1, 20)));
                S.Preenche(Saida.data(), Saida.size());
            }
        } else {
            // Nada que o atualizador reconheça; às vezes quase um código.
            const int Dado = S.Inteiro(0, 9);
            if (Dado < 2) {
                Saida = {0x06, static_cast<unsigned char>(S.Inteiro(1, 255))};
            } else if (Dado < 4) {
                const int n = S.Inteiro(0, 249);
                Saida = {0x15, static_cast<unsigned char>(n == 0 ? 0 : n + 5)};
            } else {
                Saida.resize(static_cast<std::size_t>(S.Inteiro(2, 10)));
                S.Preenche(Saida.data(), Saida.size());
                if (Saida[0] == 0x06 || Saida[0] == 0x15) {
                    Saida[0] = 0x3F;
                }
            }
        }
        break;
    default:
        break;
    }
    // Bytes a mais depois do código, que o atualizador deve ignorar (não no ACK que deixa o
    // "DEADBEEF" velho logo depois dele).
    const bool SoOAck = P.Quadro == TipoQuadro::Pedido && NaVariante(12);
    if (!Saida.empty() && P.Resposta != Sinal::Curta && !SoOAck && S.Chance(250) &&
        Saida.size() < Teto) {
        const std::size_t Mais = static_cast<std::size_t>(
            S.Entre(1, static_cast<std::int64_t>(std::min<std::size_t>(Teto - Saida.size(), 80))));
        for (std::size_t i = 0; i < Mais; ++i) {
            Saida.push_back(S.Byte());
        }
        R.Marca(Marca::RespostaComSobra);
    }
}
