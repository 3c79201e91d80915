"""O qn720.exe sob o Wine numa loja inteira: a procura numa /24 (as QN720 achadas, o aparelho de
outro modelo à parte com o motivo, e só as consultas de identificação em cada um) e a
atualização de duas impressoras numa execução (a canária antes, cada imagem conferida byte a
byte e as duas tentativas no histórico, num caminho do Wine).

A loja é um simulador com muitas impressoras em 127.93.x (faixa só deste arquivo), no espaço
de rede só com loopback da bancada.
"""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "apoio"))
from bancada import caminho_do_wine, problemas_da_transferencia  # noqa: E402
from frota import IDENTIFICACAO, impressora, loja, recebidos, tcp  # noqa: E402
from linha_de_comando import roda  # noqa: E402

REDE = "127.93.1"
L, H, DESCONHECIDA = f"{REDE}.5", f"{REDE}.9", f"{REDE}.30"
# A canária é a primeira dada, e não a de endereço menor.
CANARIA, OUTRA = "127.93.2.7", "127.93.2.3"


class LojaNoWindows(unittest.TestCase):
    def test_procura_acha_as_qn720_e_separa_o_outro_aparelho(self):
        impressoras = {L: impressora(":20001"), H: impressora(":20002", atualizada=True),
                       DESCONHECIDA: impressora(":20004")}
        sim = loja("qn720_windows_procura", impressoras)
        self.addCleanup(sim.encerra)
        porta = sim.tcp
        q = roda("procura", "--rede", f"{REDE}.0/24", "--porta", porta, "--json", windows=True,
                 prazo=120)
        j = q.json()
        self.assertEqual((j["codigo"], j["resultado"], j["rede"], j["enderecos_tentados"]),
                         (0, "procura", f"{REDE}.0/24", 254), j["mensagem"])
        self.assertEqual(j["impressoras"], [
            {"endereco": L, "porta": porta, "modelo": "QN720 L", "versao": "03.10.07",
             "data": "05/02/2017", "atualizacao_disponivel": True},
            {"endereco": H, "porta": porta, "modelo": "QN720 H", "versao": "03.20.02",
             "data": "11/04/2018", "atualizacao_disponivel": False}])
        self.assertEqual([(o["endereco"], o["porta"]) for o in j["outros"]],
                         [(DESCONHECIDA, porta)])
        self.assertIn("catálogo", j["outros"][0]["motivo"])
        # Cada aparelho foi perguntado, e só com as consultas de identificação; o de outro
        # modelo, só com as de modelo.
        vistos = recebidos(sim)
        self.assertEqual(set(vistos), set(impressoras))
        for endereco, quadros in vistos.items():
            with self.subTest(endereco):
                self.assertTrue(quadros and set(quadros) <= IDENTIFICACAO, quadros)
        self.assertEqual(set(vistos[DESCONHECIDA]), {"model_query"})

    def test_atualiza_duas_com_a_canaria_antes_e_as_duas_no_historico(self):
        modelos = {CANARIA: ":20002", OUTRA: ":20001"}
        sim = loja("qn720_windows_loja", {e: impressora(m) for e, m in modelos.items()})
        self.addCleanup(sim.encerra)
        with tempfile.TemporaryDirectory() as pasta:
            arquivo = caminho_do_wine(pathlib.Path(pasta) / "historico.jsonl")
            q = roda("atualiza", *tcp(sim, CANARIA, OUTRA), "--sim", "--espera-reinicio", 30,
                     "--historico", arquivo, "--json", windows=True, prazo=240)
            h = roda("historico", "--historico", arquivo, "--json", windows=True, prazo=60)
        j = q.json()
        self.assertEqual((j["codigo"], j["resultado"], j["resumo"]),
                         (0, "atualiza", {"atualizada": 2}), j["mensagem"])
        self.assertEqual([(i["alvo"]["endereco"], i["resultado"], i["modelo"], i["versao_depois"])
                          for i in j["impressoras"]],
                         [(CANARIA, "atualizada", "QN720 H", "03.20.02"),
                          (OUTRA, "atualizada", "QN720 L", "03.20.02")])
        for endereco, modelo in modelos.items():
            with self.subTest(endereco):
                self.assertEqual(problemas_da_transferencia(sim.impressora(endereco), modelo), [])
        # A canária sozinha até a versão lida de volta: o pedido do modo de atualização só
        # chega à outra depois do último quadro dela. Os instantes ("t") contam da
        # configuração de cada impressora, que o simulador faz para todas ao começar.
        ultimo = sim.impressora(CANARIA).quadros()[-1]
        pedido = sim.impressora(OUTRA).quadros("update_request")[0]
        self.assertEqual(ultimo["kind"], "version_query")
        self.assertLess(ultimo["t"], pedido["t"])
        # O histórico tem as duas tentativas com o fim de cada uma, a canária acabada antes de
        # a outra começar.
        tentativas = {t["alvo"]["endereco"]: t for t in h.json()["tentativas"]}
        self.assertEqual(len(h.json()["tentativas"]), 2, h.json())
        for endereco, modelo in (CANARIA, "QN720 H"), (OUTRA, "QN720 L"):
            with self.subTest(historico=endereco):
                t = tentativas[endereco]
                self.assertEqual((t["alvo"]["porta"], t["modelo"], t["versao_antes"],
                                  t["codigo"], t["resultado"], t["versao_depois"],
                                  t["interrompida"]),
                                 (sim.tcp, modelo, "03.10.07", 0, "atualizada", "03.20.02",
                                  False))
                self.assertIsNotNone(t["fim"])
        self.assertLessEqual(tentativas[CANARIA]["fim"], tentativas[OUTRA]["inicio"])


if __name__ == "__main__":
    unittest.main()
