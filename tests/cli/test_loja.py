"""qn720 atualiza numa loja inteira (--tcp repetido ou --rede): a canária que falha e as outras
intocadas; a falha no meio, depois da qual nada começa; a parada pedida no meio, que espera as
impressoras já nos blocos e para as outras; a loja inteira numa execução, cada imagem
conferida byte a byte; e o prazo de cada impressora (--prazo). Tudo julgado pelo que cada
impressora simulada recebeu, e não só pelo JSON.

Cada cenário tem a sua loja (um simulador com muitas impressoras) numa faixa só dele, de
127.84 a 127.88; os cenários começam juntos no começo do módulo (passam quase todo o tempo nas
esperas do protocolo) e cada teste confere o seu. Roda num espaço de rede só com loopback
(scripts/testes.sh). Da raiz do repositório:
    python3 -m unittest discover -s tests/cli -v
"""
import collections
import concurrent.futures
import pathlib
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "apoio"))
from bancada import MODELOS, espera, problemas_da_transferencia  # noqa: E402
from frota import IDENTIFICACAO, impressora, loja, recebidos, tcp  # noqa: E402
from linha_de_comando import Qn720, roda  # noqa: E402
from apoio_cli import Cenarios  # noqa: E402

# O que se viu de uma execução: o código de saída, o JSON, o que cada impressora recebeu e o
# que não confere na transferência de cada uma (endereço -> lista de problemas).
Visto = collections.namedtuple("Visto", "codigo json recebidos transferencias")


def faixa(rede, finais):
    return [f"{rede}.{n}" for n in finais]


def atualiza_a_loja(nome, impressoras, alvos, *opcoes, durante=None):
    """qn720 atualiza numa loja própria (impressoras: endereço -> configuração); alvos(sim) dá
    as opções das impressoras; durante(sim, qn720), se dado, roda enquanto ele trabalha."""
    sim = loja(f"cli_{nome}", impressoras)
    try:
        with tempfile.TemporaryDirectory() as pasta:
            q = Qn720("atualiza", *alvos(sim), "--sim", "--json", "--espera-reinicio", 30,
                      "--historico", f"{pasta}/historico.jsonl", *opcoes)
            try:
                if durante is not None:
                    durante(sim, q)
                codigo = q.espera(300)
            finally:
                q.encerra()
        transferencias = {e: problemas_da_transferencia(sim.impressora(e), c["model_reply"])
                          for e, c in impressoras.items() if c["model_reply"] in MODELOS}
        return Visto(codigo, q.json(), recebidos(sim), transferencias)
    finally:
        sim.encerra()


def por_endereco(j):
    return {i["alvo"]["endereco"]: i for i in j["impressoras"]}


# ------------------------------------------------------------------------------ cenários

CANARIA = faixa("127.84.1", (4, 1, 2, 3))  # na ordem dada: a primeira é a canária


def canaria_que_falha():
    impressoras = {e: impressora() for e in CANARIA}
    impressoras[CANARIA[0]] = impressora(regras=[{"on": "block", "n": 1, "nak": 4}])
    return atualiza_a_loja("loja_canaria", impressoras, lambda s: tcp(s, *CANARIA),
                           "--paralelo", 3)


MEIO = faixa("127.85.1", range(1, 7))


def falha_no_meio():
    # --paralelo 2: depois da canária, a 2ª e a 3ª juntas; a 3ª recusa um bloco logo no começo,
    # com a 2ª ainda longe do fim.
    impressoras = {e: impressora() for e in MEIO}
    impressoras[MEIO[2]] = impressora(regras=[{"on": "block", "n": 3, "nak": 4}])
    return atualiza_a_loja("loja_meio", impressoras, lambda s: tcp(s, *MEIO), "--paralelo", 2)


PARADA = faixa("127.86.1", range(1, 7))


def parada_no_meio():
    # --paralelo 2: depois da canária, a 2ª e a 3ª juntas. A 3ª cala a primeira consulta de
    # modelo e a consulta de versão do começo da atualização (duas esperas de 5 s): quando a
    # 2ª já está nos blocos (5 s depois do pedido, pela espera do modo de atualização), a 3ª
    # ainda está na segunda espera, antes do ponto sem volta.
    impressoras = {e: impressora() for e in PARADA}
    impressoras[PARADA[2]] = impressora(regras=[{"on": "model_query", "n": 1, "silent": True},
                                                {"on": "version_query", "n": 2, "silent": True}])

    def para_nos_blocos(sim, q):
        def pronto():
            vistos = recebidos(sim)
            return (vistos[PARADA[1]].get("block", 0) >= 3
                    and vistos[PARADA[2]].get("version_query", 0) >= 2)
        espera(pronto, 120, motivo="a 2ª nos blocos e a 3ª na consulta de versão")
        q.sinal(signal.SIGTERM)

    return atualiza_a_loja("loja_parada", impressoras, lambda s: tcp(s, *PARADA),
                           "--paralelo", 2, durante=para_nos_blocos)


LOJA = "127.87.1"
ATUAL_NA_LOJA, DESCONHECIDA_NA_LOJA = f"{LOJA}.4", f"{LOJA}.6"


def loja_inteira():
    modelos = [":20001", ":20002", ":20003", ":20001", ":20001", ":20004", ":20002", ":20001",
               ":20003", ":20001"]
    impressoras = {f"{LOJA}.{n}": impressora(m, atualizada=f"{LOJA}.{n}" == ATUAL_NA_LOJA)
                   for n, m in enumerate(modelos, 1)}
    return atualiza_a_loja("loja_inteira", impressoras,
                           lambda s: ["--rede", f"{LOJA}.0/24", "--porta", s.tcp])


PRAZO = "127.88.1"
# (endereço, regras, --prazo, código, fase, pedidos do modo de atualização). A espera pelo
# modo de atualização (5 s depois do pedido) vem antes dos blocos: o bloco parado precisa de
# um prazo maior que ela.
CASOS_DO_PRAZO = [
    (f"{PRAZO}.1", [{"on": "version_query", "delay_ms": 60000}], 3, 10, "identificacao", 0),
    (f"{PRAZO}.2", [{"on": "version_query", "n": 2, "delay_ms": 60000}], 3, 10, "versao", 0),
    (f"{PRAZO}.3", [], 3, 6, "deadbeef", 1),
    (f"{PRAZO}.4", [{"on": "block", "n": 3, "delay_ms": 60000}], 8, 6, "blocos", 1),
]


def prazos():
    """endereço -> (duração, código, JSON), e o que cada impressora recebeu."""
    sim = loja("cli_loja_prazo", {c[0]: impressora(regras=c[1]) for c in CASOS_DO_PRAZO})

    def uma(endereco, prazo):
        with tempfile.TemporaryDirectory() as pasta:
            inicio = time.monotonic()
            q = roda("atualiza", *tcp(sim, endereco), "--sim", "--json", "--prazo", prazo,
                     "--historico", f"{pasta}/historico.jsonl", prazo=60)
            return time.monotonic() - inicio, q.proc.returncode, q.json()

    try:
        with concurrent.futures.ThreadPoolExecutor(len(CASOS_DO_PRAZO)) as grupo:
            futuros = {c[0]: grupo.submit(uma, c[0], c[2]) for c in CASOS_DO_PRAZO}
            return {e: f.result(timeout=120) for e, f in futuros.items()}, recebidos(sim)
    finally:
        sim.encerra()


CENARIOS = Cenarios(canaria=canaria_que_falha, meio=falha_no_meio, parada=parada_no_meio,
                    loja=loja_inteira, prazo=prazos)


def setUpModule():
    CENARIOS.comeca()


def tearDownModule():
    CENARIOS.encerra()


# --------------------------------------------------------------------------------- testes

class Lote(unittest.TestCase):
    def confere_nao_iniciadas(self, v, enderecos):
        """Nenhuma começou: nao_iniciada, sem código, e nada chegou a elas."""
        imp = por_endereco(v.json)
        for e in enderecos:
            with self.subTest(nao_iniciada=e):
                self.assertEqual((imp[e]["resultado"], imp[e]["codigo"]), ("nao_iniciada", None))
                self.assertEqual(v.recebidos[e], {})

    def test_canaria_que_falha_deixa_as_outras_intocadas(self):
        v = CENARIOS.resultado("canaria")
        self.assertEqual((v.codigo, v.json["resultado"]), (11, "atualiza"), v.json["mensagem"])
        self.assertEqual([i["alvo"]["endereco"] for i in v.json["impressoras"]], CANARIA)
        canaria = v.json["impressoras"][0]
        self.assertEqual((canaria["resultado"], canaria["codigo"], canaria["erro"]["fase"]),
                         ("falhou", 6, "blocos"))
        self.assertEqual(v.recebidos[CANARIA[0]].get("update_request"), 1)
        self.confere_nao_iniciadas(v, CANARIA[1:])
        self.assertEqual(v.json["resumo"], {"falhou": 1, "nao_iniciada": 3})

    def test_depois_de_uma_falha_no_meio_nenhuma_comeca(self):
        v = CENARIOS.resultado("meio")
        imp = por_endereco(v.json)
        self.assertEqual(v.codigo, 11, v.json["mensagem"])
        self.assertEqual([imp[e]["resultado"] for e in MEIO[:3]],
                         ["atualizada", "atualizada", "falhou"])
        self.assertEqual(imp[MEIO[2]]["codigo"], 6)
        # A que já estava nos blocos foi até o fim.
        for e in MEIO[:2]:
            self.assertEqual(v.transferencias[e], [])
        self.confere_nao_iniciadas(v, MEIO[3:])
        self.assertEqual(v.json["resumo"], {"atualizada": 2, "falhou": 1, "nao_iniciada": 3})

    def test_parada_no_meio_espera_as_que_passaram_do_ponto_sem_volta(self):
        v = CENARIOS.resultado("parada")
        imp = por_endereco(v.json)
        self.assertEqual(v.codigo, 11, v.json["mensagem"])
        self.assertEqual(imp[PARADA[0]]["resultado"], "atualizada")
        # A 2ª estava nos blocos: a imagem chegou inteira, e o resultado diz que a parada
        # esperou e que a versão não foi lida de volta (não é sucesso).
        nos_blocos = imp[PARADA[1]]
        self.assertEqual(v.transferencias[PARADA[1]], [])
        self.assertEqual((nos_blocos["codigo"], nos_blocos["interrompido"]), (7, True))
        # A 3ª ainda não tinha pedido o modo de atualização: parou ali, sem pedir.
        antes = imp[PARADA[2]]
        self.assertEqual((antes["codigo"], antes["interrompido"]), (10, False))
        self.assertNotIn("update_request", v.recebidos[PARADA[2]])
        self.confere_nao_iniciadas(v, PARADA[3:])
        self.assertEqual(v.json["resumo"], {"atualizada": 1, "falhou": 2, "nao_iniciada": 3})

    def test_a_loja_inteira_pela_rede(self):
        v = CENARIOS.resultado("loja")
        j = v.json
        self.assertEqual((v.codigo, j["rede"], j["enderecos_tentados"]), (0, f"{LOJA}.0/24", 254),
                         j["mensagem"])
        velhas = [f"{LOJA}.{n}" for n in range(1, 11)
                  if f"{LOJA}.{n}" not in (ATUAL_NA_LOJA, DESCONHECIDA_NA_LOJA)]
        imp = por_endereco(j)
        self.assertEqual(list(imp), sorted(velhas + [ATUAL_NA_LOJA],
                                           key=lambda e: int(e.rsplit(".", 1)[1])))
        for e in velhas:
            with self.subTest(e):
                self.assertEqual((imp[e]["resultado"], imp[e]["versao_depois"]),
                                 ("atualizada", "03.20.02"))
                self.assertEqual(v.transferencias[e], [])
        self.assertEqual(imp[ATUAL_NA_LOJA]["resultado"], "ja_atualizada")
        self.assertTrue(set(v.recebidos[ATUAL_NA_LOJA]) <= IDENTIFICACAO,
                        v.recebidos[ATUAL_NA_LOJA])
        self.assertEqual([o["endereco"] for o in j["outros"]], [DESCONHECIDA_NA_LOJA])
        self.assertEqual(set(v.recebidos[DESCONHECIDA_NA_LOJA]), {"model_query"})
        self.assertEqual(j["resumo"], {"atualizada": 8, "ja_atualizada": 1})


class PrazoDeCadaImpressora(unittest.TestCase):
    def test_o_prazo_encerra_a_conversa_antes_ou_depois_do_ponto_sem_volta(self):
        vistos, recebido = CENARIOS.resultado("prazo")
        for endereco, _, prazo, codigo, fase, pedidos in CASOS_DO_PRAZO:
            with self.subTest(fase, prazo=prazo):
                duracao, saida, j = vistos[endereco]
                self.assertEqual((saida, j["erro"]["fase"]), (codigo, fase), j["mensagem"])
                self.assertEqual(recebido[endereco].get("update_request", 0), pedidos)
                # O prazo conta do primeiro byte; a conversa acaba na fatia de espera em que
                # ele vence, e a execução logo depois.
                self.assertGreaterEqual(duracao, prazo)
                self.assertLess(duracao, prazo + 2)


if __name__ == "__main__":
    unittest.main()
