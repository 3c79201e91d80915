"""Testes do simulador da impressora (sim/simulador.py).

Rodar da raiz do repositório:
    python3 -m unittest discover -s tests/sim -v

Somos o lado do atualizador: montamos os quadros (XOR, somas de verificação e
soma da imagem calculados aqui, de forma independente) e conversamos com o
simulador por TCP em 127.0.0.1 e pelo escravo do pty.
"""

import atexit
import errno
import json
import os
import random
import select
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "apoio"))
from bancada import HOST, SIMULADOR, Controle, Simulador, encerra_processo, espera  # noqa: E402

PRAZO = 5.0

ACK = b"\x06\x00"
DATA_PADRAO = b"05/02/2017 08:30:00"
VERSAO_PADRAO = b"V03.10.07 - 05/02/2017 08:30:00\r\n"
FIM = b"\x03\x00\x00"

_processos = []


@atexit.register
def _matar_restantes():
    for p in _processos:
        encerra_processo(p, PRAZO)


# -- montagem dos quadros (independente do simulador) -------------------------

def pedido_atualizacao(data=DATA_PADRAO, estragar_xor=False):
    corpo = b"\x1c\x4d\xc7" + data
    x = 0
    for b in corpo:
        x ^= b
    if estragar_xor:
        x ^= 0xFF
    return corpo + bytes([x])


def cabecalho(qtd, soma):
    return b"\x02" + qtd.to_bytes(2, "big") + soma.to_bytes(2, "big")


def bloco(indice, dados, estragar_soma=False):
    assert len(dados) == 1024
    corpo = b"\x01" + indice.to_bytes(2, "big") + dados
    soma = (-sum(corpo)) & 0xFF
    if estragar_soma:
        soma = (soma + 1) & 0xFF
    return corpo + bytes([soma])


def imagem_aleatoria(rng, n_blocos, zeros_no_fim):
    util = bytes(rng.randrange(256) for _ in range(n_blocos * 1024 - zeros_no_fim))
    img = util + bytes(zeros_no_fim)
    return img, [img[i * 1024:(i + 1) * 1024] for i in range(n_blocos)], sum(img) & 0xFFFF


# -- processo do simulador e canais -------------------------------------------

def iniciar_simulador(pasta, pty=False, tcp=False, pai=None, pty_link=None, **opcoes):
    """Um simulador só com a porta de controle e o que for pedido (opcoes: as outras do
    Simulador da bancada); sai em 120 s de todo jeito."""
    sim = Simulador("teste", pasta=pasta, pty=pty, tcp=tcp, registro=False, pai=pai,
                    max_segundos=120, prazo=PRAZO, pty_link=pty_link, **opcoes)
    _processos.append(sim.proc)
    return sim


class CanalTcp:
    def __init__(self, porta, endereco=HOST):
        self.sock = socket.create_connection((endereco, porta), timeout=PRAZO)

    def escrever(self, dados):
        self.sock.sendall(dados)

    def ler_pedaco(self, limite):
        pronto, _, _ = select.select([self.sock], [], [], limite)
        return self.sock.recv(65536) if pronto else None

    def fechar(self):
        self.sock.close()


class CanalPty:
    def __init__(self, fd):
        self.fd = fd

    def escrever(self, dados):
        os.write(self.fd, dados)

    def ler_pedaco(self, limite):
        pronto, _, _ = select.select([self.fd], [], [], limite)
        return os.read(self.fd, 65536) if pronto else None

    def fechar(self):
        pass


def ler(canal, n, prazo=PRAZO):
    """Lê até n bytes ou até o prazo; devolve o que chegou."""
    fim = time.monotonic() + prazo
    dados = b""
    while len(dados) < n:
        resta = fim - time.monotonic()
        if resta <= 0:
            break
        pedaco = canal.ler_pedaco(resta)
        if not pedaco:
            break
        dados += pedaco
    return dados


def ler_com_tempos(canal, n, prazo=PRAZO):
    """Lê até n bytes guardando (instante, pedaço) de cada leitura."""
    fim = time.monotonic() + prazo
    pedacos = []
    total = 0
    while total < n and time.monotonic() < fim:
        pedaco = canal.ler_pedaco(fim - time.monotonic())
        if not pedaco:
            break
        pedacos.append((time.monotonic(), pedaco))
        total += len(pedaco)
    return pedacos


class ComSimulador(unittest.TestCase):
    """Um simulador pelo pty e pelo TCP para a classe toda, com a porta de controle; com
    COM_LINK, o pty também pelo link que o simulador mantém (self.link)."""
    COM_LINK = False

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="teste-sim-")
        cls.link = os.path.join(cls.tmp.name, "com7") if cls.COM_LINK else None
        cls.sim = iniciar_simulador(cls.tmp.name, pty=True, tcp=True, pty_link=cls.link)
        cls.info = cls.sim.info
        cls.ctl = Controle(cls.info["ctl"], PRAZO)

    @classmethod
    def tearDownClass(cls):
        cls.ctl.fecha()
        cls.sim.encerra()
        cls.tmp.cleanup()

    def configurar(self, **cfg):
        self.assertEqual(self.ctl.pede(cmd="config", **cfg), {"ok": True})

    def trocar(self, canal, quadro, n_resposta):
        canal.escrever(quadro)
        return ler(canal, n_resposta)

    def entrar_em_atualizacao(self, canal, qtd, soma):
        self.assertEqual(self.trocar(canal, pedido_atualizacao(), 2), ACK)
        self.assertEqual(self.trocar(canal, cabecalho(qtd, soma), 2), ACK)


class TesteSimulador(ComSimulador):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.fd_pty = os.open(cls.info["pty"], os.O_RDWR | os.O_NOCTTY)

    @classmethod
    def tearDownClass(cls):
        os.close(cls.fd_pty)
        super().tearDownClass()

    def setUp(self):
        self.canais = []

    def tearDown(self):
        for c in self.canais:
            c.fechar()

    def canal(self, tipo):
        if tipo == "tcp":
            c = CanalTcp(self.info["tcp"])
        else:
            termios.tcflush(self.fd_pty, termios.TCIOFLUSH)
            c = CanalPty(self.fd_pty)
        self.canais.append(c)
        return c

    def test_respostas_padrao(self):
        casos = [
            ("tcp", b"\x1b\xc3", b":20001"),
            ("tcp", b"\x1b\xc7", VERSAO_PADRAO),
            ("pty", b"\x1b\xc3", b":20001"),
            ("pty", b"\x1b\xc7", VERSAO_PADRAO),
        ]
        self.assertEqual(len(VERSAO_PADRAO), 33)
        self.configurar()
        for tipo, pedido, esperado in casos:
            with self.subTest(canal=tipo, pedido=pedido.hex()):
                c = self.canal(tipo)
                self.assertEqual(self.trocar(c, pedido, len(esperado)), esperado)
                # nada além da resposta
                self.assertIsNone(c.ler_pedaco(0.1))

    def test_atualizacao_completa_tcp(self):
        rng = random.Random(720)
        img, partes, soma = imagem_aleatoria(rng, 3, 300)
        self.configurar(deadbeef_delay_ms=200)
        c = self.canal("tcp")
        t0 = time.monotonic()
        self.assertEqual(self.trocar(c, pedido_atualizacao(), 2), ACK)
        self.assertEqual(ler(c, 8), b"DEADBEEF")
        self.assertGreaterEqual(time.monotonic() - t0, 0.15)
        self.assertEqual(self.trocar(c, cabecalho(3, soma), 2), ACK)
        for i, dados in enumerate(partes):
            q = bloco(i, dados)
            # o bloco chega picado em várias escritas
            for a, b in ((0, 1), (1, 500), (500, 1028)):
                c.escrever(q[a:b])
                time.sleep(0.02)
            self.assertEqual(ler(c, 2), ACK, "bloco %d" % i)
        self.assertEqual(self.trocar(c, FIM, 2), ACK)
        self.assertIsNone(c.ler_pedaco(0.1))

        r = self.ctl.pede(cmd="image")
        self.assertEqual((r["ok"], r["blocks"], r["complete"]), (True, 3, True))
        with open(r["path"], "rb") as f:
            self.assertEqual(f.read(), img)
        reg = self.ctl.pede(cmd="log")
        self.assertEqual([q["kind"] for q in reg["frames"]],
                         ["update_request", "header", "block", "block", "block", "end"])
        pedido = reg["frames"][0]
        self.assertTrue(pedido["xor_ok"] and pedido["datetime_ok"])
        self.assertEqual(reg["frames"][1]["sum"], soma)
        self.assertEqual(reg["received_bytes"], 23 + 5 + 3 * 1028 + 3)

    def test_recusas(self):
        dados = bytes(range(256)) * 4
        casos = [
            # (nome, em modo de atualização?, quadro, regras, resposta esperada)
            ("xor errado", False, pedido_atualizacao(estragar_xor=True), [], b"\x15\x04"),
            ("data diferente", False, pedido_atualizacao(b"06/02/2017 08:30:00"), [],
             b"\x15\x04"),
            ("pedido com NAK da regra", False, pedido_atualizacao(),
             [{"on": "update_request", "nak": 2}], b"\x15\x02"),
            ("pedido sem resposta pela regra", False, pedido_atualizacao(),
             [{"on": "update_request", "silent": True}], b""),
            ("soma do bloco errada", True, bloco(0, dados, estragar_soma=True), [], b"\x15\x01"),
            ("índice fora da faixa", True, bloco(2, dados), [], b"\x15\x04"),
            ("fim sem todos os blocos", True, FIM, [], b"\x15\x04"),
        ]
        for nome, atualizando, quadro, regras, esperado in casos:
            with self.subTest(nome):
                if atualizando:
                    self.configurar(deadbeef="never", rules=regras)
                else:
                    # Se o pedido pusesse a impressora em atualização, o DEADBEEF viria logo.
                    self.configurar(deadbeef_delay_ms=50, rules=regras)
                c = self.canal("tcp")
                if atualizando:
                    self.entrar_em_atualizacao(c, 2, 0)
                c.escrever(quadro)
                self.assertEqual(ler(c, 2, PRAZO if esperado else 0.5), esperado)
                if not atualizando:
                    # recusado: nada de DEADBEEF, continua em modo normal e um cabeçalho
                    # vira lixo
                    self.assertIsNone(c.ler_pedaco(0.3))
                    c.escrever(cabecalho(1, 0))
                    self.assertIsNone(c.ler_pedaco(0.2))
                    reg = self.ctl.pede(cmd="log")
                    self.assertEqual(reg["mode"], "normal")
                    self.assertEqual(reg["frames"][-1]["kind"], "junk")

    def test_regra_nak_por_bloco_e_tentativa(self):
        rng = random.Random(1)
        img, partes, soma = imagem_aleatoria(rng, 2, 10)
        outro = bytes(rng.randrange(256) for _ in range(1024))
        self.configurar(deadbeef="never",
                        rules=[{"on": "block", "block": 1, "attempt": 2, "nak": 1}])
        c = self.canal("tcp")
        self.entrar_em_atualizacao(c, 2, soma)
        sequencia = [
            (bloco(0, partes[0]), ACK),
            (bloco(1, partes[1]), ACK),
            (bloco(1, outro), b"\x15\x01"),   # 2ª tentativa: NAK pela regra, não guarda
            (FIM, ACK),
        ]
        for quadro, esperado in sequencia:
            self.assertEqual(self.trocar(c, quadro, 2), esperado)
        r = self.ctl.pede(cmd="image")
        self.assertTrue(r["complete"])
        with open(r["path"], "rb") as f:
            self.assertEqual(f.read(), img)
        blocos = [q for q in self.ctl.pede(cmd="log")["frames"] if q["kind"] == "block"]
        self.assertEqual([(q["block"], q["attempt"], q["action"]) for q in blocos],
                         [(0, 1, "default"), (1, 1, "default"), (1, 2, "rule")])

    def test_fragmentos_com_intervalo(self):
        resposta = bytes(range(1, 9))
        self.configurar(rules=[{"on": "model_query", "reply": resposta.hex().upper(),
                                "delay_ms": 100, "fragments": [2, 2], "gap_ms": 150}])
        c = self.canal("tcp")
        t0 = time.monotonic()
        c.escrever(b"\x1b\xc3")
        pedacos = ler_com_tempos(c, len(resposta))
        self.assertEqual(b"".join(p for _, p in pedacos), resposta)
        self.assertEqual([len(p) for _, p in pedacos], [2, 2, 4])
        tempos = [t - t0 for t, _ in pedacos]
        for medido, esperado in zip(tempos, (0.10, 0.25, 0.40)):
            self.assertGreaterEqual(medido, esperado - 0.03)
            self.assertLess(medido, esperado + 0.25)

    def test_resposta_grande_pelo_pty(self):
        # 5000 bytes passam do buffer de entrada de um pty pequeno (~4 KiB); 64 KiB
        # passam também do buffer deste kernel (~22 KiB): a escrita fica pendente
        # até o outro lado ler, sem travar o laço do simulador.
        rng = random.Random(5)
        for tamanho in (5000, 65536):
            with self.subTest(tamanho=tamanho):
                resposta = bytes(rng.randrange(256) for _ in range(tamanho))
                self.configurar(rules=[{"on": "model_query", "reply": resposta.hex()}])
                c = self.canal("pty")
                c.escrever(b"\x1b\xc3")
                time.sleep(0.3)
                t = time.monotonic()
                self.assertTrue(self.ctl.pede(cmd="log")["ok"])
                self.assertLess(time.monotonic() - t, 1.0)
                self.assertEqual(ler(c, tamanho), resposta)
                self.assertIsNone(c.ler_pedaco(0.1))

    def test_fechamento_do_enlace(self):
        casos = [
            ("regra com reset", {"close": "before", "reset": True}, None, ConnectionResetError),
            ("regra sem reset", {"close": "after"}, None, b":20001"),
            ("controle com reset", {"silent": True}, {"reset": True}, ConnectionResetError),
        ]
        for nome, acao, pedido_ctl, esperado in casos:
            with self.subTest(nome):
                self.configurar(rules=[dict(on="model_query", **acao)])
                c = self.canal("tcp")
                c.escrever(b"\x1b\xc3")
                if pedido_ctl is not None:
                    time.sleep(0.2)
                    self.assertTrue(self.ctl.pede(cmd="close_link", **pedido_ctl)["ok"])
                if isinstance(esperado, bytes):
                    self.assertEqual(ler(c, 100), esperado)   # resposta e depois EOF
                else:
                    with self.assertRaises(esperado):
                        ler(c, 1)

    def test_lixo_e_quadro_incompleto(self):
        self.configurar(frame_timeout_ms=200)
        c = self.canal("tcp")
        self.assertEqual(self.trocar(c, b"\xff\xfe\x1b\xc3\x1b", 6), b":20001")
        time.sleep(0.5)
        quadros = self.ctl.pede(cmd="log")["frames"]
        self.assertEqual([(q["kind"], q["hex"]) for q in quadros],
                         [("junk", "fffe"), ("model_query", "1bc3"), ("incomplete", "1b")])
        # depois do descarte, o fluxo volta a ser analisado normalmente
        self.assertEqual(self.trocar(c, b"\xc3\x1b\xc3", 6), b":20001")


# -- reinício da impressora e pty que some e volta -----------------------------

VERSAO_NOVA = b"V03.20.02 - 11/04/2018 10:00:00\r\n"   # a do padrão de "reboot"
NAK4 = b"\x15\x04"


def ate_o_fim(canal, prazo=PRAZO):
    """Lê até o outro lado fechar: (o que chegou, instante do fim), com None no lugar do
    instante se o prazo passar antes. No pty, EIO na leitura também é fim."""
    fim = time.monotonic() + prazo
    dados = b""
    while True:
        resta = fim - time.monotonic()
        if resta <= 0:
            return dados, None
        try:
            pedaco = canal.ler_pedaco(resta)
        except OSError as e:
            if e.errno != errno.EIO:
                raise
            pedaco = b""
        if pedaco is None:
            return dados, None
        if not pedaco:
            return dados, time.monotonic()
        dados += pedaco


def recusada(porta, endereco=HOST):
    try:
        socket.create_connection((endereco, porta), timeout=PRAZO).close()
    except ConnectionRefusedError:
        return True
    return False


def reconectar(porta, prazo=PRAZO, endereco=HOST):
    """Como o atualizador à espera da impressora: tenta conectar a cada 20 ms. Devolve o
    instante em que conseguiu e o canal."""
    def tenta():
        try:
            c = CanalTcp(porta, endereco)
            return time.monotonic(), c
        except ConnectionRefusedError:
            return None

    return espera(tenta, prazo, 0.02, motivo="a porta %d voltar" % porta)


def alvo_do_link(link):
    try:
        return os.readlink(link)
    except OSError:
        return None


class TesteReinicio(ComSimulador):
    """A impressora reinicia depois de uma transferência bem-sucedida ("reboot") e o pty
    some e volta ("replug"), com o link do --pty-link apontando sempre para o pty atual."""

    COM_LINK = True
    AFASTA = 0.4    # away_ms dos casos, em segundos

    def status(self):
        st = self.ctl.pede(cmd="status")
        self.assertTrue(st["ok"])
        return st

    def enviados(self):
        return [e["what"] for e in self.ctl.pede(cmd="log")["sent"]]

    def canal_tcp(self):
        c = CanalTcp(self.info["tcp"])
        self.addCleanup(c.fechar)
        return c

    def canal_pty(self):
        fd = os.open(self.link, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        return CanalPty(fd)

    def transferir(self, canal, soma_certa=True):
        """Pedido, cabeçalho e um bloco aceitos; manda o fim e devolve o instante do envio."""
        dados = bytes(range(256)) * 4
        soma = sum(dados) & 0xFFFF
        if not soma_certa:
            soma ^= 1
        self.entrar_em_atualizacao(canal, 1, soma)
        self.assertEqual(self.trocar(canal, bloco(0, dados), 2), ACK)
        canal.escrever(FIM)
        return time.monotonic()

    def identificar(self, canal, versao):
        """O que o atualizador faz depois do reinício: modelo duas vezes, depois a versão."""
        for _ in range(2):
            self.assertEqual(self.trocar(canal, b"\x1b\xc3", 6), b":20001")
        self.assertEqual(self.trocar(canal, b"\x1b\xc7", len(versao)), versao)

    def test_reinicio_pelo_tcp(self):
        casos = [
            # (nome, regras, back, resposta ao fim, versão na volta: None = não volta)
            ("volta com a versão nova", [], "new", ACK, VERSAO_NOVA),
            ("volta com a versão velha", [], "old", ACK, VERSAO_PADRAO),
            ("não volta", [], "never", ACK, None),
            ("fim calado", [{"on": "end", "silent": True}], "new", b"", VERSAO_NOVA),
            ("fim com lixo", [{"on": "end", "reply": "FF15"}], "new", b"\xff\x15", VERSAO_NOVA),
        ]
        porta = self.info["tcp"]
        for nome, regras, volta, resposta, versao in casos:
            with self.subTest(nome):
                self.configurar(deadbeef="never", rules=regras,
                                reboot={"after_ms": 100, "away_ms": self.AFASTA * 1000,
                                        "back": volta})
                c = self.canal_tcp()
                t_fim = self.transferir(c)
                # a resposta ao fim e, after_ms depois, o FIN
                chegou, t_saiu = ate_o_fim(c)
                self.assertEqual(chegou, resposta)
                self.assertIsNotNone(t_saiu, "a conexão não foi fechada")
                self.assertGreaterEqual(t_saiu - t_fim, 0.1 - 0.02)
                self.assertTrue(recusada(porta), "a porta aceitou com a impressora fora")
                st = self.status()
                self.assertEqual((st["away"], st["away_links"], st["pty"], st["pty_open"]),
                                 (True, {"pty": "reboot", "tcp": "reboot"}, None, False))
                self.assertFalse(os.path.lexists(self.link))
                if versao is None:
                    time.sleep(self.AFASTA + 0.3)
                    self.assertTrue(recusada(porta))
                    self.assertEqual(self.enviados(), ["reboot_down"])
                    # uma configuração nova a traz de volta na hora, com a versão dela
                    self.configurar()
                    self.assertFalse(self.status()["away"])
                    self.identificar(self.canal_tcp(), VERSAO_PADRAO)
                    self.assertTrue(os.path.lexists(self.link))
                    continue
                t_voltou, c2 = reconectar(porta)
                self.addCleanup(c2.fechar)
                self.assertGreaterEqual(t_voltou - t_saiu, self.AFASTA - 0.05)
                self.identificar(c2, versao)
                reg = self.ctl.pede(cmd="log")
                self.assertEqual([e["what"] for e in reg["sent"]], ["reboot_down", "reboot_up"])
                self.assertEqual(reg["sent"][1]["version"], versao[1:9].decode())
                self.assertTrue([q for q in reg["frames"] if q["kind"] == "end"][0]["reboot"])
                self.assertEqual(reg["mode"], "normal")

    def test_pty_some_e_volta(self):
        casos = [
            # (nome, como some, versão na volta, o que fica no registro)
            ("reinício", "reboot", VERSAO_NOVA, ["reboot_down", "reboot_up"]),
            ("replug", "replug", VERSAO_PADRAO, ["replug_down", "replug_up"]),
        ]
        for nome, como, versao, registro in casos:
            with self.subTest(nome):
                self.configurar(deadbeef="never",
                                reboot={"after_ms": 50, "away_ms": self.AFASTA * 1000})
                antigo = alvo_do_link(self.link)
                self.assertEqual(antigo, self.status()["pty"])
                c = self.canal_pty()
                tcp = self.canal_tcp()
                if como == "reboot":
                    self.transferir(c)
                    self.assertEqual(ler(c, 2), ACK)
                else:
                    self.assertEqual(self.ctl.pede(cmd="replug", away_ms=self.AFASTA * 1000),
                                     {"ok": True, "link": "pty"})
                _, t_saiu = ate_o_fim(c)
                self.assertIsNotNone(t_saiu, "o pty não fechou")
                # quem ficou com o escravo antigo aberto: EIO ao escrever; o link já sumiu
                with self.assertRaises(OSError) as erro:
                    c.escrever(b"\x1b\xc3")
                self.assertEqual(erro.exception.errno, errno.EIO)
                self.assertFalse(os.path.lexists(self.link))
                self.assertEqual(self.status()["away_links"].get("pty"), como)
                novo = espera(lambda: alvo_do_link(self.link), PRAZO, 0.02,
                              motivo="o link voltar")
                self.assertGreaterEqual(time.monotonic() - t_saiu, self.AFASTA - 0.05)
                self.assertNotEqual(novo, antigo)
                st = self.status()
                self.assertEqual((st["pty"], st["pty_open"]), (novo, True))
                self.identificar(self.canal_pty(), versao)
                self.assertEqual(self.enviados(), registro)
                if como == "replug":
                    # só o pty sumiu: a conexão TCP seguiu aberta
                    self.identificar(tcp, VERSAO_PADRAO)

    def test_sem_reinicio(self):
        casos = [
            # (nome, reboot, soma do cabeçalho certa, resposta ao fim)
            ("sem reboot na configuração", None, True, ACK),
            ("transferência que falhou", {"after_ms": 50, "away_ms": 50}, False, NAK4),
        ]
        for nome, reinicio, soma_certa, resposta in casos:
            with self.subTest(nome):
                self.configurar(deadbeef="never", reboot=reinicio)
                c = self.canal_tcp()
                self.transferir(c, soma_certa)
                self.assertEqual(ler(c, 2), resposta)
                # um reinício já estaria marcado quando a resposta ao fim sai
                st = self.status()
                self.assertEqual((st["reboot_pending"], st["away"]), (False, False))
                time.sleep(0.3)
                self.identificar(c, VERSAO_PADRAO)
                self.assertEqual(self.enviados(), [])
                self.assertTrue(os.path.lexists(self.link))

    def test_configuracao_do_reinicio_invalida(self):
        casos = ["sim", {"back": "talvez"}, {"depois": 1}, {"after_ms": -1},
                 {"away_ms": "1000"}, {"version": "3.20"}, {"datetime": 20180411}]
        for reinicio in casos:
            with self.subTest(reboot=reinicio):
                r = self.ctl.pede(cmd="config", reboot=reinicio)
                self.assertFalse(r["ok"])
                self.assertIn("reboot", r["error"])


def terminou(pid):
    """O processo acabou: sumiu ou é um zumbi à espera de quem o adotou."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] in (b"Z", b"X")
    except FileNotFoundError:
        return True


# Pai de vida curta: inicia o simulador com --pai (o próprio pid), passa adiante a linha
# de anúncio dele e termina quando a entrada padrão fecha.
PAI_CURTO = """
import os, subprocess, sys
simulador, pasta, erro = sys.argv[1:4]
subprocess.Popen([sys.executable, simulador, "--ctl", "0", "--image-dir", pasta,
                  "--max-seconds", "60", "--pai", str(os.getpid())],
                 stdin=subprocess.DEVNULL, stderr=open(erro, "wb"))
sys.stdin.read()
"""


class TesteEncerramento(unittest.TestCase):
    def test_encerra_quando_o_pai_termina(self):
        # O laço acorda ao menos a cada 0,5 s: 2 s bastam com folga, e 60 s (o
        # --max-seconds) mostrariam que a opção não funcionou.
        limite = 2.0
        with tempfile.TemporaryDirectory(prefix="teste-sim-") as tmp:
            erro = os.path.join(tmp, "stderr-pai.txt")
            pai = subprocess.Popen([sys.executable, "-c", PAI_CURTO, str(SIMULADOR), tmp, erro],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
            _processos.append(pai)
            pid = None
            try:
                pronto, _, _ = select.select([pai.stdout], [], [], PRAZO)
                self.assertTrue(pronto, "o simulador não anunciou as portas")
                info = json.loads(pai.stdout.readline())
                pid = info["pid"]
                ctl = Controle(info["ctl"], PRAZO)
                self.assertEqual(ctl.pede(cmd="status")["mode"], "normal")
                ctl.fecha()
                pai.stdin.close()
                self.assertEqual(pai.wait(timeout=PRAZO), 0)
                inicio = time.monotonic()
                self.assertTrue(espera(lambda: terminou(pid), 10, 0.05, falha=False),
                                "o simulador não terminou")
                self.assertLess(time.monotonic() - inicio, limite)
                with open(erro, encoding="utf-8") as f:
                    self.assertIn("(--pai) terminou", f.read())
            finally:
                if pid is not None and not terminou(pid):
                    os.kill(pid, signal.SIGKILL)
                encerra_processo(pai, PRAZO)
                pai.stdout.close()

    def test_encerra_quando_o_processo_indicado_termina(self):
        # Aqui o processo indicado não é o pai: vale a existência dele.
        with tempfile.TemporaryDirectory(prefix="teste-sim-") as tmp:
            outro = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"],
                                     stdin=subprocess.DEVNULL)
            _processos.append(outro)
            sim = None
            try:
                sim = iniciar_simulador(tmp, pai=outro.pid)
                self.assertIsNone(sim.proc.poll())
                outro.kill()
                outro.wait(timeout=PRAZO)
                inicio = time.monotonic()
                self.assertEqual(sim.proc.wait(timeout=10), 0)
                self.assertLess(time.monotonic() - inicio, 2.0)
            finally:
                encerra_processo(outro, PRAZO)
                if sim is not None:
                    sim.encerra()

    def test_saida_apaga_o_link(self):
        with tempfile.TemporaryDirectory(prefix="teste-sim-") as tmp:
            link = os.path.join(tmp, "com7")
            sim = iniciar_simulador(tmp, pty=True, pty_link=link)
            try:
                self.assertEqual(sim.pty_link, link)
                self.assertEqual(os.readlink(link), sim.pty)
                ctl = Controle(sim.ctl, PRAZO)
                self.assertEqual(ctl.pede(cmd="quit"), {"ok": True})
                ctl.fecha()
                self.assertEqual(sim.proc.wait(timeout=PRAZO), 0)
                self.assertFalse(os.path.lexists(link))
            finally:
                sim.encerra()

    def test_saida_limpa(self):
        casos = ["quit", signal.SIGTERM, signal.SIGINT]
        with tempfile.TemporaryDirectory(prefix="teste-sim-") as tmp:
            for modo in casos:
                with self.subTest(modo=str(modo)):
                    sim = iniciar_simulador(tmp, tcp=True)
                    try:
                        if modo == "quit":
                            ctl = Controle(sim.ctl, PRAZO)
                            self.assertEqual(ctl.pede(cmd="quit"), {"ok": True})
                            ctl.fecha()
                        else:
                            os.kill(sim.proc.pid, modo)
                        self.assertEqual(sim.proc.wait(timeout=PRAZO), 0)
                    finally:
                        sim.encerra()


if __name__ == "__main__":
    unittest.main()
