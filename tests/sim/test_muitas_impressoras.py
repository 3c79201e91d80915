"""Testes do simulador com muitas impressoras num processo (--tcp-enderecos): cada uma no seu
endereço de loopback, todas na mesma porta, como numa rede de loja. O que vale para uma
impressora só está em test_simulador.py; aqui, o que uma impressora não pode tirar das outras.

Rodar num espaço de rede só com loopback (unshare -n, com o lo no ar), da raiz:
    python3 -m unittest discover -s tests/sim -v
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

from test_simulador import (ACK, FIM, PRAZO, SIMULADOR, VERSAO_NOVA, VERSAO_PADRAO, CanalTcp,
                            Controle, ate_o_fim, bloco, cabecalho, iniciar_simulador, ler,
                            pedido_atualizacao, reconectar, recusada)

A, B, C = "127.0.7.1", "127.0.7.2", "127.0.8.40"
VERSAO_B = b"V01.02.03 - 05/02/2017 08:30:00\r\n"
NAK7 = b"\x15\x07"


def pergunta(porta, endereco, quadro, n_resposta):
    """Uma conexão só para um quadro e a resposta dele."""
    c = CanalTcp(porta, endereco)
    try:
        c.escrever(quadro)
        return ler(c, n_resposta)
    finally:
        c.fechar()


class TesteMuitasImpressoras(unittest.TestCase):
    """Três impressoras num simulador, uma delas em outra sub-rede."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="teste-sim-")
        cls.sim = iniciar_simulador(cls.tmp.name, tcp=True, enderecos=[f"{A}-2", C])
        cls.porta = cls.sim.tcp

    @classmethod
    def tearDownClass(cls):
        cls.sim.encerra()
        cls.tmp.cleanup()

    def setUp(self):
        self.sim.pede(cmd="config", impressoras="todas", deadbeef="never")

    def test_cada_uma_com_a_sua_identidade_e_as_suas_regras(self):
        self.assertEqual(self.sim.enderecos, [A, B, C])
        self.sim.impressora(B).config(model_reply=":20003", version="01.02.03")
        # Só a 2ª consulta de modelo da A: com as contagens divididas, as consultas às outras
        # a adiantariam; com a regra vazada, a B também recusaria a dela.
        self.sim.impressora(A).config(deadbeef="never",
                                      rules=[{"on": "model_query", "n": 2, "nak": 7}])
        sequencia = [
            (B, b"\x1b\xc3", b":20003"),
            (C, b"\x1b\xc3", b":20001"),
            (A, b"\x1b\xc3", b":20001"),
            (A, b"\x1b\xc3", NAK7),
            (B, b"\x1b\xc3", b":20003"),
            (B, b"\x1b\xc7", VERSAO_B),
            (C, b"\x1b\xc7", VERSAO_PADRAO),
        ]
        for i, (endereco, quadro, esperado) in enumerate(sequencia):
            with self.subTest(i=i, impressora=endereco):
                self.assertEqual(pergunta(self.porta, endereco, quadro, len(esperado)), esperado)
        todas = self.sim.de_todas("status")
        self.assertEqual({e: (st["endereco"], st["tcp"], st["quadros"], st["version"])
                          for e, st in todas.items()},
                         {A: (A, self.porta, {"model_query": 2}, "03.10.07"),
                          B: (B, self.porta, {"model_query": 2, "version_query": 1},
                              "01.02.03"),
                          C: (C, self.porta, {"model_query": 1, "version_query": 1},
                              "03.10.07")})

    def test_reinicio_de_uma_deixa_as_outras_no_ar(self):
        a = self.sim.impressora(A)
        a.config(deadbeef="never", reboot={"after_ms": 50, "away_ms": 1000})
        dados = bytes(range(256)) * 4
        c = CanalTcp(self.porta, A)
        self.addCleanup(c.fechar)
        for quadro in (pedido_atualizacao(), cabecalho(1, sum(dados) & 0xFFFF), bloco(0, dados),
                       FIM):
            c.escrever(quadro)
            self.assertEqual(ler(c, 2), ACK)
        self.assertIsNotNone(ate_o_fim(c)[1], "a conexão com a A não fechou")
        self.assertTrue(recusada(self.porta, A), "a A aceitou conexão fora do ar")
        for outra in (B, C):
            self.assertEqual(pergunta(self.porta, outra, b"\x1b\xc3", 6), b":20001")
        todas = self.sim.de_todas("status")
        self.assertEqual({e: st["away_links"] for e, st in todas.items()},
                         {A: {"tcp": "reboot"}, B: {}, C: {}})
        imagens = self.sim.de_todas("image")
        self.assertEqual(os.path.dirname(imagens[A]["path"]), os.path.join(self.tmp.name, A))
        self.assertEqual((imagens[A]["complete"], imagens[B]["path"]), (True, None))
        # Configurar outra não cancela a volta da A: ela volta no mesmo endereço e na mesma
        # porta, com o firmware novo.
        self.sim.impressora(B).config()
        _, c2 = reconectar(self.porta, endereco=A)
        self.addCleanup(c2.fechar)
        c2.escrever(b"\x1b\xc7")
        self.assertEqual(ler(c2, len(VERSAO_NOVA)), VERSAO_NOVA)

    def test_pedido_sem_impressora_ou_com_uma_que_nao_ha(self):
        casos = [
            # (pedido, trecho do erro)
            ({"cmd": "status"}, "precisa de \"impressora\""),
            ({"cmd": "config", "model_reply": ":20002"}, "precisa de \"impressora\""),
            ({"cmd": "send", "hex": "00"}, "precisa de \"impressora\""),
            ({"cmd": "status", "impressora": "127.0.7.9"}, "desconhecida"),
            ({"cmd": "status", "impressoras": [A, "127.0.7.9"]}, "desconhecidas: 127.0.7.9"),
            ({"cmd": "replug", "link": "tcp", "impressoras": "todas"}, "só vale para"),
            ({"cmd": "status", "impressora": A, "impressoras": [B]}, "não as duas"),
        ]
        ctl = Controle(self.sim.ctl, PRAZO)
        self.addCleanup(ctl.fecha)
        for pedido, erro in casos:
            with self.subTest(pedido=pedido):
                resposta = ctl.pede(**pedido)
                self.assertFalse(resposta["ok"])
                self.assertIn(erro, resposta["error"])
        # Nenhum desses mudou a configuração de alguma.
        self.assertEqual(pergunta(self.porta, A, b"\x1b\xc3", 6), b":20001")


class TesteInicio(unittest.TestCase):
    def test_config_por_endereco_vale_desde_o_inicio(self):
        with tempfile.TemporaryDirectory(prefix="teste-sim-") as tmp:
            # Nenhum pedido de controle antes das consultas: o que elas respondem veio da
            # linha de comando.
            sim = iniciar_simulador(tmp, tcp=True, enderecos=f"{A}-2,{C}",
                                    model_reply=":20002",
                                    config_por_endereco={B: {"version": "01.02.03"},
                                                         C: {"model_reply": ":20003"}})
            try:
                esperado = {A: b":20002" + VERSAO_PADRAO, B: b":20002" + VERSAO_B,
                            C: b":20003" + VERSAO_PADRAO}
                for endereco, resposta in esperado.items():
                    with self.subTest(impressora=endereco):
                        self.assertEqual(pergunta(sim.tcp, endereco, b"\x1b\xc3\x1b\xc7",
                                                  len(resposta)), resposta)
                # O "quit" não precisa dizer de qual.
                ctl = Controle(sim.ctl, PRAZO)
                self.assertEqual(ctl.pede(cmd="quit"), {"ok": True})
                ctl.fecha()
                self.assertEqual(sim.proc.wait(timeout=PRAZO), 0)
            finally:
                sim.encerra()

    def test_recusas_no_inicio(self):
        with tempfile.TemporaryDirectory(prefix="teste-sim-") as tmp:
            por_endereco = os.path.join(tmp, "por_endereco.json")
            with open(por_endereco, "w", encoding="utf-8") as f:
                json.dump({"127.0.7.9": {"model_reply": ":20002"}}, f)
            casos = [
                # (argumentos, trecho do erro)
                (["--tcp-enderecos", "192.168.0.10"], "não é de loopback"),
                (["--tcp-enderecos", f"{A},10.0.0.1"], "não é de loopback"),
                (["--tcp-enderecos", "127.0.7.1-127.8.0.0"], "mais de 4096"),
                (["--tcp-enderecos", f"{A}-2", "--pty"], "--pty"),
                (["--tcp-enderecos", A, "--config-por-endereco", por_endereco],
                 "127.0.7.9 não está no --tcp-enderecos"),
            ]
            for argumentos, erro in casos:
                with self.subTest(argumentos=argumentos):
                    r = subprocess.run([sys.executable, str(SIMULADOR), "--tcp", "0", "--ctl",
                                        "0", "--max-seconds", "10", "--image-dir", tmp]
                                       + argumentos, stdin=subprocess.DEVNULL,
                                       capture_output=True, text=True, timeout=PRAZO)
                    self.assertEqual((r.returncode, r.stdout), (2, ""))
                    self.assertIn(erro, r.stderr)


if __name__ == "__main__":
    unittest.main()
