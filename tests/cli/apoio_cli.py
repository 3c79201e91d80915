"""O que os testes do qn720 do Linux têm em comum: as configurações de impressora, o simulador
de cada caso (pelo TCP ou por um pty com o link estável) e o alvo dele na linha de comando, e os
cenários longos que rodam juntos. A loja (muitas impressoras num simulador) é de frota.py, que
os testes do qn720.exe usam também.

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


# ------------------------------------------------------------------- cenários longos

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
