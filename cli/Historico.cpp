/*
 * Keeps the history of update attempts as a text file with one JSON record per line, appended and
 * never rewritten. An attempt is two records, "inicio" and "fim", joined by a random id; Percorre
 * pairs them again while reading and hands finished attempts to a callback. Le and LeUltimas are
 * built on it, and TentativaInterrompida uses the latter's map to tell whether a printer's newest
 * attempt was cut short. RegistroNoHistorico links this to an Execucao, which must get a
 * successful Comeca before it calls Termina.
 */
#include "Historico.h"

#include "AjustesDoQn720.h"
#include "Plataforma.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

fs::path Caminho8(const std::string &Texto) {
    // Going through u8string makes the path read the bytes as UTF-8; a plain std::string would be
    // taken in the system's narrow encoding, which on Windows may differ.
    return fs::path(std::u8string(Texto.begin(), Texto.end()));
}

std::string IdNovo() {
    // Único entre processos e computadores sem combinar nada: 64 bits sorteados.
    std::random_device Sorte;
    const std::uint64_t n = (std::uint64_t{Sorte()} << 32) ^ Sorte();
    // Sixteen hex digits plus the terminator. The zero padding keeps the width fixed: 255 becomes
    // "00000000000000ff".
    char Texto[17];
    std::snprintf(Texto, sizeof Texto, "%016llx", static_cast<unsigned long long>(n));
    return Texto;
}

json TextoOuNulo(const std::string &T) {
    return T.empty() ? json(nullptr) : json(T);
}

// "porta" is a number for TCP and a string for serial, so a reader has to look at "tipo" first.
json JsonDoAlvo(const Alvo &Onde) {
    return Onde.Tcp ? json{{"tipo", "tcp"}, {"endereco", Onde.Endereco}, {"porta", Onde.PortaTcp}}
                    : json{{"tipo", "serial"}, {"porta", Onde.Porta}};
}

// Um campo de texto de um registro, "" quando falta ou não é texto.
std::string Texto(const json &j, const char *Chave) {
    const auto i = j.find(Chave);
    return i != j.end() && i->is_string() ? i->get<std::string>() : std::string();
}

} // namespace

// UTC, cut to whole seconds and split into day and time of day: 90061 s after the epoch gives
// "1970-01-02T01:01:01Z". The fixed width and zero padding let MaisNova compare these texts as
// plain strings and still get time order.
std::string AgoraIso() {
    using namespace std::chrono;
    const auto Agora = floor<seconds>(system_clock::now());
    const auto Dia = floor<days>(Agora);
    const year_month_day Data{Dia};
    const hh_mm_ss Hora{Agora - Dia};
    char Texto[32];
    std::snprintf(Texto, sizeof Texto, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(Data.year()),
                  unsigned(Data.month()), unsigned(Data.day()), int(Hora.hours().count()),
                  int(Hora.minutes().count()), int(Hora.seconds().count()));
    return Texto;
}

// A serial port has one key; a TCP target gets one per resolved address, so attempts made under a
// name and under its address can share a key. If the name does not resolve, the key is made from
// the name and port as given.
std::vector<std::string> ChavesDoAlvo(const Alvo &Onde) {
    std::vector<std::string> Chaves;
    if (!Onde.Tcp)
        return {TravaDaImpressora::ChaveDaPorta(Onde.Porta)};
    try {
        for (const EnderecoIp &E : ResolveEndereco(Onde.Endereco, Onde.PortaTcp, true))
            Chaves.push_back(TravaDaImpressora::ChaveDoEndereco(E));
    } catch (const ErroLigacao &) {
        Chaves.push_back("tcp-" + Onde.Endereco + "-" + std::to_string(Onde.PortaTcp));
    }
    return Chaves;
}

// A path given by the caller wins over the default folder. With neither, FCaminho stays empty:
// Acrescenta then returns an error and Percorre delivers nothing.
Historico::Historico(std::string Caminho) : FCaminho(std::move(Caminho)) {
    if (FCaminho.empty()) {
        const std::string Pasta = PastaDoHistorico();
        if (!Pasta.empty())
            FCaminho = (Caminho8(Pasta) / "historico.jsonl").string();
    }
}

// The dump has no indentation and JSON escapes line breaks inside strings, so a record takes
// exactly one line. Invalid UTF-8 is replaced instead of raising an exception.
ErroSistema Historico::Acrescenta(const json &Registro) const {
    if (FCaminho.empty())
        return {Dominio::Sistema, 0, "não há pasta para o histórico neste computador"};
    std::error_code e;
    // The error code is not examined: if the folder is really missing, opening the file right
    // below fails and reports it.
    fs::create_directories(Caminho8(FCaminho).parent_path(), e);
    ErroSistema Erro;
    auto Arquivo = ArquivoDeAcrescimo::Abre(FCaminho, Erro);
    if (!Arquivo)
        return Erro;
    // Um arquivo que acaba no meio de uma linha (a energia caiu durante a escrita dela): o
    // registro novo começa numa linha própria, senão se colaria à cortada e se perderia com
    // ela. Dois processos que vejam a linha cortada ao mesmo tempo deixam uma linha vazia a
    // mais, que a leitura pula.
    std::string Linha = Registro.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    if (!TerminaEmLinhaInteira())
        Linha.insert(Linha.begin(), '\n');
    return Arquivo->Acrescenta(Linha, true);
}

bool Historico::TerminaEmLinhaInteira() const {
    std::ifstream Arquivo(Caminho8(FCaminho), std::ios::binary | std::ios::ate);
    // A file that is absent or empty has no cut line to step away from, so no line break is put
    // before the first record.
    if (!Arquivo || Arquivo.tellg() <= 0)
        return true;
    Arquivo.seekg(-1, std::ios::end);
    char Ultimo = '\n';
    Arquivo.get(Ultimo);
    return !Arquivo || Ultimo == '\n';
}

// Id, Pid and Inicio are written into T itself. The caller must pass the same T to Termina, since
// the id is all that ties the two records together.
ErroSistema Historico::Comeca(Tentativa &T) const {
    T.Id = IdNovo();
    T.Pid = IdDoProcesso();
    T.Inicio = AgoraIso();
    return Acrescenta({{"tipo", "inicio"},
                       {"id", T.Id},
                       {"pid", T.Pid},
                       {"chaves", T.Chaves},
                       {"alvo", T.Alvo},
                       {"inicio", T.Inicio},
                       {"modelo", T.Modelo},
                       {"versao_antes", T.VersaoAntes},
                       {"versao_pacote", T.VersaoPacote}});
}

ErroSistema Historico::Termina(Tentativa &T) const {
    T.Fim = AgoraIso();
    return Acrescenta({{"tipo", "fim"},
                       {"id", T.Id},
                       {"fim", T.Fim},
                       {"codigo", T.Codigo ? json(*T.Codigo) : json(nullptr)},
                       {"resultado", T.Resultado},
                       {"versao_depois", TextoOuNulo(T.VersaoDepois)}});
}

// Attempts are delivered as their end is found, and those without one come last, in id order.
// Callers that need time order must sort or compare them. Puladas is reset here, while Erro is
// touched only on failure.
void Historico::Percorre(const std::function<void(Tentativa &&)> &Recebe, int &Puladas,
                         std::string &Erro) const {
    Puladas = 0;
    if (FCaminho.empty())
        return;
    std::error_code e;
    if (!fs::exists(Caminho8(FCaminho), e))
        return;
    // Só um arquivo comum: um dispositivo (/dev/full, /dev/zero) nunca acaba, e a leitura
    // dele não teria fim.
    if (!fs::is_regular_file(Caminho8(FCaminho), e)) {
        Erro = FCaminho + " não é um arquivo comum";
        return;
    }
    std::ifstream Arquivo(Caminho8(FCaminho), std::ios::binary);
    if (!Arquivo) {
        Erro = "não foi possível ler o histórico " + FCaminho;
        return;
    }
    std::map<std::string, Tentativa> Abertas; // pelo id, as que ainda não têm fim
    auto Entrega = [&](Tentativa &&T) {
        // Derived at reading time, not stored: an attempt without an end whose process still runs
        // is in progress, not interrupted.
        T.Interrompida = T.Fim.empty() && !ProcessoVivo(T.Pid);
        Recebe(std::move(T));
    };
    std::string Linha;
    std::size_t Ordem = 0;
    // Uma volta por linha: o arquivo (comum) acaba.
    while (std::getline(Arquivo, Linha)) {
        // Counts blank and skipped lines too, so Ordem is the real position in the file.
        ++Ordem;
        if (Linha.empty() || Linha == "\r")
            continue;
        // An overlong line is not parsed at all, and a malformed one yields a discarded value
        // instead of an exception. Neither is an object, so both fall into the skip below.
        const json j = Linha.size() > LINHA_MAXIMA_HISTORICO_BYTES
                           ? json(nullptr)
                           : json::parse(Linha, nullptr, false);
        if (!j.is_object() || Texto(j, "id").empty()) {
            ++Puladas;
            continue;
        }
        const std::string Tipo = Texto(j, "tipo");
        const std::string Id = Texto(j, "id");
        if (Tipo == "inicio") {
            Tentativa T;
            T.Id = Id;
            T.Ordem = Ordem;
            T.Pid = j.value("pid", 0UL);
            if (const auto c = j.find("chaves"); c != j.end() && c->is_array())
                for (const json &k : *c)
                    if (k.is_string())
                        T.Chaves.push_back(k.get<std::string>());
            T.Alvo = j.value("alvo", json(nullptr));
            T.Inicio = Texto(j, "inicio");
            T.Modelo = Texto(j, "modelo");
            T.VersaoAntes = Texto(j, "versao_antes");
            T.VersaoPacote = Texto(j, "versao_pacote");
            // O mesmo id outra vez (um arquivo emendado à mão): a anterior fica sem fim.
            if (auto i = Abertas.find(Id); i != Abertas.end()) {
                Entrega(std::move(i->second));
                // Needed before the emplace below, which does not replace an existing key and
                // would drop the new attempt.
                Abertas.erase(i);
            }
            Abertas.emplace(Id, std::move(T));
        } else if (const auto i = Abertas.find(Id); Tipo == "fim" && i != Abertas.end()) {
            Tentativa &T = i->second;
            T.Fim = Texto(j, "fim");
            // A null code, as Termina writes when there is none, leaves Codigo unset.
            if (const auto c = j.find("codigo"); c != j.end() && c->is_number_integer())
                T.Codigo = c->get<int>();
            T.Resultado = Texto(j, "resultado");
            T.VersaoDepois = Texto(j, "versao_depois");
            Entrega(std::move(T));
            // Erasing keeps the final loop from delivering the attempt twice; a repeated "fim" for
            // this id then counts as skipped.
            Abertas.erase(i);
        } else {
            ++Puladas;
        }
    }
    for (auto &[Id, T] : Abertas)
        Entrega(std::move(T));
}

// Within the same second the later line wins: with equal Inicio, Ordem 9 is newer than Ordem 7.
bool MaisNova(const Tentativa &A, const Tentativa &B) {
    return A.Inicio != B.Inicio ? A.Inicio > B.Inicio : A.Ordem > B.Ordem;
}

std::vector<Tentativa> Historico::Le(int &Puladas, std::string &Erro) const {
    std::vector<Tentativa> Lista;
    Percorre([&](Tentativa &&T) { Lista.push_back(std::move(T)); }, Puladas, Erro);
    std::sort(Lista.begin(), Lista.end(), MaisNova);
    return Lista;
}

UltimasTentativas Historico::LeUltimas(int &Puladas, std::string &Erro) const {
    UltimasTentativas Ultimas;
    Percorre(
        [&](Tentativa &&T) {
            // T is copied, not moved, because it may be stored under several keys.
            for (const std::string &k : T.Chaves)
                if (auto i = Ultimas.find(k); i == Ultimas.end())
                    Ultimas.emplace(k, T);
                else if (MaisNova(T, i->second))
                    i->second = T;
        },
        Puladas, Erro);
    return Ultimas;
}

// Looks across all the keys, as they may hold different attempts: one cut at 10:00 under one key
// and one finished at 11:00 under another give nullopt.
std::optional<Tentativa> TentativaInterrompida(const UltimasTentativas &Ultimas,
                                               const std::vector<std::string> &Chaves) {
    // A mais nova da impressora decide: uma atualização que acabou depois da cortada já tirou
    // a impressora do modo de atualização.
    const Tentativa *Nova = nullptr;
    for (const std::string &k : Chaves)
        if (const auto i = Ultimas.find(k);
            i != Ultimas.end() && (!Nova || MaisNova(i->second, *Nova)))
            Nova = &i->second;
    return Nova && Nova->Interrompida ? std::optional<Tentativa>(*Nova) : std::nullopt;
}

json JsonDaTentativa(const Tentativa &T) {
    return {{"alvo", T.Alvo},
            {"inicio", T.Inicio},
            {"fim", TextoOuNulo(T.Fim)},
            {"modelo", TextoOuNulo(T.Modelo)},
            {"versao_antes", TextoOuNulo(T.VersaoAntes)},
            {"versao_pacote", TextoOuNulo(T.VersaoPacote)},
            {"codigo", T.Codigo ? json(*T.Codigo) : json(nullptr)},
            {"resultado", TextoOuNulo(T.Resultado)},
            {"versao_depois", TextoOuNulo(T.VersaoDepois)},
            {"interrompida", T.Interrompida}};
}

RegistroNoHistorico::RegistroNoHistorico(const Historico &H, const Alvo &Onde)
    : FHistorico(H), FOnde(Onde) {}

bool RegistroNoHistorico::Comeca(const Resultado &R, ErroSistema &Erro) {
    // Starts from an empty attempt so that no end data from an earlier one remains. The fields
    // must be filled before FHistorico.Comeca, which writes them at once.
    FTentativa = Tentativa{};
    FTentativa.Chaves = ChavesDoAlvo(FOnde);
    FTentativa.Alvo = JsonDoAlvo(FOnde);
    FTentativa.Modelo = R.Modelo;
    FTentativa.VersaoAntes = R.VersaoAntes;
    FTentativa.VersaoPacote = R.VersaoPacote;
    Erro = FHistorico.Comeca(FTentativa);
    return !Erro;
}

void RegistroNoHistorico::Termina(const Resultado &R) {
    FTentativa.Codigo = static_cast<int>(R.Cod);
    FTentativa.Resultado = R.Situacao;
    FTentativa.VersaoDepois = R.VersaoDepois;
    // A failed write is kept in ErroNoFim and leaves R as it is. Without this record, the attempt
    // reads as interrupted once the process is gone.
    ErroNoFim = FHistorico.Termina(FTentativa);
}
