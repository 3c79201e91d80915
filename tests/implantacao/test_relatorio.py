"""O relatório das lojas (a play qn720.impressoras.relatorio) pelo ansible-playbook de
verdade: cada servidor de loja é um host local (ansible_connection: local) com o seu qn720
falso (o dos testes de unidade do módulo), que responde a conferência e o histórico no
formato do qn720. Nada abre conexão nenhuma: o teste não precisa de rede.

- norte-03, a primeira do inventário, não se alcança (a pasta temporária dela não se cria);
- norte-01, uma lista de uma impressora só (o objeto de uma impressora), no lugar da faixa:
  do histórico, só a tentativa dela vale, e outro endereço da faixa não vira linha;
- norte-02, cujo qn720 para com um erro antes de ter impressoras;
- norte-04, cujo qn720 quebra (a saída não é JSON);
- sul-01, uma faixa: uma QN720 desatualizada com a última tentativa falha, uma em dia, uma
  que não terminou a identificação (a mensagem com vírgula e aspas), uma com uma tentativa
  interrompida, dois aparelhos que não são QN720 (um modelo fora do catálogo e um que aceita a
  conexão e cala, com < e & no motivo), um endereço da faixa que só o histórico conhece, e
  tentativas fora da faixa e pela porta serial, que não viram linha;
- sul-02, uma lista de duas: uma em dia e uma de modelo fora do catálogo; o histórico ilegível.

O que a play escreve fica em IMPLANTACAO_TRABALHO, ou numa pasta temporária.
"""
import csv
import html.parser
import os
import pathlib
import tempfile
import unittest

from lojas_falsas import PLAYS, comandos, documento, prepara, qn720_falso, roda_play

ANTIGA, NOVA = qn720_falso.ANTIGA, qn720_falso.NOVA
loja, objeto, tentativa = qn720_falso.loja, qn720_falso.objeto, qn720_falso.tentativa
PLAY = PLAYS / "relatorio.yml"
CORTADA = "2024-03-05T14:02:11Z"
SEM_RESPOSTA = 'Sem resposta à consulta de versão, "tente de novo".'
CALADO = "aceitou a conexão e não respondeu <lixo> & cia"


def historico(*tentativas):
    return documento({"codigo": 0, "resultado": "historico",
                      "mensagem": "%d tentativas." % len(tentativas),
                      "tentativas": list(tentativas)})


def identificada(endereco, modelo="QN720 L", antes=ANTIGA, **opcoes):
    return objeto(resultado="identificada", endereco=endereco, modelo=modelo, antes=antes,
                  disponivel=antes != NOVA, **opcoes)


# Cada loja: a região, as variáveis do host e o que o qn720 falso dela responde a cada
# comando, (saída, código); None: o host não se alcança, e nada roda nele.
LOJAS = {
    "norte-03": ("norte", {"qn720_rede": "127.0.5.0/24",
                           # Um arquivo não é pasta: a pasta temporária do host não se cria.
                           "ansible_remote_tmp": "/dev/null/tmp"}, None),
    "norte-01": ("norte", {"qn720_impressoras": ["127.0.3.5"], "qn720_rede": "127.0.3.0/24"}, {
        "identifica": (documento(identificada("127.0.3.5")), 0),
        "historico": (historico(
            tentativa("127.0.3.9", "2024-02-02T10:00:00Z", "2024-02-02T10:01:00Z"),
            tentativa("127.0.3.5", "2024-02-01T10:00:00Z", "2024-02-01T10:01:00Z", codigo=7,
                      resultado="falhou")), 0)}),
    "norte-02": ("norte", {"qn720_rede": "127.0.4.0/24"}, {
        "identifica": (documento({"codigo": 1, "resultado": "falhou",
                                  "mensagem": "Erro interno: sem memória."}), 1),
        "historico": (historico(), 0)}),
    "norte-04": ("norte", {"qn720_rede": "127.0.6.0/24"}, {
        "identifica": ("qn720: falha grave\n", 1), "historico": (historico(), 0)}),
    "sul-01": ("sul", {"qn720_rede": "127.0.1.0/24", "qn720_paralelo": 4}, {
        "identifica": (documento(loja([
            identificada("127.0.1.10"),
            identificada("127.0.1.11", modelo="QN720 H", antes=NOVA),
            objeto(5, endereco="127.0.1.12", modelo="QN720 ETH", antes=None,
                   mensagem=SEM_RESPOSTA),
            identificada("127.0.1.13", interrompida=tentativa("127.0.1.13", CORTADA)),
        ], outros=[
            {"endereco": "127.0.1.9", "porta": 50000, "motivo": CALADO},
            {"endereco": "127.0.1.50", "porta": 50000,
             "motivo": "modelo fora do catálogo: 'QN900'"},
        ], comando="identifica", rede="127.0.1.0/24")), 11),
        "historico": (historico(
            tentativa("127.0.1.13", CORTADA),
            tentativa("127.0.1.10", "2024-03-01T10:00:00Z", "2024-03-01T10:01:00Z", codigo=6,
                      resultado="falhou"),
            tentativa("COM5", "2024-02-20T10:00:00Z", "2024-02-20T10:01:00Z"),
            tentativa("127.0.2.77", "2024-02-10T10:00:00Z", "2024-02-10T10:01:00Z"),
            tentativa("127.0.1.11", "2024-02-01T10:00:00Z", "2024-02-01T10:01:00Z",
                      modelo="QN720 H"),
            tentativa("127.0.1.30", "2024-01-10T10:00:00Z", "2024-01-10T10:01:00Z"),
            tentativa("127.0.1.10", "2023-12-01T10:00:00Z", "2023-12-01T10:01:00Z")), 0)}),
    "sul-02": ("sul", {"qn720_impressoras": ["127.0.2.5", "127.0.2.6:50000"],
                       "qn720_rede": "127.0.2.0/24"}, {
        "identifica": (documento(loja([
            identificada("127.0.2.5", antes=NOVA),
            objeto(4, endereco="127.0.2.6", modelo=None, antes=None,
                   mensagem="Modelo desconhecido: 'QN700'."),
        ], comando="identifica", rede=None)), 11),
        "historico": ("histórico corrompido\n", 1)}),
}


class Comeca(str):
    """Um texto esperado que confere só o começo do obtido, que tem de dizer mais alguma
    coisa depois dele: a mensagem que o Ansible ou o módulo escreve, que este teste não
    repete."""

    def __eq__(self, outro):
        return isinstance(outro, str) and len(outro) > len(self) and outro.startswith(self)

    __hash__ = str.__hash__


COLUNAS = ["loja", "endereco", "modelo", "versao", "data", "atualizacao_disponivel",
           "ultima_tentativa", "resultado_ultima_tentativa", "tentativa_interrompida",
           "situacao", "mensagem"]
V, D = ANTIGA
NV, ND = NOVA
ESPERADAS = [
    ("norte-03", "127.0.5.0/24", "", "", "", "", "", "", "", "loja_inalcancavel", Comeca("")),
    ("norte-01", "127.0.3.5:50000", "QN720 L", V, D, "sim", "2024-02-01T10:00:00Z",
     "falhou (código 7)", "", "desatualizada", "mensagem de 127.0.3.5: 0 identificada"),
    ("norte-02", "127.0.4.0/24", "", "", "", "", "", "", "", "loja_falhou",
     "Erro interno: sem memória."),
    ("norte-04", "127.0.6.0/24", "", "", "", "", "", "", "", "loja_falhou",
     Comeca("a saída do qn720 não é um objeto JSON")),
    ("sul-01", "127.0.1.9:50000", "", "", "", "", "", "", "", "outro_aparelho", CALADO),
    ("sul-01", "127.0.1.10:50000", "QN720 L", V, D, "sim", "2024-03-01T10:00:00Z",
     "falhou (código 6)", "", "desatualizada", "mensagem de 127.0.1.10: 0 identificada"),
    ("sul-01", "127.0.1.11:50000", "QN720 H", NV, ND, "não", "2024-02-01T10:00:00Z",
     "atualizada", "", "em_dia", "mensagem de 127.0.1.11: 0 identificada"),
    ("sul-01", "127.0.1.12:50000", "QN720 ETH", "", "", "", "", "", "", "falhou",
     SEM_RESPOSTA),
    ("sul-01", "127.0.1.13:50000", "QN720 L", V, D, "sim", CORTADA, "interrompida", CORTADA,
     "desatualizada", "mensagem de 127.0.1.13: 0 identificada"),
    ("sul-01", "127.0.1.30:50000", "QN720 L", "", "", "", "2024-01-10T10:00:00Z",
     "atualizada", "", "nao_achada", "não respondeu na faixa agora"),
    ("sul-01", "127.0.1.50:50000", "", "", "", "", "", "", "", "outro_aparelho",
     "modelo fora do catálogo: 'QN900'"),
    ("sul-02", "127.0.2.5:50000", "QN720 L", NV, ND, "não", "", "histórico não lido", "",
     "em_dia", "mensagem de 127.0.2.5: 0 identificada"),
    ("sul-02", "127.0.2.6:50000", "", "", "", "", "", "histórico não lido", "",
     "outro_aparelho", "Modelo desconhecido: 'QN700'."),
]
CONTAGEM = {"desatualizada": 3, "em_dia": 2, "falhou": 1, "nao_achada": 1,
            "outro_aparelho": 3, "loja_falhou": 2, "loja_inalcancavel": 1,
            "tentativa_interrompida": 1}


class Tabelas(html.parser.HTMLParser):
    """O texto de cada célula de cada linha das tabelas de uma página, por id da tabela."""

    def __init__(self):
        super().__init__()
        self.tabelas, self.tabela, self.celula = {}, None, None

    def handle_starttag(self, tag, atributos):
        if tag == "table":
            self.tabela = self.tabelas.setdefault(dict(atributos).get("id"), [])
        elif tag == "tr" and self.tabela is not None:
            self.tabela.append([])
        elif tag in ("td", "th") and self.tabela is not None:
            self.celula = []

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.celula is not None:
            self.tabela[-1].append("".join(self.celula))
            self.celula = None
        elif tag == "table":
            self.tabela = None

    def handle_data(self, dados):
        if self.celula is not None:
            self.celula.append(dados)


class Relatorio(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        base = os.environ.get("IMPLANTACAO_TRABALHO")
        cls.pasta = pathlib.Path(base or tempfile.mkdtemp(prefix="relatorio-")) / "relatorio"
        cls.pasta.mkdir(parents=True, exist_ok=True)
        inventario, cls.programas = prepara(cls.pasta, LOJAS)
        for arquivo in ("relatorio_qn720.csv", "relatorio_qn720.html"):
            (cls.pasta / arquivo).unlink(missing_ok=True)
        # Sem qn720_relatorio_dir: o relatório vai para a pasta de onde a play foi chamada.
        cls.rodada = roda_play(cls.pasta, inventario, forks=5, play=PLAY, prazo=180)

    def test_a_play_termina_mesmo_com_lojas_que_falham(self):
        self.assertEqual(self.rodada.rc, 0, self.rodada.saida)

    def test_uma_linha_por_aparelho_e_por_loja_sem_impressoras(self):
        with open(self.pasta / "relatorio_qn720.csv", encoding="utf-8", newline="") as arquivo:
            linhas = list(csv.reader(arquivo))
        self.assertEqual(linhas[0], COLUNAS)
        self.assertEqual([dict(zip(COLUNAS, linha)) for linha in linhas[1:]],
                         [dict(zip(COLUNAS, linha)) for linha in ESPERADAS])

    def test_pagina_com_a_mesma_tabela_e_a_contagem(self):
        pagina = (self.pasta / "relatorio_qn720.html").read_text(encoding="utf-8")
        tabelas = Tabelas()
        tabelas.feed(pagina)
        self.assertEqual({linha[0]: int(linha[2]) for linha in tabelas.tabelas["contagem"][1:]},
                         CONTAGEM)
        # O texto de cada célula, lido de volta da marcação, é o do CSV: nada virou marcação.
        self.assertEqual([tuple(linha) for linha in tabelas.tabelas["impressoras"][1:]],
                         ESPERADAS)
        self.assertNotIn("<lixo>", pagina)

    def test_so_a_identificacao_e_o_historico_rodaram(self):
        obtidos = {nome: sorted(set(comandos(programa)))
                   for nome, programa in self.programas.items()}
        esperados = {nome: [] if respostas is None else ["historico", "identifica"]
                     for nome, (dummy, dummy, respostas) in LOJAS.items()}
        esperados["norte-04"] = ["identifica"]  # sem o objeto, o histórico nem é lido
        self.assertEqual(obtidos, esperados)
        conferencia = [c for c in qn720_falso.chamadas(self.programas["sul-01"])
                       if c[1] == "identifica"]
        self.assertEqual(conferencia, [[str(self.programas["sul-01"]), "identifica",
                                        "--rede=127.0.1.0/24", "--paralelo=4", "--json"]])


if __name__ == "__main__":
    unittest.main()
