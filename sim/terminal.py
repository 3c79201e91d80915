"""O pty de uma impressora: o pty do momento, o enlace pelo mestre dele e o link do
--pty-link, que aponta sempre para o escravo do pty atual, como o nome de um dispositivo USB
serial que some e volta."""

import os
import sys
import termios


class Terminal:
    """novo_enlace(ao_fechar, fd=, escravo=) dá o enlace pelo mestre do pty."""

    def __init__(self, caminho_link, novo_enlace):
        self.caminho_link = caminho_link
        self.caminho = None        # o escravo do pty atual (None sem pty aberto)
        self.enlace = None
        self._alvo_link = None     # para onde aponta o link que criamos (None: não há)
        self._novo_enlace = novo_enlace

    def abrir(self, link_obrigatorio=True):
        """Um pty novo, com o link apontando para o escravo. Sem link_obrigatorio, uma falha no
        link só é avisada (o pty fica aberto)."""
        mestre, escravo = os.openpty()
        try:
            modo_cru(escravo)
            os.set_blocking(mestre, False)
            caminho = os.ttyname(escravo)
        except OSError:
            os.close(mestre)
            os.close(escravo)
            raise
        self.caminho = caminho
        self.enlace = self._novo_enlace(self._fechou, fd=mestre, escravo=escravo)
        if self.caminho_link is not None:
            try:
                self._apontar_link(caminho)
            except OSError as e:
                if link_obrigatorio:
                    raise
                print("simulador: não apontou %s para %s: %s" % (self.caminho_link, caminho, e),
                      file=sys.stderr)

    def _fechou(self, enlace):
        if self.enlace is enlace:
            # O link some antes: quem vê o pty fechar já não o acha.
            self.remover_link()
            self.enlace = None
            self.caminho = None

    # -- sumir e voltar (reinicio.py) ------------------------------------------------

    def derrubar(self):
        """O pty fecha (o mestre e o escravo: quem ainda tem o escravo aberto recebe EIO ao
        escrever e fim ao ler) e o link some."""
        self.remover_link()
        if self.enlace is not None:
            self.enlace.fechar()

    def levantar(self):
        self.abrir(link_obrigatorio=False)

    fechar = derrubar

    # -- o link ----------------------------------------------------------------------

    def _apontar_link(self, alvo):
        """Troca o link de uma vez: um link temporário ao lado, renomeado por cima (quem abre
        o caminho nunca o acha faltando nem pela metade)."""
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
        self._alvo_link = alvo

    def remover_link(self):
        """Apaga o link que criamos, se ele ainda for nosso (ainda aponta para o nosso pty)."""
        if self._alvo_link is None:
            return
        try:
            if os.readlink(self.caminho_link) == self._alvo_link:
                os.unlink(self.caminho_link)
        except OSError:
            pass
        self._alvo_link = None


def modo_cru(escravo):
    """O equivalente a cfmakeraw(): bytes passam como vieram, sem eco nem tradução."""
    modo = termios.tcgetattr(escravo)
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
