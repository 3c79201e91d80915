#include "Canal.h"

#include "AjustesDoProtocolo.h"

#include <algorithm>
#include <cstring>

// ------------------------------------------------------------------- porta serial

void MeioSerial::Limpa() {
    if (Porta.Aberta())
        Porta.Limpa();
}

bool MeioSerial::Envia(const unsigned char *Bytes, int Quantidade) {
    if (!Porta.Aberta())
        return false;
    // Cada volta escreve ao menos um byte (a porta levanta o erro quando não sai nada): no
    // máximo Quantidade voltas.
    while (Quantidade > 0) {
        const unsigned Escritos = std::min(Porta.Escreve(Bytes, static_cast<unsigned>(Quantidade)),
                                           static_cast<unsigned>(Quantidade));
        Bytes += Escritos;
        Quantidade -= static_cast<int>(Escritos);
    }
    return true;
}

int MeioSerial::Le(BufferDeLeitura &Leitura, BufferDeResposta &Destino, Relogio &R) {
    if (!Porta.Aberta())
        return 0;
    unsigned Total = 0;
    // Junta até a linha calar por uma leitura inteira, ou até a área de leitura encher: uma
    // resposta mais longa que os buffers nunca passa do fim deles. O resto fica na fila do
    // driver para a próxima leitura.
    while (Total < sizeof Leitura) {
        const unsigned Pedido =
            std::min<unsigned>(AREA_LEITURA_SERIAL_BYTES, sizeof Leitura - Total);
        unsigned Obtidos = 0;
        try {
            Obtidos = Porta.Le(Leitura + Total, Pedido);
        } catch (const ErroLigacao &) {
            // Uma leitura que falhou nunca casa com resposta nenhuma.
            std::memset(Destino, '9', 6);
            throw;
        }
        if (Obtidos == 0)
            break;
        Total += std::min(Obtidos, Pedido);
        // Uma linha que nunca cala faz esta resposta durar até a área encher (minutos): quem
        // vigia as esperas (a parada, o prazo) também vigia aqui.
        R.Confere();
    }
    std::memcpy(Destino, Leitura, std::min<unsigned>(Total, sizeof Destino));
    return static_cast<int>(Total);
}

int MeioSerial::LeiturasVaziasToleradas() const {
    return TENTATIVAS_LEITURA_BLOCO;
}

// ------------------------------------------------------------------- conexão TCP

void MeioTcp::Limpa() {
    // O que a limpeza da porta serial faz com a fila de entrada: descarta o que já chegou e
    // ainda não foi lido. Sem isto, uma impressora que repete "DEADBEEF" até o cabeçalho
    // deixa kilobytes na fila, lidos depois como as respostas do cabeçalho e dos primeiros
    // blocos. Nunca bloqueia: só lê o que já está lá.
    unsigned char Descarte[DESCARTE_TCP_LEITURA_BYTES];
    for (int i = 0; i < DESCARTE_TCP_LEITURAS && Conexao.Conectado(); ++i) {
        const int n = Conexao.Disponiveis();
        if (n <= 0 || Conexao.Recebe(Descarte, std::min<int>(n, sizeof Descarte)) <= 0)
            break;
    }
}

bool MeioTcp::Envia(const unsigned char *Bytes, int Quantidade) {
    // Sem conexão (o par a fechou), nada é enviado e nada falha: a leitura seguinte fica
    // vazia, como no soquete da janela.
    if (Conexao.Conectado() && Quantidade > 0)
        Conexao.Envia(Bytes, Quantidade);
    return true;
}

int MeioTcp::Le(BufferDeLeitura &Leitura, BufferDeResposta &Destino, Relogio &) {
    // A resposta quase sempre já chegou na hora da leitura (as esperas do protocolo são
    // para isso): então nada de esperar por ela. A espera fica para quando a fila está vazia.
    if (!Conexao.Conectado() ||
        (Conexao.Disponiveis() <= 0 && !Conexao.EsperaDados(ESPERA_RECEPCAO_TCP_MS)))
        return 0;
    // Conexão fechada pelo par (0 bytes): conta como nada recebido. Copiar aqui faria os bytes
    // de uma resposta antiga, ainda na área de leitura, passarem pela resposta da impressora.
    const int Recebidos = Conexao.Recebe(Leitura, TAMANHO_RECEPCAO_TCP_BYTES);
    if (Recebidos <= 0)
        return 0;
    std::memcpy(Destino, Leitura, TAMANHO_RECEPCAO_TCP_BYTES);
    return Recebidos;
}

// ------------------------------------------------------------------------ canal

int Canal::LimpaPorta() {
    if (FMeio == nullptr)
        return 0;
    try {
        FMeio->Limpa();
    } catch (const ErroLigacao &E) {
        // A conversa segue: o erro, se a ligação caiu, volta na próxima leitura ou envio.
        FErro = E.Erro;
        return 0;
    }
    return 1;
}

int Canal::EnviaComando(const unsigned char *Bytes, int Quantidade) {
    if (Observador != nullptr && Quantidade > 0)
        Observador->Quadro(Sentido::Enviado, Bytes, static_cast<std::size_t>(Quantidade),
                           FRelogio.AgoraUs());
    return FMeio != nullptr && FMeio->Envia(Bytes, Quantidade) ? 1 : 0;
}

int Canal::LeResposta(BufferDeResposta &Destino) {
    if (FMeio == nullptr)
        return 0;
    int Recebidos = 0;
    try {
        Recebidos = FMeio->Le(BufferLeitura, Destino, FRelogio);
    } catch (const ErroLigacao &E) {
        FErro = E.Erro;
        return 0;
    }
    if (Observador != nullptr && Recebidos > 0)
        Observador->Quadro(Sentido::Recebido, BufferLeitura, static_cast<std::size_t>(Recebidos),
                           FRelogio.AgoraUs());
    return Recebidos;
}

int Canal::LeiturasVaziasToleradas() const {
    return FMeio != nullptr ? FMeio->LeiturasVaziasToleradas() : 1;
}
