"""Demonstração do comando de execução, dentro da bancada (tests/bancada.sh).

Um simulador faz o papel de uma QN720 L com firmware antigo numa COM virtual registrada
como \\Device\\thcdcacm0. Com tela, o atualizador abre e o operador clica. Sem tela (sob
o Xvfb), este script faz o papel do operador pelo driver de interface: espera a
identificação, confirma a atualização, mostra o progresso e o desfecho e guarda capturas
da janela (identificada, transferindo, concluída) em build/capturas/.
"""
import os
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from bancada_e2e import (CAPTURAS, Atualizador, Driver, Simulador, espera,  # noqa: E402
                         liga_com, registra_portas)

COM = 5


def main():
    sim = Simulador("demonstracao", model_reply=":20001", version="03.10.07",
                    datetime="05/02/2017 08:30:00")
    liga_com(COM, sim.pty)
    registra_portas({r"\Device\thcdcacm0": f"COM{COM}"})
    print(f"Simulador: QN720 L com firmware 03.10.07 (05/02/2017) na COM{COM}.")
    driver = Driver()
    app = Atualizador(driver)
    try:
        if os.environ.get("BANCADA_SEM_TELA") != "1":
            print("Janela aberta: o operador conduz a atualização.")
            return app.proc.wait()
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
    finally:
        app.encerra()
        driver.encerra()
        sim.encerra()
        liga_com(COM, None)


if __name__ == "__main__":
    CAPTURAS.mkdir(parents=True, exist_ok=True)
    sys.exit(main())
