"""Uma impressora simulada inteira: o estado dela no protocolo (protocolo.Impressora), as
partes por onde atende (o pty, terminal.Terminal, e o TCP, rede.EscutaTcp), a análise do
fluxo que chega por elas, as respostas agendadas no laço, o DEADBEEF, o sumir e voltar
(reinicio.Reinicio) e os pedidos de controle que falam dela.

Os temporizadores de uma impressora levam a geração dela: uma configuração nova invalida de
uma vez todos os que ela tinha pendentes (respostas, DEADBEEF, voltas), sem tocar nos das
outras.
"""

import time

from configuracao import ErroConfig, hex_para_bytes
from enlace import Enlace
from protocolo import LIXO, PARCIAL, Impressora
from rede import EscutaTcp
from reinicio import Reinicio
from terminal import Terminal


class Aparelho:
    """arq_log: o arquivo aberto do --log (ou None); nome: o endereço dela quando o processo
    faz o papel de várias (None: uma só). endereco_tcp: onde a escuta TCP liga (None: sem
    TCP); pty: atende também por um pty, com o link em pty_link (ou sem link, com None)."""

    def __init__(self, laco, cfg, dir_imagens, arq_log=None, nome=None, endereco_tcp=None,
                 pty=False, pty_link=None):
        self.laco = laco
        self.cfg = cfg
        self.impressora = Impressora(dir_imagens, arq_log, nome)
        self.partes = {}            # na ordem em que saem do ar: o pty antes do TCP
        if pty:
            self.partes["pty"] = Terminal(pty_link, self._fabrica_de_enlaces("pty"))
        if endereco_tcp is not None:
            self.partes["tcp"] = EscutaTcp(laco, endereco_tcp, self._fabrica_de_enlaces("tcp"))
        self.pty_link = pty_link
        self.geracao = 0
        self.token_deadbeef = 0
        self.ultimo_enlace = None
        self.reinicio = Reinicio(self)
        self.configurar(cfg)

    def abrir(self, porta_tcp=None):
        """Abre as partes, com a escuta TCP em porta_tcp (0: uma livre), e devolve a porta
        dela (None sem TCP). OSError se uma não abrir: quem chama fecha o aparelho."""
        if "pty" in self.partes:
            self.partes["pty"].abrir()
        if "tcp" in self.partes:
            return self.partes["tcp"].abrir(porta_tcp)
        return None

    def fechar(self):
        for parte in self.partes.values():
            parte.fechar()

    def configurar(self, cfg):
        """Troca a configuração (já validada) e zera o estado: modo normal, blocos, registro,
        contagens; o que estava fora volta na hora."""
        self.cfg = cfg
        self.geracao += 1
        self.impressora.zerar(cfg)
        self.token_deadbeef = 0
        for enlace in self._enlaces():
            enlace.zerar_analise()
        self.reinicio.zerar()

    # -- apoio às partes ---------------------------------------------------------------

    def _fabrica_de_enlaces(self, tipo):
        def novo(ao_fechar_parte, **descritor):
            def ao_fechar(enlace):
                ao_fechar_parte(enlace)
                if self.ultimo_enlace is enlace:
                    self.ultimo_enlace = None
            return Enlace(self.laco, tipo, self._alimentar, ao_fechar, **descritor)
        return novo

    def _enlaces(self):
        return [p.enlace for p in self.partes.values() if p.enlace is not None]

    def agendar(self, quando, funcao):
        geracao = self.geracao
        self.laco.agendar(quando, lambda: geracao == self.geracao and funcao())

    def caminho_pty(self):
        pty = self.partes.get("pty")
        return pty.caminho if pty is not None else None

    def calar_deadbeef(self):
        self.token_deadbeef += 1

    def registrar_envio(self, o_que, **campos):
        entrada = {"t": self.impressora.agora_rel(), "what": o_que}
        entrada.update(campos)
        self.impressora.enviados.append(entrada)

    # -- análise do fluxo recebido ---------------------------------------------------

    def _alimentar(self, enlace, dados):
        self.impressora.recebidos += len(dados)
        self.ultimo_enlace = enlace
        enlace.entrada += dados
        buf = enlace.entrada
        pos = 0
        # Cada volta avança pos ou sai: limitado pelo tamanho do buffer.
        for _ in range(len(buf) + 1):
            if pos >= len(buf) or not enlace.aberto:
                break
            r = self.impressora.classifica(buf, pos)
            if r == LIXO:
                enlace.lixo.append(buf[pos])
                pos += 1
                continue
            self._registrar_lixo(enlace)
            if r == PARCIAL:
                break
            tipo, tam = r
            if len(buf) - pos < tam:
                break
            quadro = bytes(buf[pos:pos + tam])
            pos += tam
            self._processar_quadro(enlace, tipo, quadro)
        self._registrar_lixo(enlace)
        if not enlace.aberto:
            return
        del buf[:pos]
        if buf:
            if pos > 0 or enlace.parcial_desde is None:
                enlace.parcial_desde = time.monotonic()
            self._olhar_parcial(enlace)
        else:
            enlace.parcial_desde = None

    def _registrar_lixo(self, enlace):
        if not enlace.lixo:
            return
        dados = bytes(enlace.lixo)
        enlace.lixo.clear()
        self.impressora.registra(enlace.tipo, "junk", dados, {})

    def _olhar_parcial(self, enlace):
        """Um temporizador (um só por enlace) para quando o quadro começado vence."""
        if enlace.parcial_olhado:
            return
        enlace.parcial_olhado = True
        self.agendar(enlace.parcial_desde + self.cfg["frame_timeout_ms"] / 1000.0,
                     lambda: self._parcial_vence(enlace))

    def _parcial_vence(self, enlace):
        enlace.parcial_olhado = False
        if not enlace.aberto or enlace.parcial_desde is None:
            return
        if time.monotonic() < enlace.parcial_desde + self.cfg["frame_timeout_ms"] / 1000.0:
            # Outro quadro começou depois do que o temporizador olhava: vence mais tarde.
            self._olhar_parcial(enlace)
            return
        dados = bytes(enlace.entrada)
        r = self.impressora.classifica(enlace.entrada, 0)
        esperado = r[0] if isinstance(r, tuple) else None
        enlace.entrada.clear()
        enlace.parcial_desde = None
        self.impressora.registra(enlace.tipo, "incomplete", dados, {"expected": esperado})

    # -- respostas -------------------------------------------------------------------

    def _processar_quadro(self, enlace, tipo, quadro):
        d = self.impressora.trata(tipo, quadro)
        if d.para_deadbeef:
            self.calar_deadbeef()
        fim = self._programar_resposta(enlace, d.resposta, d.regra)
        if d.entra_atualizacao:
            self._iniciar_deadbeef(enlace, fim)
        if d.reinicia:
            self.reinicio.marcar(fim)
        self.impressora.registra(enlace.tipo, tipo, quadro, d.extras, d.resposta, d.acao)

    def _programar_resposta(self, enlace, resposta, regra):
        """Agenda a resposta respeitando a ordem no enlace. Devolve o instante do último pedaço."""
        agora = time.monotonic()
        atraso = regra["delay_ms"] / 1000.0 if regra else 0.0
        inicio = max(agora + atraso, enlace.livre_em)
        pedacos = []
        if resposta:
            resto = resposta
            for tam in (regra["fragments"] if regra else []):
                if not resto:
                    break
                pedacos.append(resto[:tam])
                resto = resto[tam:]
            if resto:
                pedacos.append(resto)
        intervalo = regra["gap_ms"] / 1000.0 if regra else 0.0
        fim = inicio + intervalo * max(len(pedacos) - 1, 0)
        enlace.livre_em = fim
        for i, pedaco in enumerate(pedacos):
            quando = inicio + i * intervalo
            if quando <= agora:
                enlace.enviar(pedaco)
            else:
                self.agendar(quando, lambda p=pedaco: enlace.enviar(p))
        fechar = regra["close"] if regra else None
        if fechar is not None:
            reset = regra["reset"]
            if fechar == "before":
                acao, quando = (lambda: enlace.fechar(reset)), inicio
            else:
                acao, quando = (lambda: enlace.pedir_fechamento(reset)), fim
            if quando <= agora:
                acao()
            else:
                self.agendar(quando, acao)
        return fim

    def _iniciar_deadbeef(self, enlace, base):
        self.calar_deadbeef()
        token = self.token_deadbeef
        modo = self.cfg["deadbeef"]
        if modo == "never":
            return
        dados = self.cfg["deadbeef_prefix"] + b"DEADBEEF"
        intervalo = self.cfg["deadbeef_interval_ms"] / 1000.0

        def enviar():
            if (token != self.token_deadbeef or self.impressora.modo != "update"
                    or not enlace.aberto):
                return
            enlace.enviar(dados)
            self.registrar_envio("deadbeef", hex=dados.hex(), link=enlace.tipo)
            if modo == "repeat":
                self.agendar(time.monotonic() + intervalo, enviar)

        self.agendar(base + self.cfg["deadbeef_delay_ms"] / 1000.0, enviar)

    # -- pedidos de controle -----------------------------------------------------------

    def _escolher_enlace(self, pedido):
        qual = pedido.get("link")
        if qual is not None:
            if qual not in ("pty", "tcp"):
                raise ErroConfig("link: use \"pty\" ou \"tcp\"")
            parte = self.partes.get(qual)
            return parte.enlace if parte is not None else None
        if self.ultimo_enlace is not None and self.ultimo_enlace.aberto:
            return self.ultimo_enlace
        for qual in ("tcp", "pty"):
            if qual in self.partes and self.partes[qual].enlace is not None:
                return self.partes[qual].enlace
        return None

    def atender(self, cmd, pedido):
        """A resposta a um pedido de controle sobre esta impressora (os de
        controle.COMANDOS, menos config). ErroConfig num pedido malformado."""
        imp = self.impressora
        if cmd == "log":
            return {"ok": True, "frames": list(imp.quadros), "received_bytes": imp.recebidos,
                    "sent": list(imp.enviados), "mode": imp.modo}
        if cmd == "image":
            u = imp.ultima_imagem or {"path": None, "blocks": None, "complete": None}
            return {"ok": True, "path": u["path"], "blocks": u["blocks"],
                    "complete": u["complete"]}
        if cmd == "status":
            pty, tcp = self.partes.get("pty"), self.partes.get("tcp")
            return {"ok": True, "mode": imp.modo, "pty": self.caminho_pty(),
                    "pty_open": pty is not None and pty.enlace is not None,
                    "pty_link": self.pty_link,
                    "tcp": tcp.porta if tcp is not None else None,
                    "tcp_client": tcp is not None and tcp.enlace is not None,
                    "away": bool(self.reinicio.fora), "away_links": dict(self.reinicio.fora),
                    "reboot_pending": self.reinicio.pendente,
                    "version": imp.versao.decode("latin-1"),
                    "datetime": imp.data.decode("latin-1"),
                    "image_dir": imp.dir_imagens,
                    "endereco": tcp.endereco if tcp is not None else None,
                    "quadros": dict(imp.cont_tipo)}
        if cmd == "replug":
            return self.reinicio.replug(pedido)
        if cmd == "send":
            dados = hex_para_bytes(pedido.get("hex"), "hex")
            enlace = self._escolher_enlace(pedido)
            if enlace is None:
                return {"ok": False, "error": "nenhum enlace aberto"}
            enlace.enviar(dados)
            self.registrar_envio("send", hex=dados.hex(), link=enlace.tipo)
            return {"ok": True, "bytes": len(dados), "link": enlace.tipo}
        if cmd == "close_link":
            reset = pedido.get("reset", False)
            if not isinstance(reset, bool):
                raise ErroConfig("reset: esperado true/false")
            enlace = self._escolher_enlace(pedido)
            if enlace is None:
                return {"ok": False, "error": "nenhum enlace aberto"}
            enlace.fechar(reset)
            return {"ok": True, "link": enlace.tipo}
        raise ValueError("comando sem tratamento: %r" % (cmd,))
