"""O histórico das tentativas de atualização (--historico, qn720 historico): a tentativa cortada
por um qn720 morto nos blocos, achada depois pelo historico e pelo identifica (por outra grafia
do endereço, e também com a impressora calada) até uma atualização seguinte que acaba bem; a
última linha cortada pela queda da energia, pulada sem levar a tentativa seguinte junto; muitos
processos acrescentando ao mesmo arquivo; e o histórico que não se escreve, que impede a
atualização, ou que não acaba ao ser lido.

As impressoras são de um simulador com muitas, em 127.89.x (faixa só deste arquivo). Roda num
espaço de rede só com loopback (scripts/testes.sh). Da raiz do repositório:
    python3 -m unittest discover -s tests/cli -v
"""
import errno
import json
import pathlib
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "apoio"))
from bancada import espera  # noqa: E402
from frota import impressora, loja, recebidos, tcp  # noqa: E402
from linha_de_comando import Qn720, roda  # noqa: E402

A, B = "127.89.1.1", "127.89.1.2"
# A mesma A escrita de outro jeito (a.b.c, o último número com 16 bits: 1 × 256 + 1): o
# histórico a acha pelo endereço resolvido, como a trava.
A_OUTRA_GRAFIA = "127.89.257"
# Muitas, cada uma com uma tentativa curta: a conexão cai na consulta de versão do começo da
# atualização, depois do registro do começo e antes do pedido.
MUITAS = [f"127.89.2.{n}" for n in range(1, 13)]
CURTA = [{"on": "version_query", "n": 2, "close": "before"}]
CONFIGURACOES = {A: impressora(), B: impressora(),
                 **{e: impressora(regras=CURTA) for e in MUITAS}}
# O limite da memória de um qn720 que lê /dev/full: bem acima do que um qn720 usa, e pouco para
# a máquina.
MEMORIA_MIB = 1024


def historico(caminho, *args):
    """qn720 historico --json do arquivo; devolve o JSON."""
    return roda("historico", "--historico", caminho, *args, "--json", prazo=30).json()


class Historico(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = loja("cli_historico", CONFIGURACOES)

    @classmethod
    def tearDownClass(cls):
        cls.sim.encerra()

    def setUp(self):
        # Cada teste com as impressoras como no começo (as regras contam os quadros desde a
        # última configuração).
        for endereco, config in CONFIGURACOES.items():
            self.sim.impressora(endereco).config(**config)
        self.pasta = tempfile.TemporaryDirectory()
        self.addCleanup(self.pasta.cleanup)
        self.arquivo = pathlib.Path(self.pasta.name) / "historico.jsonl"

    def tentativa_curta(self, endereco):
        q = roda("atualiza", *tcp(self.sim, endereco), "--sim", "--json", "--historico",
                 self.arquivo, prazo=60)
        self.assertEqual(q.json()["codigo"], 5, q.json()["mensagem"])

    def test_o_qn720_morto_nos_blocos_deixa_a_tentativa_cortada_ate_a_seguinte(self):
        a = self.sim.impressora(A)
        q = Qn720("atualiza", *tcp(self.sim, A), "--sim", "--historico", self.arquivo)
        self.addCleanup(q.encerra)
        espera(lambda: a.pede(cmd="status")["quadros"].get("block", 0) >= 5, 60,
               motivo="os blocos")
        q.sinal(signal.SIGKILL)
        q.espera(10)
        porta = self.sim.tcp
        j = historico(self.arquivo)
        self.assertEqual(len(j["tentativas"]), 1, j)
        cortada = j["tentativas"][0]
        self.assertEqual(
            {k: cortada[k] for k in ("alvo", "fim", "modelo", "versao_antes", "versao_pacote",
                                     "codigo", "resultado", "interrompida")},
            {"alvo": {"tipo": "tcp", "endereco": A, "porta": porta}, "fim": None,
             "modelo": "QN720 L", "versao_antes": "03.10.07", "versao_pacote": "03.20.02",
             "codigo": None, "resultado": None, "interrompida": True})
        # O filtro pela impressora: a outra grafia dela acha a tentativa; a B não tem nenhuma.
        for endereco, quantas in ((A_OUTRA_GRAFIA, 1), (B, 0)):
            with self.subTest(historico=endereco):
                j = historico(self.arquivo, "--tcp", f"{endereco}:{porta}")
                self.assertEqual(len(j["tentativas"]), quantas)
        # O identifica avisa da tentativa cortada, pela outra grafia, com a impressora
        # respondendo (ela reiniciou) e calada; e não a põe na B.
        casos = [("respondendo", A_OUTRA_GRAFIA, [], 0, cortada),
                 ("calada", A_OUTRA_GRAFIA, [{"on": "any", "silent": True}], 3, cortada),
                 ("outra impressora", B, [], 0, None)]
        for nome, endereco, regras, codigo, tentativa in casos:
            with self.subTest(identifica=nome):
                a.config(**impressora(regras=regras))
                q = roda("identifica", "--tcp", f"{endereco}:{porta}", "--historico",
                         self.arquivo, "--json", prazo=60)
                self.assertEqual(q.json()["codigo"], codigo, q.json()["mensagem"])
                self.assertEqual(q.json()["tentativa_interrompida"], tentativa)
                self.assertEqual("atenção" in q.erro, tentativa is not None, q.erro)
        # Uma atualização da A que acaba bem, depois da cortada: a impressora roda a imagem nova,
        # e o aviso de que ela pode ter ficado no modo de atualização não vale mais.
        a.config(**impressora())
        q = roda("atualiza", *tcp(self.sim, A), "--sim", "--json", "--espera-reinicio", 30,
                 "--historico", self.arquivo, prazo=120)
        self.assertEqual(q.json()["resultado"], "atualizada", q.json()["mensagem"])
        q = roda("identifica", "--tcp", f"{A_OUTRA_GRAFIA}:{porta}", "--historico", self.arquivo,
                 "--json", prazo=60)
        self.assertEqual(q.json()["tentativa_interrompida"], None, q.erro)

    def test_a_linha_cortada_e_pulada_e_nao_leva_a_tentativa_seguinte(self):
        self.tentativa_curta(MUITAS[0])
        # A energia caiu no meio da escrita de uma linha: metade dela, sem o fim de linha.
        linha = self.arquivo.read_text().splitlines()[0]
        with open(self.arquivo, "a") as arquivo:
            arquivo.write(linha[:len(linha) // 2])
        j = historico(self.arquivo)
        self.assertEqual(len(j["tentativas"]), 1)
        self.assertIn("1 linhas ilegíveis", j["mensagem"])
        # A tentativa seguinte começa depois da linha cortada, e não colada nela.
        self.tentativa_curta(MUITAS[1])
        j = historico(self.arquivo)
        self.assertEqual([(t["alvo"]["endereco"], t["resultado"]) for t in j["tentativas"]],
                         [(MUITAS[1], "falhou"), (MUITAS[0], "falhou")], j["mensagem"])
        self.assertIn("1 linhas ilegíveis", j["mensagem"])

    def test_muitos_processos_no_mesmo_arquivo(self):
        processos = [Qn720("atualiza", *tcp(self.sim, e), "--sim", "--json", "--historico",
                           self.arquivo) for e in MUITAS]
        for q in processos:
            self.addCleanup(q.encerra)
        self.assertEqual([q.espera(60) for q in processos], [5] * len(MUITAS))
        registros = [json.loads(linha) for linha in self.arquivo.read_text().splitlines()]
        tipos = {}
        for r in registros:
            tipos.setdefault(r["id"], []).append(r["tipo"])
        self.assertEqual(sorted(tipos.values()), [["inicio", "fim"]] * len(MUITAS))
        j = historico(self.arquivo)
        self.assertEqual(sorted(t["alvo"]["endereco"] for t in j["tentativas"]), sorted(MUITAS))
        self.assertTrue(all(t["fim"] and not t["interrompida"] for t in j["tentativas"]), j)

    def test_sem_gravar_o_comeco_a_atualizacao_nao_comeca(self):
        (pathlib.Path(self.pasta.name) / "arquivo").write_text("")
        casos = [("/dev/full", errno.ENOSPC),
                 (f"{self.pasta.name}/arquivo/historico.jsonl", errno.ENOTDIR)]
        for caminho, erro in casos:
            with self.subTest(caminho):
                b = self.sim.impressora(B)
                b.config(**impressora())
                q = roda("atualiza", *tcp(self.sim, B), "--sim", "--json", "--historico",
                         caminho, prazo=60, memoria_mib=MEMORIA_MIB)
                j = q.json()
                self.assertEqual((j["codigo"], j["erro"]["fase"], j["erro"]["sistema"]["codigo"]),
                                 (1, "historico", erro), j["mensagem"])
                # Nada além da identificação: nem a consulta de versão do começo da atualização.
                self.assertEqual(recebidos(self.sim)[B], {"model_query": 2, "version_query": 1})

    def test_um_historico_que_nao_acaba_nao_e_lido_sem_fim(self):
        # /dev/full dá zeros sem fim, sem nenhum fim de linha: quem o lê como um arquivo de
        # linhas cresce até a memória acabar. O limite do processo protege a máquina; o pico
        # da memória dele mostra se o histórico foi lido sem fim.
        for args in (["historico"], ["atualiza", *tcp(self.sim, B), "--sim"]):
            with self.subTest(args[0]):
                q = roda(*args, "--historico", "/dev/full", "--json", prazo=60,
                         memoria_mib=MEMORIA_MIB)
                self.assertLess(q.pico_mib, MEMORIA_MIB / 8)


if __name__ == "__main__":
    unittest.main()
