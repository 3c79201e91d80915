"""Medidas da frota pelo Ansible (imprime números; não é teste).

20 lojas de 10 impressoras simuladas (todas QN720 L com o firmware antigo, que reiniciam e
voltam com o do pacote), cada loja um host local (ansible_connection: local) no papel do
servidor dela, com a sua faixa de loopback (loja-SS em 127.70.S.0/24) e o seu histórico, e o
qn720 do Linux. As plays vão num lote só (serial 100%): o que se mede é o Ansible com todas
as lojas ao mesmo tempo, não os lotes da canária (uma loja, 10%, o resto), que só somam
esperas. Numa execução só, cada rodada com as impressoras de volta ao firmware antigo:

1. uma impressora sozinha: uma loja com uma impressora só (a play das lojas);
2. uma loja sozinha: 10 impressoras (a canária da loja e depois as outras 9);
3. a frota, 20 lojas, forks 20, um simulador para as 200 impressoras;
4. as mesmas 200 impressoras como 200 hosts de uma impressora (a play loja_rede), forks 50;
5. 3 com a estratégia mitogen_linear, a do ansible-mitogen (apt-get install
   ansible-mitogen; sem ele, estas são puladas e a medida diz por quê), com a coleção como é; e 3
   e 4 com uma cópia dela sem o lado PowerShell do módulo, que o mitogen escolheria, e um
   caminho do Python para cada host (PythonPorHost);
6. a frota de novo com um simulador por loja (20 processos), para comparar o custo deles.

De cada rodada: o relógio (e a razão com o de uma sozinha), quantas impressoras os
simuladores têm com o firmware novo no fim, o que cada qn720 mediu, a CPU do ansible-playbook
e de tudo o que ele inicia (os processos de trabalho do Ansible, os módulos e os qn720; pelo
getrusage dos filhos, exato para os processos que o pai espera) e, à parte, a dos
simuladores; a divisão dessa CPU por tipo de processo (amostrada no /proc, abaixo da real,
mas a única que vê os contextos do mitogen, que saem sem ser esperados); e o pico de memória
(a soma do PSS da árvore do ansible-playbook, amostrada, e o maior processo dela).

    python3 bench/mede_frota.py CAMINHO_DO_QN720

Só em 127.0.0.0/8, na porta do qn720: rode num espaço de rede só com loopback
(scripts/mede.sh).
"""
import argparse
import importlib.util
import os
import pathlib
import resource
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "apoio"))
from frota import (COLECOES, PACOTE, Frota, impressora, roda_play,  # noqa: E402
                   variante_da_play)
from processos import linha_de_comando, pss_kib, todos  # noqa: E402

AMOSTRA_S = 0.5  # a cada quanto a árvore de processos é lida
ESPERA_REINICIO = 30
LOJAS = {f"loja-{s:02d}": {f"127.70.{s}.{10 + i}": impressora() for i in range(10)}
         for s in range(1, 21)}
SOZINHA = {"sozinha": {"127.70.200.10": impressora()}}
FORKS_LOJAS = 20
FORKS_IMPRESSORAS = 50
# As 10 impressoras de uma loja ao mesmo tempo (a canária antes).
VARIAVEIS = {"qn720_paralelo": 10, "qn720_espera_reinicio": ESPERA_REINICIO}
NOVA = PACOTE[":20001"][0]
MITOGEN = {"ANSIBLE_STRATEGY": "mitogen_linear"}


def python(pid):
    """Se o programa do processo é um Python: com o mitogen, os contextos rodam pelo link de
    cada host (PythonPorHost), e o nome do processo é o do link."""
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe")).startswith("python")
    except OSError:
        return False  # saiu enquanto líamos


def tipo(pid, raiz, comm, linha):
    if pid == raiz:
        return "ansible-playbook"
    if comm == "qn720":
        return "qn720"
    if comm.startswith("ansible-playboo"):
        return "processos de trabalho do Ansible"
    if b"AnsiballZ" in linha:
        return "módulo firmware (Python)"
    if python(pid):
        return "contextos do mitogen (Python, com o módulo dentro)"
    return "outros (unshare, sh, mount)"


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
            # O tipo de cada pid, da primeira vez que é visto; o processo que o unshare
            # inicia troca de programa (sh e depois ansible-playbook) e fica na raiz.
            tipo_antes = self.cpu.get(pid, (None,))[0]
            self.cpu[pid] = (tipo_antes or tipo(pid, proc.pid, comm, linha_de_comando(pid)),
                             cpu)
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


def faixa(valores, fmt="{:.1f}"):
    valores = sorted(valores)
    return " / ".join(fmt.format(v) for v in (valores[0], statistics.median(valores),
                                              valores[-1]))


def tempos_do_qn720(resultados):
    """Segundos de cada etapa medida pelos qn720 (identificação, transferência, reinício,
    total), do resultado de cada host: o de uma loja tem as impressoras dela."""
    objetos = []
    for resultado in resultados.values():
        objetos += resultado.get("impressoras") or [resultado.get("qn720") or {}]
    etapas = ("identificacao", "transferencia", "reinicio", "total")
    return {e: [o["tempos_ms"][e] / 1000 for o in objetos
                if (o.get("tempos_ms") or {}).get(e) is not None] for e in etapas}


def colecoes_sem_powershell(pasta):
    """Uma cópia das coleções sem o lado PowerShell do módulo (firmware.ps1), só para medir o
    mitogen: ele acha o módulo pelo carregador sem a preferência de extensão que a ação do
    firmware pede para os hosts que não são Windows (.py), e pega o firmware.ps1, o primeiro
    em ordem alfabética (num host Linux, "powershell: not found"). Devolve a pasta da cópia,
    para o ANSIBLE_COLLECTIONS_PATH."""
    copia = pasta / "colecoes_sem_ps1"
    shutil.copytree(COLECOES / "ansible_collections", copia / "ansible_collections")
    (copia / "ansible_collections" / "qn720" / "impressoras" / "plugins" / "modules" /
     "firmware.ps1").unlink()
    return copia


class PythonPorHost:
    """O Python do Ansible com um caminho próprio para cada host (um link em pasta), no
    ansible_python_interpreter dele: o mitogen junta num contexto só (um processo, um módulo
    por vez) as conexões locais com o mesmo Python, e as 20 lojas locais iriam uma depois da
    outra; cada servidor de loja de verdade, pelo ssh, tem o seu."""

    def __init__(self, pasta):
        self.pasta = pasta / "pythons"
        self.pasta.mkdir(parents=True, exist_ok=True)
        # O ansible-playbook é um script: o Python dele está na primeira linha.
        with open(shutil.which("ansible-playbook"), encoding="utf-8") as script:
            self.python = script.readline()[2:].split()[0]

    def __call__(self, host):
        link = self.pasta / host
        if not link.is_symlink():
            link.symlink_to(self.python)
        return {"ansible_python_interpreter": str(link)}


def primeiro_erro(saida):
    """A primeira linha de erro da saída do ansible-playbook (a do Ansible, ou a falha de um
    host), cortada."""
    for linha in saida.read_text(encoding="utf-8", errors="replace").splitlines():
        if linha.startswith("ERROR!") or linha.startswith("fatal:"):
            return linha[:400]
    return "nenhuma linha de erro na saída"


class Medida:
    """Uma rodada medida: a Rodada, a CPU do ansible-playbook com tudo o que ele iniciou, a
    dos simuladores, as amostras e quantas impressoras da rodada (enderecos; sem eles, todas
    as da frota) têm o firmware novo no fim."""

    def __init__(self, frota, pasta, inventario, forks, play, enderecos=None, ambiente=None):
        enderecos = set(enderecos or frota.configuracoes)
        frota.reconfigura()
        self.amostras = Amostrador()
        cpu, sims = cpu_filhos_s(), frota.cpu_s()
        self.rodada = roda_play(pasta, inventario, forks, play=play, prazo=1200,
                                vigia=self.amostras, ambiente=ambiente)
        self.cpu = cpu_filhos_s() - cpu
        self.cpu_sims = frota.cpu_s() - sims
        self.impressoras = len(enderecos)
        self.novas = sum(estado["version"] == NOVA for endereco, estado in
                         frota.estados().items() if endereco in enderecos)

    def imprime(self, titulo, sozinha=None):
        n, r = self.impressoras, self.rodada
        print(f"\n== {titulo}")
        print(f"código do ansible-playbook {r.rc}; com o firmware novo no fim: {self.novas} de "
              f"{n}; saída em {r.saida}")
        if self.novas != n:
            print("  (a rodada não atualizou todas: os números abaixo não valem como medida)")
            print(f"  o primeiro erro: {primeiro_erro(r.saida)}")
        tempos = tempos_do_qn720(r.resultados)
        if tempos["total"]:
            print("qn720 (mín / mediana / máx, s): " + "; ".join(
                f"{e} {faixa(v)}" for e, v in tempos.items() if v))
        razao = f" = {r.segundos / sozinha:.2f}× o de uma sozinha" if sozinha else ""
        print(f"relógio: {r.segundos:.1f} s{razao}")
        print(f"CPU do ansible-playbook e de tudo o que ele iniciou: {self.cpu:.1f} s "
              f"({self.cpu / n:.2f} s por impressora); dos simuladores: {self.cpu_sims:.1f} s "
              f"({self.cpu_sims / n * 1000:.0f} ms por impressora)")
        por_tipo = sorted(self.amostras.cpu_por_tipo().items(), key=lambda i: -i[1])
        # O getrusage só soma os processos que o pai esperou: um que sai de outro jeito (os
        # contextos do mitogen) fica de fora dele e aparece só na amostra.
        print(f"  por tipo, amostrada (perde os processos curtos e o fim de cada um; "
              f"soma {sum(s for _, s in por_tipo):.1f} s): " +
              "; ".join(f"{nome} {s:.1f} s" for nome, s in por_tipo))
        print(f"memória: pico da soma do PSS da árvore {self.amostras.pico_total_kib / 1024:.0f}"
              f" MiB; maior processo {self.amostras.pico_processo_kib / 1024:.0f} MiB")
        return r.segundos


def main():
    opcoes = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    opcoes.add_argument("qn720", type=pathlib.Path)
    args = opcoes.parse_args()
    qn720 = args.qn720.resolve()
    pasta = pathlib.Path(tempfile.mkdtemp(prefix="mede-frota-"))
    print(f"{os.cpu_count()} núcleos; carga antes: {os.getloadavg()[0]:.1f}")
    lojas_um_lote = variante_da_play("lojas.yml", pasta / "lojas_um_lote.yml", serial="100%")
    rede_um_lote = variante_da_play("loja_rede.yml", pasta / "loja_rede_um_lote.yml",
                                    serial="100%")

    frota = Frota(pasta / "sozinha", SOZINHA)
    try:
        inventario = frota.inventario_das_lojas(pasta / "1", qn720, **VARIAVEIS)
        sozinha = Medida(frota, pasta / "1", inventario, 1, lojas_um_lote).imprime(
            "1. uma impressora sozinha (uma loja de uma impressora)")
    finally:
        frota.encerra()

    frota = Frota(pasta / "frota", LOJAS)
    try:
        inventario = frota.inventario_das_lojas(pasta / "2", qn720, lojas=["loja-01"],
                                                **VARIAVEIS)
        uma_loja = Medida(frota, pasta / "2", inventario, 1, lojas_um_lote,
                          enderecos=LOJAS["loja-01"]).imprime(
            "2. uma loja sozinha (10 impressoras)", sozinha)

        inventario = frota.inventario_das_lojas(pasta / "3", qn720, **VARIAVEIS)
        lote = Medida(frota, pasta / "3", inventario, FORKS_LOJAS, lojas_um_lote)
        lote.imprime(f"3. a frota: 20 lojas de 10, forks {FORKS_LOJAS}, um simulador só",
                     sozinha)
        print(f"   = {lote.rodada.segundos / uma_loja:.2f}× o de uma loja sozinha")
        nucleos = os.cpu_count()
        piso = (lote.cpu + lote.cpu_sims) / nucleos + uma_loja
        print(f"   piso pela CPU: {lote.cpu + lote.cpu_sims:.1f} s de CPU ÷ {nucleos} núcleos + "
              f"uma loja sozinha = {piso:.1f} s")

        hosts = {f"imp-{e}": e for impressoras in LOJAS.values() for e in impressoras}
        inventario = frota.inventario_das_impressoras(
            pasta / "4", qn720, hosts, qn720_espera_reinicio=ESPERA_REINICIO)
        Medida(frota, pasta / "4", inventario, FORKS_IMPRESSORAS, rede_um_lote).imprime(
            f"4. as mesmas 200 como 200 hosts de uma impressora (loja_rede), forks "
            f"{FORKS_IMPRESSORAS}", sozinha)

        # Sem o ansible-mitogen, o Ansible recusa a estratégia na hora: nada a medir. Com ele, a
        # coleção como é falha (abaixo), e a sem o firmware.ps1 roda.
        if importlib.util.find_spec("ansible_mitogen") is None:
            print("\n== 5. o mitogen: pulado, o ansible-mitogen não está instalado "
                  "(apt-get install ansible-mitogen)")
        else:
            inventario = frota.inventario_das_lojas(pasta / "5", qn720, **VARIAVEIS)
            Medida(frota, pasta / "5", inventario, FORKS_LOJAS, lojas_um_lote,
                   ambiente=MITOGEN).imprime(
                f"5. a frota com o mitogen (mitogen_linear), forks {FORKS_LOJAS}, a coleção "
                f"como é", sozinha)
            mitogen = dict(MITOGEN, ANSIBLE_COLLECTIONS_PATH=str(colecoes_sem_powershell(pasta)))
            python = PythonPorHost(pasta)
            inventario = frota.inventario_das_lojas(pasta / "5a", qn720, do_host=python,
                                                    **VARIAVEIS)
            Medida(frota, pasta / "5a", inventario, FORKS_LOJAS, lojas_um_lote,
                   ambiente=mitogen).imprime(
                f"5a. a frota com o mitogen, forks {FORKS_LOJAS}, a coleção sem o firmware.ps1",
                sozinha)
            inventario = frota.inventario_das_impressoras(
                pasta / "5b", qn720, hosts, do_host=python, qn720_espera_reinicio=ESPERA_REINICIO)
            Medida(frota, pasta / "5b", inventario, FORKS_IMPRESSORAS, rede_um_lote,
                   ambiente=mitogen).imprime(
                f"5b. os 200 hosts com o mitogen, forks {FORKS_IMPRESSORAS}, a coleção sem o "
                f"firmware.ps1", sozinha)
    finally:
        frota.encerra()

    frota = Frota(pasta / "por_loja", LOJAS, um_por_loja=True)
    try:
        inventario = frota.inventario_das_lojas(pasta / "6", qn720, **VARIAVEIS)
        Medida(frota, pasta / "6", inventario, FORKS_LOJAS, lojas_um_lote).imprime(
            f"6. a frota com um simulador por loja (20 processos), forks {FORKS_LOJAS}",
            sozinha)
    finally:
        frota.encerra()
    print(f"\ncarga depois: {os.getloadavg()[0]:.1f}; o que as rodadas geraram está em {pasta}")


if __name__ == "__main__":
    main()
