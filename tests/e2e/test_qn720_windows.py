"""O qn720.exe sob o Wine: as portas da impressora no registro, a trava da impressora (com a
janela e com outro qn720, como quer que cada um escreva a impressora) e uma atualização por uma
porta COM e uma pelo TCP, com o reinício da impressora, a versão lida de volta e o diário.

A porta COM é o link que o próprio simulador mantém em dosdevices: quando a impressora
reinicia, o pty some e volta outro, e a COM passa a abrir o novo, como um cabo USB que sai e
volta. Todo acesso é ao 127.0.0.1 (localhost é ele também).
"""
import os
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "apoio"))
from atualizador import CasoDeBancada, caminho_do_wine, registra_portas  # noqa: E402
from bancada import espera, problema_da_imagem  # noqa: E402
from linha_de_comando import Qn720, roda  # noqa: E402

COM = 17
ANTIGA = {"version": "03.10.07", "datetime": "05/02/2017 08:30:00"}
REINICIO = {"after_ms": 200, "away_ms": 1500, "back": "new"}
EM_USO = ("Erro", "Erro de Conexão\r\nImpressora não encontrada!\r\n\r\n"
          "A impressora está em uso por outro programa.", "erro")
# O tipo de cada quadro no registro do simulador e no diário do qn720.
TIPO_NO_DIARIO = {"model_query": "consulta_modelo", "version_query": "consulta_versao",
                  "update_request": "pedido", "header": "cabecalho", "block": "bloco",
                  "end": "fim"}


def blocos_em_andamento(sim):
    """Espera a impressora receber os primeiros blocos de uma atualização."""
    espera(lambda: len(sim.quadros("block")) >= 5, 60, motivo="os blocos")


class Qn720NoWindows(CasoDeBancada):
    def test_portas_da_impressora_no_registro(self):
        registra_portas({r"\Device\thcdcacm0": "COM7", r"\Device\Serial0": "COM1",
                         r"\Device\qn7201": "COM9"})
        q = roda("portas", "--json", windows=True, prazo=60)
        self.assertEqual([p["nome"] for p in q.json()["portas"]], ["COM9", "COM7"])

    def test_impressora_com_a_janela_aberta_nela_esta_em_uso(self):
        # A janela tem a porta COM aberta (sem compartilhamento) e a trava da impressora na
        # rede: o qn720 sai com 9 (em uso) nas duas, sem mandar nada, também quando escreve a
        # mesma impressora de outro jeito (a trava é dela, não da grafia).
        # (via, como o qn720 escreve a impressora que a janela tem como COM17 ou 127.0.0.1)
        casos = [("serial", f"COM{COM}"), ("serial", rf"\\.\com{COM}"),
                 ("tcp", "127.0.0.1:{p}"), ("tcp", "localhost:{p}")]
        for via, grafia in casos:
            with self.subTest(via=via, grafia=grafia):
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
                    q = roda("identifica", "--" + via, grafia.format(p=sim.tcp), "--json",
                             windows=True, prazo=60)
                    self.assertEqual(q.json()["codigo"], 9, q.json()["mensagem"])
                    self.assertEqual(len(sim.quadros()), antes)
                finally:
                    app.encerra()  # o próximo caso acha a janela pelo título
                sim.encerra()

    def test_o_segundo_qn720_na_mesma_impressora_por_outro_nome_sai_com_9(self):
        # O primeiro atualiza a impressora pelo endereço; o segundo a pede pelo nome, que
        # resolve para o mesmo endereço: ele sai com 9 sem mandar nada, e o primeiro segue.
        sim = self.simulador("qn720_dois", pty=False, model_reply=":20002", reboot=REINICIO,
                             **ANTIGA)
        um = Qn720("atualiza", "--tcp", f"127.0.0.1:{sim.tcp}", "--sim", "--espera-reinicio",
                   15, "--json", windows=True)
        self.addCleanup(um.encerra)
        blocos_em_andamento(sim)
        consultas = len(sim.quadros("model_query"))
        dois = roda("identifica", "--tcp", f"localhost:{sim.tcp}", "--json", windows=True,
                    prazo=60)
        self.assertEqual(dois.json()["codigo"], 9, dois.json()["mensagem"])
        # Nenhuma consulta de modelo a mais, com o primeiro ainda nos blocos (a leitura de
        # volta dele, depois do fim, mandaria outras).
        self.assertEqual((len(sim.quadros("model_query")), sim.quadros("end")), (consultas, []))
        um.espera(120)
        self.assertEqual(um.json()["codigo"], 0, um.json()["mensagem"])
        self.assertIsNone(problema_da_imagem(sim, ":20002"))
        self.assertEqual(len(sim.quadros("update_request")), 1)

    def test_a_janela_nao_conecta_na_impressora_que_um_qn720_atualiza(self):
        # O qn720 atualiza a impressora pelo nome; a janela a pede pelo endereço: ela mostra a
        # causa e não manda nada.
        sim = self.simulador("qn720_antes_da_janela", pty=False, **ANTIGA)
        app = self.abre({})
        app.espera_janela()
        app.aponta_para(sim.tcp)
        q = Qn720("atualiza", "--tcp", f"localhost:{sim.tcp}", "--sim", "--json", windows=True)
        self.addCleanup(q.encerra)
        blocos_em_andamento(sim)
        consultas = len(sim.quadros("model_query"))
        app.clica("btConectar")
        caixa = app.espera_caixa()
        self.assertEqual((caixa["titulo"], caixa["texto"], caixa["icone"]), EM_USO)
        app.responde(caixa)
        # O fim da janela: o que ela mandasse já estaria no registro. Nenhuma consulta de
        # modelo a mais, com o qn720 ainda nos blocos.
        app.fecha()
        self.assertEqual(app.espera_fim(30), 0)
        self.assertEqual((len(sim.quadros("model_query")), sim.quadros("end")), (consultas, []))
        # O qn720 não é o assunto: a ligação cai, e ele acaba logo.
        sim.fecha_ligacao(reset=True)
        q.espera(60)

    def test_atualiza_pela_com_e_pelo_tcp_e_le_a_versao_de_volta(self):
        link = pathlib.Path(os.environ["WINEPREFIX"]) / "dosdevices" / f"com{COM}"
        for via in ("serial", "tcp"):
            with self.subTest(via):
                sim = self.simulador(f"qn720_windows_{via}", pty=via == "serial",
                                     tcp=via == "tcp",
                                     pty_link=link if via == "serial" else None,
                                     model_reply=":20002", reboot=REINICIO, **ANTIGA)
                alvo = f"COM{COM}" if via == "serial" else f"127.0.0.1:{sim.tcp}"
                diario = caminho_do_wine(sim.pasta / "diario.tsv")
                q = roda("atualiza", "--" + via, alvo, "--sim", "--espera-reinicio", "15",
                         "--json", "--diario", diario, windows=True, prazo=120)
                j = q.json()
                self.assertEqual((j["codigo"], j["resultado"]), (0, "atualizada"), j["mensagem"])
                self.assertEqual((j["modelo"], j["versao_antes"], j["versao_depois"],
                                  j["data_depois"]),
                                 ("QN720 H", "03.10.07", "03.20.02", "11/04/2018"))
                self.assertIsNone(problema_da_imagem(sim, ":20002"))
                self.assertEqual(j["diario"], {"arquivo": diario, "erro": None})
                self.confere_diario(sim.pasta / "diario.tsv", sim, alvo, via)
                sim.encerra()

    def confere_diario(self, arquivo, sim, alvo, via):
        """O diário de uma atualização com a leitura de volta: cada quadro que a impressora
        recebeu, na ordem, as respostas e os eventos da ligação, do alvo, em ordem no tempo."""
        linhas = [linha.split("\t") for linha in arquivo.read_text("utf-8").splitlines()]
        self.assertEqual({(len(l) >= 4, l[1]) for l in linhas}, {(True, alvo)})
        instantes = [int(l[0]) for l in linhas]
        self.assertEqual(instantes, sorted(instantes))
        # O que saiu é o que a impressora recebeu; o bloco vai só com o código e o índice (e a
        # soma, depois de " ... ").
        saidas = [(l[3], int(l[4]), l[5].split(" ... ")[0]) for l in linhas if l[2] == "->"]
        recebidos = [(TIPO_NO_DIARIO[q["kind"]], q["len"],
                      bytes.fromhex(q["hex"])[:3 if q["kind"] == "block" else None].hex(" "))
                     for q in sim.quadros()]
        self.assertEqual(saidas, recebidos)
        respostas = [l for l in linhas if l[2] == "<-"]
        self.assertEqual(respostas[0][3:], ["resposta", "6", b":20002".hex(" ")])
        self.assertLessEqual({"deadbeef", "ack"}, {l[3] for l in respostas})
        # Os eventos: a abertura antes do primeiro quadro, o fechamento depois do quadro de fim,
        # a leitura de volta e, na última linha, o fechamento da ligação dela.
        abre = f"conectada em 127.0.0.1 porta {sim.tcp}" if via == "tcp" else "porta aberta"
        fecha = "conexão fechada" if via == "tcp" else "porta fechada"
        eventos = [(i, l[3]) for i, l in enumerate(linhas) if l[2] == "--"]
        fim = next(i for i, l in enumerate(linhas) if l[2] == "->" and l[3] == "fim")
        self.assertEqual([texto for _, texto in eventos[:3]],
                         [abre, fecha, "leitura de volta: tentativa 1"])
        self.assertEqual([texto for _, texto in eventos[-2:]], [abre, fecha])
        self.assertEqual((eventos[0][0], eventos[-1][0]), (0, len(linhas) - 1))
        self.assertGreater(eventos[1][0], fim)

if __name__ == "__main__":
    unittest.main()
