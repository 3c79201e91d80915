"""O qn720.exe sob o Wine: as portas da impressora no registro e uma atualização por uma porta
COM e uma pelo TCP, com o reinício da impressora e a versão lida de volta.

A porta COM é o link que o próprio simulador mantém em dosdevices: quando a impressora
reinicia, o pty some e volta outro, e a COM passa a abrir o novo, como um cabo USB que sai e
volta. Todo acesso é ao 127.0.0.1.
"""
import os
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "apoio"))
from atualizador import CasoDeBancada, registra_portas  # noqa: E402
from bancada import problema_da_imagem  # noqa: E402
from linha_de_comando import roda  # noqa: E402

COM = 17
ANTIGA = {"version": "03.10.07", "datetime": "05/02/2017 08:30:00"}
REINICIO = {"after_ms": 200, "away_ms": 1500, "back": "new"}


class Qn720NoWindows(CasoDeBancada):
    def test_portas_da_impressora_no_registro(self):
        registra_portas({r"\Device\thcdcacm0": "COM7", r"\Device\Serial0": "COM1",
                         r"\Device\qn7201": "COM9"})
        q = roda("portas", "--json", windows=True, prazo=60)
        self.assertEqual([p["nome"] for p in q.json()["portas"]], ["COM9", "COM7"])

    def test_impressora_com_a_janela_aberta_nela_esta_em_uso(self):
        # A janela tem a porta COM aberta (sem compartilhamento) e a trava da impressora na
        # rede: o qn720 sai com 9 (em uso) nas duas, sem mandar nada.
        for via in ("serial", "tcp"):
            with self.subTest(via):
                sim = self.simulador(f"qn720_janela_{via}", com=COM if via == "serial" else None,
                                     **ANTIGA)
                app = self.abre({r"\Device\thcdcacm0": f"COM{COM}"} if via == "serial" else {})
                try:
                    app.espera_janela()
                    if via == "tcp":
                        app.aponta_para(sim.tcp)
                        app.clica("btConectar")
                    app.espera_texto("lbModelo", "QN720 L", prazo=15)
                    antes = len(sim.quadros())
                    alvo = ["--serial", f"COM{COM}"] if via == "serial" else \
                        ["--tcp", f"127.0.0.1:{sim.tcp}"]
                    q = roda("identifica", *alvo, "--json", windows=True, prazo=60)
                    self.assertEqual(q.json()["codigo"], 9, q.json()["mensagem"])
                    self.assertEqual(len(sim.quadros()), antes)
                finally:
                    app.encerra()  # o próximo caso acha a janela pelo título

    def test_atualiza_pela_com_e_pelo_tcp_e_le_a_versao_de_volta(self):
        link = pathlib.Path(os.environ["WINEPREFIX"]) / "dosdevices" / f"com{COM}"
        for via in ("serial", "tcp"):
            with self.subTest(via):
                sim = self.simulador(f"qn720_windows_{via}", pty=via == "serial",
                                     tcp=via == "tcp",
                                     pty_link=link if via == "serial" else None,
                                     model_reply=":20002", reboot=REINICIO, **ANTIGA)
                alvo = ["--serial", f"COM{COM}"] if via == "serial" else \
                    ["--tcp", f"127.0.0.1:{sim.tcp}"]
                q = roda("atualiza", *alvo, "--sim", "--espera-reinicio", "15", "--json",
                         windows=True, prazo=120)
                j = q.json()
                self.assertEqual((j["codigo"], j["resultado"]), (0, "atualizada"), j["mensagem"])
                self.assertEqual((j["modelo"], j["versao_antes"], j["versao_depois"],
                                  j["data_depois"]),
                                 ("QN720 H", "03.10.07", "03.20.02", "11/04/2018"))
                self.assertIsNone(problema_da_imagem(sim, ":20002"))
                sim.encerra()


if __name__ == "__main__":
    unittest.main()
