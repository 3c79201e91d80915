"""A janela principal de ponta a ponta: o executável sob o Wine contra o simulador.

Todo teste preenche edAddress com 127.0.0.1 antes de qualquer clique que conecte.
"""
import pathlib
import socket
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "apoio"))
from atualizador import (AVISO, ID, TITULO, CasoDeBancada, liga_com,  # noqa: E402
                         reinicia_area_de_trabalho, wine)
from bancada import Driver, espera  # noqa: E402

WS_TABSTOP = 0x00010000
# O texto que o Wine desta bancada (em inglês: o locale é o C) dá a cada código de erro, sem o
# ponto final: as caixas mostram a causa com ele. Num Windows, o texto vem no idioma dele.
TEXTO_DO_WINE = {2: "File not found", 10061: "Connection refused"}


def porta_tcp_fechada():
    """Uma porta do 127.0.0.1 onde ninguém escuta."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TesteJanela(CasoDeBancada):
    def fecha_e_confere_saida(self, app):
        app.fecha()
        self.assertEqual(app.espera_fim(30), 0)

    # ------------------------------------------------------------------ USB

    def test_usb_desenho_identificacao_e_fim(self):
        self.simulador("usb", com=5, model_reply=":20001", version="03.10.07",
                       datetime="05/02/2017 08:30:00")
        app = self.abre({r"\Device\thcdcacm0": "COM5", r"\Device\Serial0": "COM1"})
        janela = app.espera_janela()

        # A janela: área cliente, borda fixa só com o botão de fechar, centralizada.
        self.assertEqual((janela["cliente"]["largura"], janela["cliente"]["altura"]), (351, 470))
        estilo = janela["estilo"]
        self.assertTrue(estilo["sysmenu"])
        self.assertFalse(estilo["minimizar"] or estilo["maximizar"] or estilo["redimensiona"])
        tela, j = janela["tela"], janela["janela"]
        self.assertLessEqual(abs(j["x"] - (tela["largura"] - j["largura"]) // 2), 1)
        self.assertLessEqual(abs(j["y"] - (tela["altura"] - j["altura"]) // 2), 1)

        app.espera_texto("lbModelo", "QN720 L")
        e = app.estado()["por_nome"]
        self.assertEqual(e["lbVersion"]["texto"], "03.10.07 (05/02/2017)")
        self.assertTrue(e["lbMSG"]["visivel"])
        self.assertEqual(e["lbMSG"]["texto"], "Nova versão: 03.20.02 (11/04/2018)")
        self.assertTrue(e["btEnviar"]["habilitado"])
        app.captura("janela_identificada")

        # Posições e tamanhos de projeto (rótulos: o tamanho acompanha o texto).
        fixos = {
            "Bevel3": (16, 68, 321, 145), "Led": (6, 221, 22, 20), "LedVerde": (312, 227, 22, 20),
            "Image1": (7, 8, 145, 57), "ProgressBar": (16, 417, 145, 25),
            "btEnviar": (196, 417, 145, 43), "StaticText1": (16, 304, 321, 105),
            "edAddress": (32, 174, 137, 27), "edPorta": (180, 174, 73, 27),
            "btConectar": (260, 179, 63, 21),
        }
        for nome, (x, y, w, h) in fixos.items():
            c = e[nome]
            self.assertEqual((c["x"], c["y"], c["largura"], c["altura"]), (x, y, w, h), nome)
        rotulos = {"Label1": (82, 74), "Label2": (31, 241), "lbVersion": (183, 241),
                   "lbMain": (277, 2), "lbAguarde": (9, 420), "lbEthernet": (33, 155),
                   "lbUSB": (33, 99), "Label7": (171, 174), "lbModelo": (183, 221),
                   "Label4": (31, 221), "lbMSG": (31, 265), "cbPorta": (31, 118)}
        for nome, pos in rotulos.items():
            self.assertEqual((e[nome]["x"], e[nome]["y"]), pos, nome)
        for nome in ("Label2", "Label4"):  # o texto em negrito cabe sem invadir os valores
            self.assertLessEqual(e[nome]["x"] + e[nome]["largura"], 183, nome)

        # Textos, estados e a configuração USB.
        textos = {"Label1": " Porta de Comunicação ", "Label2": "Versão Detectada:",
                  "Label4": "Modelo Detectado:", "lbMain": "V.01.02", "lbAguarde": "Aguarde...",
                  "lbEthernet": "Ethernet", "lbUSB": "USB", "Label7": ":",
                  "btEnviar": "Atualizar", "edAddress": "192.168.192.168", "edPorta": "50000",
                  "btConectar": "Conectar", "StaticText1": AVISO}
        for nome, texto in textos.items():
            self.assertEqual(e[nome]["texto"], texto, nome)
        self.assertEqual(e["cbPorta"]["itens"], ["COM5"])
        self.assertEqual(e["cbPorta"]["selecionado"], 0)
        for nome in ("cbPorta", "lbUSB"):
            self.assertTrue(e[nome]["habilitado"], nome)
        for nome in ("edAddress", "edPorta", "btConectar", "lbEthernet"):
            self.assertFalse(e[nome]["habilitado"], nome)
        self.assertFalse(e["lbAguarde"]["visivel"] or e["ProgressBar"]["visivel"]
                         or e["LedVerde"]["visivel"])

        # Ordem do Tab: os que aceitam foco, do topo para baixo na ordem Z.
        tab = [c["id"] for c in app.estado()["controles"] if c["estilo"] & WS_TABSTOP]
        self.assertEqual(tab, [ID[n] for n in ("cbPorta", "btEnviar", "edAddress", "edPorta",
                                               "btConectar")])
        self.assertEqual(app.estado()["foco"], ID["cbPorta"])

        # Identificada: o LED fica aceso (não pisca mais).
        espera(lambda: not app.pisca(), 5, motivo="o LED parar de piscar")
        self.assertTrue(app.controle("Led")["visivel"])
        self.fecha_e_confere_saida(app)

    def test_modelos_igual_mais_novo_e_desconhecido(self):
        casos = [
            # (resposta de modelo, data da impressora, mensagem, btEnviar, nome)
            (":20003", "10/04/2018 16:00:00", "Impressora já possui versão atualizada", False,
             "QN720 ETH"),
            (":20002", "12/04/2018 08:00:00", "Impressora já possui versão atualizada", False,
             "QN720 H"),
            (":20004", "05/02/2017 08:30:00", None, False, ""),
        ]
        for modelo, data, mensagem, habilitado, nome in casos:
            with self.subTest(modelo=modelo):
                sim = self.simulador("modelo" + modelo[1:], com=6, model_reply=modelo,
                                     datetime=data)
                app = self.abre({r"\Device\qn720usb": "COM6"})
                app.espera_janela()
                if mensagem:
                    app.espera_texto("lbMSG", mensagem)
                    e = app.estado()["por_nome"]
                    self.assertEqual(e["lbModelo"]["texto"], nome)
                    self.assertTrue(e["lbMSG"]["visivel"])
                else:
                    espera(lambda: len(sim.quadros("model_query")) >= 2, 10,
                           motivo="as consultas de modelo")
                    self.assertTrue(app.pisca())
                    e = app.estado()["por_nome"]
                    self.assertEqual(e["lbModelo"]["texto"], "")
                    self.assertFalse(e["lbMSG"]["visivel"])
                self.assertEqual(app.controle("btEnviar")["habilitado"], habilitado)
                self.fecha_e_confere_saida(app)
                if not mensagem:
                    # O fim do programa espera a passada em curso: uma consulta de versão
                    # depois do modelo desconhecido já estaria no registro. Nada além das duas
                    # consultas de modelo chegou à impressora.
                    self.assertEqual([q["kind"] for q in sim.quadros()],
                                     ["model_query", "model_query"])
                sim.encerra()

    # ------------------------------------------------------------- Ethernet

    def test_ethernet_porta_invalida_falha_e_conexao(self):
        sim = self.simulador("tcp", model_reply=":20003", version="03.19.00",
                             datetime="01/03/2018 10:00:00")
        app = self.abre({})
        app.espera_janela()
        e = app.estado()["por_nome"]
        self.assertFalse(e["cbPorta"]["habilitado"] or e["lbUSB"]["habilitado"])
        for nome in ("edAddress", "edPorta", "btConectar", "lbEthernet"):
            self.assertTrue(e[nome]["habilitado"], nome)
        self.assertEqual(e["cbPorta"]["itens"], [])
        self.assertTrue(app.pisca())

        # Sempre 127.0.0.1 antes de qualquer conexão.
        app.escreve("edAddress", "127.0.0.1")

        # Porta TCP que não é número: o erro de conversão da plataforma.
        app.escreve("edPorta", "abc")
        app.clica("btConectar")
        caixa = app.espera_caixa()
        self.assertEqual((caixa["titulo"], caixa["texto"], caixa["icone"]),
                         ("Atualizador QN720", "'abc' não é um valor inteiro válido", "erro"))
        app.responde(caixa)

        # Ninguém escuta: a mensagem de conexão, e o botão continua habilitado.
        app.escreve("edPorta", str(porta_tcp_fechada()))
        app.clica("btConectar")
        caixa = app.espera_caixa()
        recusada = "Erro de soquete 10061 em conexão: " + TEXTO_DO_WINE[10061] + "."
        self.assertEqual((caixa["titulo"], caixa["texto"], caixa["icone"]),
                         ("Erro", "Erro de Conexão\r\nImpressora não encontrada!\r\n\r\n" +
                          recusada, "erro"))
        app.responde(caixa)
        self.assertTrue(app.controle("btConectar")["habilitado"])
        self.assertEqual(sim.quadros(), [])

        # Agora o simulador: identifica pelo TCP com uma só thread de detecção.
        app.escreve("edPorta", str(sim.tcp))
        app.clica("btConectar")
        app.espera_texto("lbModelo", "QN720 ETH")
        e = app.estado()["por_nome"]
        self.assertEqual(e["lbVersion"]["texto"], "03.19.00 (01/03/2018)")
        self.assertEqual(e["lbMSG"]["texto"], "Nova versão: 03.20.02 (10/04/2018)")
        self.assertFalse(e["btConectar"]["habilitado"])
        # O fim do programa espera a detecção: uma segunda thread dela já teria mandado as
        # consultas dela. Só as de uma passada chegaram.
        self.fecha_e_confere_saida(app)
        self.assertEqual([q["kind"] for q in sim.quadros()],
                         ["model_query", "model_query", "version_query"])

    def test_fechar_com_a_impressora_tcp_calada_e_na_hora(self):
        # A impressora aceita a conexão e nunca responde: a detecção fica na espera de 5 s
        # da recepção. Fechar tira a janela da tela na hora, e o programa sai logo.
        sim = self.simulador("calada_no_fim", pty=False,
                             rules=[{"on": "any", "silent": True}])
        app = self.abre({})
        app.espera_janela()
        app.aponta_para(sim.tcp)
        app.clica("btConectar")
        espera(lambda: sim.quadros("model_query"), 5, motivo="a consulta de modelo")
        time.sleep(4)  # cenário: o fechamento cai no meio da espera de 5 s da recepção
        inicio = time.monotonic()
        app.fecha()
        espera(lambda: not app.na_tela(), 0.5, passo=0.02, motivo="a janela sair da tela")
        self.assertEqual(app.espera_fim(inicio + 5 - time.monotonic()), 0)

    # ---------------------------------------------------- portas e troca

    def test_porta_que_nao_abre_avisa_antes_da_janela(self):
        liga_com(40, None)
        app = self.abre({r"\Device\thcdcacm0": "COM40"})
        caixa = app.espera_caixa()
        # A causa, numa linha própria: o erro da abertura, com o texto do sistema.
        causa = r"Erro ao abrir a porta \\.\COM40: " + TEXTO_DO_WINE[2] + "."
        self.assertEqual((caixa["titulo"], caixa["texto"], caixa["icone"]),
                         ("Erro", "Erro ao abrir porta COM40.\r\n" + causa, "erro"))
        r = self.driver.pede(cmd="janela", titulo=TITULO)
        self.assertEqual(r.get("hwnd"), 0)  # a janela ainda não apareceu
        app.responde(caixa)
        app.espera_janela()
        e = app.estado()["por_nome"]
        self.assertEqual(e["cbPorta"]["itens"], ["COM40"])
        self.assertEqual(e["cbPorta"]["selecionado"], 0)
        self.assertEqual(e["lbModelo"]["texto"], "")
        self.assertTrue(app.pisca())
        self.fecha_e_confere_saida(app)

    def test_troca_de_porta_durante_a_deteccao_e_fim_com_deteccao_em_curso(self):
        # A primeira impressora responde devagar: um byte a cada 10 ms (a linha nunca
        # cala por uma leitura inteira, de 30 ms, nem com a máquina ocupada), e a passada
        # dela leva uns 4 s.
        lenta = ":20001" + "." * 190
        regra = {"on": "model_query", "reply": lenta.encode().hex(),
                 "fragments": [1] * len(lenta), "gap_ms": 10}
        a = self.simulador("lenta", com=5, rules=[regra])
        b = self.simulador("rapida", com=6, model_reply=":20002")
        app = self.abre({r"\Device\thcdcacm0": "COM5", r"\Device\thcdcacm1": "COM6"})
        app.espera_janela()
        self.assertEqual(app.controle("cbPorta")["itens"], ["COM5", "COM6"])
        self.assertEqual(a.quadros("version_query"), [])  # a passada ainda está em curso
        app.escolhe("cbPorta", 1)
        app.espera_texto("lbModelo", "QN720 H", prazo=20)
        # A troca esperou a passada da primeira acabar antes de fechar a porta dela.
        self.assertEqual(len(a.quadros("version_query")), 1)
        self.assertEqual(len(b.quadros("model_query")), 2)

        # Escolher de novo a mesma porta também refaz tudo; fechar a janela no meio da
        # detecção espera a passada e sai com 0.
        b.config(rules=[regra])
        app.escolhe("cbPorta", 1)
        espera(lambda: b.quadros("model_query"), 5, motivo="a nova detecção")
        app.fecha()
        self.assertEqual(app.espera_fim(30), 0)
        self.assertEqual(len(b.quadros("version_query")), 1)


    # ------------------------------------------------------------------ DPI

    def test_escala_o_desenho_com_o_dpi(self):
        # Sob o Wine, o DPI vem do registro lido quando a área de trabalho virtual e cada
        # processo começaram: muda o registro, recomeça a área de trabalho e o driver, e no
        # fim volta tudo a 96.
        desktop = r"HKCU\Control Panel\Desktop"
        self.driver.encerra()
        self.addCleanup(reinicia_area_de_trabalho)
        self.addCleanup(wine, "reg", "add", desktop, "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                        "96", "/f")
        wine("reg", "add", desktop, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f")
        reinicia_area_de_trabalho()
        self.driver = Driver()
        self.addCleanup(self.driver.encerra)
        self.simulador("dpi", com=5, model_reply=":20001")
        app = self.abre({r"\Device\thcdcacm0": "COM5"})
        janela = app.espera_janela()
        self.assertEqual(janela["dpi"], 144)
        self.assertEqual((janela["cliente"]["largura"], janela["cliente"]["altura"]), (527, 705))
        app.espera_texto("lbModelo", "QN720 L")
        e = app.estado()["por_nome"]
        for nome, esperado in {"btEnviar": (294, 626, 218, 65), "Bevel3": (24, 102, 482, 218),
                               "edAddress": (48, 261, 206, 41)}.items():
            c = e[nome]
            self.assertEqual((c["x"], c["y"], c["largura"], c["altura"]), esperado, nome)
        self.assertEqual((e["lbModelo"]["x"], e["lbModelo"]["y"]), (275, 332))
        # O texto em negrito maior continua cabendo antes dos valores.
        self.assertLessEqual(e["Label4"]["x"] + e["Label4"]["largura"], 275)
        app.captura("janela_144dpi")
        self.fecha_e_confere_saida(app)


if __name__ == "__main__":
    unittest.main()
