"""O qn720 do Linux: a mesma impressora por outra grafia é recusada (a trava é da impressora, não
do que se escreveu), o diário da ligação (--diario) e as saídas que não se escrevem (quem lia a
saída de erro foi embora, o disco do diário cheio) sem atrapalhar a transferência nem perder o
resultado.

Roda num espaço de rede só com loopback (scripts/testes.sh). Da raiz do repositório:
    python3 -m unittest discover -s tests/cli -v
"""
import os
import pathlib
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "apoio"))
from bancada import Simulador, espera  # noqa: E402
from linha_de_comando import Qn720, roda  # noqa: E402
from apoio_cli import (ANTIGA, VOLTA, imagem_inteira, simulador,  # noqa: E402,F401
                       setUpModule, tearDownModule)


class MesmaImpressoraPorOutraGrafia(unittest.TestCase):
    def test_o_segundo_recebe_9_e_a_impressora_nao_ouve_nada_dele(self):
        # (via, como o primeiro a escreve, como o segundo a escreve)
        casos = [
            ("tcp", "127.0.0.1:{p}", "localhost:{p}"),
            ("tcp", "localhost:{p}", "[::ffff:127.0.0.1]:{p}"),
            ("tcp", "127.0.0.1:{p}", "127.1:{p}"),
            ("serial", "{link}", "{pty}"),
        ]
        for via, primeira, segunda in casos:
            with self.subTest(primeira=primeira, segunda=segunda):
                sim = simulador("grafia", via, **ANTIGA)
                self.addCleanup(sim.encerra)
                chaves = {"p": sim.tcp, "link": sim.pty_link, "pty": sim.pede(cmd="status").get("pty")}
                opcao = "--tcp" if via == "tcp" else "--serial"
                um = Qn720("atualiza", opcao, primeira.format(**chaves), "--sim",
                           "--espera-reinicio", 2, "--json")
                self.addCleanup(um.encerra)
                espera(lambda: len(sim.quadros("block")) >= 5, 60, motivo="os blocos")
                consultas = len(sim.quadros("model_query"))
                dois = roda("identifica", opcao, segunda.format(**chaves), "--json", prazo=20)
                self.assertEqual(dois.json()["codigo"], 9, dois.json()["mensagem"])
                # O segundo não mandou nada (o primeiro ainda está nos blocos): nenhuma
                # consulta a mais; e a imagem chega inteira.
                self.assertEqual(len(sim.quadros("model_query")), consultas)
                um.espera(120)
                self.assertTrue(imagem_inteira(sim))
                self.assertEqual(len(sim.quadros("update_request")), 1)
                sim.encerra()


def linhas_do_diario(caminho):
    """As linhas do diário, cada uma nos campos dela (ms, alvo, sentido, resto...)."""
    return [linha.split("\t") for linha in pathlib.Path(caminho).read_text().splitlines()]


class Diario(unittest.TestCase):
    def test_a_atualizacao_que_falha_mostra_o_quadro_recusado(self):
        sim = Simulador("cli_diario_nak", pty=False,
                        rules=[{"on": "block", "block": 3, "nak": 4}], **ANTIGA)
        self.addCleanup(sim.encerra)
        with tempfile.TemporaryDirectory() as pasta:
            diario = f"{pasta}/diario.tsv"
            q = roda("atualiza", "--tcp", f"127.0.0.1:{sim.tcp}", "--sim", "--json",
                     "--diario", diario)
            j = q.json()
            self.assertEqual((j["codigo"], j["erro"]["bloco"]), (6, 3))
            self.assertEqual(j["diario"], {"arquivo": diario, "erro": None})
            linhas = linhas_do_diario(diario)
        quadros = [(l[2], l[3], l[4], l[5]) for l in linhas if l[2] in ("->", "<-")]
        # O bloco 3 (cabeçalho 01 00 03, e a soma no fim) e a recusa dele, por último.
        self.assertEqual(quadros[-2][:3], ("->", "bloco", "1028"))
        self.assertTrue(quadros[-2][3].startswith("01 00 03 ... "), quadros[-2])
        self.assertEqual(quadros[-1], ("<-", "nak", "2", "15 04"))
        self.assertEqual([q[1] for q in quadros[:2]], ["consulta_modelo", "resposta"])
        eventos = [l[3] for l in linhas if l[2] == "--"]
        self.assertEqual(eventos[0], f"conectada em 127.0.0.1 porta {sim.tcp}")
        self.assertEqual(eventos[-1], "conexão fechada")
        # Os instantes não voltam, e todas as linhas são do alvo.
        instantes = [int(l[0]) for l in linhas]
        self.assertEqual(instantes, sorted(instantes))
        self.assertEqual({l[1] for l in linhas}, {f"127.0.0.1:{sim.tcp}"})

    def test_uma_execucao_morta_no_meio_deixa_o_diario_ate_ali(self):
        sim = Simulador("cli_diario_morto", pty=False, **ANTIGA)
        self.addCleanup(sim.encerra)
        with tempfile.TemporaryDirectory() as pasta:
            diario = f"{pasta}/diario.tsv"
            q = Qn720("atualiza", "--tcp", f"127.0.0.1:{sim.tcp}", "--sim", "--diario", diario,
                      "--diario-completo")
            self.addCleanup(q.encerra)
            espera(lambda: len(sim.quadros("block")) >= 10, 60, motivo="os blocos")
            q.sinal(signal.SIGKILL)
            q.espera(10)
            linhas = linhas_do_diario(diario)
        blocos = [l for l in linhas if l[2] == "->" and l[3] == "bloco"]
        self.assertGreaterEqual(len(blocos), 10)
        # --diario-completo: o bloco inteiro, 1028 bytes em hexadecimal.
        self.assertEqual(len(blocos[0][5].split()), 1028)
        self.assertTrue(all(len(l) >= 4 for l in linhas), "linha cortada no diário")


class SaidasQueNaoSeEscrevem(unittest.TestCase):
    def test_a_transferencia_vai_ate_o_fim_e_o_resultado_sai_inteiro(self):
        # (nome, saída de erro, --diario)
        casos = [("saida_de_erro_sem_leitor", "cano_sem_leitor", None),
                 ("saida_de_erro_fechada", "fechada", None),
                 ("disco_do_diario_cheio", None, "/dev/full")]
        for nome, erro, diario in casos:
            with self.subTest(nome):
                sim = Simulador(f"cli_{nome}", pty=False, reboot=dict(VOLTA, back="new"),
                                **ANTIGA)
                self.addCleanup(sim.encerra)
                args = ["atualiza", "--tcp", f"127.0.0.1:{sim.tcp}", "--sim", "--json",
                        "--espera-reinicio", 10]
                if diario:
                    args += ["--diario", diario]
                q = roda(*args, erro=erro)
                j = q.json()
                self.assertEqual((j["codigo"], j["resultado"]), (0, "atualizada"), j["mensagem"])
                self.assertTrue(imagem_inteira(sim))
                if diario:
                    self.assertIn(os.strerror(28), j["diario"]["erro"])  # ENOSPC
                sim.encerra()


if __name__ == "__main__":
    unittest.main()
