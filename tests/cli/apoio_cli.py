"""O que os testes do qn720 do Linux têm em comum: as configurações de impressora, o simulador
de cada caso (pelo TCP ou por um pty com o link estável) e o alvo dele na linha de comando; a
loja (muitas impressoras num simulador, cada uma no seu endereço de loopback), o que cada uma
recebeu, e os cenários longos que rodam juntos.

Quem usa o pty põe setUpModule e tearDownModule no módulo dele (a pasta dos links)."""
import concurrent.futures
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "apoio"))
from bancada import Simulador, problema_da_imagem  # noqa: E402

ANTIGA = {"version": "03.10.07", "datetime": "05/02/2017 08:30:00"}
ATUAL = {"version": "03.20.02", "datetime": "11/04/2018 09:00:00"}
# Sai do ar 200 ms depois do fim e volta 1,5 s depois: a primeira tentativa de leitura de volta
# (2 s depois do fim) já a acha.
VOLTA = {"after_ms": 200, "away_ms": 1500}


def imagem_inteira(sim):
    """A impressora gravou a imagem do QN720 L inteira, completada com zeros."""
    return problema_da_imagem(sim, ":20001") is None


_PASTA = None


def setUpModule():
    # Criada aqui, antes das threads dos casos: criada na primeira chamada, duas threads
    # podiam criar uma cada, e a perdida era apagada com o link de um simulador dentro.
    global _PASTA
    _PASTA = tempfile.TemporaryDirectory(prefix="qn720-")


def tearDownModule():
    _PASTA.cleanup()


def link(nome):
    """Um caminho na pasta temporária para o link do pty (o nome estável da porta serial)."""
    return pathlib.Path(_PASTA.name) / nome


def simulador(nome, via, **config):
    """Um simulador só pela via dada; pela serial, com o link estável do pty."""
    return Simulador(f"cli_{nome}_{via}", pty=via == "serial", tcp=via == "tcp",
                     pty_link=link(f"{nome}_{via}") if via == "serial" else None, **config)


def alvo(sim, via):
    return ["--tcp", f"127.0.0.1:{sim.tcp}"] if via == "tcp" else ["--serial", sim.pty_link]


# ------------------------------------------------------------------------------- a loja

# Os quadros da identificação: tudo o que procura e identifica mandam a uma impressora.
IDENTIFICACAO = {"model_query", "version_query"}


def loja(nome, impressoras):
    """Um simulador com uma impressora em cada endereço (endereço -> configuração), todas na
    mesma porta TCP. Os endereços são de 127.0.0.0/8: cada arquivo de testes usa faixas só
    dele (as travas do qn720 valem para a máquina inteira, e as faixas de outros testes que
    rodem ao mesmo tempo não podem cair nas mesmas)."""
    return Simulador(f"cli_{nome}", pty=False, enderecos=list(impressoras),
                     config_por_endereco=impressoras)


def tcp(sim, *enderecos):
    """--tcp ENDERECO:PORTA para cada endereço, na ordem dada."""
    return [a for e in enderecos for a in ("--tcp", f"{e}:{sim.tcp}")]


def recebidos(sim):
    """endereço -> quantos quadros de cada tipo a impressora recebeu ({} para nenhum)."""
    return {e: st["quadros"] for e, st in sim.de_todas("status").items()}


class Cenarios:
    """Cenários longos (cada um uma função sem argumentos que roda o qn720 e devolve o que se
    viu) que começam juntos, cada um numa thread, e que os testes esperam um a um: passam a
    maior parte do tempo nas esperas do protocolo. Cada função encerra o que iniciou."""

    def __init__(self, **funcoes):
        self._funcoes = funcoes
        self._grupo = None
        self._futuros = {}

    def comeca(self):
        self._grupo = concurrent.futures.ThreadPoolExecutor(max_workers=len(self._funcoes))
        self._futuros = {nome: self._grupo.submit(f) for nome, f in self._funcoes.items()}

    def resultado(self, nome, prazo=400):
        return self._futuros[nome].result(timeout=prazo)

    def encerra(self):
        if self._grupo is not None:
            self._grupo.shutdown(wait=True)
