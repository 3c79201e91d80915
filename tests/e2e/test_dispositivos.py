"""A bancada que muda com o programa aberto: a impressora ligada ao PC, desligada dele ou
ligada depois do programa, de ponta a ponta (o executável sob o Wine, o simulador e o driver).

A porta que chega é um pty ligado como COM e um valor novo em SERIALCOMM; o aviso do Windows
é o WM_DEVICECHANGE que as janelas de topo recebem. Todo teste que conecta pelo TCP
preenche edAddress com 127.0.0.1 antes.
"""
import pathlib
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "apoio"))
from atualizador import CasoDeBancada, liga_com, registra_portas  # noqa: E402
from bancada import espera  # noqa: E402

COM = 14
ANTIGA = {"version": "03.10.07", "datetime": "05/02/2017 08:30:00"}
REDE = ("edAddress", "edPorta", "btConectar", "lbEthernet")
# comum/Ajustes.h: uma detecção sem resposta nenhuma se repete depois deste intervalo.
INTERVALO_NOVA_DETECCAO_S = 2.0


class Dispositivos(CasoDeBancada):
    def quantas(self, sim):
        return len(sim.quadros("model_query")), len(sim.quadros("version_query"))

    def test_liga_troca_e_desliga_a_impressora_com_o_programa_aberto(self):
        app = self.abre({})
        app.espera_janela()
        e = app.estado()["por_nome"]
        self.assertEqual(e["cbPorta"]["itens"], [])
        self.assertTrue(all(e[n]["habilitado"] for n in REDE))

        # Ligada ao PC depois do programa: a porta aparece, é escolhida e a impressora é
        # identificada, sem o operador fazer nada; a rede fica desabilitada.
        a = self.simulador("ligada", com=COM, model_reply=":20001", **ANTIGA)
        registra_portas({r"\Device\thcdcacm0": f"COM{COM}"})
        app.aviso_de_dispositivos()
        app.espera_texto("lbModelo", "QN720 L", prazo=15)
        e = app.estado()["por_nome"]
        self.assertEqual((e["cbPorta"]["itens"], e["cbPorta"]["selecionado"]), ([f"COM{COM}"], 0))
        self.assertTrue(e["cbPorta"]["habilitado"] and e["lbUSB"]["habilitado"])
        self.assertFalse(any(e[n]["habilitado"] for n in REDE))
        espera(lambda: app.controle("btEnviar")["habilitado"], 5, motivo="btEnviar")

        # Outra porta chega: a escolhida continua, com a identificação, e nada é enviado.
        b = self.simulador("outra", com=COM + 1, model_reply=":20002", **ANTIGA)
        antes = self.quantas(a)
        registra_portas({r"\Device\thcdcacm0": f"COM{COM}",
                         r"\Device\thcdcacm1": f"COM{COM + 1}"})
        app.aviso_de_dispositivos()
        espera(lambda: len(app.controle("cbPorta")["itens"]) == 2, 5, motivo="a segunda porta")
        # A lista é preenchida no fim do tratamento do aviso, que não olha a fila depois
        # dela: o estado lido agora é o de depois do tratamento.
        e = app.estado()["por_nome"]
        self.assertEqual(e["cbPorta"]["selecionado"], 0)
        self.assertEqual(e["lbModelo"]["texto"], "QN720 L")
        self.assertTrue(e["btEnviar"]["habilitado"])
        self.assertEqual((self.quantas(a), b.quadros()), (antes, []))

        # A escolhida sai (o cabo da primeira): a identificação some, e a outra porta é
        # escolhida e identificada, como numa troca de porta.
        registra_portas({r"\Device\thcdcacm1": f"COM{COM + 1}"})
        app.aviso_de_dispositivos()
        app.espera_texto("lbModelo", "QN720 H", prazo=15)
        self.assertEqual(app.controle("cbPorta")["itens"], [f"COM{COM + 1}"])
        # Esta troca espera a passada em curso na primeira antes de fechá-la: o que a
        # chegada da outra porta tivesse mandado já está nos registros. A primeira não
        # recebeu mais nada, e a outra, só a passada desta troca.
        self.assertEqual(self.quantas(a), antes)
        self.assertEqual([q["kind"] for q in b.quadros()],
                         ["model_query", "model_query", "version_query"])

        # A última sai: tudo limpo, o botão desabilitado, o LED piscando; sem porta
        # nenhuma, a rede volta a poder ser usada, como no começo com a lista vazia.
        registra_portas({})
        app.aviso_de_dispositivos()
        espera(lambda: app.controle("cbPorta")["itens"] == [], 5, motivo="a lista vazia")
        e = app.estado()["por_nome"]
        self.assertEqual((e["lbModelo"]["texto"], e["lbVersion"]["texto"]), ("", ""))
        self.assertFalse(e["btEnviar"]["habilitado"] or e["cbPorta"]["habilitado"])
        self.assertTrue(all(e[n]["habilitado"] for n in REDE))
        self.assertTrue(app.pisca())
        app.fecha()
        self.assertEqual(app.espera_fim(30), 0)

    def test_impressora_trocada_na_mesma_porta_durante_a_confirmacao_e_identificada(self):
        # A (uma QN720 L) identificada na COM; com "Confirma atualização?" aberta, a porta
        # de A morre (o handle aberto passa a dar erro de E/S) e uma QN720 H chega com o
        # mesmo nome de COM. Sob o Wine o aviso é só DBT_DEVNODES_CHANGED, sem dizer qual
        # porta saiu.
        a = self.simulador("trocada_a", com=COM, model_reply=":20001", **ANTIGA)
        b = self.simulador("trocada_b", model_reply=":20002", **ANTIGA)
        app = self.abre({r"\Device\thcdcacm0": f"COM{COM}"})
        app.espera_janela()
        app.espera_texto("lbModelo", "QN720 L", prazo=15)
        espera(lambda: app.controle("btEnviar")["habilitado"], 5, motivo="btEnviar")
        app.clica("btEnviar")
        pergunta = app.espera_caixa()
        self.assertEqual(pergunta["texto"], "Confirma atualização?")
        a.fecha_ligacao(ligacao="pty")
        liga_com(COM, b.pty)
        app.aviso_de_dispositivos()
        app.responde(pergunta, "IDYES")

        # O handle antigo está morto: a escrita da consulta de presença falha, e a caixa é a da
        # exceção, com a causa (o texto é o do Wine para o handle de um pty que sumiu); nada
        # chega a impressora nenhuma.
        caixa = app.espera_caixa()
        self.assertEqual((caixa["titulo"], caixa["texto"], caixa["icone"]),
                         ("Atualizador QN720", "Erro de escrita na porta serial: Not ready.", "erro"))
        app.responde(caixa)
        # E a janela acha sozinha a impressora nova na mesma porta.
        app.espera_texto("lbModelo", "QN720 H", prazo=5)
        app.espera_texto("lbMSG", "Nova versão: 03.20.02 (11/04/2018)", prazo=5)
        self.assertEqual(a.quadros("update_request") + b.quadros("update_request"), [])
        self.assertEqual(self.quantas(b), (2, 1))

    def test_impressora_ligada_depois_e_achada_sem_o_operador(self):
        # Calada nas 3 primeiras consultas de modelo (desligada), depois responde: a
        # detecção repete a cada 2 s e acha a impressora; depois, nada mais é perguntado:
        # o que chega a ela em seguida é a consulta do clique em "Atualizar".
        for via in ("serial", "tcp"):
            with self.subTest(via):
                sim = self.simulador("depois_" + via, com=COM if via == "serial" else None,
                                     model_reply=":20001", rules=[
                                         {"on": "model_query", "silent": True, "times": 3},
                                         # o clique acaba logo, em "Tente novamente!"
                                         {"on": "update_request", "silent": True}],
                                     **ANTIGA)
                app = self.abre({r"\Device\thcdcacm0": f"COM{COM}"} if via == "serial" else {})
                app.espera_janela()
                try:
                    if via == "tcp":
                        app.aponta_para(sim.tcp)
                        app.clica("btConectar")
                    self.assertTrue(app.pisca())
                    app.espera_texto("lbModelo", "QN720 L", prazo=45)
                    self.assertEqual(self.quantas(sim), (4, 1))
                    identificada = sim.quadros()[-1]["t"]
                    self.assertTrue(app.controle("btEnviar")["habilitado"])
                    # Cenário: o operador clica em "Atualizar" mais que duas vezes o
                    # intervalo das novas tentativas depois da identificação.
                    time.sleep(2 * INTERVALO_NOVA_DETECCAO_S + 1)
                    self.confirma_e_tente_novamente(app)
                    depois = sim.quadros()[5:]
                    self.assertEqual([q["kind"] for q in depois],
                                     ["version_query", "update_request"])
                    self.assertGreater(depois[0]["t"] - identificada,
                                       2 * INTERVALO_NOVA_DETECCAO_S)
                finally:
                    app.encerra()  # o próximo caso acha a janela pelo título

    def confirma_e_tente_novamente(self, app):
        """Clica em "Atualizar" e confirma; a impressora cala ao pedido do modo de
        atualização, e o clique acaba em "Tente novamente!"."""
        app.clica("btEnviar")
        caixa = app.espera_caixa()
        self.assertEqual((caixa["titulo"], caixa["texto"], caixa["icone"]),
                         ("Confirmação", "Confirma atualização?", "pergunta"))
        app.responde(caixa, "IDYES")
        caixa = app.espera_caixa()
        self.assertEqual((caixa["titulo"], caixa["texto"], caixa["icone"]),
                         ("Erro", "Tente novamente!", "erro"))
        app.responde(caixa)

    def test_impressora_que_responde_com_modelo_desconhecido_nao_e_perguntada_de_novo(self):
        sim = self.simulador("desconhecida", com=COM, model_reply=":20004", **ANTIGA)
        app = self.abre({r"\Device\thcdcacm0": f"COM{COM}"})
        app.espera_janela()
        espera(lambda: self.quantas(sim)[0] >= 2, 10, motivo="as consultas de modelo")
        respondida = sim.quadros("model_query")[1]["t"]
        self.assertEqual(app.texto("lbModelo"), "")
        self.assertTrue(app.pisca())
        # Cenário: a porta é escolhida de novo mais que duas vezes o intervalo das novas
        # tentativas depois da resposta. Só então ela é perguntada de novo: a primeira
        # consulta depois da resposta é a da troca, e ela vem depois desse intervalo.
        time.sleep(2 * INTERVALO_NOVA_DETECCAO_S + 1)
        app.escolhe("cbPorta", 0)
        espera(lambda: self.quantas(sim)[0] >= 4, 10, motivo="a passada da troca")
        quadros = sim.quadros()
        self.assertEqual([q["kind"] for q in quadros[:4]], ["model_query"] * 4)
        self.assertGreater(quadros[2]["t"] - respondida, 2 * INTERVALO_NOVA_DETECCAO_S)
        self.assertEqual(app.texto("lbModelo"), "")


if __name__ == "__main__":
    unittest.main()
