"""A rede do simulador: a escuta TCP de uma impressora num endereço e porta, que sai do ar e
volta no reinício, e o que ela divide com a porta de controle (o soquete ligado e o accept)."""

import selectors
import socket
import sys

# Conexões esperando o accept por escuta: o atualizador abre uma de cada vez; a fila só
# precisa de folga para uma reconexão que chega antes de o laço voltar ao select.
FILA_ESCUTA = 4


def soquete_tcp(endereco, porta):
    """Um soquete ligado a endereco:porta que ainda não escuta."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((endereco, porta))
    except OSError:
        s.close()
        raise
    return s


def escutar(s, fila):
    s.listen(fila)
    s.setblocking(False)


def aceitar(escuta, o_que):
    """O soquete aceito, não bloqueante, ou None (nada a aceitar, ou o accept falhou)."""
    try:
        sock, _ = escuta.accept()
    except (BlockingIOError, InterruptedError):
        return None
    except OSError as e:
        print("simulador: accept (%s) falhou: %s" % (o_que, e), file=sys.stderr)
        return None
    sock.setblocking(False)
    return sock


class EscutaTcp:
    """A parte TCP de uma impressora: a escuta em endereco:porta e o cliente do momento (um
    por vez: uma conexão nova fecha a anterior, como na impressora). novo_enlace(ao_fechar,
    sock=) dá o enlace do cliente."""

    def __init__(self, laco, endereco, novo_enlace):
        self.laco = laco
        self.endereco = endereco
        self.porta = None
        self.enlace = None
        self._escuta = None
        self._reserva = None       # fora do ar: ligado à porta, sem escutar (conexão recusada)
        self._novo_enlace = novo_enlace

    def abrir(self, porta):
        """Escuta em porta (0: uma livre) e devolve a porta."""
        s = soquete_tcp(self.endereco, porta)
        self.porta = s.getsockname()[1]
        self._escutar(s)
        return self.porta

    def _escutar(self, s):
        escutar(s, FILA_ESCUTA)
        self._escuta = s
        self.laco.registrar(s, selectors.EVENT_READ, self._aceitar)

    def _aceitar(self, _mascara):
        sock = aceitar(self._escuta, "tcp")
        if sock is None:
            return
        if self.enlace is not None:
            self.enlace.fechar()
        try:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass
        self.enlace = self._novo_enlace(self._fechou, sock=sock)

    def _fechou(self, enlace):
        if self.enlace is enlace:
            self.enlace = None

    def _fechar_escuta(self):
        if self._escuta is not None:
            self.laco.desregistrar(self._escuta)
            self._escuta.close()
            self._escuta = None

    # -- sumir e voltar (reinicio.py) ------------------------------------------------

    def derrubar(self):
        """A conexão fecha (FIN) e a porta deixa de escutar, mas fica reservada para a volta."""
        # A escuta fecha antes da conexão: quem recebe o FIN e reconecta já é recusado.
        self._fechar_escuta()
        if self._reserva is None:
            try:
                self._reserva = soquete_tcp(self.endereco, self.porta)
            except OSError as e:
                print("simulador: não reservou %s:%d: %s" % (self.endereco, self.porta, e),
                      file=sys.stderr)
        if self.enlace is not None:
            self.enlace.fechar()

    def levantar(self):
        """Escuta de novo na mesma porta (OSError se não der)."""
        s, self._reserva = self._reserva, None
        if s is None:
            s = soquete_tcp(self.endereco, self.porta)
        try:
            self._escutar(s)
        except OSError:
            s.close()
            raise

    def fechar(self):
        if self.enlace is not None:
            self.enlace.fechar()
        self._fechar_escuta()
        if self._reserva is not None:
            self._reserva.close()
            self._reserva = None
