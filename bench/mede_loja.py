"""Medidas do qn720 numa loja inteira, contra o simulador de muitas impressoras (imprime números;
não é teste).

- a procura de uma /24 com 10 impressoras no loopback (onde um endereço vazio recusa na hora)
  e a conta do mesmo numa LAN, onde um endereço vazio cala até o prazo da conexão;
- 1, 10 e 50 impressoras num qn720 atualiza só (--paralelo 64: a canária sozinha, depois
  todas as outras juntas): o tempo contra o de uma impressora sozinha, a CPU por impressora, o
  pico de memória residente do qn720 e a CPU do próprio simulador (o teto da medida);
- lado a lado, na mesma rodada: as mesmas 50 impressoras em 50 processos qn720, um por
  impressora, todos ao mesmo tempo.

Roda num espaço de rede só com loopback (scripts/mede.sh cuida disso).
"""
import json
import math
import os
import pathlib
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "apoio"))
from bancada import Simulador  # noqa: E402
from linha_de_comando import qn720_linux  # noqa: E402
from processos import cpu_s, pico_kib  # noqa: E402

ANTIGA = {"model_reply": ":20001", "version": "03.10.07", "datetime": "05/02/2017 08:30:00",
          "reboot": {"after_ms": 200, "away_ms": 1500, "back": "new"}}
# A mesma conta do qn720 (cli/AjustesDoQn720.h), para a estimativa numa LAN.
EM_PARALELO, CONEXAO_S = 64, 1.0


def rede(n):
    return f"127.0.{40 + n}.0/24"


def enderecos(n, quantos):
    return [f"127.0.{40 + n}.{i}" for i in range(1, quantos + 1)]


def roda(comandos, pasta):
    """Roda os comandos ao mesmo tempo até o fim; devolve (segundos, CPU somada, pico de
    memória somado em KiB, os JSON). O pico vem de /proc, lido a cada 50 ms."""
    procs, saidas = [], []
    inicio = time.monotonic()
    for k, comando in enumerate(comandos):
        saida = pasta / f"saida_{k}.json"
        saidas.append(saida)
        # O sh só troca a saída padrão e dá lugar ao qn720 (exec): o pid medido é o dele.
        procs.append(subprocess.Popen(["sh", "-c", 'exec "$0" "$@" > "' + str(saida) + '"',
                                       *comandos[k]], stdin=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
    picos = [0] * len(procs)
    cpu = 0.0
    vivos = set(range(len(procs)))
    limite = time.monotonic() + 900
    while vivos and time.monotonic() < limite:
        for k in list(vivos):
            if os.waitid(os.P_PID, procs[k].pid, os.WEXITED | os.WNOHANG | os.WNOWAIT):
                _, _, uso = os.wait4(procs[k].pid, 0)
                cpu += uso.ru_utime + uso.ru_stime
                vivos.discard(k)
            else:
                picos[k] = max(picos[k], pico_kib(procs[k].pid) or 0)
        time.sleep(0.05)
    segundos = time.monotonic() - inicio
    return segundos, cpu, sum(picos), [json.loads(s.read_text()) for s in saidas]


def loja(n, quantos):
    return Simulador(f"mede_loja_{n}_{quantos}", pty=False, tcp=50000,
                     enderecos=enderecos(n, quantos), registro=False, **ANTIGA)


def procura(pasta):
    sim = loja(0, 10)
    try:
        tempos = []
        for _ in range(3):
            s, _, _, (j,) = roda([[str(qn720_linux()), "procura", "--rede", rede(0), "--json"]],
                                 pasta)
            tempos.append(s)
        achadas = len(j["impressoras"])
    finally:
        sim.encerra()
    vazios = 254 - achadas
    lan = math.ceil(vazios / EM_PARALELO) * CONEXAO_S
    print(f"procura de uma /24 com {achadas} impressoras no loopback: "
          f"{min(tempos):.2f} s (de 3: {', '.join(f'{t:.2f}' for t in tempos)})")
    print(f"numa LAN onde os {vazios} endereços vazios calam: uns {lan:.0f} s "
          f"({vazios} ÷ {EM_PARALELO} em conversa × {CONEXAO_S:.0f} s de prazo de conexão), mais "
          f"a identificação das achadas (uns 0,3 s cada, juntas)")


def historico(pasta):
    """O histórico da medida, o mesmo para os processos dela (como num servidor da loja): o do
    sistema cresceria a cada rodada e mudaria o que as seguintes medem."""
    return pasta / "historico.jsonl"


def lote(pasta, n, quantos):
    sim = loja(n, quantos)
    try:
        cpu_sim = cpu_s(sim.proc.pid)
        comando = [str(qn720_linux()), "atualiza", "--rede", rede(n), "--sim", "--paralelo",
                   "64", "--espera-reinicio", "20", "--json", "--historico", str(historico(pasta))]
        s, cpu, pico, (j,) = roda([comando], pasta)
        cpu_sim = cpu_s(sim.proc.pid) - cpu_sim
    finally:
        sim.encerra()
    return s, cpu, pico, cpu_sim, j


def separados(pasta, n, quantos):
    sim = loja(n, quantos)
    try:
        cpu_sim = cpu_s(sim.proc.pid)
        comandos = [[str(qn720_linux()), "atualiza", "--tcp", e, "--sim", "--espera-reinicio",
                     "20", "--json", "--historico", str(historico(pasta))]
                    for e in enderecos(n, quantos)]
        s, cpu, pico, js = roda(comandos, pasta)
        cpu_sim = cpu_s(sim.proc.pid) - cpu_sim
    finally:
        sim.encerra()
    return s, cpu, pico, cpu_sim, js


def main():
    with tempfile.TemporaryDirectory(prefix="mede-loja-") as nome:
        pasta = pathlib.Path(nome)
        print("== a procura")
        procura(pasta)
        print("\n== N impressoras num qn720 atualiza (--paralelo 64)")
        print(f"{'N':>3} {'total s':>8} {'÷ uma':>6} {'÷ duas':>7} {'CPU s':>6} "
              f"{'CPU/imp. s':>10} {'pico MiB':>9} {'CPU sim. s':>10}  resumo")
        uma = None
        for k, quantos in enumerate((1, 10, 50), start=1):
            s, cpu, pico, cpu_sim, j = lote(pasta, k, quantos)
            uma = uma or s
            # A canária vai sozinha: o piso de N > 1 é duas impressoras seguidas.
            print(f"{quantos:3} {s:8.2f} {s / uma:6.2f} {s / (2 * uma):7.2f} {cpu:6.2f} "
                  f"{cpu / quantos:10.3f} {pico / 1024:9.1f} {cpu_sim:10.2f}  {j['resumo']}")
        print("\n== as mesmas 50 em 50 processos qn720 (um por impressora, todos juntos)")
        s, cpu, pico, cpu_sim, js = separados(pasta, 4, 50)
        resumo = {}
        for j in js:
            resumo[j["resultado"]] = resumo.get(j["resultado"], 0) + 1
        print(f"total {s:.2f} s ({s / uma:.2f} × uma); CPU {cpu:.2f} s ({cpu / 50:.3f} s por "
              f"impressora); memória somada dos picos {pico / 1024:.1f} MiB "
              f"({pico / 1024 / 50:.1f} MiB por processo); CPU do simulador {cpu_sim:.2f} s; "
              f"{resumo}")


if __name__ == "__main__":
    main()
