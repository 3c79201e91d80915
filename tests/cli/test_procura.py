"""qn720 procura numa faixa de loja (--rede): as QN720 achadas na ordem dos endereços, os outros
aparelhos à parte com o motivo, só as consultas de identificação em cada um, e o aparelho
calado sem segurar a procura além dos limites dela; os erros de uso da faixa sem tocar em nada.

A loja é um simulador com muitas impressoras em 127.83.1.0/24 (faixa só deste arquivo). Roda
num espaço de rede só com loopback (scripts/testes.sh). Da raiz do repositório:
    python3 -m unittest discover -s tests/cli -v
"""
import pathlib
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "apoio"))
from bancada import espera  # noqa: E402
from frota import IDENTIFICACAO, impressora, loja, recebidos  # noqa: E402
from linha_de_comando import Qn720, roda  # noqa: E402

REDE = "127.83.1"
CALADA, LIXO, DESCONHECIDA, EM_USO = (f"{REDE}.{n}" for n in (30, 40, 50, 60))
IMPRESSORAS = {
    f"{REDE}.5": impressora(":20001"),
    f"{REDE}.9": impressora(":20002", atualizada=True),
    f"{REDE}.20": impressora(":20003"),
    CALADA: impressora(regras=[{"on": "any", "silent": True}]),
    # Um servidor web na porta: responde a qualquer coisa com uma linha de HTTP.
    LIXO: impressora(regras=[{"on": "any", "reply": b"HTTP/1.1 400 Bad Request\r\n".hex()}]),
    DESCONHECIDA: impressora(":20004"),
    # Calada também: outro qn720 fica com ela (e a trava dela) nas duas esperas da consulta
    # de modelo, enquanto a procura passa.
    EM_USO: impressora(regras=[{"on": "any", "silent": True}]),
}


class ProcuraNaLoja(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = loja("cli_procura", IMPRESSORAS)

    @classmethod
    def tearDownClass(cls):
        cls.sim.encerra()

    def test_acha_as_qn720_e_separa_os_outros_aparelhos(self):
        porta = self.sim.tcp
        outro = Qn720("identifica", "--tcp", f"{EM_USO}:{porta}", "--json")
        self.addCleanup(outro.encerra)
        em_uso = self.sim.impressora(EM_USO)
        espera(lambda: em_uso.quadros("model_query"), 20, motivo="o outro qn720 na impressora")
        inicio = time.monotonic()
        q = roda("procura", "--rede", f"{REDE}.77/24", "--porta", porta, "--json", prazo=120)
        duracao = time.monotonic() - inicio
        self.assertEqual(outro.espera(60), 3)
        j = q.json()
        self.assertEqual((j["codigo"], j["resultado"], j["rede"], j["enderecos_tentados"]),
                         (0, "procura", f"{REDE}.0/24", 254), j["mensagem"])
        self.assertEqual(j["impressoras"], [
            {"endereco": f"{REDE}.5", "porta": porta, "modelo": "QN720 L", "versao": "03.10.07",
             "data": "05/02/2017", "atualizacao_disponivel": True},
            {"endereco": f"{REDE}.9", "porta": porta, "modelo": "QN720 H", "versao": "03.20.02",
             "data": "11/04/2018", "atualizacao_disponivel": False},
            {"endereco": f"{REDE}.20", "porta": porta, "modelo": "QN720 ETH",
             "versao": "03.10.07", "data": "05/02/2017", "atualizacao_disponivel": True}])
        # Os endereços vazios da faixa (os outros 248) não são aparelhos.
        self.assertEqual([(o["endereco"], o["porta"]) for o in j["outros"]],
                         [(e, porta) for e in (CALADA, LIXO, DESCONHECIDA, EM_USO)])
        motivo = {o["endereco"]: o["motivo"] for o in j["outros"]}
        self.assertTrue(all(motivo.values()), motivo)
        # A calada não se confunde com as que responderam outra coisa, nem com a em uso.
        self.assertEqual(motivo[LIXO], motivo[DESCONHECIDA])
        self.assertEqual(len({motivo[CALADA], motivo[LIXO], motivo[EM_USO]}), 3, motivo)
        # Cada aparelho foi perguntado, e só com as consultas de identificação.
        vistos = recebidos(self.sim)
        self.assertEqual(set(vistos), set(IMPRESSORAS))
        for endereco, quadros in vistos.items():
            with self.subTest(endereco):
                self.assertTrue(quadros and set(quadros) <= IDENTIFICACAO, quadros)
        # A em uso só ouviu o outro qn720 (as duas consultas de modelo dele): nada da procura
        # se meteu na conversa.
        self.assertEqual(vistos[EM_USO], {"model_query": 2})
        # A calada custa as duas esperas de 5 s da consulta de modelo, e os outros endereços
        # são tentados enquanto isso: a procura inteira fica bem abaixo de uma conversa
        # completa com cada um.
        self.assertLess(duracao, 30)

    def test_uma_faixa_sem_qn720_da_3(self):
        # 127.83.1.32/28: 14 endereços, e só o servidor web (.40) escuta neles.
        rede = f"{REDE}.32/28"
        for args in (["procura"], ["identifica"], ["atualiza", "--sim"]):
            with self.subTest(args[0]):
                q = roda(*args, "--rede", rede, "--porta", self.sim.tcp, "--json", prazo=60)
                j = q.json()
                self.assertEqual((j["codigo"], j["impressoras"], j["enderecos_tentados"]),
                                 (3, [], 14), j["mensagem"])
                self.assertEqual([o["endereco"] for o in j["outros"]], [LIXO])
        self.assertEqual(set(recebidos(self.sim)[LIXO]), {"model_query"})

    def test_erros_de_uso_nao_tocam_em_nada(self):
        porta = str(self.sim.tcp)
        antes = recebidos(self.sim)
        # (argumentos, a opção que a mensagem cita). A /19 contém a faixa desta loja: se a
        # procura começasse, as impressoras a ouviriam.
        casos = [
            (["--rede", f"{REDE}.0"], "--rede"),
            (["--rede", f"{REDE}.0/33"], "--rede"),
            (["--rede", f"{REDE}/24"], "--rede"),
            (["--rede", f"{REDE}.256/24"], "--rede"),
            (["--rede", "loja.local/24"], "--rede"),
            (["--rede", f"{REDE}.0/19", "--porta", porta], "--rede"),
            (["--rede", f"{REDE}.0/24", "--porta", "0"], "--porta"),
            (["--porta", porta], "--porta"),
            ([], "--rede"),
        ]
        for args, opcao in casos:
            with self.subTest(" ".join(args)):
                q = roda("procura", *args, "--json", prazo=30)
                j = q.json()
                self.assertEqual((j["codigo"], j["resultado"]), (2, "falhou"))
                self.assertIn(opcao, j["mensagem"])
        with self.subTest("--porta no identifica, sem --rede"):
            q = roda("identifica", "--tcp", f"{REDE}.5:{porta}", "--porta", porta, "--json",
                     prazo=30)
            self.assertEqual((q.json()["codigo"], q.json()["resultado"]), (2, "falhou"))
        self.assertEqual(recebidos(self.sim), antes)


if __name__ == "__main__":
    unittest.main()
