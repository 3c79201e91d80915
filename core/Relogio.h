// O tempo do protocolo: um relógio que nunca volta e uma espera que nunca acaba antes do fim.
// Cada canal tem o seu; os testes põem um relógio de tempo virtual no lugar.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// Levantadas pelo vigia das esperas de quem roda o protocolo (o gancho do relógio e o da
// conexão): a parada pedida quando ela ainda vale, e o prazo total de uma atualização que
// acabou. Atravessam o canal sem parar e viram desfecho na atualização (Cancelada,
// PrazoEsgotado) e na identificação (FimIdentificacao::Interrompida): quem ouve o desfecho
// sempre o ouve.
struct Interrupcao {};
struct PrazoEsgotado {};

class Relogio {
  public:
    virtual ~Relogio() = default;
    // Agora, em microssegundos de um relógio que nunca volta.
    virtual std::int64_t AgoraUs() = 0;
    // Espera até o instante FimUs de AgoraUs, nunca menos.
    virtual void EsperaAte(std::int64_t FimUs) = 0;
    // Entre as partes de uma operação longa que não espera pelo relógio (as leituras de uma
    // resposta serial que não para de chegar): quem vigia as esperas também vigia ali.
    virtual void Confere() {}

    // Espera Ms milissegundos a partir de agora.
    void Espera(int Ms) { EsperaAte(AgoraUs() + static_cast<std::int64_t>(Ms) * 1000); }
    std::int64_t AgoraMs() { return AgoraUs() / 1000; }
};

// Um relógio sobre as primitivas de um sistema: um contador que nunca volta (AgoraUs) e uma
// pausa (Dorme) que acorda num tique do timer do sistema. No Windows, com o tique padrão de
// 15,625 ms, Sleep(50) volta no quarto tique, uns 62,5 ms depois, e uma pausa pode também
// voltar antes do pedido: "se dwMilliseconds fica entre um e dois tiques, a espera pode
// ser qualquer coisa entre um e dois tiques" (documentação de Sleep). Por isso o fim de
// uma espera vem do contador, nunca da soma das pausas: EsperaAte nunca volta antes do fim
// e passa dele menos de um tique, porque a última pausa pede no máximo o que falta.
class RelogioDoSistema : public Relogio {
  public:
    void EsperaAte(std::int64_t FimUs) final;
    void Confere() final {
        if (AoAcordar)
            AoAcordar();
    }

    // Chamado depois de cada pausa (no máximo PASSO_ESPERA_MS de intervalo). É de quem usa
    // o relógio: a janela olha a fila de mensagens nele, para não ficar "Não respondendo".
    std::function<void()> AoAcordar;

  protected:
    // Uma pausa de Ms milissegundos (Ms >= 1), com o acordar no tique do sistema.
    virtual void Dorme(int Ms) = 0;
};

// Uma espera do sistema (a do soquete, por exemplo) feita em fatias de até PASSO_ESPERA_MS,
// por até Ms milissegundos do relógio monotônico da biblioteca padrão: entre uma fatia e outra,
// quem espera pode atender outras coisas (AoEsperar) ou ser interrompido (Interrompida).
// Fatia(f) espera até f milissegundos e devolve 0 quando nada aconteceu; o que ela devolver
// de diferente encerra a espera e é devolvido. 0: o prazo passou, ou a espera foi interrompida.
int EsperaEmFatias(int Ms, const std::function<int(int Fatia)> &Fatia,
                   const std::atomic<bool> &Interrompida, const std::function<void()> &AoEsperar);
