/*
 * Builds the JSON answers of the commands as strings and leaves the writing to the caller. Base
 * lays out the full key set with nulls, and ObjetoDoResultado fills it in from a Resultado, so a
 * simple message and a full printer result share the same keys. The batch reuses that object for
 * each printer, while the search, the history and the port list have shapes of their own. The
 * public functions that return text finish in Linha, which makes the single line.
 */
#include "Saida.h"

#include <nlohmann/json.hpp>

// A ordem das chaves é a da escrita: quem lê o JSON com os olhos acha o código primeiro.
using json = nlohmann::ordered_json;

namespace {

// An empty field goes out as null, so a reader has one way to test for a missing value.
json TextoOuNulo(const std::string &Texto) {
    return Texto.empty() ? json(nullptr) : json(Texto);
}

// A negative time means not measured; 0 is a real measurement and stays 0.
json MsOuNulo(std::int64_t Ms) {
    return Ms < 0 ? json(nullptr) : json(Ms);
}

// As chaves de todo resultado, na ordem em que aparecem.
json Base(Codigo C, const std::string &Situacao, const std::string &Mensagem) {
    json j = json::object();
    j["codigo"] = static_cast<int>(C);
    j["resultado"] = Situacao;
    j["mensagem"] = Mensagem;
    // Reserves the position: in an ordered_json, assigning to an existing key later keeps its
    // place, so the order set here is the one printed.
    j["erro"] = nullptr;
    j["alvo"] = nullptr;
    for (const char *Chave :
         {"modelo", "atualizacao_disponivel", "versao_antes", "data_antes", "versao_pacote",
          "data_pacote", "versao_depois", "data_depois", "blocos"})
        j[Chave] = nullptr;
    j["reenvios"] = 0;
    j["recomecos"] = 0;
    j["tempos_ms"] = {{"identificacao", nullptr},
                      {"transferencia", nullptr},
                      {"reinicio", nullptr},
                      {"total", 0}};
    j["interrompido"] = false;
    j["tentativa_interrompida"] = nullptr;
    j["diario"] = nullptr;
    return j;
}

// Uma linha só; o que não é ASCII vai como está (UTF-8).
std::string Linha(const json &j) {
    // The -1 asks for compact output, and line breaks inside strings are escaped, so the final one
    // is the only one. With the replace handler, invalid UTF-8 becomes the replacement character
    // instead of making dump throw.
    return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Null means the run has no diary; with one, "erro" is null while its error text is empty.
json JsonDoDiario(const ArquivoDoDiario *Diario) {
    return Diario == nullptr
               ? json(nullptr)
               : json{{"arquivo", Diario->Caminho()}, {"erro", TextoOuNulo(Diario->Erro())}};
}

json Outros(const ResultadoDaProcura &P) {
    // Starts as an array so that no entries print as [] and not as null.
    json Lista = json::array();
    for (const OutroAparelho &O : P.Outros)
        Lista.push_back({{"endereco", O.Endereco}, {"porta", O.Porta}, {"motivo", O.Motivo}});
    return Lista;
}

} // namespace

json ObjetoDoResultado(const Resultado &R, const std::optional<Tentativa> &Interrompida) {
    json j = Base(R.Cod, R.Situacao, R.Mensagem);
    // Uma impressora que não começou não tem código: nada foi tentado com ela.
    if (R.Situacao == "nao_iniciada")
        j["codigo"] = nullptr;
    // Without R.Erro the null from Base remains. Numero and Bloco use negative values for "does
    // not apply", so block 0 is still reported as 0.
    if (R.Erro) {
        j["erro"] = {{"mensagem", R.Erro->Mensagem},
                     {"numero", R.Erro->Numero >= 0 ? json(R.Erro->Numero) : json(nullptr)},
                     {"fase", TextoOuNulo(R.Erro->Fase)},
                     {"bloco", R.Erro->Bloco >= 0 ? json(R.Erro->Bloco) : json(nullptr)},
                     {"sistema", R.Erro->Sistema
                                     ? json{{"dominio", NomeDoDominio(R.Erro->Sistema.De)},
                                            {"codigo", R.Erro->Sistema.Codigo},
                                            {"texto", R.Erro->Sistema.Texto}}
                                     : json(nullptr)}};
    }
    // The serial form has no "endereco" key; readers should look at "tipo" first.
    j["alvo"] =
        R.Onde.Tcp
            ? json{{"tipo", "tcp"}, {"endereco", R.Onde.Endereco}, {"porta", R.Onde.PortaTcp}}
            : json{{"tipo", "serial"}, {"porta", R.Onde.Porta}};
    j["modelo"] = TextoOuNulo(R.Modelo);
    // Three states: true, false, and null when the result carries no answer.
    j["atualizacao_disponivel"] =
        R.AtualizacaoDisponivel ? json(*R.AtualizacaoDisponivel) : json(nullptr);
    j["versao_antes"] = TextoOuNulo(R.VersaoAntes);
    j["data_antes"] = TextoOuNulo(R.DataAntes);
    j["versao_pacote"] = TextoOuNulo(R.VersaoPacote);
    j["data_pacote"] = TextoOuNulo(R.DataPacote);
    j["versao_depois"] = TextoOuNulo(R.VersaoDepois);
    j["data_depois"] = TextoOuNulo(R.DataDepois);
    j["blocos"] = R.Blocos > 0 ? json(R.Blocos) : json(nullptr);
    j["reenvios"] = R.Reenvios;
    j["recomecos"] = R.Recomecos;
    // Replaces the whole object from Base, so the four keys must be repeated here. The total is
    // written as it is, without the conversion to null.
    j["tempos_ms"] = {{"identificacao", MsOuNulo(R.TempoIdentificacao)},
                      {"transferencia", MsOuNulo(R.TempoTransferencia)},
                      {"reinicio", MsOuNulo(R.TempoReinicio)},
                      {"total", R.TempoTotal}};
    // This key speaks of a stop requested during the present run; the next one describes an
    // earlier attempt that the history shows as cut.
    j["interrompido"] = R.ParadaAdiada;
    j["tentativa_interrompida"] = Interrompida ? JsonDaTentativa(*Interrompida) : json(nullptr);
    return j;
}

std::string Json(const Resultado &R, const std::optional<Tentativa> &Interrompida,
                 const ArquivoDoDiario *Diario) {
    json j = ObjetoDoResultado(R, Interrompida);
    // ObjetoDoResultado leaves "diario" null. It is filled here for a single printer, and in a
    // batch only at the top level, since one diary serves the whole run.
    j["diario"] = JsonDoDiario(Diario);
    return Linha(j);
}

json Resumo(const std::vector<Resultado> &Resultados) {
    json r = json::object();
    // value() gives 0 for a situation not seen yet, so two "nao_iniciada" results count 0 + 1,
    // then 1 + 1. Situations that did not occur have no key.
    for (const Resultado &R : Resultados)
        r[R.Situacao] = r.value(R.Situacao, 0) + 1;
    return r;
}

std::string JsonDoLote(const ResultadoDoLote &L, const ArquivoDoDiario *Diario) {
    json j = json::object();
    j["codigo"] = static_cast<int>(L.Cod);
    j["resultado"] = L.Comando;
    j["mensagem"] = L.Mensagem;
    // Rede and Procura are optional pointers: without them the network and the count are null, and
    // "outros" is an empty list.
    j["rede"] = L.Rede != nullptr ? json(L.Rede->Texto) : json(nullptr);
    j["enderecos_tentados"] = L.Procura != nullptr ? json(L.Procura->Tentados) : json(nullptr);
    json Impressoras = json::array();
    // Interrompidas is matched to Resultados by index and may be shorter; the missing ones count
    // as no interrupted attempt.
    for (std::size_t i = 0; i < L.Resultados.size(); ++i)
        Impressoras.push_back(ObjetoDoResultado(
            L.Resultados[i], i < L.Interrompidas.size() ? L.Interrompidas[i] : std::nullopt));
    j["impressoras"] = Impressoras;
    j["outros"] = L.Procura != nullptr ? Outros(*L.Procura) : json::array();
    j["resumo"] = Resumo(L.Resultados);
    j["diario"] = JsonDoDiario(Diario);
    return Linha(j);
}

std::string JsonDaProcura(Codigo C, const std::string &Mensagem, const FaixaIpv4 &Rede,
                          const ResultadoDaProcura &P) {
    json j = json::object();
    j["codigo"] = static_cast<int>(C);
    j["resultado"] = "procura";
    j["mensagem"] = Mensagem;
    j["rede"] = Rede.Texto;
    j["enderecos_tentados"] = P.Tentados;
    json Impressoras = json::array();
    // A shorter shape than ObjetoDoResultado: empty texts stay as "" instead of null, and an
    // unknown update availability is written as false. Printers in P.EmUso are not listed here,
    // but Procura already put them in Outros.
    for (const Resultado &R : P.Impressoras)
        Impressoras.push_back(
            {{"endereco", R.Onde.Endereco},
             {"porta", R.Onde.PortaTcp},
             {"modelo", R.Modelo},
             {"versao", R.VersaoAntes},
             {"data", R.DataAntes},
             {"atualizacao_disponivel", R.AtualizacaoDisponivel.value_or(false)}});
    j["impressoras"] = Impressoras;
    j["outros"] = Outros(P);
    return Linha(j);
}

std::string JsonDoHistorico(const std::string &Mensagem, const std::vector<Tentativa> &Lista) {
    json j = json::object();
    j["codigo"] = 0;
    j["resultado"] = "historico";
    j["mensagem"] = Mensagem;
    json Tentativas = json::array();
    // Keeps the order of Lista, so the caller decides the sorting.
    for (const Tentativa &T : Lista)
        Tentativas.push_back(JsonDaTentativa(T));
    j["tentativas"] = Tentativas;
    return Linha(j);
}

std::string JsonDasPortas(const std::vector<PortaListada> &Portas) {
    json j = json::object();
    j["codigo"] = 0;
    j["resultado"] = "portas";
    // Only 1 takes the singular; an empty list gives "0 portas da impressora".
    j["mensagem"] = std::to_string(Portas.size()) +
                    (Portas.size() == 1 ? " porta da impressora" : " portas da impressora");
    json Lista = json::array();
    for (const PortaListada &P : Portas)
        Lista.push_back({{"nome", P.Nome}, {"dispositivo", P.Dispositivo}});
    j["portas"] = Lista;
    return Linha(j);
}

std::string JsonSimples(Codigo C, const std::string &Situacao, const std::string &Texto) {
    // A mensagem sem a quebra de linha do fim (que o texto para o terminal tem).
    std::string Mensagem = Texto;
    // Removes each line break at the end, not just one; the empty test protects back() when the
    // text is nothing but line breaks.
    while (!Mensagem.empty() && Mensagem.back() == '\n')
        Mensagem.pop_back();
    json j = Base(C, Situacao, Mensagem);
    // The same five keys as the error in ObjetoDoResultado, so readers need no special case. On
    // success "erro" stays null.
    if (C != Codigo::Sucesso)
        j["erro"] = {{"mensagem", Mensagem},
                     {"numero", nullptr},
                     {"fase", nullptr},
                     {"bloco", nullptr},
                     {"sistema", nullptr}};
    return Linha(j);
}
