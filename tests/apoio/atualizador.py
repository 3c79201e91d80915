"""O AtualizadorQN720.exe de verdade sob o Wine, para os testes de ponta a ponta, as medidas e
a demonstração: a janela principal e os controles dela (pelos ids), as portas COM do Wine e
o registro delas. O simulador, o driver e as esperas vêm de bancada.py.

Roda dentro de tests/bancada.sh (prefixo Wine, wineserver persistente, Xvfb, espaço de rede
só com loopback). Tudo o que inicia é encerrado pelo pid; toda espera tem prazo.
"""
import itertools
import os
import pathlib
import signal
import subprocess
import time
import unittest

from bancada import (Driver, Simulador, caminho_do_wine, compilacao, encerra_processo,  # noqa: F401
                     espera, trabalho)

TITULO = "ATUALIZADOR IMPRESSORAS QN720 "
CHAVE_PORTAS = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"

AVISO = ("Todos os dados da FLASH serão apagados!\r\n\nNÃO INTERROMPA O PROCESSO!\r\n\n"
         "É aconselhável fechar todos os aplicativos e não\r\nutilizar  o   computador  "
         "enquanto  a   atualização\r\nestiver ocorrendo.")
SUCESSO = ("Arquivo transferido com sucesso!\r\n\nA impressora se reiniciará "
           "automaticamente!")

# Os controles da janela principal na ordem de criação: o programa dá a eles os ids 100,
# 101, ... nessa ordem, e os testes só os acham por esses ids. Com cada um, a classe e o
# texto que o driver lê assim que a janela aparece (None: o texto muda com a impressora e
# com as portas). DONO é o STATIC desenhado pelo dono (a moldura e as imagens), sem texto.
DONO = "Static desenhado pelo dono"
CONTROLES = [
    ("Bevel3", DONO, ""),
    ("Label1", "Static", " Porta de Comunicação "),
    ("Label2", "Static", "Versão Detectada:"),
    ("lbVersion", "Static", None),
    ("Led", DONO, ""),
    ("LedVerde", DONO, ""),
    ("lbMain", "Static", "V.01.02"),
    ("lbAguarde", "Static", "Aguarde..."),
    ("lbEthernet", "Static", "Ethernet"),
    ("lbUSB", "Static", "USB"),
    ("Label7", "Static", ":"),
    ("Image1", DONO, ""),
    ("lbModelo", "Static", None),
    ("Label4", "Static", "Modelo Detectado:"),
    ("lbMSG", "Static", None),
    ("ProgressBar", "msctls_progress32", None),
    ("btEnviar", "Button", "Atualizar"),
    ("cbPorta", "ComboBox", None),
    ("StaticText1", "Static", AVISO),
    ("edAddress", "Edit", "192.168.192.168"),
    ("edPorta", "Edit", "50000"),
    ("btConectar", "Button", "Conectar"),
]
# Os que a classe e o texto não distinguem (os desenhados pelo dono, sem texto, e os rótulos
# que a impressora preenche) se distinguem pelo lugar: (x, y) de projeto, a 96 dpi.
LUGARES = {"Bevel3": (16, 68), "Led": (6, 221), "LedVerde": (312, 227), "Image1": (7, 8),
           "lbVersion": (183, 241), "lbModelo": (183, 221), "lbMSG": (31, 265)}
ID = {nome: 100 + i for i, (nome, _, _) in enumerate(CONTROLES)}
NOME = {v: k for k, v in ID.items()}

SS_TYPEMASK = 0x1F
SS_OWNERDRAW = 0x0D

# A tabela é conferida com a primeira janela que aparece em cada execução dos testes.
_controles_conferidos = False


def confere_controles(janela, estado):
    """Compara CONTROLES com os controles que o driver leu da janela recém-aberta (janela e
    estado são as respostas de "janela" e "estado"). Uma diferença falha dizendo qual
    controle: se a ordem de criação mudar, os nomes dos testes deixam de apontar para os
    controles certos."""
    escala = janela["dpi"] / 96
    lidos = {c["id"]: c for c in estado["controles"]}
    for nome, classe, texto in CONTROLES:
        c = lidos.pop(ID[nome], None)
        onde = f"controle {nome} (id {ID[nome]})"
        if c is None:
            raise AssertionError(f"{onde}: a janela não tem esse id")
        lida = c["classe"]
        if lida == "Static" and c["estilo"] & SS_TYPEMASK == SS_OWNERDRAW:
            lida = DONO
        if lida != classe:
            raise AssertionError(f"{onde}: a classe é {lida!r}, e não {classe!r}; a ordem de "
                                 "criação dos controles mudou?")
        if texto is not None and c.get("texto") != texto:
            raise AssertionError(f"{onde}: o texto é {c.get('texto')!r}, e não {texto!r}; a "
                                 "ordem de criação dos controles mudou?")
        if nome in LUGARES:
            x, y = (round(v * escala) for v in LUGARES[nome])
            if abs(c["x"] - x) > 2 or abs(c["y"] - y) > 2:
                raise AssertionError(f"{onde}: está em ({c['x']}, {c['y']}), e não em "
                                     f"({x}, {y}); a ordem de criação dos controles mudou?")
    if lidos:
        c = lidos[min(lidos)]
        raise AssertionError(f"a janela tem um controle que a tabela não conhece: id {c['id']}, "
                             f"{c['classe']} {c.get('texto')!r}")


# ------------------------------------------------------------------- Wine e portas

def wine(*args, prazo=60):
    return subprocess.run(["wine", *args], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=prazo)


def capturas():
    """Onde ficam as capturas de tela (build/capturas)."""
    return compilacao() / "capturas"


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
    link = pathlib.Path(os.environ["WINEPREFIX"]) / "dosdevices" / f"com{numero}"
    if link.is_symlink() or link.exists():
        link.unlink()
    if alvo:
        link.symlink_to(alvo)


# --------------------------------------------------------------------- atualizador

class Atualizador:
    """O AtualizadorQN720.exe de verdade, lido e operado pelo driver."""

    _numero = itertools.count(1)

    def __init__(self, driver):
        self.driver = driver
        pasta = trabalho()
        pasta.mkdir(parents=True, exist_ok=True)
        self.saida = pasta / f"atualizador-{os.getpid()}-{next(self._numero)}.txt"
        # Só este processo com o canal err do Wine ligado: quando a janela não abre, a
        # causa (sem driver de vídeo, DLL que falta...) só aparece aí.
        ambiente = dict(os.environ, WINEDEBUG="-all,err+all")
        exe = compilacao() / "app" / "AtualizadorQN720.exe"
        self.inicio = time.monotonic()
        with open(self.saida, "wb") as saida:
            self.proc = subprocess.Popen(["wine", str(exe)], stdin=subprocess.DEVNULL,
                                         stdout=saida, stderr=subprocess.STDOUT, env=ambiente)
        self.hwnd = 0
        self.pid = 0
        self.janela_em = None  # quando a janela principal foi achada (monotonic)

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
        global _controles_conferidos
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
        self.janela_em = time.monotonic()
        self.hwnd, self.pid = r["hwnd"], r["pid"]
        if not _controles_conferidos:
            confere_controles(r, espera(self._estado_livre, 10, motivo="a janela atender"))
            _controles_conferidos = True
        return r

    def _estado_livre(self):
        """O "estado" sem controle ocupado (um texto que não veio no prazo sai None)."""
        r = self.driver.pede(cmd="estado", hwnd=self.hwnd)
        return r if r.get("ok") and not any(c.get("ocupado") for c in r["controles"]) else None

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

    def pisca(self):
        """O LED muda de visibilidade (a cada 500 ms) em até 3 s."""
        vistos = set()
        fim = time.monotonic() + 3
        while time.monotonic() < fim and len(vistos) < 2:
            vistos.add(self.controle("Led")["visivel"])
            time.sleep(0.1)
        return vistos == {True, False}

    def aviso_de_dispositivos(self):
        """O que o Windows manda às janelas de topo quando um dispositivo entra ou sai
        (WM_DEVICECHANGE com DBT_DEVNODES_CHANGED)."""
        r = self.driver.pede(cmd="envia", hwnd=self.hwnd, msg=0x0219, wparam=0x0007)
        if not r.get("ok"):
            raise AssertionError(f"WM_DEVICECHANGE: {r}")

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

    def aponta_para(self, porta_tcp):
        """A impressora da rede passa a ser a do simulador: 127.0.0.1, nunca outro endereço,
        e a porta dele."""
        self.escreve("edAddress", "127.0.0.1")
        self.escreve("edPorta", str(porta_tcp))

    def na_tela(self):
        """A janela principal deste processo ainda está na tela."""
        return bool(self.driver.pede(cmd="janela", titulo=TITULO, pid=self.pid).get("hwnd"))

    def fecha(self):
        self.driver.pede(cmd="fecha", hwnd=self.hwnd)

    def captura(self, nome):
        pasta = capturas()
        pasta.mkdir(parents=True, exist_ok=True)
        arquivo = pasta / f"{nome}.png"
        subprocess.run(["import", "-window", "root", str(arquivo)], timeout=30,
                       stdin=subprocess.DEVNULL, capture_output=True)
        return arquivo

    # --- caixas de mensagem
    def caixas(self):
        return self.driver.caixas(self.pid)

    def espera_caixa(self, prazo=15):
        return self.driver.espera_caixa(self.pid, prazo)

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


class CasoDeBancada(unittest.TestCase):
    """Um teste de ponta a ponta: o driver para o teste todo, e simuladores e atualizadores
    que se encerram (e as portas COM que se desligam) no fim dele, em qualquer caminho."""

    def setUp(self):
        self.driver = Driver()
        self.addCleanup(self.driver.encerra)

    def simulador(self, nome, com=None, **config):
        """Um simulador; com com, o pty dele vira a porta COM com esse número."""
        sim = Simulador(nome, **config)
        self.addCleanup(sim.encerra)
        if com:
            liga_com(com, sim.pty)
            self.addCleanup(liga_com, com, None)
        return sim

    def abre(self, portas):
        """O atualizador, com só estes valores {nome: porta} em SERIALCOMM."""
        registra_portas(portas)
        app = Atualizador(self.driver)
        self.addCleanup(app.encerra)
        return app
