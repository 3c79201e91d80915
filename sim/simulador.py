#!/usr/bin/env python3
"""Simulador da impressora térmica QN720 para testes do atualizador de firmware.

Faz o papel da impressora no protocolo de atualização, por um pty (o escravo é
ligado ao prefixo do Wine como porta COM) e/ou por um servidor TCP em
127.0.0.1. Um servidor de controle (JSON por linha, também em 127.0.0.1)
permite trocar a configuração, programar regras de resposta, ler o registro
dos quadros recebidos e consultar a imagem gravada.

Em três partes: configuracao.py (valores padrão, validação e escolha da regra),
protocolo.py (quadros, respostas, registro e imagem gravada) e este arquivo, o
laço: enlaces, temporizadores, servidor de controle e a linha de comando. As
opções, os pedidos de controle e a tabela das regras estão em sim/README.md.

Somente a biblioteca padrão do Python 3. Laço único com `selectors`, fila de
temporizadores e escrita não bloqueante com buffer de saída por enlace.

A impressora pode sumir e voltar (o "reboot" da configuração, depois de uma transferência
bem-sucedida, e o pedido "replug"): por "parte" (o pty ou o TCP), sumir fecha o enlace (e a
escuta TCP, ficando a porta reservada por um soquete ligado que não escuta: conexão
recusada), e voltar abre um pty novo (o --pty-link passa a apontar para ele) ou volta a
escutar na mesma porta.
"""

import argparse
import heapq
import json
import os
import selectors
import signal
import socket
import struct
import sys
import tempfile
import termios
import time

from configuracao import ErroConfig, _milissegundos, hex_para_bytes, validar_config
from protocolo import LIXO, PARCIAL, Impressora

HOST = "127.0.0.1"

MAX_LINHA_CTL = 4 * 1024 * 1024
MAX_CONEXOES_CTL = 32
MAX_TIMERS_POR_VOLTA = 10000
LEITURA_MAX = 65536
REPETE_VOLTA = 0.1          # nova tentativa de voltar (pty ou porta TCP) que falhou, em s
REPLUG_PADRAO_MS = 1000


# ---------------------------------------------------------------------------
# Enlaces (pty ou cliente TCP) e conexões de controle
# ---------------------------------------------------------------------------

class Enlace:
    """Um enlace de dados com a "impressora": o mestre do pty ou um cliente TCP."""

    def __init__(self, tipo, fd=None, sock=None, escravo=None):
        self.tipo = tipo          # "pty" ou "tcp"
        self.fd = fd              # mestre do pty
        self.escravo = escravo    # escravo do pty, mantido aberto
        self.sock = sock
        self.aberto = True
        self.entrada = bytearray()
        self.parcial_desde = None
        self.lixo = bytearray()
        self.saida = bytearray()
        self.livre_em = 0.0       # instante a partir do qual a próxima resposta pode começar
        self.fechar_apos = None   # None ou (reset,) quando deve fechar ao esvaziar a saída
        self.eventos = 0

    def fileno(self):
        return self.fd if self.tipo == "pty" else self.sock.fileno()

    def ler(self):
        if self.tipo == "pty":
            return os.read(self.fd, LEITURA_MAX)
        return self.sock.recv(LEITURA_MAX)

    def escrever(self, dados):
        if self.tipo == "pty":
            return os.write(self.fd, dados)
        return self.sock.send(dados)


class ConexaoCtl:
    def __init__(self, sock):
        self.sock = sock
        self.entrada = bytearray()
        self.saida = bytearray()
        self.aberta = True
        self.eventos = 0


# ---------------------------------------------------------------------------
# O simulador
# ---------------------------------------------------------------------------

class Simulador:
    def __init__(self, args, cfg):
        self.sel = selectors.DefaultSelector()
        self.timers = []
        self.seq = 0
        self.geracao = 0
        self.parar = False
        self.motivo_saida = None
        self.limite = time.monotonic() + args.max_seconds
        self.pai = args.pai
        # Filho direto do pai: basta ver se o pai mudou (órfão, fomos adotados), o que
        # não se engana com um pid reaproveitado.
        self.pai_direto = args.pai is not None and os.getppid() == args.pai
        self.impressora = Impressora(args.image_dir, args.log)
        self.pty = None
        self.caminho_pty = None     # o escravo do pty atual (None sem pty aberto)
        self.tem_pty = False        # o simulador atende por pty (--pty)
        self.caminho_link = args.pty_link
        self.alvo_link = None       # para onde aponta o link que criamos (None: não há)
        self.porta_tcp = None
        self.tcp_escuta = None
        self.tcp_reserva = None     # fora: ligado à porta, sem escutar (conexão recusada)
        self.tcp_cliente = None
        self.fora = {}              # parte ("pty", "tcp") fora do ar -> "reboot" ou "replug"
        self.vez_fora = {"pty": 0, "tcp": 0}   # conta as saídas: invalida voltas antigas
        self.reinicio_pendente = False
        self.ctl_escuta = None
        self.conexoes_ctl = []
        self.ultimo_enlace = None
        self._tubo_sinal = None
        self.cfg = cfg
        self._zerar_estado()

    # -- estado ------------------------------------------------------------

    def _zerar_estado(self):
        self.geracao += 1           # invalida temporizadores pendentes
        self.impressora.zerar(self.cfg)
        self.token_deadbeef = 0
        self.reinicio_pendente = False
        for enlace in (self.pty, self.tcp_cliente):
            if enlace is not None:
                enlace.entrada.clear()
                enlace.lixo.clear()
                enlace.parcial_desde = None
                enlace.livre_em = 0.0
        # Uma configuração nova traz de volta na hora o que estava fora.
        for parte in sorted(self.fora):
            self._levantar(parte)

    # -- temporizadores ----------------------------------------------------

    def _agendar(self, quando, funcao):
        self.seq += 1
        heapq.heappush(self.timers, (quando, self.seq, self.geracao, funcao))

    def _rodar_timers(self, agora):
        for _ in range(MAX_TIMERS_POR_VOLTA):
            if not self.timers or self.timers[0][0] > agora:
                return
            _, _, geracao, funcao = heapq.heappop(self.timers)
            if geracao == self.geracao:
                funcao()

    # -- abertura dos transportes -------------------------------------------

    def abrir_pty(self, link_obrigatorio=True):
        """Um pty novo, com o --pty-link apontando para o escravo. Sem link_obrigatorio, uma
        falha no link só é avisada (o pty fica aberto)."""
        mestre, escravo = os.openpty()
        try:
            self._modo_cru(escravo)
            os.set_blocking(mestre, False)
            caminho = os.ttyname(escravo)
        except OSError:
            os.close(mestre)
            os.close(escravo)
            raise
        self.caminho_pty = caminho
        self.pty = Enlace("pty", fd=mestre, escravo=escravo)
        self._registrar_enlace(self.pty)
        self.tem_pty = True
        if self.caminho_link is not None:
            try:
                self._apontar_link(caminho)
            except OSError as e:
                if link_obrigatorio:
                    raise
                print("simulador: não apontou %s para %s: %s" % (self.caminho_link, caminho, e),
                      file=sys.stderr)

    @staticmethod
    def _modo_cru(escravo):
        modo = termios.tcgetattr(escravo)
        # Equivalente a cfmakeraw().
        modo[0] &= ~(termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP
                     | termios.INLCR | termios.IGNCR | termios.ICRNL | termios.IXON
                     | termios.IXOFF | termios.INPCK)
        modo[1] &= ~termios.OPOST
        modo[2] &= ~(termios.CSIZE | termios.PARENB)
        modo[2] |= termios.CS8 | termios.CREAD | termios.CLOCAL
        modo[3] &= ~(termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG
                     | termios.IEXTEN)
        modo[6][termios.VMIN] = 1
        modo[6][termios.VTIME] = 0
        termios.tcsetattr(escravo, termios.TCSANOW, modo)

    def _apontar_link(self, alvo):
        """Troca o link do --pty-link de uma vez: um link temporário ao lado, renomeado por
        cima (quem abre o caminho nunca o acha faltando nem pela metade)."""
        pasta, nome = os.path.split(self.caminho_link)
        temporario = os.path.join(pasta, ".%s.%d.tmp" % (nome, os.getpid()))
        try:
            os.unlink(temporario)
        except FileNotFoundError:
            pass
        os.symlink(alvo, temporario)
        try:
            os.replace(temporario, self.caminho_link)
        except OSError:
            os.unlink(temporario)
            raise
        self.alvo_link = alvo

    def _remover_link(self):
        """Apaga o link que criamos, se ele ainda for nosso (ainda aponta para o nosso pty)."""
        if self.alvo_link is None:
            return
        try:
            if os.readlink(self.caminho_link) == self.alvo_link:
                os.unlink(self.caminho_link)
        except OSError:
            pass
        self.alvo_link = None

    def abrir_tcp(self, porta):
        s = self._soquete_tcp(porta)
        self.porta_tcp = s.getsockname()[1]
        self._escutar_tcp(s)
        return self.porta_tcp

    @staticmethod
    def _soquete_tcp(porta):
        """Um soquete ligado a 127.0.0.1:porta que ainda não escuta."""
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((HOST, porta))
        except OSError:
            s.close()
            raise
        return s

    def _escutar_tcp(self, s):
        s.listen(4)
        s.setblocking(False)
        self.tcp_escuta = s
        self.sel.register(s, selectors.EVENT_READ, self._aceitar_tcp)

    def abrir_ctl(self, porta):
        s = self._soquete_tcp(porta)
        s.listen(8)
        s.setblocking(False)
        self.ctl_escuta = s
        self.sel.register(s, selectors.EVENT_READ, self._aceitar_ctl)
        return s.getsockname()[1]

    def preparar_sinais(self):
        r, w = os.pipe()
        os.set_blocking(r, False)
        os.set_blocking(w, False)
        self._tubo_sinal = (r, w)
        signal.set_wakeup_fd(w)

        def ao_sinal(signum, _frame):
            self.parar = True
            self.motivo_saida = "sinal %d" % signum

        signal.signal(signal.SIGTERM, ao_sinal)
        signal.signal(signal.SIGINT, ao_sinal)
        self.sel.register(r, selectors.EVENT_READ, self._drenar_sinal)

    def _drenar_sinal(self, _mask):
        try:
            os.read(self._tubo_sinal[0], 4096)
        except OSError:
            pass

    # -- enlaces de dados ----------------------------------------------------

    def _registrar_enlace(self, enlace):
        enlace.eventos = selectors.EVENT_READ
        self.sel.register(enlace.fileno(), enlace.eventos,
                          lambda mask, e=enlace: self._evento_enlace(e, mask))

    def _aceitar_tcp(self, _mask):
        try:
            sock, _ = self.tcp_escuta.accept()
        except (BlockingIOError, InterruptedError):
            return
        except OSError as e:
            print("simulador: accept falhou: %s" % e, file=sys.stderr)
            return
        if self.tcp_cliente is not None:
            self._fechar_enlace(self.tcp_cliente, reset=False)
        sock.setblocking(False)
        try:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass
        self.tcp_cliente = Enlace("tcp", sock=sock)
        self._registrar_enlace(self.tcp_cliente)

    def _evento_enlace(self, enlace, mask):
        if not enlace.aberto:
            return
        if mask & selectors.EVENT_READ:
            try:
                dados = enlace.ler()
            except (BlockingIOError, InterruptedError):
                dados = None
            except OSError as e:
                print("simulador: erro de leitura no %s: %s" % (enlace.tipo, e), file=sys.stderr)
                self._fechar_enlace(enlace, reset=False)
                return
            if dados == b"":
                self._fechar_enlace(enlace, reset=False)
                return
            if dados:
                self.impressora.recebidos += len(dados)
                self.ultimo_enlace = enlace
                self._alimentar(enlace, dados)
        if enlace.aberto and mask & selectors.EVENT_WRITE:
            self._descarregar(enlace)

    def _fechar_enlace(self, enlace, reset):
        if not enlace.aberto:
            return
        enlace.aberto = False
        try:
            self.sel.unregister(enlace.fileno())
        except (KeyError, ValueError, OSError):
            pass
        if enlace.tipo == "tcp":
            if reset:
                try:
                    enlace.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
                except OSError:
                    pass
            enlace.sock.close()
            if self.tcp_cliente is enlace:
                self.tcp_cliente = None
        else:
            if self.pty is enlace:
                # O link some antes: quem vê o pty fechar já não o acha.
                self._remover_link()
                self.pty = None
                self.caminho_pty = None
            for fd in (enlace.fd, enlace.escravo):
                try:
                    os.close(fd)
                except OSError:
                    pass
        if self.ultimo_enlace is enlace:
            self.ultimo_enlace = None

    def _enviar(self, enlace, dados):
        if not enlace.aberto or not dados:
            return
        enlace.saida += dados
        self._descarregar(enlace)

    def _descarregar(self, enlace):
        # Cada volta escreve >0 bytes ou para; limitado pelo tamanho do buffer.
        for _ in range(len(enlace.saida) + 1):
            if not enlace.saida:
                break
            try:
                n = enlace.escrever(bytes(enlace.saida[:LEITURA_MAX]))
            except (BlockingIOError, InterruptedError):
                break
            except OSError as e:
                print("simulador: erro de escrita no %s: %s" % (enlace.tipo, e), file=sys.stderr)
                self._fechar_enlace(enlace, reset=False)
                return
            if n <= 0:
                break
            del enlace.saida[:n]
        if not enlace.saida and enlace.fechar_apos is not None:
            self._fechar_enlace(enlace, reset=enlace.fechar_apos[0])
            return
        desejado = selectors.EVENT_READ | (selectors.EVENT_WRITE if enlace.saida else 0)
        if desejado != enlace.eventos:
            enlace.eventos = desejado
            self.sel.modify(enlace.fileno(), desejado,
                            lambda mask, e=enlace: self._evento_enlace(e, mask))

    def _pedir_fechamento(self, enlace, reset):
        if not enlace.aberto:
            return
        enlace.fechar_apos = (reset,)
        self._descarregar(enlace)

    # -- análise do fluxo recebido -------------------------------------------

    def _alimentar(self, enlace, dados):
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
        else:
            enlace.parcial_desde = None

    def _registrar_lixo(self, enlace):
        if not enlace.lixo:
            return
        dados = bytes(enlace.lixo)
        enlace.lixo.clear()
        self.impressora.registra(enlace.tipo, "junk", dados, {})

    def _verificar_incompletos(self, agora):
        limite = self.cfg["frame_timeout_ms"] / 1000.0
        proximo = None
        for enlace in (self.pty, self.tcp_cliente):
            if enlace is None or enlace.parcial_desde is None:
                continue
            prazo = enlace.parcial_desde + limite
            if agora >= prazo:
                dados = bytes(enlace.entrada)
                r = self.impressora.classifica(enlace.entrada, 0) if dados else None
                esperado = r[0] if isinstance(r, tuple) else None
                enlace.entrada.clear()
                enlace.parcial_desde = None
                self.impressora.registra(enlace.tipo, "incomplete", dados,
                                         {"expected": esperado})
            elif proximo is None or prazo < proximo:
                proximo = prazo
        return proximo

    # -- processamento dos quadros ---------------------------------------------

    def _processar_quadro(self, enlace, tipo, quadro):
        d = self.impressora.trata(tipo, quadro)
        if d.para_deadbeef:
            self.token_deadbeef += 1
        fim = self._programar_resposta(enlace, d.resposta, d.regra)
        if d.entra_atualizacao:
            self._iniciar_deadbeef(enlace, fim)
        if d.reinicia and not self.reinicio_pendente:
            # Sai do ar after_ms depois do último pedaço da resposta ao fim (ou do próprio
            # fim, sem resposta).
            self.reinicio_pendente = True
            quando = max(fim, time.monotonic()) + self.cfg["reboot"]["after_ms"] / 1000.0
            self._agendar(quando, self._reinicio_sai)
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
                self._enviar(enlace, pedaco)
            else:
                self._agendar(quando, lambda e=enlace, p=pedaco: self._enviar(e, p))
        fechar = regra["close"] if regra else None
        if fechar is not None:
            reset = regra["reset"]
            if fechar == "before":
                acao = lambda e=enlace, r=reset: self._fechar_enlace(e, r)
                quando = inicio
            else:
                acao = lambda e=enlace, r=reset: self._pedir_fechamento(e, r)
                quando = fim
            if quando <= agora:
                acao()
            else:
                self._agendar(quando, acao)
        return fim

    def _iniciar_deadbeef(self, enlace, base):
        self.token_deadbeef += 1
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
            self._enviar(enlace, dados)
            self._registrar_envio("deadbeef", hex=dados.hex(), link=enlace.tipo)
            if modo == "repeat":
                self._agendar(time.monotonic() + intervalo, enviar)

        self._agendar(base + self.cfg["deadbeef_delay_ms"] / 1000.0, enviar)

    # -- sumir e voltar (reinício e "replug") ---------------------------------------

    def _partes(self):
        """As partes da impressora que podem sumir: as que o simulador atende."""
        return [p for p, tem in (("pty", self.tem_pty), ("tcp", self.porta_tcp is not None))
                if tem]

    def _registrar_envio(self, o_que, **campos):
        entrada = {"t": self.impressora.agora_rel(), "what": o_que}
        entrada.update(campos)
        self.impressora.enviados.append(entrada)

    def _derrubar(self, parte, causa):
        """A parte sai do ar: o pty fecha (e o link some); a conexão TCP fecha (FIN) e a
        porta deixa de escutar, mas fica reservada para a volta."""
        self.fora[parte] = causa
        self.vez_fora[parte] += 1
        if parte == "pty":
            self._remover_link()
            if self.pty is not None:
                self._fechar_enlace(self.pty, reset=False)
            return
        # A escuta fecha antes da conexão: quem recebe o FIN e reconecta já é recusado.
        if self.tcp_escuta is not None:
            try:
                self.sel.unregister(self.tcp_escuta)
            except (KeyError, ValueError):
                pass
            self.tcp_escuta.close()
            self.tcp_escuta = None
        if self.tcp_reserva is None:
            try:
                self.tcp_reserva = self._soquete_tcp(self.porta_tcp)
            except OSError as e:
                print("simulador: não reservou a porta %d: %s" % (self.porta_tcp, e),
                      file=sys.stderr)
        if self.tcp_cliente is not None:
            self._fechar_enlace(self.tcp_cliente, reset=False)

    def _levantar(self, parte):
        """A parte volta ao ar (pty novo, ou a mesma porta TCP escutando de novo). Se não
        der, tenta de novo a cada REPETE_VOLTA s, enquanto ela seguir fora."""
        if parte not in self.fora:
            return True
        try:
            if parte == "pty":
                self.abrir_pty(link_obrigatorio=False)
            else:
                s, self.tcp_reserva = self.tcp_reserva, None
                if s is None:
                    s = self._soquete_tcp(self.porta_tcp)
                try:
                    self._escutar_tcp(s)
                except OSError:
                    s.close()
                    raise
        except OSError as e:
            print("simulador: o %s não voltou (nova tentativa em %g s): %s"
                  % (parte, REPETE_VOLTA, e), file=sys.stderr)
            vez = self.vez_fora[parte]
            self._agendar(time.monotonic() + REPETE_VOLTA,
                          lambda: self.vez_fora[parte] == vez and self._levantar(parte))
            return False
        del self.fora[parte]
        return True

    def _reinicio_sai(self):
        self.reinicio_pendente = False
        reinicio = self.cfg["reboot"]
        self.token_deadbeef += 1
        partes = self._partes()
        self._registrar_envio("reboot_down", links=partes)
        for parte in partes:
            self._derrubar(parte, "reboot")
        if reinicio["back"] == "never":
            return
        vezes = {p: self.vez_fora[p] for p in partes}
        self._agendar(time.monotonic() + reinicio["away_ms"] / 1000.0,
                      lambda: self._reinicio_volta(vezes))

    def _reinicio_volta(self, vezes):
        imp = self.impressora
        imp.reinicia(self.cfg["reboot"]["back"] == "new")
        for parte, vez in vezes.items():
            if self.vez_fora[parte] == vez:
                self._levantar(parte)
        self._registrar_envio("reboot_up", version=imp.versao.decode("latin-1"),
                              datetime=imp.data.decode("latin-1"), pty=self.caminho_pty)

    def _replug(self, pedido):
        parte = pedido.get("link", "pty")
        if parte not in ("pty", "tcp"):
            raise ErroConfig("link: use \"pty\" ou \"tcp\"")
        if parte not in self._partes():
            return {"ok": False, "error": "o simulador não atende por %s" % parte}
        if parte in self.fora:
            return {"ok": False, "error": "o %s já está fora (%s)" % (parte, self.fora[parte])}
        ausencia = _milissegundos(pedido.get("away_ms", REPLUG_PADRAO_MS), "away_ms")
        self._registrar_envio("replug_down", link=parte)
        self._derrubar(parte, "replug")
        vez = self.vez_fora[parte]

        def volta():
            if self.vez_fora[parte] == vez and self._levantar(parte):
                self._registrar_envio("replug_up", link=parte, pty=self.caminho_pty)

        self._agendar(time.monotonic() + ausencia / 1000.0, volta)
        return {"ok": True, "link": parte}

    # -- controle --------------------------------------------------------------

    def _aceitar_ctl(self, _mask):
        try:
            sock, _ = self.ctl_escuta.accept()
        except (BlockingIOError, InterruptedError):
            return
        except OSError as e:
            print("simulador: accept (controle) falhou: %s" % e, file=sys.stderr)
            return
        if len(self.conexoes_ctl) >= MAX_CONEXOES_CTL:
            sock.close()
            return
        sock.setblocking(False)
        c = ConexaoCtl(sock)
        c.eventos = selectors.EVENT_READ
        self.conexoes_ctl.append(c)
        self.sel.register(sock, c.eventos, lambda mask, c=c: self._evento_ctl(c, mask))

    def _fechar_ctl(self, c):
        if not c.aberta:
            return
        c.aberta = False
        try:
            self.sel.unregister(c.sock)
        except (KeyError, ValueError, OSError):
            pass
        c.sock.close()
        if c in self.conexoes_ctl:
            self.conexoes_ctl.remove(c)

    def _evento_ctl(self, c, mask):
        if not c.aberta:
            return
        if mask & selectors.EVENT_READ:
            try:
                dados = c.sock.recv(LEITURA_MAX)
            except (BlockingIOError, InterruptedError):
                dados = None
            except OSError:
                self._fechar_ctl(c)
                return
            if dados == b"":
                self._fechar_ctl(c)
                return
            if dados:
                c.entrada += dados
                for _ in range(c.entrada.count(b"\n")):
                    linha, _, resto = bytes(c.entrada).partition(b"\n")
                    c.entrada = bytearray(resto)
                    if linha.strip():
                        resp = self._tratar_pedido(linha)
                        c.saida += json.dumps(resp).encode("utf-8") + b"\n"
                if len(c.entrada) > MAX_LINHA_CTL:
                    c.entrada.clear()
                    c.saida += json.dumps({"ok": False, "error": "linha longa demais"}).encode() + b"\n"
        self._descarregar_ctl(c)

    def _descarregar_ctl(self, c):
        for _ in range(len(c.saida) + 1):
            if not c.saida:
                break
            try:
                n = c.sock.send(bytes(c.saida[:LEITURA_MAX]))
            except (BlockingIOError, InterruptedError):
                break
            except OSError:
                self._fechar_ctl(c)
                return
            if n <= 0:
                break
            del c.saida[:n]
        desejado = selectors.EVENT_READ | (selectors.EVENT_WRITE if c.saida else 0)
        if desejado != c.eventos:
            c.eventos = desejado
            self.sel.modify(c.sock, desejado, lambda mask, c=c: self._evento_ctl(c, mask))

    def _escolher_enlace(self, pedido):
        qual = pedido.get("link")
        if qual == "pty":
            return self.pty
        if qual == "tcp":
            return self.tcp_cliente
        if qual is not None:
            raise ErroConfig("link: use \"pty\" ou \"tcp\"")
        if self.ultimo_enlace is not None and self.ultimo_enlace.aberto:
            return self.ultimo_enlace
        return self.tcp_cliente or self.pty

    def _tratar_pedido(self, linha):
        try:
            pedido = json.loads(linha.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            return {"ok": False, "error": "JSON inválido: %s" % e}
        if not isinstance(pedido, dict):
            return {"ok": False, "error": "o pedido deve ser um objeto JSON"}
        cmd = pedido.get("cmd")
        try:
            if cmd == "config":
                dados = {k: v for k, v in pedido.items() if k != "cmd"}
                self.cfg = validar_config(dados)
                self._zerar_estado()
                return {"ok": True}
            if cmd == "log":
                imp = self.impressora
                return {"ok": True, "frames": list(imp.quadros),
                        "received_bytes": imp.recebidos, "sent": list(imp.enviados),
                        "mode": imp.modo}
            if cmd == "image":
                u = (self.impressora.ultima_imagem
                     or {"path": None, "blocks": None, "complete": None})
                return {"ok": True, "path": u["path"], "blocks": u["blocks"],
                        "complete": u["complete"]}
            if cmd == "send":
                dados = hex_para_bytes(pedido.get("hex"), "hex")
                enlace = self._escolher_enlace(pedido)
                if enlace is None:
                    return {"ok": False, "error": "nenhum enlace aberto"}
                self._enviar(enlace, dados)
                self._registrar_envio("send", hex=dados.hex(), link=enlace.tipo)
                return {"ok": True, "bytes": len(dados), "link": enlace.tipo}
            if cmd == "close_link":
                reset = pedido.get("reset", False)
                if not isinstance(reset, bool):
                    raise ErroConfig("reset: esperado true/false")
                enlace = self._escolher_enlace(pedido)
                if enlace is None:
                    return {"ok": False, "error": "nenhum enlace aberto"}
                tipo = enlace.tipo
                self._fechar_enlace(enlace, reset)
                return {"ok": True, "link": tipo}
            if cmd == "replug":
                return self._replug(pedido)
            if cmd == "status":
                imp = self.impressora
                return {"ok": True, "mode": imp.modo, "pty": self.caminho_pty,
                        "pty_open": self.pty is not None, "pty_link": self.caminho_link,
                        "tcp": self.porta_tcp, "tcp_client": self.tcp_cliente is not None,
                        "away": bool(self.fora), "away_links": dict(self.fora),
                        "reboot_pending": self.reinicio_pendente,
                        "version": imp.versao.decode("latin-1"),
                        "datetime": imp.data.decode("latin-1"),
                        "image_dir": imp.dir_imagens}
            if cmd == "quit":
                self.parar = True
                self.motivo_saida = "quit"
                return {"ok": True}
            return {"ok": False, "error": "comando desconhecido: %r" % (cmd,)}
        except ErroConfig as e:
            return {"ok": False, "error": str(e)}
        except Exception as e:  # nunca derrubar o simulador por um pedido
            return {"ok": False, "error": "erro interno: %s: %s" % (type(e).__name__, e)}

    # -- laço principal --------------------------------------------------------

    def _pai_vivo(self):
        if self.pai is None:
            return True
        if self.pai_direto:
            return os.getppid() == self.pai
        try:
            os.kill(self.pai, 0)
        except ProcessLookupError:
            return False
        except PermissionError:
            return True
        # Um zumbi ainda responde ao kill 0, mas já terminou.
        try:
            with open("/proc/%d/stat" % self.pai, "rb") as f:
                estado = f.read().rsplit(b")", 1)[1].split()[0]
        except (OSError, IndexError):
            return True
        return estado not in (b"Z", b"X")

    def rodar(self):
        while not self.parar:
            agora = time.monotonic()
            if agora >= self.limite:
                self.motivo_saida = "limite de tempo (--max-seconds)"
                break
            if not self._pai_vivo():
                self.motivo_saida = "o processo %d (--pai) terminou" % self.pai
                break
            self._rodar_timers(agora)
            proximo = self._verificar_incompletos(agora)
            prazo = min(self.limite, agora + 0.5)
            if self.timers:
                prazo = min(prazo, self.timers[0][0])
            if proximo is not None:
                prazo = min(prazo, proximo)
            if self.parar:
                break
            for chave, mask in self.sel.select(max(prazo - time.monotonic(), 0)):
                chave.data(mask)
                if self.parar:
                    break

    def encerrar(self):
        # Entrega as respostas de controle pendentes (p.ex. a do "quit").
        for c in list(self.conexoes_ctl):
            if c.saida:
                try:
                    c.sock.setblocking(True)
                    c.sock.settimeout(1.0)
                    c.sock.sendall(bytes(c.saida))
                except OSError:
                    pass
            self._fechar_ctl(c)
        for enlace in (self.tcp_cliente, self.pty):
            if enlace is not None:
                self._fechar_enlace(enlace, reset=False)
        self._remover_link()
        for s in (self.tcp_escuta, self.ctl_escuta):
            if s is not None:
                try:
                    self.sel.unregister(s)
                except (KeyError, ValueError):
                    pass
                s.close()
        if self.tcp_reserva is not None:
            self.tcp_reserva.close()
        if self._tubo_sinal is not None:
            signal.set_wakeup_fd(-1)
            for fd in self._tubo_sinal:
                os.close(fd)
        self.impressora.fecha()
        self.sel.close()


def analisar_argumentos(argv):
    p = argparse.ArgumentParser(
        prog="simulador.py", add_help=False,
        description="Simulador da impressora QN720 (lado da impressora do protocolo "
                    "de atualização de firmware), por pty e/ou TCP em 127.0.0.1.")
    p.add_argument("-h", "--help", action="help", help="mostra esta ajuda e sai")
    p.add_argument("--pty", action="store_true", help="cria um pty e atende pelo mestre")
    p.add_argument("--pty-link", metavar="CAMINHO",
                   help="mantém em CAMINHO um link simbólico para o escravo do pty atual "
                        "(some enquanto o pty está fora; exige --pty)")
    p.add_argument("--tcp", type=int, metavar="PORTA",
                   help="atende clientes TCP em 127.0.0.1:PORTA (0 = porta livre)")
    p.add_argument("--ctl", type=int, metavar="PORTA",
                   help="servidor de controle em 127.0.0.1:PORTA (0 = porta livre)")
    p.add_argument("--image-dir", metavar="DIR",
                   help="diretório das imagens recebidas (padrão: diretório temporário novo)")
    p.add_argument("--log", metavar="ARQ", help="acrescenta os quadros recebidos (JSON por linha)")
    p.add_argument("--config", metavar="ARQ.json", help="configuração inicial")
    p.add_argument("--max-seconds", type=float, default=3600.0, metavar="N",
                   help="encerra sozinho após N segundos (padrão 3600)")
    p.add_argument("--pai", type=int, metavar="PID",
                   help="encerra sozinho assim que o processo PID terminar (ou, se ele "
                        "for o pai, deixar de sê-lo)")
    args = p.parse_args(argv)
    for nome in ("tcp", "ctl"):
        v = getattr(args, nome)
        if v is not None and not 0 <= v <= 65535:
            p.error("--%s: porta inválida" % nome)
    if args.max_seconds <= 0:
        p.error("--max-seconds deve ser positivo")
    if args.pai is not None and args.pai <= 1:
        p.error("--pai: pid inválido")
    if args.pty_link is not None:
        if not args.pty:
            p.error("--pty-link exige --pty")
        args.pty_link = os.path.abspath(args.pty_link)
    return args


def main(argv=None):
    args = analisar_argumentos(sys.argv[1:] if argv is None else argv)
    try:
        dados = {}
        if args.config:
            with open(args.config, encoding="utf-8") as f:
                dados = json.load(f)
        cfg = validar_config(dados)
    except (OSError, ValueError, ErroConfig) as e:
        print("simulador: configuração inválida: %s" % e, file=sys.stderr)
        return 2
    if args.image_dir:
        os.makedirs(args.image_dir, exist_ok=True)
    else:
        args.image_dir = tempfile.mkdtemp(prefix="simulador-")
    args.image_dir = os.path.abspath(args.image_dir)

    sim = Simulador(args, cfg)
    try:
        sim.preparar_sinais()
        if args.pty:
            sim.abrir_pty()
        porta_tcp = sim.abrir_tcp(args.tcp) if args.tcp is not None else None
        porta_ctl = sim.abrir_ctl(args.ctl) if args.ctl is not None else None
    except OSError as e:
        print("simulador: falha ao abrir transportes: %s" % e, file=sys.stderr)
        sim.encerrar()
        return 1
    print(json.dumps({"pty": sim.caminho_pty, "pty_link": args.pty_link, "tcp": porta_tcp,
                      "ctl": porta_ctl, "pid": os.getpid()}), flush=True)
    try:
        sim.rodar()
    finally:
        sim.encerrar()
    if sim.motivo_saida:
        print("simulador: encerrado (%s)" % sim.motivo_saida, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
