"""O qn720 do Linux de ponta a ponta, contra o simulador pelo TCP e por um pty: cada código que
uma impressora pode causar, o JSON em todo caminho, um segundo qn720 no mesmo alvo e a parada
pedida antes e depois do ponto sem volta, julgada pelo que a impressora recebeu.

Roda num espaço de rede só com loopback (scripts/testes.sh). Da raiz do repositório:
    python3 -m unittest discover -s tests/cli -v
"""
import concurrent.futures
import errno
import pathlib
import signal
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "apoio"))
from bancada import Simulador, espera  # noqa: E402
from linha_de_comando import CHAVES, Qn720, roda  # noqa: E402
from apoio_cli import (ANTIGA, ATUAL, VOLTA, alvo, imagem_inteira, simulador,  # noqa: E402,F401
                       setUpModule, tearDownModule)

# (nome, comando, configuração, --espera-reinicio, código, resultado, conferência extra)
# A conferência recebe o JSON e o simulador e devolve uma lista de problemas.
CASOS = [
    ("identificada", "identifica", ANTIGA, None, 0, "identificada",
     lambda j, s: [] if (j["atualizacao_disponivel"], j["versao_antes"], j["data_antes"],
                        j["modelo"]) == (True, "03.10.07", "05/02/2017", "QN720 L")
     else ["identificação errada"]),
    ("ja_atualizada", "atualiza", ATUAL, None, 0, "ja_atualizada",
     lambda j, s: [] if j["atualizacao_disponivel"] is False else ["devia estar atualizada"]),
    ("atualizada", "atualiza", dict(ANTIGA, reboot=dict(VOLTA, back="new")), 10, 0,
     "atualizada",
     lambda j, s: ([] if (j["versao_depois"], j["data_depois"]) == ("03.20.02", "11/04/2018")
                   else ["versão lida de volta errada"]) +
     ([] if imagem_inteira(s) else ["imagem incompleta"])),
    # O DEADBEEF logo atrás do ACK ao pedido: a leitura da resposta ao pedido traz os dois.
    ("deadbeef_junto_com_o_ack", "atualiza",
     dict(ANTIGA, deadbeef_delay_ms=0, reboot=dict(VOLTA, back="new")), 10, 0, "atualizada",
     lambda j, s: [] if imagem_inteira(s) else ["imagem incompleta"]),
    ("fim_calado_le_de_volta", "atualiza",
     dict(ANTIGA, reboot=dict(VOLTA, back="new"), rules=[{"on": "end", "silent": True}]), 10,
     0, "atualizada", lambda j, s: [] if imagem_inteira(s) else ["imagem incompleta"]),
    ("calada", "atualiza", dict(ANTIGA, rules=[{"on": "any", "silent": True}]), None, 3,
     "falhou", lambda j, s: []),
    ("modelo_desconhecido", "atualiza", dict(ANTIGA, model_reply=":20004"), None, 4, "falhou",
     lambda j, s: []),
    ("versao_calada", "atualiza", dict(ANTIGA, rules=[{"on": "version_query", "silent": True}]),
     None, 5, "falhou", lambda j, s: []),
    ("pedido_calado", "atualiza", dict(ANTIGA, rules=[{"on": "update_request", "silent": True}]),
     None, 5, "falhou",
     lambda j, s: [] if (len(s.quadros("update_request")), s.quadros("header")) == (1, [])
     else ["quadros depois do pedido sem resposta"]),
    ("nak4_no_bloco_3", "atualiza", dict(ANTIGA, rules=[{"on": "block", "block": 3, "nak": 4}]),
     None, 6, "falhou",
     lambda j, s: [] if (j["erro"]["numero"], j["erro"]["fase"], j["erro"]["bloco"],
                        s.quadros("end")) == (3, "blocos", 3, [])
     else [f"erro errado: {j['erro']}"]),
    ("nunca_volta", "atualiza", dict(ANTIGA, reboot=dict(VOLTA, back="never")), 5, 7, "falhou",
     lambda j, s: [] if j["versao_depois"] is None else ["respondeu?"]),
    ("volta_antiga", "atualiza", dict(ANTIGA, reboot=dict(VOLTA, back="old")), 5, 8, "falhou",
     lambda j, s: [] if j["versao_depois"] == "03.10.07" else ["versão lida de volta errada"]),
]
# Os que não chegam ao pedido do modo de atualização.
SEM_PEDIDO = {"identificada", "ja_atualizada", "calada", "modelo_desconhecido", "versao_calada"}


def roda_caso(caso, via):
    """Um caso num simulador próprio; devolve (processo, json, simulador já encerrado)."""
    nome, comando, config, espera_reinicio, _, _, _ = caso
    sim = simulador(nome, via, **config)
    try:
        args = [comando, *alvo(sim, via), "--json"]
        if comando == "atualiza":
            args.append("--sim")
        if espera_reinicio is not None:
            args += ["--espera-reinicio", espera_reinicio]
        q = roda(*args)
        return q, q.json(), sim
    except BaseException:
        sim.encerra()
        raise


class CodigosDaImpressora(unittest.TestCase):
    def test_cada_codigo_pelo_tcp_e_pela_serial(self):
        # Os casos são independentes (cada um com o seu simulador) e passam a maior parte do
        # tempo nas esperas do protocolo: rodam juntos.
        pares = [(caso, via) for caso in CASOS for via in ("tcp", "serial")]
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as grupo:
            futuros = [grupo.submit(roda_caso, caso, via) for caso, via in pares]
            for (caso, via), futuro in zip(pares, futuros):
                nome, _, _, _, codigo, resultado, confere = caso
                with self.subTest(nome, via=via):
                    q, j, sim = futuro.result(timeout=300)
                    try:
                        self.assertEqual((q.proc.returncode, j["resultado"]), (codigo, resultado),
                                         j["mensagem"])
                        self.assertTrue(set(CHAVES) <= set(j), sorted(set(CHAVES) - set(j)))
                        self.assertEqual(j["alvo"]["tipo"], via)
                        self.assertEqual(confere(j, sim), [])
                        if nome in SEM_PEDIDO:
                            self.assertEqual(sim.quadros("update_request"), [])
                        # O texto para o operador vai para a saída de erro.
                        self.assertIn(j["mensagem"], q.erro)
                    finally:
                        sim.encerra()

    def test_sem_impressora_na_porta_ou_no_endereco(self):
        # O erro do sistema com a numeração dele: o errno da abertura e da conexão; o código
        # do getaddrinfo para um nome que não existe: EAI_NONAME (-2 na glibc) quando um
        # servidor de nomes responde, EAI_AGAIN (-3) quando nenhum se alcança (o espaço de
        # rede só com loopback dos testes) — nunca um errno.
        with tempfile.TemporaryDirectory() as pasta:
            casos = [(["--serial", f"{pasta}/nao_existe"], "sistema", {errno.ENOENT}),
                     (["--tcp", "127.0.0.1:1"], "sistema", {errno.ECONNREFUSED}),
                     (["--tcp", "impressora.invalid"], "resolucao",
                      {socket.EAI_NONAME, socket.EAI_AGAIN})]
            for args, dominio, codigo in casos:
                with self.subTest(args[1]):
                    q = roda("atualiza", *args, "--sim", "--json")
                    j = q.json()
                    self.assertEqual((q.proc.returncode, j["resultado"]), (3, "falhou"))
                    sistema = j["erro"]["sistema"]
                    self.assertEqual(sistema["dominio"], dominio, sistema["texto"])
                    self.assertIn(sistema["codigo"], codigo, sistema["texto"])
                    self.assertEqual(j["erro"]["fase"], "abertura")


class JsonEmTodoCaminho(unittest.TestCase):
    def test_erros_de_uso_ajuda_versao_e_portas(self):
        casos = [
            ([], 2, "falhou", None),
            (["desconhecido"], 2, "falhou", "desconhecido"),
            (["identifica"], 2, "falhou", "--tcp"),
            (["identifica", "--tcp", "127.0.0.1", "--serial", "/dev/null"], 2, "falhou", "--tcp"),
            (["identifica", "--tcp", "127.0.0.1:abc"], 2, "falhou", "--tcp"),
            (["identifica", "--tcp"], 2, "falhou", "--tcp"),
            (["atualiza", "--tcp", "127.0.0.1"], 2, "falhou", "--sim"),
            (["atualiza", "--tcp", "127.0.0.1", "--sim", "--espera-reinicio", "x"], 2, "falhou",
             "--espera-reinicio"),
            (["atualiza", "--tcp", "127.0.0.1", "--sim", "--espera-reinicio", "99999"], 2,
             "falhou", "--espera-reinicio"),
            (["identifica", "--tcp", "127.0.0.1", "--extra"], 2, "falhou", "--extra"),
            (["--ajuda"], 0, "ajuda", None),
            (["--versao"], 0, "versao", None),
        ]
        for args, codigo, resultado, cita in casos:
            with self.subTest(" ".join(args)):
                q = roda(*args, "--json", prazo=30)
                j = q.json()
                self.assertEqual((q.proc.returncode, j["resultado"]), (codigo, resultado))
                self.assertTrue(set(CHAVES) <= set(j))
                if cita:
                    self.assertIn(cita, j["mensagem"])
        q = roda("portas", "--json", prazo=30)
        j = q.json()
        self.assertEqual((j["codigo"], j["resultado"]), (0, "portas"))
        self.assertIsInstance(j["portas"], list)


class UmPorImpressora(unittest.TestCase):
    def test_segundo_qn720_no_mesmo_alvo_sai_com_9_na_hora(self):
        for via in ("tcp", "serial"):
            with self.subTest(via):
                sim = simulador("dois", via, **ANTIGA)
                self.addCleanup(sim.encerra)
                primeiro = Qn720("atualiza", *alvo(sim, via), "--sim", "--espera-reinicio", 2,
                                 "--json")
                self.addCleanup(primeiro.encerra)
                espera(lambda: len(sim.quadros("block")) >= 5, 60, motivo="os blocos")
                segundo = roda("identifica", *alvo(sim, via), "--json", prazo=10)
                self.assertEqual(segundo.json()["codigo"], 9)
                # O primeiro segue sem ser perturbado: a imagem chega inteira.
                primeiro.espera(120)
                self.assertTrue(imagem_inteira(sim))
                self.assertEqual(len(sim.quadros("update_request")), 1)


class ParadaPedida(unittest.TestCase):
    def test_sigterm_antes_do_ponto_sem_volta_encerra_na_hora_sem_mandar_o_pedido(self):
        # A impressora não responde à consulta de versão do começo da atualização: o qn720
        # espera a recepção (5 s) quando o sinal chega.
        sim = Simulador("cli_sigterm_antes", pty=False,
                        rules=[{"on": "version_query", "n": 2, "silent": True}], **ANTIGA)
        self.addCleanup(sim.encerra)
        q = Qn720("atualiza", "--tcp", f"127.0.0.1:{sim.tcp}", "--sim", "--json")
        self.addCleanup(q.encerra)
        espera(lambda: len(sim.quadros("version_query")) >= 2, 20, motivo="a consulta de versão")
        q.sinal(signal.SIGTERM)
        inicio = time.monotonic()
        self.assertEqual(q.espera(10), 10)
        # "Na hora": bem antes do fim da espera de 5 s que estava em curso.
        self.assertLess(time.monotonic() - inicio, 2.5)
        self.assertEqual(q.json()["resultado"], "falhou")
        self.assertEqual(sim.quadros("update_request"), [])

    def test_sigterm_depois_do_ponto_sem_volta_espera_a_transferencia_acabar(self):
        for via in ("tcp", "serial"):
            with self.subTest(via):
                sim = simulador("sigterm_depois", via, reboot=dict(VOLTA, back="new"), **ANTIGA)
                self.addCleanup(sim.encerra)
                q = Qn720("atualiza", *alvo(sim, via), "--sim", "--json")
                self.addCleanup(q.encerra)
                espera(lambda: len(sim.quadros("block")) >= 20, 60, motivo="os blocos")
                q.sinal(signal.SIGTERM)
                q.sinal(signal.SIGINT)
                codigo = q.espera(120)
                j = q.json()
                # A impressora recebeu tudo: a imagem inteira e o quadro de fim.
                self.assertTrue(imagem_inteira(sim))
                self.assertEqual(len(sim.quadros("end")), 1)
                # O resultado diz que a parada esperou, e que a versão não foi lida de volta.
                self.assertEqual((codigo, j["interrompido"]), (7, True))


if __name__ == "__main__":
    unittest.main()
