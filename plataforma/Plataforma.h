// O que cada sistema dá à janela e ao qn720, além das peças da ligação (core/Ligacao.h): a
// lista das portas da impressora, os endereços de um nome, a trava da impressora e a vigília
// da atualização. Uma implementação por sistema (plataforma/windows, plataforma/posix); o que
// não depende do sistema fica aqui e em Plataforma.cpp.
#pragma once

#include "Ligacao.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Uma porta da impressora neste computador.
struct PortaListada {
    std::string Nome;        // o que se abre: COM7; no Linux, o nome estável (by-id) ou o /dev
    std::string Dispositivo; // o que está por trás: \Device\thcdcacm0; /dev/ttyACM0
};

// As portas da impressora que este computador tem agora: no Windows, as do registro
// (SERIALCOMM) dos drivers da impressora; no Linux, os dispositivos USB CDC-ACM.
std::vector<PortaListada> ListaPortas();

// No máximo tantos endereços de um nome: cada um pode levar o prazo inteiro da conexão, e um
// nome com dezenas de endereços prenderia a abertura por minutos. Um aparelho tem um ou dois
// (o IPv4 e o IPv6).
constexpr std::size_t ENDERECOS_POR_NOME = 8;

// Os endereços de Nome para conectar na Porta, na ordem que o sistema dá, sem repetidos. Com
// AceitaNome, Nome é um IPv4 ou IPv6 literal ou um nome (o IPv6 com ou sem colchetes); sem,
// só um IPv4 em pontos. Falha: ErroLigacao (Dominio::Resolucao para o nome não achado).
std::vector<EnderecoIp> ResolveEndereco(const std::string &Nome, int Porta, bool AceitaNome);

// A trava de uma impressora no computador todo: a janela e cada qn720 a pegam antes de falar
// com ela, e um segundo programa na mesma impressora é recusado. Na porta serial a abertura
// sem compartilhamento também recusaria (não sob o Wine, que abre a mesma COM duas vezes);
// na rede nada impediria duas conexões à mesma impressora, e uma derrubaria a atualização da
// outra. O sistema solta a trava quando o processo acaba, de qualquer jeito.
//
// A chave é a impressora, não a grafia: a porta pelo dispositivo de verdade, a impressora na
// rede pelo endereço que se conecta de fato. Um nome da rede que tem vários endereços (um IPv6
// e um IPv4, por exemplo) trava todos eles antes de conectar em qualquer um: o mesmo aparelho
// pode estar nos dois.
class TravaDaImpressora {
  public:
    virtual ~TravaDaImpressora() = default;

    // Windows: o nome da COM numa caixa só, sem o \\.\ (com7 e \\.\COM7 são a mesma);
    // Linux: o caminho de verdade por trás de links e nomes estáveis.
    static std::string ChaveDaPorta(const std::string &Porta);
    // O endereço canônico e a porta TCP.
    static std::string ChaveDoEndereco(const EnderecoIp &E);
    // A trava da Chave, ou nullptr: Ocupada quando outro programa (ou outra impressora deste
    // mesmo processo) já a tem; senão Erro diz por quê.
    static std::unique_ptr<TravaDaImpressora> Pega(const std::string &Chave, bool &Ocupada,
                                                   ErroSistema &Erro);
};

// O endereço de Bytes (4 no IPv4, 16 no IPv6, na ordem da rede) e a Porta, com o texto na forma
// canônica (a do inet_ntop: o IPv6 em minúsculas, os zeros mais longos em "::"). Um IPv4
// escrito como IPv6 (::ffff:10.1.2.3) vira o IPv4: é o mesmo aparelho, e a trava tem de ser a
// mesma.
EnderecoIp EnderecoDosBytes(const std::uint8_t *Bytes, bool Ipv6, int Porta);
// Acrescenta E à lista de um nome, se ele não está nela e ela ainda não tem
// ENDERECOS_POR_NOME.
void AcrescentaEndereco(std::vector<EnderecoIp> &Lista, EnderecoIp E);

// As travas de todos os Enderecos, ou nenhuma (vazio): Ocupada quando alguma é de outro.
std::vector<std::unique_ptr<TravaDaImpressora>>
PegaTravasDosEnderecos(const std::vector<EnderecoIp> &Enderecos, bool &Ocupada, ErroSistema &Erro);

// Conecta em cada endereço, na ordem, até um conectar (cada tentativa em até EsperaMs) e o
// devolve. Nenhum conectou: o ErroLigacao do último. A Conexao tem
// Conecta(const EnderecoIp &, int EsperaMs).
template <class Conexao>
const EnderecoIp &ConectaNoPrimeiro(Conexao &C, const std::vector<EnderecoIp> &Enderecos,
                                    int EsperaMs) {
    for (std::size_t i = 0;; ++i) {
        try {
            C.Conecta(Enderecos.at(i), EsperaMs);
            return Enderecos[i];
        } catch (const ErroLigacao &) {
            if (i + 1 >= Enderecos.size())
                throw;
        }
    }
}

// Enquanto existe uma, com a impressora talvez no modo de atualização: o computador não
// dorme, e o fim da sessão e o desligamento esperam, com o motivo na tela, onde o sistema
// deixa. Várias ao mesmo tempo (várias impressoras num processo) valem como uma.
class Vigilia {
  public:
    virtual ~Vigilia() = default;
};
// A vigília da thread que chama (o sistema guarda o "não dormir" por thread).
std::unique_ptr<Vigilia> ComecaVigilia();
// Chamada (de outra thread) quando o sistema pede o fim da sessão ou o desligamento a um
// programa sem janela; a vigília, se houver, segura o fim. No Linux, os sinais fazem isso.
void AoPedidoDeFimDaSessao(std::function<void()> Pede);

// Um arquivo aberto só para acrescentar no fim (o diário, o histórico). Cada Acrescenta é uma
// escrita só no fim do arquivo, inteira, também com outros processos e threads acrescentando ao
// mesmo tempo no mesmo arquivo: as linhas não se misturam.
class ArquivoDeAcrescimo {
  public:
    virtual ~ArquivoDeAcrescimo() = default;
    // Acrescenta Bytes. Com NoDisco, só volta depois de os bytes estarem no disco (uma queda de
    // energia logo depois não os perde). Devolve o erro (vazio: deu certo).
    virtual ErroSistema Acrescenta(const std::string &Bytes, bool NoDisco) = 0;
    // Caminho em UTF-8; o arquivo é criado se não existe. nullptr: Erro diz por quê.
    static std::unique_ptr<ArquivoDeAcrescimo> Abre(const std::string &Caminho, ErroSistema &Erro);
};

// A pasta do histórico das atualizações deste computador (UTF-8): no Linux, /var/lib/qn720
// quando se pode escrever nela, senão a pasta de estado do usuário ($XDG_STATE_HOME/qn720, ou
// ~/.local/state/qn720); no Windows, %ProgramData%\qn720. Vazia quando não há nenhuma.
std::string PastaDoHistorico();

// O número deste processo, e se o processo de número Pid ainda roda neste computador.
unsigned long IdDoProcesso();
bool ProcessoVivo(unsigned long Pid);
