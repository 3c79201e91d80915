"""Medidas do qn720 do Linux contra o simulador (imprime números; não é teste).

- atualização de cada modelo pelo TCP e pela serial (um pty): o tempo da transferência (do
  pedido de atualização ao quadro de fim, que o próprio qn720 mede) contra o piso das esperas
  que o protocolo manda; o tempo de CPU e o pico de memória residente do processo inteiro
  (identificação, transferência e leitura de volta depois do reinício);
- do começo do processo ao primeiro byte que chega à impressora (a consulta de modelo), pelo
  TCP e pela serial, num ouvinte e num pty da própria medida, com o histórico vazio e com um de
  anos (TENTATIVAS_NO_HISTORICO), que o qn720 lê antes de falar com a impressora;
- o tamanho do executável.

Roda num espaço de rede só com loopback (scripts/mede.sh cuida disso).
"""
import json
import os
import pathlib
import pty
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "apoio"))
from bancada import Simulador, encerra_processo  # noqa: E402
from linha_de_comando import qn720_linux  # noqa: E402
from pisos import piso_da_transferencia  # noqa: E402
from processos import pico_kib  # noqa: E402

MODELOS = [(":20001", "QN720 L", 226, "11/04/2018"), (":20002", "QN720 H", 226, "11/04/2018"),
           (":20003", "QN720 ETH", 330, "10/04/2018")]
RODADAS_INICIO = 9
# Um servidor de loja com 50 impressoras atualizadas toda semana, por uns 4 anos.
TENTATIVAS_NO_HISTORICO, IMPRESSORAS_NO_HISTORICO = 10000, 50


def roda_medindo(comando):
    """Roda até o fim; devolve (segundos de CPU, pico de memória residente em KiB).

    O pico vem de /proc, lido a cada 20 ms até o fim: o ru_maxrss do filho conta também a
    memória do pai que ele herdou antes do exec (dá o tamanho do Python, uns 14 MiB)."""
    with open(os.devnull, "wb") as nada:
        proc = subprocess.Popen(comando, stdin=subprocess.DEVNULL, stdout=nada, stderr=nada)
    pico = 0
    fim = time.monotonic() + 300
    while time.monotonic() < fim:
        # Sem esperar: o processo que já acabou segue como zumbi até o wait4, com o /proc dele.
        if os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
            break
        pico = max(pico, pico_kib(proc.pid) or 0)
        time.sleep(0.02)
    # wait4 e não proc.wait: ele traz o tempo de CPU do filho que esperou.
    _, estado, uso = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(estado)
    return uso.ru_utime + uso.ru_stime, pico


def historico_de_anos(caminho):
    """Um histórico como o qn720 grava, com TENTATIVAS_NO_HISTORICO tentativas acabadas."""
    with open(caminho, "w", encoding="utf-8") as f:
        for k in range(TENTATIVAS_NO_HISTORICO):
            i = k % IMPRESSORAS_NO_HISTORICO
            alvo = {"tipo": "tcp", "endereco": f"127.0.9.{i + 1}", "porta": 9100}
            dia = f"20{22 + k // 2600}-01-01T00:{k // 60 % 60:02}:{k % 60:02}Z"
            f.write(json.dumps({"tipo": "inicio", "id": f"{k:016x}", "pid": 100000 + k,
                                "chaves": [f"tcp-127.0.9.{i + 1}-9100"], "alvo": alvo,
                                "inicio": dia, "modelo": "QN720 L", "versao_antes": "03.10.07",
                                "versao_pacote": "03.20.02"}, separators=(",", ":")) + "\n")
            f.write(json.dumps({"tipo": "fim", "id": f"{k:016x}", "fim": dia, "codigo": 0,
                                "resultado": "atualizada", "versao_depois": "03.20.02"},
                               separators=(",", ":")) + "\n")


def atualizacao(pasta, modelo, blocos, data, via):
    sim = Simulador(f"mede_qn720_{modelo[1:]}_{via}", pty=via == "serial", tcp=via == "tcp",
                    pty_link=pasta / f"tty_{modelo[1:]}" if via == "serial" else None,
                    model_reply=modelo, version="03.10.07", datetime="05/02/2017 08:30:00",
                    reboot={"after_ms": 200, "away_ms": 1500, "back": "new",
                            "datetime": data + " 10:00:00"})
    try:
        saida = pasta / f"saida_{modelo[1:]}_{via}.json"
        alvo = ["--tcp", f"127.0.0.1:{sim.tcp}"] if via == "tcp" else ["--serial", sim.pty_link]
        # O sh só troca a saída padrão e dá lugar ao qn720 (exec): o pid medido é o dele.
        comando = ["sh", "-c", 'exec "$0" "$@" > "' + str(saida) + '"', str(qn720_linux()),
                   "atualiza", *alvo, "--sim", "--espera-reinicio", "15", "--json",
                   "--historico", str(pasta / "historico.jsonl")]
        cpu, pico = roda_medindo(comando)
        j = json.loads(saida.read_text())
        return j, cpu, pico
    finally:
        sim.encerra()


def ate_o_primeiro_byte_tcp(historico):
    with socket.socket() as escuta:
        escuta.bind(("127.0.0.1", 0))
        escuta.listen(1)
        porta = escuta.getsockname()[1]
        inicio = time.monotonic()
        proc = subprocess.Popen([str(qn720_linux()), "identifica", "--tcp", f"127.0.0.1:{porta}",
                                 "--historico", historico],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            escuta.settimeout(10)
            conexao, _ = escuta.accept()
            with conexao:
                conexao.settimeout(10)
                conexao.recv(16)
                # O pico até aqui: o histórico já foi lido, antes da conexão.
                return time.monotonic() - inicio, pico_kib(proc.pid)
        finally:
            encerra_processo(proc)


def ate_o_primeiro_byte_serial(historico):
    mestre, escravo = pty.openpty()
    try:
        inicio = time.monotonic()
        proc = subprocess.Popen([str(qn720_linux()), "identifica", "--serial", os.ttyname(escravo),
                                 "--historico", historico],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            prontos, _, _ = select.select([mestre], [], [], 10)
            if not prontos:
                raise AssertionError("nenhum byte em 10 s")
            return time.monotonic() - inicio, pico_kib(proc.pid)
        finally:
            encerra_processo(proc)
    finally:
        os.close(mestre)
        os.close(escravo)


def main():
    exe = qn720_linux()
    print(f"== qn720 do Linux ({exe.stat().st_size / 1024:.0f} KiB)")
    print(f"{'modelo':10} {'via':6} {'blocos':>6} {'transf. s':>9} {'piso s':>7} {'razão':>6} "
          f"{'total s':>8} {'CPU s':>6} {'CPU %':>6} {'pico MiB':>9}  resultado")
    with tempfile.TemporaryDirectory(prefix="mede-qn720-") as nome:
        pasta = pathlib.Path(nome)
        for modelo, nome_modelo, blocos, data in MODELOS:
            for via in ("tcp", "serial"):
                j, cpu, pico = atualizacao(pasta, modelo, blocos, data, via)
                transf = j["tempos_ms"]["transferencia"] / 1000
                total = j["tempos_ms"]["total"] / 1000
                piso = piso_da_transferencia(blocos, via == "serial")
                print(f"{nome_modelo:10} {via:6} {blocos:6} {transf:9.2f} {piso:7.2f} "
                      f"{transf / piso:6.3f} {total:8.2f} {cpu:6.2f} {100 * cpu / total:6.2f} "
                      f"{pico / 1024:9.1f}  {j['resultado']}")
        print(f"\n== do começo do processo ao primeiro byte na impressora (mediana de "
              f"{RODADAS_INICIO}) e o pico de memória até ele")
        anos = pasta / "historico_de_anos.jsonl"
        historico_de_anos(anos)
        for nome_hist, hist in (("histórico vazio", pasta / "vazio.jsonl"),
                                (f"{TENTATIVAS_NO_HISTORICO} tentativas", anos)):
            for via, mede in (("tcp", ate_o_primeiro_byte_tcp),
                              ("serial", ate_o_primeiro_byte_serial)):
                medidas = [mede(str(hist)) for _ in range(RODADAS_INICIO)]
                tempos = [t for t, _ in medidas]
                pico = statistics.median(p for _, p in medidas)
                print(f"{nome_hist:18} {via:6}: {1000 * statistics.median(tempos):.1f} ms (de "
                      f"{1000 * min(tempos):.1f} a {1000 * max(tempos):.1f} ms), pico "
                      f"{pico / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
