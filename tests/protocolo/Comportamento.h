// Um comportamento da atualização: monta o roteiro da semente, põe numa bancada nova o canal
// sobre as peças virtuais e a impressora de mentira, chama AtualizaFirmware e confere as
// propriedades.
#pragma once

#include "Atualizacao.h"
#include "Impressora.h"
#include "Linha.h"
#include "Roteiro.h"

#include <string>
#include <vector>

// O observador e o cancelamento de mentira: só registram as chamadas, na ordem, junto dos
// quadros.
class ObservadorRegistrado : public Observador, public Cancelamento {
  public:
    ObservadorRegistrado(RelogioVirtual &R, std::vector<Evento> &Registro, bool Cancela, Diario *D)
        : Rel(R), Eventos(Registro), Cancela(Cancela), Registro(D) {}
    void Fase(::Fase F, int Blocos) override;
    void Bloco(int Indice, int Blocos) override;
    void Reenvio(int Indice, int Recusa) override;
    void Recomeco(int Vez) override;
    void Termina(const Desfecho &D) override;
    bool Pedido() const override;
    // O desfecho que Termina recebeu (o da última vez).
    Desfecho Ouvido;

  private:
    void Anota(Evento::Tipo Tipo, int A = 0, int B = 0) const;
    RelogioVirtual &Rel;
    std::vector<Evento> &Eventos;
    bool Cancela;
    Diario *Registro;
};

// O que uma thread reaproveita de uma semente a outra: o roteiro, a imagem sorteada e o
// registro crescem uma vez só. O resto de cada comportamento é novo.
struct Rascunho {
    Rascunho();
    Roteiro R;
    std::vector<unsigned char> Imagem;
    MemoriaDaImpressora Guardado;
};

struct Veredito {
    Aviso Obtido = Aviso::SemMensagem;
    Us Duracao = 0;
    std::vector<std::string> Falhas;
    // O resumo do que o produto fez (os quadros, o desfecho, as falhas).
    std::uint64_t Assinatura = 0;
};

// Detalhado: imprime o roteiro, o diário dos quadros e o desfecho.
Veredito RodaComportamento(Rascunho &A, std::uint64_t Semente, bool Detalhado);

// O aviso que o operador lê para um desfecho, pela tabela do teste (independente da tabela
// de mensagens do produto). false: uma combinação que o desfecho nunca devia ter.
bool AvisoDoDesfecho(const Desfecho &D, Aviso &Saida);
