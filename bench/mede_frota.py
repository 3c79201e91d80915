"""Medidas da implantação pelo Ansible (imprime números; não é teste).

Numa execução só: a play de rede da coleção (qn720.impressoras.loja_rede) para uma impressora
sozinha e, depois, num lote só, com forks igual ao número de impressoras, para N impressoras
simuladas pelo TCP (50 por padrão; todas QN720 L com o firmware antigo, que reiniciam e voltam
com o do pacote). Imprime:

- o relógio do lote dividido pelo de uma impressora sozinha (a meta: até 2×);
- a CPU por impressora: o ansible-playbook com tudo o que ele inicia (forks, módulos, qn720;
  pelo getrusage dos filhos) e, à parte, os simuladores; e a divisão por tipo de processo,
  amostrada no /proc;
- o pico de memória: a soma do PSS da árvore do ansible-playbook (amostrada) e o maior
  processo dela;
- para onde vai o tempo: o que cada qn720 mediu (identificação, transferência, reinício); do
  registro de cada simulador, quando o qn720 dela começou e acabou dentro da rodada; e o piso
  que a CPU impõe: com todos os núcleos ocupados, os começos se espalham pela CPU de tudo
  dividida pelos núcleos, e o lote não acaba antes disso mais uma atualização.

    python3 bench/mede_frota.py CAMINHO_DO_QN720 [--impressoras N]

Só no 127.0.0.1; rode num espaço de rede só com loopback (scripts/mede.sh).
"""
import argparse
import os
import pathlib
import resource
import statistics
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "apoio"))
from frota import Frota, impressora, variante_da_play  # noqa: E402
from processos import cpu_s, linha_de_comando, pss_kib, todos  # noqa: E402

AMOSTRA_S = 0.5  # a cada quanto a árvore de processos é lida
ESPERA_REINICIO = 30


def tipo(pid, raiz, comm):
    if pid == raiz:
        return "ansible-playbook"
    if comm == "qn720":
        return "qn720"
    if comm.startswith("ansible-playboo"):
        return "forks do Ansible"
    return "módulo firmware (Python)" if b"AnsiballZ" in linha_de_comando(pid) else "outros"


class Amostrador:
    """A árvore de processos do ansible-playbook, lida a cada AMOSTRA_S: a última CPU vista
    de cada processo, por tipo, e o pico da soma do PSS e do maior processo."""

    def __init__(self):
        self.cpu = {}  # pid -> (tipo, segundos)
        self.pico_total_kib = 0
        self.pico_processo_kib = 0
        self.proxima = 0.0

    def __call__(self, proc):
        if time.monotonic() < self.proxima:
            return
        self.proxima = time.monotonic() + AMOSTRA_S
        processos = todos()
        filhos = {}
        for pid, (ppid, _, _) in processos.items():
            filhos.setdefault(ppid, []).append(pid)
        arvore, pendentes = [], [proc.pid]
        while pendentes and len(arvore) < len(processos):
            pid = pendentes.pop()
            arvore.append(pid)
            pendentes += filhos.get(pid, [])
        total = 0
        for pid in arvore:
            if pid not in processos:
                continue
            _, comm, cpu = processos[pid]
            tipo_antes = self.cpu.get(pid, (None,))[0]
            self.cpu[pid] = (tipo_antes or tipo(pid, proc.pid, comm), cpu)
            memoria = pss_kib(pid) or 0  # None: saiu enquanto líamos
            total += memoria
            self.pico_processo_kib = max(self.pico_processo_kib, memoria)
        self.pico_total_kib = max(self.pico_total_kib, total)

    def cpu_por_tipo(self):
        soma = {}
        for nome, segundos in self.cpu.values():
            soma[nome] = soma.get(nome, 0.0) + segundos
        return soma


def cpu_filhos_s():
    uso = resource.getrusage(resource.RUSAGE_CHILDREN)
    return uso.ru_utime + uso.ru_stime


def cpu_simuladores_s(frota):
    return sum(cpu_s(sim.proc.pid) for sim in frota.sims.values())


def faixa(valores, fmt="{:.2f}"):
    valores = sorted(valores)
    return " / ".join(fmt.format(v) for v in (valores[0], statistics.median(valores),
                                              valores[-1]))


def rodada(frota, pasta, nomes, qn720, play, vigia=None):
    """A play para as impressoras dadas, num lote só."""
    frota.reconfigura()
    return frota.roda(pasta, nomes, qn720, ESPERA_REINICIO, len(nomes), play=play, prazo=900,
                      vigia=vigia)


def tempos_do_qn720(resultados):
    """Segundos de cada etapa medida pelos qn720: identificação, transferência, reinício,
    total."""
    etapas = ("identificacao", "transferencia", "reinicio", "total")
    return {e: [(r["qn720"]["tempos_ms"][e] or 0) / 1000 for r in resultados.values()
                if "qn720" in r] for e in etapas}


def resume(rodada_feita, nomes):
    desfechos = rodada_feita.desfechos()
    mudaram = sum(d == "mudou" for d in desfechos.values())
    print(f"código do ansible-playbook {rodada_feita.rc}; atualizadas {mudaram} de {len(nomes)}"
          f"; saída em {rodada_feita.saida}")
    tempos = tempos_do_qn720(rodada_feita.resultados)
    if tempos["total"]:
        print("qn720 (mín / mediana / máx, s): " + "; ".join(
            f"{e} {faixa(v)}" for e, v in tempos.items()))


def linha_do_tempo(frota, nomes, inicio, fim):
    """Do registro de cada simulador: o primeiro e o último quadro, em segundos desde o
    começo da rodada."""
    primeiros, ultimos = [], []
    for nome in nomes:
        quadros = frota.sims[nome].quadros()
        if quadros:
            zero = frota.configuradas_em[nome] - inicio
            primeiros.append(zero + quadros[0]["t"])
            ultimos.append(zero + quadros[-1]["t"])
    if primeiros:
        print(f"primeiro quadro de cada impressora (mín / mediana / máx, s desde o começo): "
              f"{faixa(primeiros)}")
        print(f"último quadro (a leitura de volta): {faixa(ultimos)}; a rodada acaba "
              f"{fim - inicio - max(ultimos):.2f} s depois do último")


def main():
    opcoes = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    opcoes.add_argument("qn720", type=pathlib.Path)
    opcoes.add_argument("--impressoras", type=int, default=50)
    args = opcoes.parse_args()
    qn720 = args.qn720.resolve()
    pasta = pathlib.Path(tempfile.mkdtemp(prefix="mede-frota-"))
    nomes = [f"imp-{i:03d}" for i in range(args.impressoras)]
    frota = Frota(pasta / "impressoras", {nome: impressora() for nome in nomes})
    try:
        play = variante_da_play(pasta / "loja_rede_um_lote.yml", serial="100%")

        print("== uma impressora sozinha")
        sozinha = rodada(frota, pasta / "sozinha", nomes[:1], qn720, play)
        resume(sozinha, nomes[:1])
        linha_do_tempo(frota, nomes[:1], sozinha.inicio, sozinha.inicio + sozinha.segundos)
        print(f"relógio: {sozinha.segundos:.2f} s")

        print(f"\n== lote: {len(nomes)} impressoras, forks {len(nomes)}, um lote só")
        amostras = Amostrador()
        cpu_antes, sims_antes = cpu_filhos_s(), cpu_simuladores_s(frota)
        lote = rodada(frota, pasta / "lote", nomes, qn720, play, vigia=amostras)
        cpu = cpu_filhos_s() - cpu_antes
        cpu_sims = cpu_simuladores_s(frota) - sims_antes
        resume(lote, nomes)
        linha_do_tempo(frota, nomes, lote.inicio, lote.inicio + lote.segundos)
        print(f"relógio: {lote.segundos:.2f} s = {lote.segundos / sozinha.segundos:.2f}× o de "
              f"uma sozinha (meta: até 2×)")
        n = len(nomes)
        print(f"CPU: ansible-playbook e o que ele inicia {cpu:.1f} s ({cpu / n:.2f} s por "
              f"impressora); simuladores {cpu_sims:.1f} s ({cpu_sims / n:.2f} s por impressora)")
        por_tipo = sorted(amostras.cpu_por_tipo().items(), key=lambda i: -i[1])
        print(f"CPU por tipo de processo (amostrada a cada {AMOSTRA_S} s, abaixo da real: perde "
              "os processos curtos e o fim de cada um): " +
              "; ".join(f"{nome} {s:.1f} s" for nome, s in por_tipo))
        # Com a CPU toda ocupada, os N começos se espalham por (CPU de tudo) ÷ núcleos.
        nucleos = os.cpu_count()
        piso = (cpu + cpu_sims) / nucleos + sozinha.segundos
        print(f"piso pela CPU: {cpu + cpu_sims:.1f} s de CPU ÷ {nucleos} núcleos + uma sozinha = "
              f"{piso:.2f} s = {piso / sozinha.segundos:.2f}× o de uma sozinha")
        print(f"memória: pico da soma do PSS da árvore do ansible-playbook "
              f"{amostras.pico_total_kib / 1024:.0f} MiB "
              f"({amostras.pico_total_kib / 1024 / n:.1f} MiB por impressora); maior processo "
              f"{amostras.pico_processo_kib / 1024:.0f} MiB")
        print(f"(o que as rodadas geraram está em {pasta})")
    finally:
        frota.encerra()


if __name__ == "__main__":
    main()
