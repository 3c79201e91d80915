// Um comportamento da atualização: monta o roteiro da semente, põe as peças virtuais no
// canal, chama AtualizaFirmware e confere as propriedades.
#pragma once

#include "Atualizacao.h"
#include "Impressora.h"
#include "Linha.h"
#include "Roteiro.h"

#include <string>
#include <vector>

// A janela de mentira: só registra as chamadas, na ordem, junto dos quadros.
class AndamentoRegistrado : public Andamento {
  public:
    AndamentoRegistrado(RelogioVirtual &R) : Rel(R) {}
    void Recomeca(std::vector<Evento> &Registro, bool Segue) {
        Eventos = &Registro;
        RespostaPodeSeguir = Segue;
    }
    bool PodeSeguir() override;
    void Trava() override;
    void Destrava() override;
    void TravaJanela() override;
    void MostraProgresso(int Blocos) override;
    void Bloco(int Indice, int Blocos) override;
    void EscondeProgresso() override;
    void Mostra(Desfecho d) override;

  private:
    void Anota(Evento::Tipo Tipo, int A = 0, int B = 0);
    RelogioVirtual &Rel;
    std::vector<Evento> *Eventos = nullptr;
    bool RespostaPodeSeguir = true;
};

// Tudo o que um comportamento usa; feito uma vez por processo e recomeçado a cada semente.
struct Ambiente {
    Ambiente();
    RelogioVirtual Rel;
    FilaChegada Fila;
    Reclamacoes Queixas;
    Impressora Imp;
    SerialVirtual Serial;
    TcpVirtual Tcp;
    AndamentoRegistrado Janela;
    Roteiro R;
    std::vector<unsigned char> Imagem;
    std::vector<Evento> Eventos;
};

struct Veredito {
    Resultado Obtido = Resultado::SemMensagem;
    Us Duracao = 0;
    std::vector<std::string> Falhas;
};

// Detalhado: imprime o roteiro, o diário dos quadros e as falhas.
Veredito RodaComportamento(Ambiente &A, std::uint64_t Semente, bool Detalhado);

// Instante virtual em que cada comportamento começa (longe do zero, para "antes de tudo"
// ter um instante próprio).
constexpr Us INICIO_US = Ms(1000);

// Põe na área privada da recepção TCP os 100 bytes dados, por uma recepção de verdade do
// canal: o que passa do recebido numa leitura TCP vem dessa área, e ela passaria de um
// comportamento a outro. false: a leitura não copiou o que devia.
bool PreparaAreaDeRecepcao(RelogioVirtual &Rel, FilaChegada &Fila, TcpVirtual &Tcp,
                           const unsigned char (&Conteudo)[TAMANHO_RECEPCAO_TCP_BYTES]);
