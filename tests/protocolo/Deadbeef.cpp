// O "DEADBEEF" que anuncia o modo de atualização: o plano da impressora (uma vez, repetido,
// depois de lixo, no limite do prazo, inundando até o cabeçalho, junto do ACK ao pedido,
// nenhum) e a procura do atualizador, pela referência.
#include "Referencia.h"

// O plano do "DEADBEEF", contado da chegada do pedido, já lido. Cada chegada fica longe dos
// pontos em que o desfecho dependeria de um instante exato: o começo da procura, o fim da
// primeira leitura dela e o prazo.
void Referencia::SorteiaDeadbeef(const Passo &Pedido) {
    PlanoDeadbeef &D = R.Db;
    D = PlanoDeadbeef{};
    const Us FimPedido = FimDasLeituras(Pedido);
    const Us Inicio = FimPedido + Ms(ESPERA_MODO_ATUALIZACAO_MS);
    const Us Prazo = Inicio + Ms(LIMITE_PROCURA_DEADBEEF_MS);
    const Us Ultima = LeituraVazia(R.Tcp) + Ms(INTERVALO_PROCURA_DEADBEEF_MS);
    const Us Folga = Ms(300);
    auto Proibido = [&](Us X) {
        return (X > Inicio - Folga && X < Inicio + Folga) ||
               (R.Tcp && X > Inicio + LeituraVazia(true) - Folga &&
                X < Inicio + LeituraVazia(true) + Folga) ||
               (X > Prazo - Folga && X < Prazo + Ultima + Folga) || X < FimPedido + Ms(200);
    };
    int Variante = R.Assunto == Tema::Deadbeef ? VarianteDeadbeef : S.Inteiro(0, 9) < 5 ? 5 : 6;
    if ((R.Assunto == Tema::Silencio && FaseAlvo == 2) ||
        (R.Assunto == Tema::QuedaDaLigacao && FaseAlvo <= 2)) {
        Variante = 9;
    }
    // 0 no limite por dentro, 1 no limite por fora, 2 repetido, 3 lixo e repetido, 4 lixo
    // uma vez, 5 antes da procura, 6 na procura, 7 pedido com DEADBEEF e nada, 8 pedido com
    // DEADBEEF e lixo antes da procura, 9 nenhum, 10 inundação: a cada 2 a 10 ms, de antes
    // da procura até o cabeçalho chegar, 11 junto do ACK ao pedido, na mesma leitura, e
    // nada mais, 12 o ACK ao pedido com um DEADBEEF velho no buffer atrás dele, e o anúncio
    // na procura. Na inundação, a primeira leitura da procura começa pelo "DEADBEEF" e deixa
    // centenas deles na fila (a recepção TCP pega 100 bytes; a serial, 4096): só a limpeza
    // depois dela faz a resposta ao cabeçalho chegar limpa. Junto do ACK, o anúncio já está
    // lido: a espera do modo, sem procura, a limpeza e o cabeçalho (os bytes soltos na
    // espera, se houver, saem na limpeza). O velho não é da leitura do pedido e não vale.
    static const char *NOMES[] = {"no limite, por dentro",
                                  "no limite, por fora",
                                  "repetido",
                                  "lixo antes, repetido",
                                  "lixo antes, uma vez",
                                  "antes da procura",
                                  "durante a procura",
                                  "só o da resposta ao pedido",
                                  "o da resposta ao pedido e lixo",
                                  "nenhum",
                                  "inundação até o cabeçalho",
                                  "junto do ACK ao pedido",
                                  "ACK ao pedido com um velho atrás, durante a procura"};
    D.Variante = NOMES[Variante];
    if (Variante == 7 || Variante == 8 || Variante == 11) {
        // O primeiro anúncio vai na própria resposta ao pedido (ConteudoDaResposta).
        D.Anuncio = UltimaPeca(Pedido);
    }
    if (Variante == 11) {
        return;
    }
    if (Variante == 9 || Variante == 7) {
        R.Marca(Variante == 9 ? Marca::DeadbeefNenhum : Marca::DeadbeefAntigo);
        return;
    }
    D.Existe = true;
    D.Lixo = Variante == 3 || Variante == 4 || Variante == 8;
    if (Variante == 10) {
        // O desfecho não depende de instante exato nenhum: tudo o que chegou na espera de 5 s
        // sai junto, a começar pelo "DEADBEEF", na primeira leitura da procura.
        D.Primeiro = S.Entre(FimPedido + Ms(200), Inicio - Ms(1000));
        D.Periodo = Ms(S.Inteiro(2, 10));
    }
    for (int Tentativa = 0; Tentativa < 40 && Variante != 10; ++Tentativa) {
        D.Periodo = 0;
        switch (Variante) {
        case 0:
            D.Primeiro = Prazo - S.Entre(Folga, Ms(900));
            break;
        case 1:
            D.Primeiro = Prazo + Ultima + S.Entre(Folga, Ms(900));
            break;
        case 2:
        case 3: {
            D.Primeiro = S.Entre(FimPedido + Ms(200), Prazo - Ms(8000));
            // Antes da procura, as repetições se juntam numa leitura só: no máximo dez
            // (a recepção TCP pega 100 bytes).
            const Us Minimo = std::max<Us>(Ms(100), (Inicio - D.Primeiro) / 9 + Ms(1));
            D.Periodo = S.Entre(Minimo, std::max(Minimo, Ms(3000)));
            break;
        }
        case 5:
        case 8:
            D.Primeiro = S.Entre(FimPedido + Ms(200), Inicio - Folga);
            break;
        default: // 4, 6, 12
            D.Primeiro = S.Entre(Inicio + Folga, Prazo - Ms(1000));
            break;
        }
        bool Bom = true;
        for (Us X = D.Primeiro; X < Prazo + Ultima + Ms(1000); X += D.Periodo) {
            if (Proibido(X)) {
                Bom = false;
                break;
            }
            if (D.Periodo == 0) {
                break;
            }
        }
        if (Bom) {
            break;
        }
        // Sem acerto em 40 tentativas: uma vez, antes da procura.
        if (Tentativa == 39) {
            D.Periodo = 0;
            D.Primeiro = FimPedido + Ms(200) + (Inicio - Folga - FimPedido - Ms(200)) / 2;
        }
    }
    Temp.clear();
    if (D.Lixo) {
        const int n = S.Inteiro(1, 12);
        for (int i = 0; i < n; ++i) {
            Temp.push_back(S.Byte());
        }
        if (Temp[0] == 'D') {
            Temp[0] = '#';
        }
        R.Marca(Marca::DeadbeefComLixo);
    }
    Temp.insert(Temp.end(), BYTES_DEADBEEF, BYTES_DEADBEEF + 8);
    if (D.Periodo == 0 && S.Chance(200)) {
        const int n = S.Inteiro(1, 16);
        for (int i = 0; i < n; ++i) {
            Temp.push_back(S.Byte());
        }
    }
    D.Inicio = Guarda(Temp.data(), Temp.size());
    D.Fim = static_cast<std::uint32_t>(R.Bytes.size());
    D.Repeticoes = D.Periodo > 0 ? (Prazo + Ultima + Ms(2000) - D.Primeiro) / D.Periodo + 1 : 0;
    if (D.Anuncio < 0) {
        D.Anuncio = D.Primeiro;
    }
    R.Marca(Variante == 10  ? Marca::DeadbeefInundacao
            : D.Periodo > 0 ? Marca::DeadbeefRepetido
                            : Marca::DeadbeefUmaVez);
    if (Variante == 0) {
        R.Marca(Marca::DeadbeefDentroDoPrazo);
    }
    if (Variante == 1) {
        R.Marca(Marca::DeadbeefForaDoPrazo);
    }
    if (Variante == 8) {
        R.Marca(Marca::DeadbeefAntigo);
    }
}

// O "DEADBEEF" que a leitura da resposta ao pedido trouxe depois do ACK (Pedido já lido, com
// bytes): a leitura atrasou e pegou os dois juntos. Só conta o que ela trouxe (no TCP, a
// recepção; na serial, o que cabe no BufferResposta), nunca o que o buffer já tinha atrás.
bool Referencia::AnuncioNaResposta(const Passo &Pedido) {
    JuntaAsPecas(Pedido, Temp);
    const std::size_t Teto = R.Tcp ? TAMANHO_RECEPCAO_TCP_BYTES : TAMANHO_BUFFER_RESPOSTA_BYTES;
    const auto Fim = Temp.begin() + static_cast<std::ptrdiff_t>(std::min(Temp.size(), Teto));
    return Fim - Temp.begin() > 2 && Temp[0] == 0x06 && Temp[1] == 0x00 &&
           std::search(Temp.begin() + 2, Fim, BYTES_DEADBEEF, BYTES_DEADBEEF + 8) != Fim;
}

// A procura do "DEADBEEF", pela referência. Pedido é o passo do pedido (já lido).
bool Referencia::ProcuraDeadbeef(const Passo &Pedido) {
    const Us FimPedido = FimDasLeituras(Pedido);
    const Us Inicio = FimPedido + Ms(ESPERA_MODO_ATUALIZACAO_MS);
    const Us Prazo = Inicio + Ms(LIMITE_PROCURA_DEADBEEF_MS);
    const PlanoDeadbeef &D = R.Db;
    if (Caida != Queda::Nenhuma) {
        // A ligação caiu na espera ou na procura. FIN e RST: toda leitura volta sem nada, e a
        // primeira já olha o buffer como estava. Cabo: a leitura falha e escreve os '9' por
        // cima, a não ser que a primeira leitura tenha vindo antes da queda. Sem o "DEADBEEF",
        // as leituras da procura falham até o prazo (menos com o FIN).
        if (Caida == Queda::Cabo && !QuedaNaProcura) {
            V.Falha();
        }
        const bool Visto = V.Deadbeef();
        if (!Visto && Caida != Queda::Fin) {
            ErroDaLeitura = Caida == Queda::Cabo ? ERRO_CABO_SOLTO : ERRO_CONEXAO_REINICIADA;
        }
        return Visto;
    }
    if (!D.Existe) {
        return V.Deadbeef();
    }
    // As chegadas, em ordem: a primeira com o lixo (se houver), as outras só "DEADBEEF".
    const Us Ultima = LeituraVazia(R.Tcp) + Ms(INTERVALO_PROCURA_DEADBEEF_MS);
    std::vector<Us> Chegadas;
    for (Us X = D.Primeiro; X < Prazo + Ultima + Ms(1000); X += D.Periodo) {
        Chegadas.push_back(X);
        if (D.Periodo == 0) {
            break;
        }
    }
    std::size_t m = 0;
    auto ConteudoDe = [&](std::size_t i, std::vector<unsigned char> &Saida) {
        if (i == 0) {
            Saida.insert(Saida.end(), R.Bytes.begin() + D.Inicio, R.Bytes.begin() + D.Fim);
        } else {
            Saida.insert(Saida.end(), BYTES_DEADBEEF, BYTES_DEADBEEF + 8);
        }
    };
    // O que chegou durante a espera de 5 s sai junto na primeira leitura da procura.
    Temp.clear();
    while (m < Chegadas.size() && Chegadas[m] < Inicio) {
        ConteudoDe(m, Temp);
        ++m;
    }
    if (!Temp.empty()) {
        V.Entrega(Temp.data(), Temp.size());
        if (V.Deadbeef()) {
            return true;
        }
    } else {
        // A primeira leitura: na serial ela é curta (nada chega nela: folga); no TCP ela
        // espera até a recepção desistir.
        const bool Vazia = m >= Chegadas.size() || Chegadas[m] >= Inicio + LeituraVazia(R.Tcp);
        if (Vazia && V.Deadbeef()) {
            return true;
        }
    }
    // Cada chegada seguinte cai numa leitura só dela (estão a 100 ms ou mais umas das outras).
    for (; m < Chegadas.size() && Chegadas[m] < Prazo; ++m) {
        Temp.clear();
        ConteudoDe(m, Temp);
        V.Entrega(Temp.data(), Temp.size());
        if (V.Deadbeef()) {
            return true;
        }
    }
    return false;
}
