"""Apoio comum da bancada: o que os testes de ponta a ponta, as medidas, a demonstração e as
conferências do driver e do simulador usam, uma vez cada.

- espera: repete uma condição até ela valer, com prazo;
- encerra_processo: encerra pelo pid um processo que iniciamos, com prazo;
- Simulador e Controle: um sim/simulador.py em outro processo e a porta de controle dele
  (ImpressoraDoSimulador: uma das impressoras de um simulador com várias);
- problemas_da_transferencia: a imagem que um simulador recebeu, conferida com a empacotada;
- Driver: o driver de interface (tests/driver) sob o Wine, um pedido JSON por linha.

Só a biblioteca padrão. Importar não lê o ambiente da bancada (E2E_COMPILACAO,
BANCADA_TRABALHO, WINEPREFIX): os testes do simulador rodam sem Wine, e quem precisa dos
caminhos chama compilacao() e trabalho() na hora.

Uso, de qualquer pasta do repositório:
    sys.path.insert(0, str(RAIZ / "tests" / "apoio"))
    from bancada import Driver, Simulador, espera
"""
import json
import os
import pathlib
import queue
import socket
import subprocess
import sys
import threading
import time

RAIZ = pathlib.Path(__file__).resolve().parents[2]
SIMULADOR = RAIZ / "sim" / "simulador.py"
HOST = "127.0.0.1"
IMAGENS = RAIZ / "firmware" / "imagens"
# A imagem empacotada para cada resposta de modelo e quantos blocos de 1 KiB ela ocupa.
MODELOS = {":20001": ("FirmwareL.bin", 226), ":20002": ("FirmwareH.bin", 226),
           ":20003": ("FirmwareETH.bin", 330)}


def compilacao():
    """A pasta de compilação: E2E_COMPILACAO ou, sem ela, build/ na raiz."""
    return pathlib.Path(os.environ.get("E2E_COMPILACAO", RAIZ / "build")).resolve()


def trabalho():
    """Onde os testes de ponta a ponta, as medidas e a demonstração guardam o que geram."""
    return pathlib.Path(os.environ.get("BANCADA_TRABALHO", compilacao() / "bancada")) / "e2e"


def caminho_do_wine(caminho):
    """Um caminho do Linux como um programa sob o Wine o abre: a unidade Z: é a raiz."""
    return "Z:" + str(pathlib.Path(caminho).resolve()).replace("/", "\\")


# --------------------------------------------------------------- esperas e processos

def espera(condicao, prazo, passo=0.1, motivo="condição", falha=True):
    """Repete condicao() até ela devolver algo verdadeiro e devolve esse valor. Passados
    prazo segundos: AssertionError com o motivo, ou None com falha=False."""
    fim = time.monotonic() + prazo
    # O relógio encerra a espera; a contagem só pesa se o sleep voltar antes da hora.
    for _ in range(int(prazo / passo) + 2):
        valor = condicao()
        if valor:
            return valor
        if time.monotonic() >= fim:
            break
        time.sleep(passo)
    if falha:
        raise AssertionError(f"passou o prazo de {prazo} s esperando {motivo}")
    return None


def encerra_processo(proc, prazo=10):
    """Encerra pelo pid um processo que iniciamos: SIGTERM e, se ele não sair em prazo
    segundos, SIGKILL. Não faz nada se ele já saiu."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(prazo)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(prazo)


class LeitorDeLinhas:
    """Lê as linhas de um pipe de bytes numa thread, para cada leitura ter prazo. Com
    guarda=True, guarda também todas as que leu (copia())."""

    def __init__(self, pipe, nome, guarda=False):
        self._fila = queue.Queue()
        self._todas = [] if guarda else None
        self._trava = threading.Lock()
        threading.Thread(target=self._le, args=(pipe,), name=nome, daemon=True).start()

    def _le(self, pipe):
        try:
            for bruta in iter(pipe.readline, b""):
                linha = bruta.decode("utf-8", "replace").rstrip("\r\n")
                if self._todas is not None:
                    with self._trava:
                        self._todas.append(linha)
                self._fila.put(linha)
        except (OSError, ValueError):
            pass  # o pipe foi fechado por quem encerrou o processo
        self._fila.put(None)

    def proxima(self, prazo):
        """A próxima linha, ou None se o pipe acabou; queue.Empty se o prazo passar."""
        return self._fila.get(timeout=prazo)

    def copia(self):
        with self._trava:
            return list(self._todas or [])


# ----------------------------------------------------------------------- simulador

class Controle:
    """Cliente da porta de controle de um simulador (127.0.0.1): um pedido JSON por linha e
    uma resposta por linha, numa ligação que fica aberta. impressora: o endereço que vai em
    cada pedido que não diz de qual (ou de quais) impressora ele fala, num simulador com
    várias."""

    def __init__(self, porta, prazo=10, impressora=None):
        self.sock = socket.create_connection((HOST, porta), timeout=prazo)
        self.arq = self.sock.makefile("rwb")
        self.impressora = impressora

    def pede(self, **pedido):
        """A resposta como veio, {"ok": false, ...} inclusive."""
        if self.impressora is not None and "impressoras" not in pedido:
            pedido.setdefault("impressora", self.impressora)
        self.arq.write(json.dumps(pedido).encode() + b"\n")
        self.arq.flush()
        linha = self.arq.readline()
        if not linha:
            raise AssertionError("o simulador fechou a porta de controle")
        return json.loads(linha)

    def fecha(self):
        self.arq.close()
        self.sock.close()


class PedidosAUmaImpressora:
    """Os pedidos de controle sobre uma impressora, por cima do pede() de quem herda."""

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


class Simulador(PedidosAUmaImpressora):
    """Um simulador de impressora (sim/simulador.py) em outro processo. pty, pty_link, tcp,
    ctl e enderecos são o que ele anunciou (None para o que não foi pedido).

    nome: aparece nas mensagens e, sem pasta, dá a pasta dele em trabalho(). Na pasta
    ficam as imagens recebidas, a saída do processo (saida.txt) e, com registro=True, os
    quadros (quadros.log). pai: o processo com que ele sai junto (True: este; None: nenhum).
    pty_link: o caminho do link que ele mantém apontando para o pty atual (--pty-link; o
    pty muda quando a impressora reinicia), p.ex. $WINEPREFIX/dosdevices/com7.
    tcp: True (uma porta livre), o número de uma porta, ou False (sem TCP).
    config: a configuração inicial (--config), em vigor desde o começo.

    Muitas impressoras num processo: enderecos, a lista ou o texto do --tcp-enderecos (todas
    na porta tcp; com mais de um, pty=False); config_por_endereco, endereço (ou faixa) ->
    configuração, por cima de config (--config-por-endereco). impressora(endereco) fala com
    uma delas; de_todas() lê todas de uma vez.
    """

    def __init__(self, nome, pasta=None, pty=True, tcp=True, registro=True, pai=True,
                 max_segundos=900, prazo=10, pty_link=None, enderecos=None,
                 config_por_endereco=None, **config):
        self.nome = nome
        self.pasta = pathlib.Path(pasta) if pasta is not None else trabalho() / nome
        self.pasta.mkdir(parents=True, exist_ok=True)
        self._controle = None
        comando = [sys.executable, str(SIMULADOR), "--ctl", "0", "--image-dir", str(self.pasta),
                   "--max-seconds", str(max_segundos)]
        if pty:
            comando.append("--pty")
        if pty_link is not None:
            comando += ["--pty-link", str(pty_link)]
        if tcp is not False and tcp is not None:
            comando += ["--tcp", "0" if tcp is True else str(int(tcp))]
        if enderecos is not None:
            comando += ["--tcp-enderecos",
                        enderecos if isinstance(enderecos, str) else ",".join(enderecos)]
        for opcao, dados in (("--config", config),
                             ("--config-por-endereco", config_por_endereco)):
            if dados:
                arquivo = self.pasta / (opcao[2:] + ".json")
                arquivo.write_text(json.dumps(dados), encoding="utf-8")
                comando += [opcao, str(arquivo)]
        if registro:
            comando += ["--log", str(self.pasta / "quadros.log")]
        if pai is True:
            pai = os.getpid()
        if pai is not None:
            # Se quem o iniciou morrer sem chegar ao encerra(), ele sai sozinho em vez de
            # ficar no ar até o --max-seconds.
            comando += ["--pai", str(pai)]
        saida = self.pasta / "saida.txt"
        saida.write_bytes(b"")
        # Em modo de acréscimo: o processo divide conosco a posição no arquivo, e o que ele
        # escrevesse enquanto relemos o começo cairia por cima do anúncio.
        self._saida = open(saida, "a+", encoding="utf-8", errors="replace")
        self.proc = subprocess.Popen(comando, stdin=subprocess.DEVNULL, stdout=self._saida,
                                     stderr=subprocess.STDOUT)
        try:
            self.info = espera(self._anuncio, prazo,
                               motivo=f"o simulador {nome} anunciar as portas")
            if self.info["pid"] != self.proc.pid:
                raise AssertionError(f"simulador {nome}: anunciou o pid {self.info['pid']}, "
                                     f"não o {self.proc.pid}")
            self.pty, self.tcp, self.ctl = self.info["pty"], self.info["tcp"], self.info["ctl"]
            self.pty_link, self.enderecos = self.info["pty_link"], self.info["enderecos"]
        except BaseException:
            # Quem chamou não recebe o objeto e não teria como encerrá-lo.
            self.encerra()
            raise

    def _anuncio(self):
        """O JSON com as portas, da primeira linha da saída, quando completa."""
        self._saida.seek(0)
        linha = self._saida.readline()
        if linha.endswith("\n"):
            try:
                return json.loads(linha)
            except ValueError:
                # Um aviso antes do anúncio: o simulador saiu ou vai sair por ele.
                pass
        elif self.proc.poll() is None:
            return None
        self.proc.wait(timeout=10)
        self._saida.seek(0)
        raise AssertionError(f"o simulador {self.nome} saiu ({self.proc.returncode}) sem "
                             f"anunciar as portas:\n{self._saida.read()[-2000:]}")

    def pede(self, **pedido):
        """Um pedido à porta de controle; falha (AssertionError) se a resposta não for ok."""
        if self._controle is None:
            self._controle = Controle(self.ctl)
        try:
            resposta = self._controle.pede(**pedido)
        except BaseException:
            # Uma resposta atrasada ficaria na ligação e viria como a do próximo pedido.
            self._controle.fecha()
            self._controle = None
            raise
        if not resposta.get("ok"):
            raise AssertionError(f"simulador {self.nome}: {resposta}")
        return resposta

    def impressora(self, endereco):
        """Uma das impressoras (com --tcp-enderecos), pela mesma ligação de controle."""
        return ImpressoraDoSimulador(self, endereco)

    def de_todas(self, cmd="status"):
        """endereço -> a resposta (sem o "ok") de cada impressora a um status, image ou log,
        num pedido só."""
        return self.pede(cmd=cmd, impressoras="todas")["impressoras"]

    def encerra(self):
        """Pode ser chamado mais de uma vez."""
        if self._controle is not None:
            self._controle.fecha()
            self._controle = None
        encerra_processo(self.proc)
        self._saida.close()


class ImpressoraDoSimulador(PedidosAUmaImpressora):
    """Uma das impressoras de um Simulador com várias: os pedidos levam o endereço dela, pela
    ligação de controle do simulador. nome aparece nas mensagens; endereco e tcp dizem onde
    ela escuta."""

    def __init__(self, sim, endereco):
        self.sim = sim
        self.endereco = endereco
        self.tcp = sim.tcp
        self.nome = f"{sim.nome} {endereco}"

    def pede(self, **pedido):
        return self.sim.pede(impressora=self.endereco, **pedido)


def problema_da_imagem(sim, modelo):
    """O que não confere na imagem que o simulador gravou (completa, igual byte a byte à
    empacotada para o modelo e completada com zeros até o fim do último bloco); None quando
    confere."""
    arquivo, blocos = MODELOS[modelo]
    esperada = (IMAGENS / arquivo).read_bytes()
    info = sim.imagem()
    if not info["complete"]:
        return f"imagem incompleta ou ausente: {info}"
    recebida = pathlib.Path(info["path"]).read_bytes()
    if recebida != esperada + bytes(blocos * 1024 - len(esperada)):
        return (f"a imagem gravada ({len(recebida)} bytes) difere de {arquivo} completada com "
                f"zeros até {blocos} blocos")
    return None


def problemas_da_transferencia(sim, modelo):
    """O que não confere na transferência que o simulador recebeu, diante da imagem
    empacotada para o modelo; vazio quando tudo confere. Confere a imagem gravada (completa,
    igual byte a byte e completada com zeros até o fim do último bloco), um cabeçalho só,
    com os blocos e a soma dela, um pedido só do modo de atualização, com XOR e data certos,
    e a soma de cada bloco."""
    arquivo, blocos = MODELOS[modelo]
    esperada = (IMAGENS / arquivo).read_bytes()
    problema = problema_da_imagem(sim, modelo)
    problemas = [problema] if problema else []
    cabecalhos = sim.quadros("header")
    if [c["blocks"] for c in cabecalhos] != [blocos]:
        problemas.append(f"cabeçalhos com {[c['blocks'] for c in cabecalhos]} blocos, não "
                         f"um com {blocos}")
    elif cabecalhos[0]["sum"] != sum(esperada) & 0xFFFF:
        problemas.append(f"a soma do cabeçalho é {cabecalhos[0]['sum']}, não a de {arquivo}")
    pedidos = sim.quadros("update_request")
    if len(pedidos) != 1 or not (pedidos[0]["xor_ok"] and pedidos[0]["datetime_ok"]):
        problemas.append(f"pedidos do modo de atualização: {pedidos}")
    if not all(b["checksum_ok"] for b in sim.quadros("block")):
        problemas.append("um bloco chegou com a soma errada")
    return [f"{sim.nome}: {p}" for p in problemas]


# -------------------------------------------------------------------------- driver

class Driver:
    """O driver de interface (tests/driver, um programa Win32 de console) sob o Wine: um
    pedido JSON por linha na entrada, uma resposta por linha na saída.

    exe: o driver.exe (sem ele, o da compilação); env: o ambiente do Wine (sem ele, o
    nosso); prazo: o de cada resposta, em segundos; ascii_apenas: o padrão dos pedidos, com
    o que não é ASCII escrito como \\uXXXX (True) ou em UTF-8 cru (False).
    """

    def __init__(self, exe=None, env=None, prazo=15, ascii_apenas=False):
        exe = exe or compilacao() / "tests" / "driver" / "driver.exe"
        self.prazo = prazo
        self.ascii_apenas = ascii_apenas
        self.proc = subprocess.Popen(["wine", str(exe)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self._respostas = LeitorDeLinhas(self.proc.stdout, "driver")

    def bruto(self, linha, prazo=None):
        """Manda uma linha como está (texto, ou bytes mesmo que não sejam UTF-8) e devolve a
        resposta decodificada."""
        prazo = self.prazo if prazo is None else prazo
        dados = linha if isinstance(linha, bytes) else linha.encode("utf-8")
        self.proc.stdin.write(dados + b"\n")
        self.proc.stdin.flush()
        try:
            resposta = self._respostas.proxima(prazo)
        except queue.Empty:
            motivo = f"o driver não respondeu em {prazo} s a {linha[:200]!r}"
            raise AssertionError(motivo) from None
        if resposta is None:
            raise AssertionError("o driver terminou")
        return json.loads(resposta)

    def pede(self, prazo=None, ascii_apenas=None, **pedido):
        if ascii_apenas is None:
            ascii_apenas = self.ascii_apenas
        return self.bruto(json.dumps(pedido, ensure_ascii=ascii_apenas), prazo)

    def caixas(self, pid=None):
        """As caixas de mensagem visíveis (só as do processo pid, se dado)."""
        r = self.pede(cmd="caixas", pid=pid) if pid else self.pede(cmd="caixas")
        return r.get("caixas", []) if r.get("ok") else []

    def espera_caixa(self, pid=None, prazo=15):
        """A primeira caixa aberta. Sob o Wine o ícone se reconhece pelos pixels na tela, e
        uma caixa recém-mostrada pode ainda não ter sido pintada: lê de novo, por até 5 s,
        enquanto o ícone não for reconhecido."""
        primeira = espera(lambda: (self.caixas(pid) or [None])[0], prazo,
                          motivo="uma caixa de mensagem")
        if primeira["icone"] != "desconhecido":
            return primeira
        pintada = espera(lambda: next((c for c in self.caixas(pid) if c["hwnd"] == primeira["hwnd"]
                                       and c["icone"] != "desconhecido"), None),
                         5, passo=0.05, falha=False)
        return pintada or primeira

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
