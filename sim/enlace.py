"""As conexões do laço: um descritor não bloqueante (um soquete, ou o mestre de um pty) com
buffer de saída, e o enlace de dados de uma impressora (o pty ou o cliente TCP), que guarda
também o que chegou e ainda não virou quadro.

A escrita nunca bloqueia: o que o outro lado ainda não leu espera no buffer, e o laço só é
avisado de "pronto para escrever" enquanto há o que escrever (senão o select voltaria na
hora, a cada volta).
"""

import os
import selectors
import socket
import struct
import sys

# Bytes por leitura e por escrita: um bloco do protocolo (1028) com folga, sem que um cliente
# apressado prenda o laço numa leitura só.
LEITURA_MAX = 65536


class Conexao:
    """Um soquete (sock) ou um mestre de pty (fd, com o escravo que mantemos aberto) no laço.
    O que chega vai para ao_receber(conexao, dados); fechada, chama ao_fechar(conexao)."""

    def __init__(self, laco, nome, ao_receber, ao_fechar, sock=None, fd=None, escravo=None,
                 avisa_erros=True):
        self.laco = laco
        self.nome = nome
        self.sock = sock
        self.fd = fd
        self.escravo = escravo
        self._ao_receber = ao_receber
        self._ao_fechar = ao_fechar
        self._avisa_erros = avisa_erros
        self.aberto = True
        self.saida = bytearray()
        self.fechar_apos = None   # None ou (reset,): fecha quando a saída esvaziar
        self._eventos = selectors.EVENT_READ
        laco.registrar(self.fileno(), self._eventos, self._evento)

    def fileno(self):
        return self.sock.fileno() if self.sock is not None else self.fd

    def _ler(self):
        if self.sock is not None:
            return self.sock.recv(LEITURA_MAX)
        return os.read(self.fd, LEITURA_MAX)

    def _escrever(self, dados):
        if self.sock is not None:
            return self.sock.send(dados)
        return os.write(self.fd, dados)

    def _avisar(self, o_que, erro):
        if self._avisa_erros:
            print("simulador: %s no %s: %s" % (o_que, self.nome, erro), file=sys.stderr)

    def _evento(self, mascara):
        if not self.aberto:
            return
        if mascara & selectors.EVENT_READ:
            try:
                dados = self._ler()
            except (BlockingIOError, InterruptedError):
                dados = None
            except OSError as e:
                self._avisar("erro de leitura", e)
                self.fechar()
                return
            if dados == b"":
                self.fechar()
                return
            if dados:
                self._ao_receber(self, dados)
        if self.aberto and mascara & selectors.EVENT_WRITE:
            self.descarregar()

    def enviar(self, dados):
        if not self.aberto or not dados:
            return
        self.saida += dados
        self.descarregar()

    def descarregar(self):
        # Cada volta escreve >0 bytes ou para; limitado pelo tamanho do buffer.
        for _ in range(len(self.saida) + 1):
            if not self.saida:
                break
            try:
                n = self._escrever(bytes(self.saida[:LEITURA_MAX]))
            except (BlockingIOError, InterruptedError):
                break
            except OSError as e:
                self._avisar("erro de escrita", e)
                self.fechar()
                return
            if n <= 0:
                break
            del self.saida[:n]
        if not self.saida and self.fechar_apos is not None:
            self.fechar(reset=self.fechar_apos[0])
            return
        desejado = selectors.EVENT_READ | (selectors.EVENT_WRITE if self.saida else 0)
        if desejado != self._eventos:
            self._eventos = desejado
            self.laco.modificar(self.fileno(), desejado, self._evento)

    def pedir_fechamento(self, reset):
        """Fecha depois de a saída pendente sair inteira."""
        if not self.aberto:
            return
        self.fechar_apos = (reset,)
        self.descarregar()

    def fechar(self, reset=False):
        """Com reset, um soquete TCP fecha com RST em vez de FIN. Pode ser chamado mais de uma
        vez."""
        if not self.aberto:
            return
        self.aberto = False
        self.laco.desregistrar(self.fileno())
        if self.sock is not None:
            if reset:
                try:
                    self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                         struct.pack("ii", 1, 0))
                except OSError:
                    pass
            self.sock.close()
        else:
            for fd in (self.fd, self.escravo):
                try:
                    os.close(fd)
                except OSError:
                    pass
        self._ao_fechar(self)


class Enlace(Conexao):
    """Um enlace de dados com a impressora: o mestre do pty ou um cliente TCP (tipo "pty" ou
    "tcp"), com a análise do fluxo recebido por fazer."""

    def __init__(self, laco, tipo, ao_receber, ao_fechar, **descritor):
        super().__init__(laco, tipo, ao_receber, ao_fechar, **descritor)
        self.tipo = tipo
        self.entrada = bytearray()
        self.lixo = bytearray()
        self.parcial_desde = None   # quando começou o quadro que ainda não chegou inteiro
        self.parcial_olhado = False  # há um temporizador a olhar o quadro parado
        self.livre_em = 0.0         # a próxima resposta não começa antes deste instante

    def zerar_analise(self):
        self.entrada.clear()
        self.lixo.clear()
        self.parcial_desde = None
        self.parcial_olhado = False
        self.livre_em = 0.0
