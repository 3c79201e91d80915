"""Demonstração do comando de execução, dentro da bancada (tests/bancada.sh).

Um simulador faz o papel de uma QN720 L com firmware antigo numa COM virtual registrada
como \\Device\\thcdcacm0. Com tela, o atualizador abre e o operador clica. Sem tela (sob
o Xvfb), este script faz o papel do operador pelo driver de interface: espera a
identificação, confirma a atualização, mostra o progresso e o desfecho e guarda capturas
da janela (identificada, transferindo, concluída) em build/capturas/.
"""
import contextlib
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "apoio"))
from atualizador import Atualizador, capturas, liga_com, registra_portas  # noqa: E402
from bancada import Driver, Simulador, espera  # noqa: E402

COM = 5
# Com tela, o operador tem o tempo de vida do simulador (--max-seconds dele).
PRAZO_OPERADOR_S = 900


def main():
    # Tudo o que é iniciado entra na pilha assim que existe: uma espera que falhe (ou um
    # Driver que não suba) não deixa o simulador nem o atualizador para trás.
    with contextlib.ExitStack() as pilha:
        sim = Simulador("demonstracao", model_reply=":20001", version="03.10.07",
                        datetime="05/02/2017 08:30:00")
        pilha.callback(sim.encerra)
        liga_com(COM, sim.pty)
        pilha.callback(liga_com, COM, None)
        registra_portas({r"\Device\thcdcacm0": f"COM{COM}"})
        print(f"Simulador: QN720 L com firmware 03.10.07 (05/02/2017) na COM{COM}.")
        driver = Driver()
        pilha.callback(driver.encerra)
        app = Atualizador(driver)
        pilha.callback(app.encerra)
        if os.environ.get("BANCADA_SEM_TELA") != "1":
            print("Janela aberta: o operador conduz a atualização.")
            try:
                return app.proc.wait(PRAZO_OPERADOR_S)
            except subprocess.TimeoutExpired:
                print(f"Passaram {PRAZO_OPERADOR_S} s: o simulador sai do ar e o atualizador "
                      "é encerrado.")
                return 1
        return opera(sim, app)


def opera(sim, app):
    """Sem tela: faz o papel do operador, do começo ao fim da atualização."""
    app.espera_janela()
    app.espera_texto("lbModelo", "QN720 L", prazo=15)
    print(f"Identificada: {app.texto('lbModelo')}, versão {app.texto('lbVersion')}; "
          f"{app.texto('lbMSG')}")
    print("Captura:", app.captura("1_identificada"))

    app.clica("btEnviar")
    caixa = app.espera_caixa()
    print(f"{caixa['titulo']}: {caixa['texto']} -> Sim")
    app.responde(caixa, "IDYES")
    espera(lambda: app.controle("lbAguarde")["visivel"], 15, motivo="Aguarde...")
    print("Aguarde... (a impressora entra no modo de atualização)")

    capturada = False
    ultimo = -1
    fim = time.monotonic() + 300
    while time.monotonic() < fim:
        caixas = app.caixas()
        if caixas:
            break
        barra = app.controle("ProgressBar")
        if barra["visivel"] and barra.get("posicao") is not None:
            pos, maximo = barra["posicao"], barra["maximo"]
            if pos // 25 != ultimo // 25:
                print(f"  bloco {pos} de {maximo}", flush=True)
            ultimo = pos
            if not capturada and pos >= maximo // 2:
                print("Captura:", app.captura("2_transferindo"))
                capturada = True
        time.sleep(0.2)
    caixa = app.espera_caixa(30)
    print("Captura:", app.captura("3_concluida"))
    print(f"{caixa['titulo']}: {caixa['texto']}")
    app.responde(caixa)
    codigo = app.espera_fim(30)
    recebida = sim.imagem()
    print(f"O atualizador saiu com o código {codigo}. A impressora recebeu "
          f"{recebida['blocks']} blocos ({'completa' if recebida['complete'] else 'incompleta'}).")
    return codigo


if __name__ == "__main__":
    capturas().mkdir(parents=True, exist_ok=True)
    sys.exit(main())
