"""A atualização de firmware de ponta a ponta: o executável sob o Wine, o simulador de
impressora e o driver de interface. A imagem recebida é comparada byte a byte com a
empacotada.

Todo teste pelo TCP preenche edAddress com 127.0.0.1 antes de conectar.
"""
import pathlib
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "apoio"))
from atualizador import (ID, SUCESSO, TITULO, Atualizador, CasoDeBancada, liga_com,  # noqa: E402
                         registra_portas)
from bancada import Simulador, espera, problemas_da_transferencia  # noqa: E402

COM = 7
WM_QUERYENDSESSION = 0x0011
SC_MOVE = 0xF010
WM_NCLBUTTONDOWN = 0x00A1
HTCAPTION = 2
WM_COMMAND = 0x0111
CB_SETCURSEL = 0x014E
CBN_SELCHANGE = 1


def nak(bloco=None, tentativa=None, codigo=4, **extra):
    regra = {"on": "block" if bloco is not None else "header", "nak": codigo}
    if bloco is not None:
        regra["block"] = bloco
    if tentativa is not None:
        regra["attempt"] = tentativa
    regra.update(extra)
    return regra


def erro(n):
    return ("Erro", f"Erro ao transferir arquivo [{n}].", "erro")


NAO_RESPONDE = ("Erro", "Impressora não responde!", "erro")


class Transferencia(CasoDeBancada):

    # ------------------------------------------------------------- apoio

    def prepara(self, nome, via="serial", modelo=":20001", **config):
        """Simulador e atualizador com a impressora identificada e a versão nova oferecida."""
        sim = Simulador(nome, model_reply=modelo, version="03.10.07",
                        datetime="05/02/2017 08:30:00", **config)
        self.addCleanup(sim.encerra)
        if via == "serial":
            liga_com(COM, sim.pty)
            self.addCleanup(liga_com, COM, None)
            registra_portas({r"\Device\thcdcacm0": f"COM{COM}"})
        else:
            registra_portas({})
        app = Atualizador(self.driver)
        self.addCleanup(app.encerra)
        app.espera_janela()
        if via == "tcp":
            app.aponta_para(sim.tcp)
            app.clica("btConectar")
        app.espera_texto("lbMSG", "Nova versão: 03.20.02 (" +
                         ("10/04/2018)" if modelo == ":20003" else "11/04/2018)"), prazo=15)
        espera(lambda: app.controle("btEnviar")["habilitado"], 5, motivo="btEnviar habilitado")
        return sim, app

    def confirma(self, app, botao="IDYES"):
        app.clica("btEnviar")
        caixa = app.espera_caixa()
        self.assertEqual((caixa["titulo"], caixa["texto"], caixa["icone"]),
                         ("Confirmação", "Confirma atualização?", "pergunta"))
        self.assertEqual(sorted(b["id"] for b in caixa["botoes"]), [6, 7])  # IDYES, IDNO
        app.responde(caixa, botao)

    def desfecho(self, app, prazo=120):
        """A caixa final (título, texto, ícone); depois de OK o programa sai com 0."""
        caixa = app.espera_caixa(prazo)
        resultado = (caixa["titulo"], caixa["texto"], caixa["icone"])
        app.responde(caixa)
        self.assertEqual(app.espera_fim(30), 0)
        return resultado

    def confere_imagem(self, sim, modelo):
        self.assertEqual(problemas_da_transferencia(sim, modelo), [])

    def dois_cabecalhos_iguais(self, sim):
        cabecalhos = [h["hex"] for h in sim.quadros("header")]
        self.assertEqual(len(cabecalhos), 2)
        self.assertEqual(cabecalhos[0], cabecalhos[1])

    def mesmo_bloco_quatro_vezes(self, sim):
        """O bloco 3 saiu quatro vezes, o mesmo quadro, e o ACK zerou UltimaRejeicao."""
        reenvios = self.blocos(sim, 3)
        self.assertEqual(len(reenvios), 4)
        self.assertEqual(len({b["hex"] for b in reenvios}), 1)

    def blocos(self, sim, indice=None):
        return [b for b in sim.quadros("block") if indice is None or b["block"] == indice]

    # ------------------------------------------------------------- casos

    def test_atualiza_os_tres_modelos_pela_serial_e_um_pelo_tcp(self):
        casos = [
            # (via, modelo, regras) — o H pela serial recebe os ACK em pedaços
            ("serial", ":20001", []),
            ("serial", ":20002", [{"on": "block", "fragments": [1, 1], "gap_ms": 10}]),
            ("serial", ":20003", []),
            ("tcp", ":20002", []),
        ]
        for i, (via, modelo, regras) in enumerate(casos):
            with self.subTest(via=via, modelo=modelo):
                sim, app = self.prepara(f"atualiza{i}", via, modelo, rules=regras)
                self.confirma(app)
                if i == 0:
                    self.confere_janela_travada(app)
                self.assertEqual(self.desfecho(app), ("Aviso", SUCESSO, "informacao"))
                self.confere_imagem(sim, modelo)

    def confere_janela_travada(self, app):
        # Modo de atualização: "Aguarde...", sem botão de fechar, ligação travada.
        espera(lambda: app.controle("lbAguarde")["visivel"], 10, motivo="Aguarde...")
        janela = self.driver.pede(cmd="janela", titulo=TITULO)
        self.assertFalse(janela["estilo"]["sysmenu"])
        # Na espera de 5 s a janela responde (não fica "não respondendo") e recusa o fim
        # da sessão do Windows.
        inicio = time.monotonic()
        r = self.driver.pede(cmd="envia", hwnd=app.hwnd, msg=WM_QUERYENDSESSION)
        self.assertTrue(r["ok"], r)
        self.assertEqual(r["resultado"], 0)
        self.assertLess(time.monotonic() - inicio, 1.5)
        e = app.estado()["por_nome"]
        for nome in ("btEnviar", "cbPorta", "edAddress", "edPorta", "btConectar"):
            self.assertFalse(e[nome]["habilitado"], nome)
        app.captura("aguardando_modo_de_atualizacao")
        # Os blocos: a barra anda, e nem WM_CLOSE nem Alt+F4 fecham a janela.
        espera(lambda: (app.controle("ProgressBar")["posicao"] or 0) > 20, 30,
               motivo="a barra de progresso andar")
        e = app.estado()["por_nome"]
        self.assertTrue(e["ProgressBar"]["visivel"])
        self.assertFalse(e["lbAguarde"]["visivel"])
        self.assertEqual(e["ProgressBar"]["maximo"], 226)
        app.captura("transferindo")
        app.fecha()
        self.driver.pede(cmd="syscomando", hwnd=app.hwnd, sc="SC_CLOSE")
        self.driver.pede(cmd="tecla", hwnd=app.hwnd, vk=0x73, alt=True)
        antes = app.controle("ProgressBar")["posicao"]
        espera(lambda: (app.controle("ProgressBar")["posicao"] or 0) > antes + 10, 20,
               motivo="a transferência seguir depois dos pedidos de fechar")
        self.assertIsNone(app.proc.poll())

    def test_nao_nao_envia_nada(self):
        sim, app = self.prepara("nao")
        # Fora da transferência, a janela deixa a sessão do Windows acabar.
        r = self.driver.pede(cmd="envia", hwnd=app.hwnd, msg=WM_QUERYENDSESSION)
        self.assertEqual(r.get("resultado"), 1)
        antes = len(sim.quadros())
        self.confirma(app, "IDNO")
        self.assertTrue(app.controle("btEnviar")["habilitado"])
        # O fechamento (postado) só é atendido depois de o clique acabar, e o programa sai:
        # o que o "Não" mandasse já teria saído, e está no registro do simulador.
        app.fecha()
        self.assertEqual(app.espera_fim(30), 0)
        self.assertEqual(len(sim.quadros()), antes)

    def test_sem_resposta_a_versao_ou_ao_pedido_tente_novamente(self):
        casos = [
            # a primeira consulta de versão é a da identificação
            ("versao", {"on": "version_query", "n": 2, "silent": True}, 0),
            ("pedido", {"on": "update_request", "n": 1, "silent": True}, 1),
        ]
        for nome, regra, pedidos in casos:
            with self.subTest(nome):
                sim, app = self.prepara("tente_" + nome,
                                        rules=[regra, nak(bloco=0, tentativa=1, codigo=4)])
                self.confirma(app)
                caixa = app.espera_caixa()
                self.assertEqual((caixa["titulo"], caixa["texto"], caixa["icone"]),
                                 ("Erro", "Tente novamente!", "erro"))
                app.responde(caixa)
                self.assertEqual(len(sim.quadros("update_request")), pedidos)
                janela = self.driver.pede(cmd="janela", titulo=TITULO)
                self.assertTrue(janela["estilo"]["sysmenu"])
                self.assertTrue(app.controle("btEnviar")["habilitado"])
                # Um segundo clique refaz tudo, sem thread de detecção para parar.
                self.confirma(app)
                self.assertEqual(self.desfecho(app), erro(3))
                self.assertEqual(len(sim.quadros("update_request")), pedidos + 1)
                self.assertEqual(len(sim.quadros("header")), 1)

    def test_recusas_do_cabecalho_e_dos_blocos(self):
        mesma = {"on": "block", "block": 1, "attempt": 2, "reply": "3f3f"}
        casos = [
            # (nome, regras, desfecho, verificação extra)
            ("cabecalho_nak4", [nak(codigo=4)], erro(0), None),
            ("cabecalho_nak2", [nak(codigo=2, n=1), nak(bloco=0, codigo=4)], erro(3),
             self.dois_cabecalhos_iguais),
            ("reenvios_nak1_2_5",
             [nak(3, 1, 1), nak(3, 2, 2), nak(3, 3, 5), nak(bloco=4, codigo=4)], erro(3),
             self.mesmo_bloco_quatro_vezes),
            ("nak4_depois_de_nak2", [nak(2, 1, 2), nak(2, 2, 4)], erro(2), None),
            ("nak4_depois_de_nak5", [nak(2, 1, 5), nak(2, 2, 4)], erro(1), None),
            ("nak4_depois_de_nak1", [nak(2, 1, 1), nak(2, 2, 4)], erro(1), None),
            ("nak4_depois_de_nak3", [nak(1, 1, 3), nak(0, 2, 4)], erro(3), None),
            ("desconhecida_mantem_nak2", [nak(1, 1, 2), mesma, nak(bloco=2, codigo=4)], erro(2),
             None),
            ("nak1_cabecalho_comeca_blocos", [nak(codigo=1), nak(bloco=1, codigo=4)], erro(3),
             lambda s: self.assertEqual(len(s.quadros("header")), 1)),
        ]
        for nome, regras, esperado, extra in casos:
            with self.subTest(nome):
                sim, app = self.prepara(nome, rules=regras)
                self.confirma(app)
                self.assertEqual(self.desfecho(app), esperado)
                self.assertEqual(len(sim.quadros("end")), 0)
                if extra:
                    extra(sim)

    def test_nak3_no_bloco_100_recomeca_do_zero_sem_cabecalho(self):
        sim, app = self.prepara("nak3", rules=[nak(100, 1, 3)])
        self.confirma(app)
        espera(lambda: self.blocos(sim, 100), 60, motivo="o bloco 100")
        # Depois dos 5 s, a barra volta ao começo.
        espera(lambda: (app.controle("ProgressBar")["posicao"] or 999) < 50, 15,
               motivo="a barra voltar ao começo")
        self.assertEqual(self.desfecho(app), ("Aviso", SUCESSO, "informacao"))
        indices = [b["block"] for b in sim.quadros("block")]
        self.assertEqual(indices, list(range(101)) + list(range(226)))
        self.assertEqual(len(sim.quadros("header")), 1)
        self.confere_imagem(sim, ":20001")

    def test_bloco_sem_resposta_serial_e_tcp(self):
        for via in ("serial", "tcp"):
            with self.subTest(via):
                regra = {"on": "block", "block": 5, "silent": True}
                sim, app = self.prepara("mudo_" + via, via, rules=[regra])
                self.confirma(app)
                self.assertEqual(self.desfecho(app), NAO_RESPONDE)
                # Cinco leituras na serial, uma no TCP, e o bloco não é reenviado.
                self.assertEqual(len(self.blocos(sim, 5)), 1)
                self.assertEqual(len(sim.quadros("end")), 0)

    def test_quadro_de_fim_nak4_e_silencio(self):
        casos = [("fim_nak4", "tcp", {"on": "end", "nak": 4}, erro(5)),
                 ("fim_mudo_tcp", "tcp", {"on": "end", "silent": True}, None),
                 # Na serial, o ACK do último bloco ainda está em BufferResposta.
                 ("fim_mudo_serial", "serial", {"on": "end", "silent": True}, None)]
        for nome, via, regra, esperado in casos:
            with self.subTest(nome):
                sim, app = self.prepara(nome, via=via, rules=[regra])
                self.confirma(app)
                if esperado:
                    self.assertEqual(self.desfecho(app), esperado)
                else:
                    # Sem resposta nova ao fim, nenhuma caixa: olha enquanto o programa vive
                    # (uma caixa o seguraria aberto), e ele sai sozinho.
                    espera(lambda: sim.quadros("end"), 120, motivo="o quadro de fim")
                    vistas, olhadas = [], 0
                    fim = time.monotonic() + 30
                    while app.proc.poll() is None and time.monotonic() < fim:
                        vistas += app.caixas()
                        olhadas += 1
                        time.sleep(0.05)
                    self.assertGreater(olhadas, 0)
                    self.assertEqual(vistas, [])
                    self.assertEqual(app.espera_fim(5), 0)
                self.assertEqual(len(sim.quadros("end")), 1)

    def test_limites(self):
        casos = [
            # (nome, configuração, desfecho, prazo em s, (quadro, bloco), quantos saíram)
            ("sem_deadbeef", {"deadbeef": "never"}, NAO_RESPONDE, 60, ("header", None), 0),
            ("cabecalho_nak2_sempre", {"rules": [nak(codigo=2)]}, erro(0), 30,
             ("header", None), 10),
            ("bloco_nak1_sempre", {"rules": [nak(bloco=0, codigo=1)]}, erro(1), 30,
             ("block", 0), 10),
            ("bloco_nak2_sempre", {"rules": [nak(bloco=7, codigo=2)]}, erro(2), 30,
             ("block", 7), 10),
            ("bloco_nak3_sempre", {"rules": [nak(bloco=0, codigo=3)]}, erro(3), 60,
             ("block", 0), 4),  # 3 recomeços
        ]
        for nome, config, esperado, prazo, (tipo, bloco), quantos in casos:
            with self.subTest(nome):
                sim, app = self.prepara(nome, **config)
                self.confirma(app)
                self.assertEqual(self.desfecho(app, prazo), esperado)
                enviados = self.blocos(sim, bloco) if tipo == "block" else sim.quadros(tipo)
                self.assertEqual(len(enviados), quantos)
                self.assertEqual(len(sim.quadros("end")), 0)

    def test_ligacao_derrubada_no_meio(self):
        # A ligação cai antes da resposta ao bloco 50: na serial o pty fecha (as cinco
        # leituras da porta falham e contam como vazias); no TCP a conexão cai com RST (a
        # recepção falha, e no TCP a primeira leitura vazia basta). Como uma impressora que
        # cala: "Impressora não responde!".
        casos = [("serial", {"on": "block", "block": 50, "close": "before"}, NAO_RESPONDE),
                 ("tcp", {"on": "block", "block": 50, "close": "before", "reset": True},
                  NAO_RESPONDE)]
        for via, regra, esperado in casos:
            with self.subTest(via):
                sim, app = self.prepara("derruba_" + via, via, rules=[regra])
                self.confirma(app)
                self.assertEqual(self.desfecho(app), esperado)
                self.assertEqual([b["block"] for b in self.blocos(sim)], list(range(51)))
                self.assertEqual(len(sim.quadros("end")), 0)

    def test_reset_logo_depois_do_ack_mostra_o_erro_do_envio(self):
        # O ACK do bloco 20 chega e a conexão cai com RST: o envio seguinte falha, a
        # exceção do soquete aparece na caixa da aplicação e o programa sai com 0.
        sim, app = self.prepara("reset_depois_do_ack", "tcp", rules=[
            {"on": "block", "block": 20, "close": "after", "reset": True}])
        self.confirma(app)
        titulo, texto, icone = self.desfecho(app)
        self.assertEqual((titulo, icone), ("Atualizador QN720", "erro"))
        self.assertTrue(texto.startswith("Erro de soquete"), texto)
        self.assertEqual(len(self.blocos(sim, 20)), 1)
        self.assertEqual(self.blocos(sim, 21), [])
        self.assertEqual(len(sim.quadros("end")), 0)

    # ------------------------------------------- o operador e a rede no meio

    def test_troca_de_porta_e_clique_na_hora_nao_atualizam_a_outra_impressora(self):
        # A impressora A foi identificada; o operador troca para a porta da B e clica em
        # "Atualizar" na hora, antes de a passada na B acabar. A B responde, mas não se
        # identifica: nada pode sair para ela com a data e a imagem da A.
        # A troca e o clique são postados na fila da janela; o que a janela atende primeiro
        # decide o caso, e cada ordem é um caso à parte:
        # - "troca_e_clique": a troca é atendida antes, e ela desabilita "Atualizar" na
        #   hora: o clique encontra o botão desabilitado, e o driver (como o operador) não
        #   consegue clicar;
        # - "clique_e_troca": o clique é atendido antes: a pergunta abre com a A ainda na
        #   tela, e a troca chega com ela aberta (o laço da caixa a atende); o "Sim" não
        #   manda nada à B.
        casos = [("desconhecida", {"model_reply": ":20004"}),
                 ("muda_ao_modelo", {"rules": [{"on": "model_query", "silent": True}]})]
        for nome, config_b in casos:
            for ordem in ("troca_e_clique", "clique_e_troca"):
                with self.subTest(nome, ordem=ordem):
                    a = Simulador(f"troca_a_{nome}_{ordem}", model_reply=":20001",
                                  datetime="05/02/2017 08:30:00")
                    b = Simulador(f"troca_b_{nome}_{ordem}", **config_b)
                    for i, sim in enumerate((a, b)):
                        self.addCleanup(sim.encerra)
                        liga_com(COM + i, sim.pty)
                        self.addCleanup(liga_com, COM + i, None)
                    registra_portas({r"\Device\thcdcacm0": f"COM{COM}",
                                     r"\Device\thcdcacm1": f"COM{COM + 1}"})
                    app = Atualizador(self.driver)
                    self.addCleanup(app.encerra)
                    try:
                        self.troca_e_clica(app, a, b, ordem, nome == "muda_ao_modelo")
                    finally:
                        app.encerra()  # o próximo caso acha a janela pelo título

    def troca_e_clica(self, app, a, b, ordem, calada):
        app.espera_janela()
        app.espera_texto("lbMSG", "Nova versão: 03.20.02 (11/04/2018)", prazo=15)
        espera(lambda: app.controle("btEnviar")["habilitado"], 5, motivo="btEnviar")
        if ordem == "troca_e_clique":
            app.escolhe("cbPorta", 1)
            espera(lambda: not app.controle("btEnviar")["habilitado"], 5,
                   motivo="a troca desabilitar btEnviar")
            with self.assertRaisesRegex(AssertionError, "controle desabilitado"):
                app.clica("btEnviar")
        else:
            app.clica("btEnviar")
            pergunta = app.espera_caixa()
            self.assertEqual((pergunta["titulo"], pergunta["texto"], pergunta["icone"]),
                             ("Confirmação", "Confirma atualização?", "pergunta"))
            self.troca_com_a_pergunta_aberta(app, 1)
            e = app.estado()["por_nome"]
            self.assertEqual((e["cbPorta"]["selecionado"], e["lbModelo"]["texto"]), (1, ""))
            app.responde(pergunta, "IDYES")
        espera(lambda: len(b.quadros("model_query")) >= 2, 10,
               motivo="a passada na porta nova")
        e = app.estado()["por_nome"]
        self.assertEqual((e["lbModelo"]["texto"], e["lbVersion"]["texto"]), ("", ""))
        self.assertFalse(e["btEnviar"]["habilitado"])
        self.assertEqual(app.caixas(), [])
        # O fechamento (postado) só é atendido depois do clique, e o fim do programa espera
        # a passada em curso: o que eles mandassem já está no registro dos simuladores.
        if not calada:
            app.fecha()
            self.assertEqual(app.espera_fim(30), 0)
        self.assertEqual(a.quadros("update_request") + b.quadros("update_request"), [])
        self.assertEqual(b.quadros("version_query"), [])
        if calada:
            # A B, calada, é ligada agora: a detecção que o clique parou voltou a procurá-la,
            # e ela é achada sem o operador trocar de porta.
            b.config(model_reply=":20002", version="03.10.07", datetime="05/02/2017 08:30:00")
            app.espera_texto("lbModelo", "QN720 H", prazo=8)
            app.fecha()
            self.assertEqual(app.espera_fim(30), 0)
            self.assertEqual(b.quadros("update_request"), [])

    def troca_com_a_pergunta_aberta(self, app, indice):
        """Troca de porta que volta só depois de a janela atendê-la: a seleção e o
        CBN_SELCHANGE mandados (não postados), como o laço da caixa aberta atende uma troca
        que chegou na fila antes dele. O "escolhe" do driver recusa a lista de uma janela
        com caixa modal aberta, como o operador não consegue mexer nela."""
        combo = app.controle("cbPorta")["hwnd"]
        r = self.driver.pede(cmd="envia", hwnd=combo, msg=CB_SETCURSEL, wparam=indice)
        self.assertEqual(r.get("resultado"), indice, r)
        r = self.driver.pede(cmd="envia", hwnd=app.hwnd, msg=WM_COMMAND,
                             wparam=(CBN_SELCHANGE << 16) | ID["cbPorta"], lparam=combo)
        self.assertTrue(r.get("ok"), r)

    def test_fechar_com_a_pergunta_aberta_nao_comeca_a_atualizacao(self):
        sim, app = self.prepara("fecha_na_pergunta")
        app.clica("btEnviar")
        caixa = app.espera_caixa()
        self.assertEqual(caixa["texto"], "Confirma atualização?")
        consultas = len(sim.quadros("version_query"))
        app.fecha()  # WM_CLOSE, atendido pelo laço da caixa
        self.assertEqual(app.espera_fim(30), 0)
        self.assertEqual(sim.quadros("update_request"), [])
        self.assertEqual(len(sim.quadros("version_query")), consultas)

    def test_mover_a_janela_nao_para_os_blocos(self):
        # SC_MOVE pelo teclado e o botão do mouse na barra de título entram no laço modal
        # de mover do Windows: a janela travada recusa os dois.
        sim, app = self.prepara("move")
        self.confirma(app)
        pedidos = [("SC_MOVE", dict(cmd="syscomando", hwnd=app.hwnd, sc=SC_MOVE)),
                   ("barra de título", dict(cmd="envia", hwnd=app.hwnd, msg=WM_NCLBUTTONDOWN,
                                            wparam=HTCAPTION))]
        for nome, pedido in pedidos:
            with self.subTest(nome):
                espera(lambda: self.blocos(sim), 30, motivo="os blocos")
                desde = self.blocos(sim)[-1]["t"]
                self.driver.pede(**pedido)
                time.sleep(8)  # cenário: 8 s de blocos depois do pedido, com os intervalos medidos
                tempos = [desde] + [b["t"] for b in self.blocos(sim) if b["t"] > desde]
                intervalos = [d - c for c, d in zip(tempos, tempos[1:])]
                self.assertGreater(len(intervalos), 20)
                self.assertLess(max(intervalos), 1.0)
        self.assertEqual(self.desfecho(app), ("Aviso", SUCESSO, "informacao"))

    def test_tcp_deadbeef_repetido_e_nak1_no_bloco_5(self):
        # A impressora repete "DEADBEEF" a cada 10 ms até o cabeçalho: a limpeza tem de
        # descartar o que ficou na fila, senão as respostas dos blocos saem trocadas.
        sim, app = self.prepara("deadbeef_repetido", "tcp", deadbeef="repeat",
                                deadbeef_interval_ms=10, rules=[nak(5, 1, 1)])
        self.confirma(app)
        self.assertEqual(self.desfecho(app), ("Aviso", SUCESSO, "informacao"))
        indices = [b["block"] for b in self.blocos(sim)]
        self.assertEqual(indices, list(range(6)) + list(range(5, 226)))
        self.confere_imagem(sim, ":20001")

    def test_janela_responde_com_a_impressora_tcp_calada(self):
        # A impressora TCP fica 6 s calada além dos 5 s da espera pelo "DEADBEEF": a
        # recepção espera olhando a fila, e a janela responde a toda mensagem enviada.
        sim, app = self.prepara("calada", "tcp", deadbeef_delay_ms=11000)
        self.confirma(app)
        espera(lambda: app.controle("lbAguarde")["visivel"], 10, motivo="Aguarde...")
        r = app.pinga(11500, prazo=1000)
        self.assertGreater(r["envios"], 100, r)
        self.assertEqual(r["expirados"], 0, r)
        self.assertEqual(self.desfecho(app), ("Aviso", SUCESSO, "informacao"))


if __name__ == "__main__":
    unittest.main()
