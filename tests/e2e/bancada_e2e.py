"""Apoio dos testes de ponta a ponta: o executável de verdade sob o Wine, o simulador de
impressora e o driver de interface (tests/driver), fora do processo do atualizador.

Roda dentro de tests/bancada.sh (prefixo Wine, wineserver persistente, Xvfb, espaço de
rede só com loopback). Tudo o que inicia é encerrado pelo pid; toda espera tem prazo.
"""
import itertools
import json
import os
import pathlib
import queue
import signal
import socket
import subprocess
import threading
import time

RAIZ = pathlib.Path(__file__).resolve().parents[2]
COMPILACAO = pathlib.Path(os.environ.get("E2E_COMPILACAO", RAIZ / "build")).resolve()
EXE = COMPILACAO / "app" / "AtualizadorQN720.exe"
DRIVER = COMPILACAO / "tests" / "driver" / "driver.exe"
PREFIXO = pathlib.Path(os.environ["WINEPREFIX"])
TRABALHO = pathlib.Path(os.environ.get("BANCADA_TRABALHO", COMPILACAO / "bancada")) / "e2e"
CAPTURAS = COMPILACAO / "capturas"
HOST = "127.0.0.1"

TITULO = "ATUALIZADOR IMPRESSORAS QN720 "
CHAVE_PORTAS = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"

# Ids dos controles da janela principal: a partir de 100, na ordem de criação.
CONTROLES = [
    "Bevel3", "Label1", "Label2", "lbVersion", "Led", "LedVerde", "lbMain", "lbAguarde",
    "lbEthernet", "lbUSB", "Label7", "Image1", "lbModelo", "Label4", "lbMSG", "ProgressBar",
    "btEnviar", "cbPorta", "StaticText1", "edAddress", "edPorta", "btConectar",
]
ID = {nome: 100 + i for i, nome in enumerate(CONTROLES)}
NOME = {v: k for k, v in ID.items()}

AVISO = ("Todos os dados da FLASH serão apagados!\r\n\nNÃO INTERROMPA O PROCESSO!\r\n\n"
         "É aconselhável fechar todos os aplicativos e não\r\nutilizar  o   computador  "
         "enquanto  a   atualização\r\nestiver ocorrendo.")
SUCESSO = ("Arquivo transferido com sucesso!\r\n\nA impressora se reiniciará "
           "automaticamente!")


def espera(condicao, prazo, passo=0.1, motivo="condição"):
    """Repete condicao() até ela devolver algo verdadeiro, no máximo por prazo segundos."""
    fim = time.monotonic() + prazo
    ultimo = None
    while True:
        ultimo = condicao()
        if ultimo:
            return ultimo
        if time.monotonic() >= fim:
            raise AssertionError(f"passou o prazo de {prazo} s esperando {motivo}")
        time.sleep(passo)


def encerra_processo(proc):
    """Termina um processo que iniciamos (pelo pid), com prazo; à força se não sair."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(10)


def wine(*args, prazo=60):
    return subprocess.run(["wine", *args], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=prazo)


def reinicia_area_de_trabalho():
    """Encerra, pelo pid, o explorer.exe da área de trabalho virtual desta bancada (o do
    nosso espaço de rede, só nosso). O próximo programa com janela a recria, e ela lê de
    novo o DPI do registro: sob o Wine, a área de trabalho guarda o que leu ao começar."""
    nosso = os.readlink("/proc/self/ns/net")
    for p in pathlib.Path("/proc").iterdir():
        if not p.name.isdigit():
            continue
        try:
            comando = (p / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
            if ("explorer.exe" not in comando or "/desktop" not in comando
                    or os.readlink(p / "ns" / "net") != nosso):
                continue
            os.kill(int(p.name), signal.SIGTERM)
        except OSError:
            continue
        espera(lambda: not (p / "cmdline").exists(), 10, motivo="o explorer.exe sair")


# --------------------------------------------------------------------- portas

def registra_portas(valores):
    """Deixa em SERIALCOMM só estes valores {nome: dado}. A chave fica (é volátil: o Wine
    não a recria depois de apagada)."""
    wine("reg", "delete", CHAVE_PORTAS, "/va", "/f")
    for nome, dado in valores.items():
        r = wine("reg", "add", CHAVE_PORTAS, "/v", nome, "/d", dado, "/f")
        if r.returncode != 0:
            raise AssertionError(f"reg add {nome}: {r.stdout} {r.stderr}")


def liga_com(numero, alvo):
    """COMn do Wine passa a ser o pty alvo (None: desliga)."""
    link = PREFIXO / "dosdevices" / f"com{numero}"
    if link.is_symlink() or link.exists():
        link.unlink()
    if alvo:
        link.symlink_to(alvo)


# ----------------------------------------------------------------- simulador

class Simulador:
    """Um simulador de impressora num pty e em TCP no 127.0.0.1."""

    def __init__(self, nome, **config):
        self.nome = nome
        TRABALHO.mkdir(parents=True, exist_ok=True)
        self.pasta = TRABALHO / nome
        self.pasta.mkdir(exist_ok=True)
        self._saida = open(self.pasta / "saida.txt", "w+")
        # --pai: se este processo morrer sem chegar ao encerra(), o simulador sai sozinho
        # em vez de ficar os 900 s no ar.
        self.proc = subprocess.Popen(
            ["python3", str(RAIZ / "sim" / "simulador.py"), "--pty", "--tcp", "0", "--ctl", "0",
             "--image-dir", str(self.pasta), "--log", str(self.pasta / "quadros.log"),
             "--max-seconds", "900", "--pai", str(os.getpid())],
            stdin=subprocess.DEVNULL, stdout=self._saida, stderr=subprocess.STDOUT)
        try:
            linha = espera(self._primeira_linha, 10, motivo=f"o simulador {nome}")
            info = json.loads(linha)
            self.pty, self.tcp, self.ctl = info["pty"], info["tcp"], info["ctl"]
            self.config(**config)
        except BaseException:
            # Quem chamou não recebe o objeto e não teria como encerrá-lo.
            self.encerra()
            raise

    def _primeira_linha(self):
        self._saida.seek(0)
        linha = self._saida.readline()
        return linha if linha.endswith("\n") else None

    def pede(self, **pedido):
        with socket.create_connection((HOST, self.ctl), timeout=10) as s:
            s.sendall((json.dumps(pedido) + "\n").encode())
            dados = b""
            while not dados.endswith(b"\n"):
                pedaco = s.recv(65536)
                if not pedaco:
                    break
                dados += pedaco
        resposta = json.loads(dados)
        if not resposta.get("ok"):
            raise AssertionError(f"simulador {self.nome}: {resposta}")
        return resposta

    def config(self, **chaves):
        self.pede(cmd="config", **chaves)

    def quadros(self, tipo=None):
        q = self.pede(cmd="log")["frames"]
        return [f for f in q if tipo is None or f["kind"] == tipo]

    def imagem(self):
        return self.pede(cmd="image")

    def fecha_ligacao(self, reset=False, ligacao=None):
        pedido = {"cmd": "close_link", "reset": reset}
        if ligacao:
            pedido["link"] = ligacao
        return self.pede(**pedido)

    def encerra(self):
        encerra_processo(self.proc)
        self._saida.close()


# -------------------------------------------------------------------- driver

class Driver:
    """O driver de interface (um programa Win32 de console), com um pedido JSON por linha."""

    def __init__(self):
        self.proc = subprocess.Popen(["wine", str(DRIVER)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, encoding="utf-8", bufsize=1)
        self._respostas = queue.Queue()
        threading.Thread(target=self._le, daemon=True).start()

    def _le(self):
        for linha in self.proc.stdout:
            self._respostas.put(linha)
        self._respostas.put(None)

    def pede(self, prazo=15, **pedido):
        self.proc.stdin.write(json.dumps(pedido, ensure_ascii=False) + "\n")
        self.proc.stdin.flush()
        try:
            linha = self._respostas.get(timeout=prazo)
        except queue.Empty:
            raise AssertionError(f"driver não respondeu a {pedido}")
        if linha is None:
            raise AssertionError("driver terminou")
        return json.loads(linha)

    def encerra(self):
        if self.proc.poll() is None:
            try:
                self.pede(cmd="sair", prazo=5)
                self.proc.wait(10)
            except (AssertionError, OSError, ValueError, subprocess.TimeoutExpired):
                pass
            encerra_processo(self.proc)
        for canal in (self.proc.stdin, self.proc.stdout):
            try:
                canal.close()
            except OSError:
                pass


# --------------------------------------------------------------- atualizador

class Atualizador:
    """O AtualizadorQN720.exe de verdade, lido e operado pelo driver."""

    _numero = itertools.count(1)

    def __init__(self, driver):
        self.driver = driver
        TRABALHO.mkdir(parents=True, exist_ok=True)
        self.saida = TRABALHO / f"atualizador-{os.getpid()}-{next(self._numero)}.txt"
        # Só este processo com o canal err do Wine ligado: quando a janela não abre, a
        # causa (sem driver de vídeo, DLL que falta...) só aparece aí.
        ambiente = dict(os.environ, WINEDEBUG="-all,err+all")
        self.inicio = time.monotonic()
        with open(self.saida, "wb") as saida:
            self.proc = subprocess.Popen(["wine", str(EXE)], stdin=subprocess.DEVNULL,
                                         stdout=saida, stderr=subprocess.STDOUT, env=ambiente)
        self.hwnd = 0
        self.pid = 0

    def fim_da_saida(self, linhas=30):
        """As últimas linhas da saída do programa (e do Wine), para as mensagens de falha."""
        try:
            with open(self.saida, "rb") as f:
                f.seek(0, os.SEEK_END)
                f.seek(max(f.tell() - 16384, 0))
                texto = f.read().decode("utf-8", errors="replace")
        except OSError as e:
            return f"(sem a saída: {e})"
        return "\n".join(texto.splitlines()[-linhas:]) or "(saída vazia)"

    # --- janela
    def espera_janela(self, prazo=20):
        saiu = []

        def acha():
            codigo = self.proc.poll()
            if codigo is not None:
                saiu.append(codigo)
                return True
            r = self.driver.pede(cmd="janela", titulo=TITULO)
            return r if r.get("ok") and r.get("hwnd") else None
        try:
            r = espera(acha, prazo, motivo="a janela principal")
        except AssertionError as e:
            raise AssertionError(f"{e}; fim da saída do programa ({self.saida}):\n"
                                 f"{self.fim_da_saida()}") from None
        if saiu:
            raise AssertionError(f"o programa terminou com o código {saiu[0]} antes de a janela "
                                 f"principal aparecer; fim da saída dele ({self.saida}):\n"
                                 f"{self.fim_da_saida()}")
        self.hwnd, self.pid = r["hwnd"], r["pid"]
        return r

    def pinga(self, ms, prazo=1000):
        """Mede a prontidão da janela principal: WM_NULL a cada ~20 ms durante ms
        milissegundos, cada um esperando até prazo ms. Devolve a resposta do driver, com
        envios, expirados e maior_ms."""
        r = self.driver.pede(cmd="pinga", hwnd=self.hwnd, ms=ms, prazo_ms=prazo,
                             prazo=(ms + prazo) / 1000 + 10)
        if not r.get("ok"):
            raise AssertionError(f"pinga: {r}")
        return r

    def estado(self):
        r = self.driver.pede(cmd="estado", hwnd=self.hwnd)
        if not r.get("ok"):
            raise AssertionError(f"estado: {r}")
        r["por_nome"] = {NOME[c["id"]]: c for c in r["controles"] if c["id"] in NOME}
        return r

    def controle(self, nome):
        return self.estado()["por_nome"][nome]

    def texto(self, nome):
        return self.controle(nome)["texto"]

    def espera_texto(self, nome, texto, prazo=10):
        espera(lambda: self.texto(nome) == texto, prazo, motivo=f"{nome} = {texto!r}")

    def clica(self, nome):
        r = self.driver.pede(cmd="clica", hwnd=self.hwnd, id=ID[nome])
        if not r.get("ok"):
            raise AssertionError(f"clica {nome}: {r}")

    def escolhe(self, nome, indice):
        r = self.driver.pede(cmd="escolhe", hwnd=self.hwnd, id=ID[nome], indice=indice)
        if not r.get("ok"):
            raise AssertionError(f"escolhe {nome}: {r}")

    def escreve(self, nome, texto):
        r = self.driver.pede(cmd="escreve", hwnd=self.hwnd, id=ID[nome], texto=texto)
        if not r.get("ok"):
            raise AssertionError(f"escreve {nome}: {r}")

    def fecha(self):
        self.driver.pede(cmd="fecha", hwnd=self.hwnd)

    def captura(self, nome):
        CAPTURAS.mkdir(parents=True, exist_ok=True)
        arquivo = CAPTURAS / f"{nome}.png"
        subprocess.run(["import", "-window", "root", str(arquivo)], timeout=30,
                       stdin=subprocess.DEVNULL, capture_output=True)
        return arquivo

    # --- caixas de mensagem
    def caixas(self):
        r = (self.driver.pede(cmd="caixas", pid=self.pid) if self.pid
             else self.driver.pede(cmd="caixas"))
        return r.get("caixas", []) if r.get("ok") else []

    def espera_caixa(self, prazo=15):
        return espera(lambda: (self.caixas() or [None])[0], prazo, motivo="uma caixa de mensagem")

    def responde(self, caixa, botao="IDOK"):
        r = self.driver.pede(cmd="responde", hwnd=caixa["hwnd"], botao=botao)
        if not r.get("ok"):
            raise AssertionError(f"responde {botao}: {r}")
        espera(lambda: all(c["hwnd"] != caixa["hwnd"] for c in self.caixas()), 10,
               motivo="a caixa fechar")

    # --- fim
    def espera_fim(self, prazo=30):
        return self.proc.wait(prazo)

    def encerra(self):
        encerra_processo(self.proc)
