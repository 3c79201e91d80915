// O canal de bytes com uma impressora, do jeito que o protocolo o vê: um meio (a porta serial
// ou a conexão TCP, cada um com a sua regra do que é uma resposta), um relógio e os buffers.
//
// Um canal por impressora, e um usuário por vez: nada aqui tem trava. Na janela, a thread de
// detecção e a transferência se revezam (quem precisa do canal encerra a detecção antes); na
// linha de comando e nos testes, cada impressora tem o seu canal, numa thread só.
#pragma once

#include "Ligacao.h"
#include "Relogio.h"

#include <cstddef>
#include <cstdint>

constexpr int TAMANHO_BUFFER_ENVIO_BYTES = 2048;
constexpr int TAMANHO_BUFFER_RESPOSTA_BYTES = 1024;
constexpr int TAMANHO_BUFFER_LEITURA_BYTES = 4096;
// Uma recepção TCP pede e copia sempre este tanto.
constexpr int TAMANHO_RECEPCAO_TCP_BYTES = 100;
// Cada leitura serial (um ReadFile) pede no máximo isto.
constexpr unsigned AREA_LEITURA_SERIAL_BYTES = 64;

using BufferDeEnvio = unsigned char[TAMANHO_BUFFER_ENVIO_BYTES];
using BufferDeResposta = unsigned char[TAMANHO_BUFFER_RESPOSTA_BYTES];
using BufferDeLeitura = unsigned char[TAMANHO_BUFFER_LEITURA_BYTES];

// Um meio e a sua regra de leitura. Toda falha do sistema sai como ErroLigacao: é o canal
// que decide o que o protocolo faz com ela.
class Meio {
  public:
    virtual ~Meio() = default;
    // O LimpaPorta do meio.
    virtual void Limpa() = 0;
    // O EnviaComando do meio: manda os Quantidade bytes. false: a porta serial não está
    // aberta, e nada sai; isso não é falha do sistema.
    virtual bool Envia(const unsigned char *Bytes, int Quantidade) = 0;
    // O LeResposta do meio: junta a resposta em Leitura (a área do canal, que sobrevive entre
    // leituras), a copia para Destino e devolve quantos bytes chegaram (0: nada chegou, e
    // Destino fica intacto).
    virtual int Le(BufferDeLeitura &Leitura, BufferDeResposta &Destino, Relogio &R) = 0;
    // Quantas leituras vazias seguidas a resposta a um bloco tolera.
    virtual int LeiturasVaziasToleradas() const = 0;
};

// A porta serial: uma resposta é tudo o que chega até a linha calar por uma leitura inteira
// (ESPERA_LEITURA_SERIAL_MS). Uma leitura vazia dura só isso: o bloco tolera
// TENTATIVAS_LEITURA_BLOCO delas.
class MeioSerial : public Meio {
  public:
    explicit MeioSerial(PortaSerial &P) : Porta(P) {}
    void Limpa() override;
    // Escreve até o fim, em quantas escritas a porta pedir.
    bool Envia(const unsigned char *Bytes, int Quantidade) override;
    // Copia no máximo o tamanho de Destino. Uma leitura que falha deixa os 6 primeiros bytes
    // de Destino em '9' (nunca casam com resposta nenhuma) antes de o erro seguir.
    int Le(BufferDeLeitura &Leitura, BufferDeResposta &Destino, Relogio &R) override;
    int LeiturasVaziasToleradas() const override;

  private:
    PortaSerial &Porta;
};

// A conexão TCP: uma resposta é o que uma recepção entrega. Uma leitura vazia já esperou o
// prazo de recepção inteiro (ESPERA_RECEPCAO_TCP_MS): o bloco desiste na primeira.
class MeioTcp : public Meio {
  public:
    explicit MeioTcp(ConexaoTcp &C) : Conexao(C) {}
    // Descarta o que já chegou e não foi lido, sem bloquear.
    void Limpa() override;
    // Sem conexão (fechada pelo par), nada sai, e o envio conta como feito: o que o envio
    // bloqueante manda não é examinado.
    bool Envia(const unsigned char *Bytes, int Quantidade) override;
    // Uma recepção de até 100 bytes, e a cópia dos 100 bytes da área de leitura para
    // Destino: além dos recebidos, vão os de recepções anteriores.
    int Le(BufferDeLeitura &Leitura, BufferDeResposta &Destino, Relogio &R) override;
    int LeiturasVaziasToleradas() const override { return 1; }

  private:
    ConexaoTcp &Conexao;
};

enum class Sentido : std::uint8_t { Enviado, Recebido };

// Quem quer ver cada quadro que passa pelo canal, com o instante (o diário da linha de
// comando, o do gerador de comportamentos).
class ObservadorDeQuadros {
  public:
    virtual ~ObservadorDeQuadros() = default;
    virtual void Quadro(Sentido S, const unsigned char *Bytes, std::size_t Quantidade,
                        std::int64_t InstanteUs) = 0;
};

class Canal {
  public:
    explicit Canal(Relogio &R, Meio *M = nullptr) : FRelogio(R), FMeio(M) {}
    Canal(const Canal &) = delete;
    Canal &operator=(const Canal &) = delete;

    // Troca o meio (nullptr: nenhum; então nada sai e nada chega).
    void Usa(Meio *M) { FMeio = M; }
    Meio *MeioAtual() const { return FMeio; }

    // Serial: esvazia as filas de entrada e saída; TCP: descarta o que chegou e não foi lido.
    // 1; 0 sem meio, ou quando a limpeza falhou (UltimoErro diz por quê; a conversa segue).
    int LimpaPorta();
    // Manda Quantidade bytes de Bytes (em geral, de BufferEnvio). 1: entregues; 0: sem meio
    // ou com a porta serial fechada, e nada saiu. Um envio que falha encerra a conversa: o
    // ErroLigacao segue para quem chamou.
    int EnviaComando(const unsigned char *Bytes, int Quantidade);
    // Lê uma resposta para Destino (em geral, BufferResposta), pela regra do meio, e devolve
    // quantos bytes chegaram. 0: nada chegou, ou a leitura falhou (UltimoErro diz por quê):
    // para o protocolo, uma leitura que falha é uma leitura sem resposta.
    int LeResposta(BufferDeResposta &Destino);
    // Quantas leituras vazias seguidas a resposta a um bloco tolera, pela regra do meio.
    int LeiturasVaziasToleradas() const;
    // O erro da última leitura ou limpeza que falhou (vazio: nenhuma falhou desde o último
    // EsqueceErro).
    ErroSistema UltimoErro() const { return FErro; }
    void EsqueceErro() { FErro = {}; }

    Relogio &Tempo() { return FRelogio; }
    void Espera(int Ms) { FRelogio.Espera(Ms); }
    std::int64_t AgoraMs() { return FRelogio.AgoraMs(); }

    ObservadorDeQuadros *Observador = nullptr;

    // O buffer de quadros a enviar: cada comando é montado a partir do byte 0.
    BufferDeEnvio BufferEnvio = {};
    // O buffer de respostas. Nunca é limpo: uma leitura só sobrescreve o que entrega.
    BufferDeResposta BufferResposta = {};

  private:
    Relogio &FRelogio;
    Meio *FMeio;
    ErroSistema FErro;
    // Onde LeResposta junta uma resposta antes de copiá-la. O conteúdo sobrevive entre
    // leituras: no TCP, os bytes além dos recebidos vêm de leituras anteriores.
    BufferDeLeitura BufferLeitura = {};
};
