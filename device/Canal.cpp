#include "Canal.h"

#include "Ajustes.h"

#include <algorithm>
#include <cstring>

MeioSerial *SerialAtual = nullptr;
MeioTcp *TcpAtual = nullptr;
Relogio *RelogioAtual = nullptr;

unsigned char ModoEthernet = 0;
unsigned char BufferEnvio[TAMANHO_BUFFER_ENVIO_BYTES];
unsigned char BufferResposta[TAMANHO_BUFFER_RESPOSTA_BYTES];

namespace {

// Onde LeResposta junta uma resposta antes de copiá-la. O conteúdo sobrevive entre
// chamadas: no TCP, os bytes além dos recebidos vêm de leituras anteriores.
unsigned char BufferLeitura[TAMANHO_BUFFER_LEITURA_BYTES];

// O que a limpeza da porta serial faz com a fila de entrada, no TCP: descarta o que já
// chegou e ainda não foi lido. Sem isto, uma impressora que repete "DEADBEEF" até o
// cabeçalho deixa kilobytes na fila, lidos depois como as respostas do cabeçalho e dos
// primeiros blocos. Nunca bloqueia: só lê o que já está lá.
int LimpaConexaoTcp() {
    if (TcpAtual == nullptr)
        return 1;
    try {
        unsigned char Descarte[DESCARTE_TCP_LEITURA_BYTES];
        for (int i = 0; i < DESCARTE_TCP_LEITURAS && TcpAtual->Conectado(); ++i) {
            const int n = TcpAtual->Disponiveis();
            if (n <= 0)
                break;
            if (TcpAtual->Recebe(Descarte, std::min<int>(n, sizeof Descarte)) <= 0)
                break;
        }
    } catch (...) {
        return 0; // o erro volta na próxima leitura ou envio
    }
    return 1;
}

int LeRespostaTcp(unsigned char (&Destino)[TAMANHO_BUFFER_RESPOSTA_BYTES]) {
    try {
        // A resposta quase sempre já chegou na hora da leitura (as esperas do protocolo são
        // para isso): então nada de esperar por ela. A espera fica para quando a fila está
        // vazia.
        if (TcpAtual == nullptr || !TcpAtual->Conectado() ||
            (TcpAtual->Disponiveis() <= 0 && !TcpAtual->EsperaDados(ESPERA_RECEPCAO_TCP_MS)))
            return 0;
        // Conexão fechada pelo par (0 bytes): conta como nada recebido. Devolver 1 aqui
        // faria os bytes de uma resposta antiga, ainda em BufferLeitura, passarem pela
        // resposta da impressora.
        if (TcpAtual->Recebe(BufferLeitura, TAMANHO_RECEPCAO_TCP_BYTES) <= 0)
            return 0;
    } catch (...) {
        return 0;
    }
    std::memcpy(Destino, BufferLeitura, TAMANHO_RECEPCAO_TCP_BYTES);
    return 1;
}

int LeRespostaSerial(unsigned char (&Destino)[TAMANHO_BUFFER_RESPOSTA_BYTES]) {
    if (SerialAtual == nullptr)
        return 0;
    unsigned Total = 0;
    // Junta até a linha calar por uma leitura inteira, ou até BufferLeitura encher: uma
    // resposta mais longa que os buffers nunca passa do fim deles. O resto fica na fila
    // do driver para a próxima leitura.
    while (Total < sizeof BufferLeitura) {
        unsigned Obtidos = 0;
        const unsigned Pedido =
            std::min<unsigned>(AREA_LEITURA_SERIAL_BYTES, sizeof BufferLeitura - Total);
        if (!SerialAtual->Le(BufferLeitura + Total, Pedido, Obtidos)) {
            // Uma leitura que falhou nunca casa com resposta nenhuma.
            std::memset(Destino, '9', 6);
            return 0;
        }
        if (Obtidos == 0)
            break;
        Total += std::min(Obtidos, Pedido);
    }
    const unsigned Copiados = std::min<unsigned>(Total, sizeof Destino);
    std::memcpy(Destino, BufferLeitura, Copiados);
    return static_cast<int>(Copiados);
}

} // namespace

int LimpaPorta() {
    if (ModoEthernet)
        return LimpaConexaoTcp();
    return SerialAtual != nullptr ? SerialAtual->Limpa() : 0;
}

int EnviaComando(const unsigned char *Bytes, int Quantidade) {
    if (ModoEthernet) {
        // Sem conexão, nada é enviado; o resultado não é examinado.
        if (TcpAtual != nullptr && TcpAtual->Conectado() && Quantidade > 0)
            TcpAtual->Envia(Bytes, Quantidade);
        return 1;
    }
    while (Quantidade > 0) {
        unsigned Escritos = 0;
        if (SerialAtual == nullptr ||
            !SerialAtual->Escreve(Bytes, static_cast<unsigned>(Quantidade), Escritos) ||
            Escritos == 0)
            return 0;
        Escritos = std::min(Escritos, static_cast<unsigned>(Quantidade));
        Bytes += Escritos;
        Quantidade -= static_cast<int>(Escritos);
    }
    return 1;
}

int LeResposta(unsigned char (&Destino)[TAMANHO_BUFFER_RESPOSTA_BYTES]) {
    return ModoEthernet ? LeRespostaTcp(Destino) : LeRespostaSerial(Destino);
}

void RelogioDoSistema::EsperaAte(std::int64_t FimUs) {
    // Cada volta dorme ao menos um tique: o laço acaba, no máximo, em (espera / tique) voltas.
    for (std::int64_t Agora = AgoraUs(); Agora < FimUs; Agora = AgoraUs()) {
        // O que falta, arredondado para baixo: um pedido maior acordaria até um tique depois
        // do fim mais o arredondamento. Menos de 1 ms faltando: uma pausa de 1 ms, que acorda
        // no próximo tique.
        const std::int64_t FaltaMs = (FimUs - Agora) / 1000;
        Dorme(static_cast<int>(std::clamp<std::int64_t>(FaltaMs, 1, PASSO_ESPERA_MS)));
        AoAcordar();
    }
}

void Espera(int Ms) {
    RelogioAtual->EsperaAte(RelogioAtual->AgoraUs() + static_cast<std::int64_t>(Ms) * 1000);
}

std::int64_t AgoraMs() {
    return RelogioAtual->AgoraUs() / 1000;
}
