"""Medidas do atualizador contra o simulador (imprime números; não é teste).

- janela: do início do processo à janela mostrada, comparado com uma janela Win32 vazia e com
  uma janela com os mesmos controles, sem o programa (bench/janela_controles.cpp), medidas
  nesta mesma execução; o pico de memória, como crescimento sobre a janela vazia; e, na
  mesma rodada, do início do processo ao modelo na tela, com a impressora na porta USB;
- detecção: da troca de porta (serial), do clique em Conectar (TCP) ou do aviso de
  dispositivo do Windows com a porta recém-chegada (aviso) ao modelo na tela, comparada com o
  piso dela: as pausas fixas (200 ms antes, 100 ms depois de cada uma das três consultas),
  na serial os 30 ms de silêncio que encerram cada resposta e, no aviso, os 300 ms que
  juntam os avisos de uma rajada;
- atualização de cada modelo pela serial e pelo TCP: tempo total (do "Sim" à mensagem
  final), o piso das esperas que o protocolo manda (100 ms depois da consulta e do pedido,
  5 s, 250 ms do cabeçalho, 50 ms por bloco, 200 ms do fim e, na serial, os 30 ms de
  silêncio de cada resposta lida), a razão entre os dois, o tempo por bloco (do registro do
  simulador), o tempo de CPU do atualizador (e a fração do total) e o pico de memória;
- fechamento: do pedido de fechar (com a detecção à espera de uma impressora TCP que não
  responde) à janela fora da tela e ao fim do processo;
- uma estimativa do tempo por bloco num PC de verdade, com o tique padrão do Windows
  (15,625 ms) e com o de 1 ms que o programa pede, a partir do trabalho por bloco medido.

Roda dentro de tests/bancada.sh (scripts/mede.sh cuida disso).
"""
import contextlib
import math
import random
import statistics
import subprocess
import sys
import time
import pathlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "apoio"))
from atualizador import ID, TITULO, Atualizador, liga_com, registra_portas  # noqa: E402
from bancada import Driver, Simulador, compilacao, encerra_processo, espera  # noqa: E402
from pisos import SILENCIO_S, piso_da_transferencia  # noqa: E402
from processos import cpu_s, pico_kib  # noqa: E402

MODELOS = [(":20001", "QN720 L", 226), (":20002", "QN720 H", 226), (":20003", "QN720 ETH", 330)]
COM = 9
RODADAS_JANELA = 5
JUNTA_AVISOS_S = 0.300  # do último aviso de dispositivo à releitura das portas
INTERVALO_SERIAL_MS = 1  # ReadIntervalTimeout


def ate_a_janela(driver, comando, titulo):
    """Segundos do início do processo à janela de topo visível com o título; o processo."""
    proc = subprocess.Popen(comando, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    inicio = time.monotonic()
    espera(lambda: driver.pede(cmd="janela", titulo=titulo).get("hwnd"), 20, passo=0.005,
           motivo=f"a janela {titulo!r}")
    return time.monotonic() - inicio, proc


def referencia(driver, exe, titulo):
    """Uma rodada de uma janela de referência (de bench/): o tempo até ela aparecer e o pico
    de memória dela."""
    t, proc = ate_a_janela(driver, ["wine", str(compilacao() / "bench" / exe)], titulo)
    try:
        time.sleep(1)
        return t, pico_kib(proc.pid)
    finally:
        encerra_processo(proc)


def janela(driver, i):
    """Uma rodada do atualizador, como na bancada: uma impressora na porta USB, aberta e
    detectada ao começar. Os tempos do início do processo à janela e ao modelo na tela."""
    with contextlib.ExitStack() as rodada:
        sim = Simulador(f"mede_janela_{i}", model_reply=":20001")
        rodada.callback(sim.encerra)
        liga_com(COM, sim.pty)
        registra_portas({r"\Device\thcdcacm0": f"COM{COM}"})
        t, proc = ate_a_janela(driver, ["wine", str(compilacao() / "app" /
                                                    "AtualizadorQN720.exe")], TITULO)
        inicio = time.monotonic() - t
        rodada.callback(encerra_processo, proc)
        hwnd = driver.pede(cmd="janela", titulo=TITULO)["hwnd"]
        espera(tem_texto(driver, hwnd, "lbModelo"), 15, passo=0.002, motivo="o modelo")
        return t, time.monotonic() - inicio


def pronto_para_conectar(pilha, driver, sim):
    """O atualizador sem porta USB, com o endereço do simulador nos campos da rede (ainda
    sem o clique em Conectar); pilha encerra o processo no fim da rodada."""
    registra_portas({})
    app = Atualizador(driver)
    pilha.callback(app.encerra)
    app.espera_janela()
    app.aponta_para(sim.tcp)
    return app


def abre(pilha, driver, sim, via):
    """Abre o atualizador ligado ao simulador e espera a identificação; pilha encerra o
    processo no fim da rodada."""
    if via == "serial":
        liga_com(COM, sim.pty)
        registra_portas({r"\Device\thcdcacm0": f"COM{COM}"})
        app = Atualizador(driver)
        pilha.callback(app.encerra)
        app.espera_janela()
    else:
        app = pronto_para_conectar(pilha, driver, sim)
        app.clica("btConectar")
    espera(lambda: app.texto("lbModelo"), 15, passo=0.02, motivo="o modelo")
    return app


def tem_texto(driver, janela, nome):
    """Se o controle nome da janela (hwnd) tem texto, por uma consulta barata
    (WM_GETTEXTLENGTH a um controle só) para medir com precisão: ler o estado da janela
    inteira leva dezenas de milissegundos sob o Wine."""
    controles = driver.pede(cmd="estado", hwnd=janela)["controles"]
    hwnd = next(c["hwnd"] for c in controles if c["id"] == ID[nome])
    return lambda: driver.pede(cmd="envia", hwnd=hwnd, msg=0x000E).get("resultado", 0) > 0


def deteccao(driver, via):
    """Segundos da troca de porta (serial), do clique em Conectar (tcp) ou do aviso de
    dispositivo com a porta recém-chegada (aviso) ao modelo na tela."""
    with contextlib.ExitStack() as rodada:
        sim = Simulador(f"mede_deteccao_{via}", model_reply=":20001")
        rodada.callback(sim.encerra)
        if via == "serial":
            app = abre(rodada, driver, sim, via)
            preenchido = tem_texto(driver, app.hwnd, "lbModelo")
            inicio = time.monotonic()
            app.escolhe("cbPorta", 0)  # a mesma porta: fecha, abre e detecta de novo
            espera(lambda: not preenchido(), 5, passo=0.002, motivo="a troca")
        elif via == "tcp":
            app = pronto_para_conectar(rodada, driver, sim)
            preenchido = tem_texto(driver, app.hwnd, "lbModelo")
            inicio = time.monotonic()
            app.clica("btConectar")
        else:
            # A impressora ligada ao PC com o programa aberto: a porta chega no registro
            # e o Windows avisa as janelas.
            registra_portas({})
            app = Atualizador(driver)
            rodada.callback(app.encerra)
            app.espera_janela()
            preenchido = tem_texto(driver, app.hwnd, "lbModelo")
            liga_com(COM, sim.pty)
            registra_portas({r"\Device\thcdcacm0": f"COM{COM}"})
            inicio = time.monotonic()
            app.aviso_de_dispositivos()
        espera(preenchido, 15, passo=0.002, motivo="o modelo")
        total = time.monotonic() - inicio
        app.fecha()
        app.espera_fim(30)
        return total


def fechamento(driver):
    """Segundos do pedido de fechar à janela fora da tela e ao fim do processo, com a
    detecção no meio da espera da recepção de uma impressora TCP que não responde."""
    with contextlib.ExitStack() as rodada:
        sim = Simulador("mede_fechamento", pty=False, rules=[{"on": "any", "silent": True}])
        rodada.callback(sim.encerra)
        app = pronto_para_conectar(rodada, driver, sim)
        app.clica("btConectar")
        espera(lambda: sim.quadros("model_query"), 5, motivo="a consulta de modelo")
        time.sleep(4)  # cenário: o fechamento cai no meio da espera de 5 s da recepção
        inicio = time.monotonic()
        app.fecha()
        espera(lambda: not app.na_tela(), 10, passo=0.005, motivo="a janela sair da tela")
        fora = time.monotonic() - inicio
        app.espera_fim(30)
        return fora, time.monotonic() - inicio


def estimativa_por_bloco(trabalho_ms, serial, tique_ms, blocos=226, sorteios=20):
    """O tempo médio por bloco num PC com o tique dado: as esperas acordam só em tiques
    (como o Sleep do Windows, e a espera do programa confere o contador e dorme até o
    primeiro tique depois do prazo), os prazos de leitura da porta serial também vencem em
    tiques, e trabalho_ms é o que o programa faz por bloco (montar, enviar, ler, a janela)."""
    gerador = random.Random(720)

    def tique_seguinte(t):
        return math.ceil(t / tique_ms) * tique_ms

    soma = 0.0
    for _ in range(sorteios):
        t = inicio = gerador.uniform(0, tique_ms)
        for _ in range(blocos):
            t += trabalho_ms                 # monta, envia, lê o que já chegou
            t = tique_seguinte(t + 50)       # a espera de 50 ms depois do envio
            if serial:
                t = tique_seguinte(t + INTERVALO_SERIAL_MS)  # o ReadFile com a resposta
                t = tique_seguinte(t + 30)   # o ReadFile vazio que encerra a resposta
        soma += (t - inicio) / blocos
    return soma / sorteios


def main():
    # Cada simulador, atualizador e o driver entram numa pilha de encerramento: uma espera
    # que falhe no meio não deixa processo para trás.
    with contextlib.ExitStack() as pilha:
        driver = Driver()
        pilha.callback(driver.encerra)

        print("== janela")
        # As três se alternam em cada rodada: uma variação da máquina pesa igual nas três.
        vazias, controles, atualizador, modelos, picos = [], [], [], [], []
        for i in range(RODADAS_JANELA):
            t, pico = referencia(driver, "janela_vazia.exe", "Janela vazia")
            vazias.append(t)
            picos.append(pico)
            controles.append(referencia(driver, "janela_controles.exe",
                                        "Janela com os controles")[0])
            t, t_modelo = janela(driver, i)
            atualizador.append(t)
            modelos.append(t_modelo)
        t_vazia = statistics.median(vazias)
        t_controles = statistics.median(controles)
        t_janela = statistics.median(atualizador)
        base = max(picos)
        print(f"janela Win32 vazia:             mostrada em {t_vazia:.3f} s "
              f"(mediana de {RODADAS_JANELA}); pico {base / 1024:.1f} MiB")
        print(f"janela com os mesmos controles: mostrada em {t_controles:.3f} s; "
              f"razão {t_controles / t_vazia:.2f}")
        print(f"atualizador:                    mostrado em {t_janela:.3f} s; "
              f"razão {t_janela / t_vazia:.2f} ({t_janela / t_controles:.2f} × a dos controles)")
        print(f"atualizador:                    modelo na tela (serial) em "
              f"{statistics.median(modelos):.3f} s do início do processo")

        print("\n== detecção")
        serial = 0.2 + 3 * (0.1 + SILENCIO_S)
        for via, piso, origem in (("serial", serial, "da troca de porta"),
                                  ("tcp", 0.2 + 3 * 0.1, "do clique em Conectar"),
                                  ("aviso", JUNTA_AVISOS_S + serial, "do aviso de dispositivo")):
            t = deteccao(driver, via)
            print(f"{via:6}: {origem} ao modelo na tela em {t:.3f} s; piso {piso:.3f} s; "
                  f"razão {t / piso:.2f}")

        print("\n== fechamento")
        fora, fim = fechamento(driver)
        print(f"com a impressora TCP calada: janela fora da tela em {fora:.3f} s, processo "
              f"encerrado em {fim:.3f} s")

        print("\n== atualização")
        print(f"{'modelo':10} {'via':6} {'blocos':>6} {'total s':>8} {'piso s':>7} {'razão':>6} "
              f"{'ms/bloco':>8} {'CPU s':>6} {'CPU %':>6} {'pico MiB':>9} {'+ vazia':>8}")
        trabalho = {"serial": [], "tcp": []}
        for modelo, nome, blocos in MODELOS:
            for via in ("serial", "tcp"):
                with contextlib.ExitStack() as rodada:
                    sim = Simulador(f"mede_{nome[-1]}_{via}", model_reply=modelo,
                                    datetime="05/02/2017 08:30:00")
                    rodada.callback(sim.encerra)
                    por_bloco = mede_atualizacao(rodada, driver, sim, base, nome, via, blocos)
                    trabalho[via].append(por_bloco - 50 - (31 if via == "serial" else 0))

        print("\n== por bloco num PC com Windows (estimativa, a partir do trabalho medido)")
        for via in ("serial", "tcp"):
            w = max(0.0, statistics.median(trabalho[via]))
            piso = 50 + (30 if via == "serial" else 0)
            antes = estimativa_por_bloco(w, via == "serial", 15.625)
            depois = estimativa_por_bloco(w, via == "serial", 1.0)
            print(f"{via:6}: trabalho {w:.1f} ms; tique de 15,625 ms: {antes:.1f} ms "
                  f"({antes / piso:.2f} × o piso de {piso} ms); tique de 1 ms: {depois:.1f} ms "
                  f"({depois / piso:.2f})")


def mede_atualizacao(rodada, driver, sim, base, nome, via, blocos):
    """Uma atualização completa, do "Sim" à mensagem final; imprime a linha da tabela e
    devolve o tempo médio por bloco, em ms."""
    app = abre(rodada, driver, sim, via)
    app.clica("btEnviar")
    caixa = app.espera_caixa()
    cpu0 = cpu_s(app.proc.pid)
    driver.pede(cmd="responde", hwnd=caixa["hwnd"], botao="IDYES")
    inicio = time.monotonic()
    espera(lambda: [c for c in app.caixas() if c["hwnd"] != caixa["hwnd"]], 300,
           passo=0.01, motivo="a mensagem final")
    total = time.monotonic() - inicio
    cpu = cpu_s(app.proc.pid) - cpu0
    pico = pico_kib(app.proc.pid)
    final = app.espera_caixa()
    # Antes da transferência, a consulta de versão: 100 ms e, na serial, uma leitura.
    piso = 0.1 + (SILENCIO_S if via == "serial" else 0) + \
        piso_da_transferencia(blocos, via == "serial")
    tempos = [b["t"] for b in sim.quadros("block")]
    por_bloco = 1000 * (tempos[-1] - tempos[0]) / (len(tempos) - 1)
    print(f"{nome:10} {via:6} {blocos:6} {total:8.2f} {piso:7.2f} {total / piso:6.3f} "
          f"{por_bloco:8.1f} {cpu:6.2f} {100 * cpu / total:6.1f} {pico / 1024:9.1f} "
          f"{(pico - base) / 1024:8.1f}   {final['texto'].splitlines()[0]}")
    app.responde(final)
    app.espera_fim(30)
    return por_bloco


if __name__ == "__main__":
    main()
