"""Medidas do atualizador contra o simulador (imprime números; não é teste).

- janela: do início do processo à janela mostrada e ao modelo preenchido (serial e TCP);
- atualização de cada modelo pela serial e pelo TCP: tempo total (do "Sim" à mensagem
  final), o piso das esperas fixas do protocolo, a razão entre os dois, o tempo de CPU do
  atualizador (e a fração do tempo total) e o pico de memória, como crescimento sobre
  uma janela Win32 vazia medida nesta mesma execução.

Roda dentro de tests/bancada.sh (scripts/mede.sh cuida disso).
"""
import contextlib
import os
import subprocess
import sys
import time
import pathlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "apoio"))
from atualizador import Atualizador, liga_com, registra_portas  # noqa: E402
from bancada import Driver, Simulador, compilacao, encerra_processo, espera  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
MODELOS = [(":20001", "QN720 L", 226), (":20002", "QN720 H", 226), (":20003", "QN720 ETH", 330)]
COM = 9


def pico_kib(pid):
    for linha in open(f"/proc/{pid}/status"):
        if linha.startswith("VmHWM:"):
            return int(linha.split()[1])
    return 0


def cpu_s(pid):
    campos = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(campos[11]) + int(campos[12])) / TICKS


def janela_vazia():
    proc = subprocess.Popen(["wine", str(compilacao() / "bench" / "janela_vazia.exe")],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        time.sleep(3)
        return pico_kib(proc.pid)
    finally:
        encerra_processo(proc)


def abre(pilha, driver, sim, via):
    """Abre o atualizador ligado ao simulador; pilha encerra o processo no fim da rodada."""
    if via == "serial":
        liga_com(COM, sim.pty)
        registra_portas({r"\Device\thcdcacm0": f"COM{COM}"})
    else:
        registra_portas({})
    app = Atualizador(driver)
    pilha.callback(app.encerra)
    app.espera_janela()
    t_janela = app.janela_em - app.inicio
    t0 = time.monotonic()
    if via == "tcp":
        app.escreve("edAddress", "127.0.0.1")  # só o simulador local
        app.escreve("edPorta", str(sim.tcp))
        app.clica("btConectar")
    espera(lambda: app.texto("lbModelo"), 15, passo=0.02, motivo="o modelo")
    t_modelo = time.monotonic() - (app.inicio if via == "serial" else t0)
    return app, t_janela, t_modelo


def main():
    # Cada simulador, atualizador e o driver entram numa pilha de encerramento: uma espera
    # que falhe no meio não deixa processo para trás.
    with contextlib.ExitStack() as pilha:
        base = janela_vazia()
        print(f"janela Win32 vazia: pico {base / 1024:.1f} MiB")
        driver = Driver()
        pilha.callback(driver.encerra)

        print("\n== janela")
        for via in ("serial", "tcp"):
            with contextlib.ExitStack() as rodada:
                sim = Simulador(f"mede_janela_{via}", model_reply=":20001")
                rodada.callback(sim.encerra)
                app, t_janela, t_modelo = abre(rodada, driver, sim, via)
                pico = pico_kib(app.proc.pid)
                origem = "do início" if via == "serial" else "do clique em Conectar"
                print(f"{via:6}: janela em {t_janela:.2f} s; modelo {origem} em {t_modelo:.2f} s; "
                      f"pico {pico / 1024:.1f} MiB (+{(pico - base) / 1024:.1f} MiB)")
                app.fecha()
                app.espera_fim(30)

        print("\n== atualização")
        print(f"{'modelo':10} {'via':6} {'blocos':>6} {'total s':>8} {'piso s':>7} {'razão':>6} "
              f"{'CPU s':>6} {'CPU %':>6} {'pico MiB':>9} {'+ vazia':>8}")
        for modelo, nome, blocos in MODELOS:
            for via in ("serial", "tcp"):
                with contextlib.ExitStack() as rodada:
                    sim = Simulador(f"mede_{nome[-1]}_{via}", model_reply=modelo,
                                    datetime="05/02/2017 08:30:00")
                    rodada.callback(sim.encerra)
                    mede_atualizacao(rodada, driver, sim, base, nome, via, blocos)


def mede_atualizacao(rodada, driver, sim, base, nome, via, blocos):
    """Uma atualização completa, do "Sim" à mensagem final; imprime a linha da tabela."""
    app, _, _ = abre(rodada, driver, sim, via)
    app.clica("btEnviar")
    caixa = app.espera_caixa()
    cpu0 = cpu_s(app.proc.pid)
    driver.pede(cmd="responde", hwnd=caixa["hwnd"], botao="IDYES")
    inicio = time.monotonic()
    espera(lambda: [c for c in app.caixas() if c["hwnd"] != caixa["hwnd"]], 300,
           passo=0.05, motivo="a mensagem final")
    total = time.monotonic() - inicio
    cpu = cpu_s(app.proc.pid) - cpu0
    pico = pico_kib(app.proc.pid)
    final = app.espera_caixa()
    piso = (0.1 + 0.1 + 5 + 0.25 + blocos * (0.05 + (0.03 if via == "serial" else 0))
            + 0.2)
    print(f"{nome:10} {via:6} {blocos:6} {total:8.2f} {piso:7.2f} {total / piso:6.3f} "
          f"{cpu:6.2f} {100 * cpu / total:6.1f} {pico / 1024:9.1f} "
          f"{(pico - base) / 1024:8.1f}   {final['texto'].splitlines()[0]}")
    app.responde(final)
    app.espera_fim(30)


if __name__ == "__main__":
    main()
