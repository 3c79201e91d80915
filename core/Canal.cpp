#include "Canal.h"

#include "Ajustes.h"

#include <algorithm>
#include <cstring>

// ------------------------------------------------------------------- porta serial

int MeioSerial::Limpa() {
    return Porta.Aberta() ? Porta.Limpa() : 0;
}

int MeioSerial::Envia(const unsigned char *Bytes, int Quantidade) {
    if (Quantidade > 0 && !Porta.Aberta())
        return 0;
    // Cada volta escreve ao menos um byte ou desiste: no máximo Quantidade voltas.
    while (Quantidade > 0) {
        unsigned Escritos = 0;
        if (!Porta.Escreve(Bytes, static_cast<unsigned>(Quantidade), Escritos) || Escritos == 0)
            return 0;
        Escritos = std::min(Escritos, static_cast<unsigned>(Quantidade));
        Bytes += Escritos;
        Quantidade -= static_cast<int>(Escritos);
    }
    return 1;
}

int MeioSerial::Le(BufferDeLeitura &Leitura, BufferDeResposta &Destino, int &Recebidos) {
    Recebidos = 0;
    if (!Porta.Aberta())
        return 0;
    unsigned Total = 0;
    // Junta até a linha calar por uma leitura inteira, ou até a área de leitura encher: uma
    // resposta mais longa que os buffers nunca passa do fim deles. O resto fica na fila do
    // driver para a próxima leitura.
    while (Total < sizeof Leitura) {
        unsigned Obtidos = 0;
        const unsigned Pedido =
            std::min<unsigned>(AREA_LEITURA_SERIAL_BYTES, sizeof Leitura - Total);
        if (!Porta.Le(Leitura + Total, Pedido, Obtidos)) {
            // Uma leitura que falhou nunca casa com resposta nenhuma.
            std::memset(Destino, '9', 6);
            Recebidos = static_cast<int>(Total);
            return 0;
        }
        if (Obtidos == 0)
            break;
        Total += std::min(Obtidos, Pedido);
    }
    const unsigned Copiados = std::min<unsigned>(Total, sizeof Destino);
    std::memcpy(Destino, Leitura, Copiados);
    Recebidos = static_cast<int>(Total);
    return static_cast<int>(Copiados);
}

int MeioSerial::LeiturasVaziasToleradas() const {
    return TENTATIVAS_LEITURA_BLOCO;
}

// ------------------------------------------------------------------- conexão TCP

int MeioTcp::Limpa() {
    // O que a limpeza da porta serial faz com a fila de entrada: descarta o que já chegou e
    // ainda não foi lido. Sem isto, uma impressora que repete "DEADBEEF" até o cabeçalho
    // deixa kilobytes na fila, lidos depois como as respostas do cabeçalho e dos primeiros
    // blocos. Nunca bloqueia: só lê o que já está lá.
    try {
        unsigned char Descarte[DESCARTE_TCP_LEITURA_BYTES];
        for (int i = 0; i < DESCARTE_TCP_LEITURAS && Conexao.Conectado(); ++i) {
            const int n = Conexao.Disponiveis();
            if (n <= 0)
                break;
            if (Conexao.Recebe(Descarte, std::min<int>(n, sizeof Descarte)) <= 0)
                break;
        }
    } catch (const ErroLigacao &E) {
        Erro = E.Erro;
        return 0; // o erro volta na próxima leitura ou envio
    }
    return 1;
}

int MeioTcp::Envia(const unsigned char *Bytes, int Quantidade) {
    // Sem conexão, nada é enviado; o resultado não é examinado.
    if (Conexao.Conectado() && Quantidade > 0)
        Conexao.Envia(Bytes, Quantidade);
    return 1;
}

int MeioTcp::Le(BufferDeLeitura &Leitura, BufferDeResposta &Destino, int &Recebidos) {
    Recebidos = 0;
    try {
        // A resposta quase sempre já chegou na hora da leitura (as esperas do protocolo são
        // para isso): então nada de esperar por ela. A espera fica para quando a fila está
        // vazia.
        if (!Conexao.Conectado() ||
            (Conexao.Disponiveis() <= 0 && !Conexao.EsperaDados(ESPERA_RECEPCAO_TCP_MS)))
            return 0;
        // Conexão fechada pelo par (0 bytes): conta como nada recebido. Devolver 1 aqui
        // faria os bytes de uma resposta antiga, ainda na área de leitura, passarem pela
        // resposta da impressora.
        Recebidos = Conexao.Recebe(Leitura, TAMANHO_RECEPCAO_TCP_BYTES);
        if (Recebidos <= 0) {
            Recebidos = 0;
            return 0;
        }
    } catch (const ErroLigacao &E) {
        Erro = E.Erro;
        return 0;
    }
    std::memcpy(Destino, Leitura, TAMANHO_RECEPCAO_TCP_BYTES);
    return 1;
}

// ------------------------------------------------------------------------ canal

int Canal::LimpaPorta() {
    return FMeio != nullptr ? FMeio->Limpa() : 0;
}

int Canal::EnviaComando(const unsigned char *Bytes, int Quantidade) {
    if (Observador != nullptr && Quantidade > 0)
        Observador->Quadro(Sentido::Enviado, Bytes, static_cast<std::size_t>(Quantidade),
                           FRelogio.AgoraUs());
    return FMeio != nullptr ? FMeio->Envia(Bytes, Quantidade) : 0;
}

int Canal::LeResposta(BufferDeResposta &Destino) {
    if (FMeio == nullptr)
        return 0;
    int Recebidos = 0;
    const int Resultado = FMeio->Le(BufferLeitura, Destino, Recebidos);
    if (Observador != nullptr && Recebidos > 0)
        Observador->Quadro(Sentido::Recebido, BufferLeitura, static_cast<std::size_t>(Recebidos),
                           FRelogio.AgoraUs());
    return Resultado;
}

int Canal::LeiturasVaziasToleradas() const {
    return FMeio != nullptr ? FMeio->LeiturasVaziasToleradas() : 1;
}

ErroSistema Canal::UltimoErro() const {
    return FMeio != nullptr ? FMeio->UltimoErro() : ErroSistema{};
}
