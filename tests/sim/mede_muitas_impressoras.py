"""Quanto custa, em CPU, um simulador só fazendo o papel de muitas impressoras: parado e com
todas recebendo uma atualização inteira ao mesmo tempo. Não é teste: só imprime números.

Cada impressora recebe o que o atualizador manda: as consultas, o pedido do modo de
atualização, o cabeçalho e 226 blocos de 1 KiB (a imagem do QN720 L), um a cada
PASSO_BLOCO_S, e o fim; ela reinicia, e o cliente reconecta e lê a versão nova. O cliente é
uma thread por impressora neste processo, ou, com --qn720, um `qn720 atualiza` de verdade
por impressora, todos ao mesmo tempo.

Rodar num espaço de rede só com loopback, da raiz:
    unshare -n sh -c 'ip link set lo up; python3 tests/sim/mede_muitas_impressoras.py 10 50'
"""

import argparse
import pathlib
import random
import socket
import subprocess
import sys
import tempfile
import threading
import time

from test_simulador import (ACK, FIM, PRAZO, CanalTcp, ate_o_fim, bloco, cabecalho,
                            imagem_aleatoria, ler, pedido_atualizacao, reconectar)

RAIZ = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(RAIZ / "bench"))
from processos import cpu_s  # noqa: E402
sys.path.pop(0)
from bancada import Simulador, encerra_processo  # noqa: E402

# O ritmo do atualizador: um quadro de 1 KiB a cada ~50 ms por impressora.
PASSO_BLOCO_S = 0.05
BLOCOS = 226
# Quanto olhar o simulador parado, em s.
OCIOSO_S = 5.0
# Prazo de uma atualização inteira, em s: 226 blocos a 50 ms são ~11 s, com folga para uma
# máquina de 2 núcleos dividida com o cliente.
PRAZO_ATUALIZACAO_S = 120
VERSAO_NOVA = "03.20.02"
# A trava do qn720 é por endereço na máquina toda (em /run/lock), também entre espaços de
# rede: uma sub-rede que os testes não usam não disputa a trava com eles.
SUBREDE = "127.0.61."
# A impressora reinicia como a da frota dos testes da implantação.
REINICIO = {"after_ms": 200, "away_ms": 1000}


def atualiza(endereco, porta, partes, soma, erros):
    """O lado do atualizador para uma impressora; o que der errado vai para erros."""
    c = None
    try:
        c = CanalTcp(porta, endereco)
        c.escrever(b"\x1b\xc3")
        ler(c, 6)
        c.escrever(b"\x1b\xc7")
        ler(c, 33)
        c.escrever(pedido_atualizacao())
        if ler(c, 10) != ACK + b"DEADBEEF":
            raise AssertionError("sem ACK e DEADBEEF ao pedido")
        c.escrever(cabecalho(len(partes), soma))
        ler(c, 2)
        inicio = time.monotonic()
        for i, dados in enumerate(partes):
            time.sleep(max(inicio + i * PASSO_BLOCO_S - time.monotonic(), 0))
            c.escrever(bloco(i, dados))
            if ler(c, 2) != ACK:
                raise AssertionError("bloco %d sem ACK" % i)
        c.escrever(FIM)
        if ler(c, 2) != ACK:
            raise AssertionError("fim sem ACK")
        # Ela sai do ar depois da resposta: reconectar antes disso acharia a velha.
        if ate_o_fim(c)[1] is None:
            raise AssertionError("não saiu do ar depois do fim")
        c.fechar()
        _, c = reconectar(porta, PRAZO * 2, endereco)
        c.escrever(b"\x1b\xc7")
        versao = ler(c, 33)
        if versao[1:9].decode() != VERSAO_NOVA:
            raise AssertionError("voltou com %r" % versao)
    except (AssertionError, OSError) as e:
        erros.append("%s: %s" % (endereco, e))
    finally:
        if c is not None:
            c.fechar()


def por_threads(enderecos, porta, erros):
    partes, soma = imagem_aleatoria(random.Random(720), BLOCOS, 300)[1:]
    threads = [threading.Thread(target=atualiza, args=(e, porta, partes, soma, erros))
               for e in enderecos]
    for t in threads:
        t.start()
    for t in threads:
        t.join(PRAZO_ATUALIZACAO_S)
        if t.is_alive():
            erros.append("%s: a thread passou do prazo" % t.name)


def por_qn720(qn720, enderecos, porta, erros):
    procs = {e: subprocess.Popen([qn720, "atualiza", "--tcp", "%s:%d" % (e, porta), "--sim",
                                  "--json", "--espera-reinicio", "30"],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
             for e in enderecos}
    fim = time.monotonic() + PRAZO_ATUALIZACAO_S
    for e, p in procs.items():
        try:
            codigo = p.wait(max(fim - time.monotonic(), 0.1))
        except subprocess.TimeoutExpired:
            codigo = "passou do prazo"
        encerra_processo(p)
        if codigo != 0:
            erros.append("%s: qn720 saiu com %s" % (e, codigo))


def mede(n, porta, qn720):
    enderecos = [SUBREDE + str(i) for i in range(1, n + 1)]
    with tempfile.TemporaryDirectory(prefix="mede-sim-") as pasta:
        sim = Simulador("mede_%d" % n, pasta=pasta, pty=False, tcp=porta,
                        enderecos=enderecos, reboot=REINICIO)
        try:
            pid = sim.proc.pid
            antes = cpu_s(pid)
            time.sleep(OCIOSO_S)
            ocioso = cpu_s(pid) - antes
            erros = []
            antes, t0 = cpu_s(pid), time.monotonic()
            if qn720:
                por_qn720(qn720, enderecos, porta, erros)
            else:
                por_threads(enderecos, porta, erros)
            relogio, cpu = time.monotonic() - t0, cpu_s(pid) - antes
            for e, st in sim.de_todas("status").items():
                if (st["version"], st["quadros"].get("block")) != (VERSAO_NOVA, BLOCOS):
                    erros.append("%s: versão %s, %s blocos" % (e, st["version"],
                                                              st["quadros"].get("block")))
        finally:
            sim.encerra()
    print("%3d impressoras: parado, %.2f s de CPU em %.0f s; atualizando todas ao mesmo tempo, "
          "%.2f s de CPU em %.1f s de relógio (%.3f s por impressora, %.0f%% de um núcleo)"
          % (n, ocioso, OCIOSO_S, cpu, relogio, cpu / n, 100 * cpu / relogio))
    for erro in erros:
        print("    falhou: " + erro)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("quantidades", type=int, nargs="*", default=[10, 50])
    p.add_argument("--porta", type=int, default=50000)
    p.add_argument("--qn720", help="o qn720 do Linux, no lugar do cliente em Python")
    args = p.parse_args()
    if {nome for _, nome in socket.if_nameindex()} != {"lo"}:
        sys.exit("rode num espaço de rede só com loopback (unshare -n)")
    print("cliente: %s" % (args.qn720 or "threads em Python"))
    for n in args.quantidades:
        mede(n, args.porta, args.qn720)


if __name__ == "__main__":
    main()
