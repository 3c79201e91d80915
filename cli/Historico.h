// O histórico das atualizações deste computador: quem atualizou qual impressora, quando, de
// que versão, e como acabou. Uma tentativa que começou e não tem fim foi cortada (falta de
// energia, o processo morto): a impressora pode ter ficado no modo de atualização, e o
// histórico é o que a acha depois.
//
// O arquivo só cresce: uma linha JSON por registro, o do começo (gravado no disco antes do
// pedido do modo de atualização) e o do fim, ligados pelo id. Cada linha é uma escrita só, no
// fim do arquivo: processos e threads acrescentam ao mesmo tempo sem misturar linhas. Uma
// última linha cortada (a energia caiu no meio da escrita) é pulada na leitura, com um aviso.
#pragma once

#include "Execucao.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct Tentativa {
    std::string Id;
    unsigned long Pid = 0;
    // As chaves da impressora (as da trava dela): é por elas que duas grafias do mesmo
    // alvo acham as mesmas tentativas.
    std::vector<std::string> Chaves;
    nlohmann::ordered_json Alvo; // como no resultado: {tipo, endereco, porta} ou {tipo, porta}
    std::string Inicio, Fim;     // ISO 8601 em UTC; Fim vazio: sem registro de fim
    std::string Modelo, VersaoAntes, VersaoPacote, VersaoDepois, Resultado;
    std::optional<int> Codigo;
    // Sem fim e sem o processo dela rodando: foi cortada.
    bool Interrompida = false;
    // A linha do começo no arquivo: no mesmo segundo, a que veio depois é a mais nova.
    std::size_t Ordem = 0;
};

// A é mais nova que B.
bool MaisNova(const Tentativa &A, const Tentativa &B);

// A tentativa mais nova de cada chave de impressora.
using UltimasTentativas = std::map<std::string, Tentativa>;

// As chaves da impressora do alvo: a da porta, ou a de cada endereço do nome (sem resolver,
// a do nome como está).
std::vector<std::string> ChavesDoAlvo(const Alvo &Onde);

class Historico {
  public:
    // Caminho: o arquivo (vazio: historico.jsonl na PastaDoHistorico do sistema).
    explicit Historico(std::string Caminho = "");
    const std::string &Caminho() const { return FCaminho; }

    // As tentativas, as mais novas primeiro; Puladas: as linhas que não se leem (cortadas).
    // Sem o arquivo, nenhuma. Erro: o arquivo existe e não se lê.
    std::vector<Tentativa> Le(int &Puladas, std::string &Erro) const;
    // Só a mais nova de cada impressora, o que identifica e atualiza consultam: o arquivo só
    // cresce, e a memória fica a das impressoras, não a de anos de tentativas.
    UltimasTentativas LeUltimas(int &Puladas, std::string &Erro) const;
    // O começo de uma tentativa (T ganha o id, o processo e o instante), no disco antes de
    // voltar; e o fim dela. Devolvem o erro (vazio: deu certo).
    ErroSistema Comeca(Tentativa &T) const;
    ErroSistema Termina(Tentativa &T) const;

  private:
    // Entrega cada tentativa do arquivo, com o fim dela, quando ele vem (as sem fim, no fim
    // da leitura). Só as ainda sem fim ficam na memória.
    void Percorre(const std::function<void(Tentativa &&)> &Recebe, int &Puladas,
                  std::string &Erro) const;
    ErroSistema Acrescenta(const nlohmann::ordered_json &Registro) const;
    bool TerminaEmLinhaInteira() const;
    std::string FCaminho;
};

// A tentativa mais nova de uma das Chaves, se ela foi cortada.
std::optional<Tentativa> TentativaInterrompida(const UltimasTentativas &Ultimas,
                                               const std::vector<std::string> &Chaves);
// Como o historico --json a lista.
nlohmann::ordered_json JsonDaTentativa(const Tentativa &T);

// O registro das tentativas de uma execução no histórico (o que a Execucao chama antes do
// pedido e no fim).
class RegistroNoHistorico : public RegistroDaTentativa {
  public:
    RegistroNoHistorico(const Historico &H, const Alvo &Onde);
    bool Comeca(const Resultado &R, ErroSistema &Erro) override;
    void Termina(const Resultado &R) override;
    // O erro do registro do fim, se houve (o do começo impede a atualização).
    ErroSistema ErroNoFim;

  private:
    const Historico &FHistorico;
    Alvo FOnde;
    Tentativa FTentativa;
};

// Agora, em ISO 8601 UTC ("2026-12-16T21:03:04Z").
std::string AgoraIso();
