"""O laço do simulador: um só para o processo, com um `selectors` para todos os descritores
(enlaces, escutas, controle e o tubo dos sinais) e uma fila de temporizadores.

Nada aqui olha as impressoras a cada volta: uma impressora parada não custa nada, e o laço só
acorda por um descritor pronto, pelo temporizador mais próximo ou, no máximo a cada
TETO_ESPERA_S, para o --max-seconds e o --pai.
"""

import heapq
import os
import selectors
import signal
import time

# Temporizadores vencidos rodados numa volta: uma função que se reagenda para já não prende o
# laço longe do select.
MAX_TIMERS_POR_VOLTA = 10000
# A espera mais longa do select, em s: o passo com que o --max-seconds e o --pai são vistos.
TETO_ESPERA_S = 0.5


class Laco:
    def __init__(self, max_segundos, vigia=None):
        self.sel = selectors.DefaultSelector()
        self._timers = []
        self._seq = 0
        self._limite = time.monotonic() + max_segundos
        self._vigia = vigia
        self._tubo_sinal = None
        self.parado = False
        self.motivo_saida = None

    # -- descritores ---------------------------------------------------------------

    def registrar(self, arquivo, eventos, funcao):
        """funcao(mascara) roda quando arquivo fica pronto para os eventos."""
        self.sel.register(arquivo, eventos, funcao)

    def modificar(self, arquivo, eventos, funcao):
        self.sel.modify(arquivo, eventos, funcao)

    def desregistrar(self, arquivo):
        try:
            self.sel.unregister(arquivo)
        except (KeyError, ValueError, OSError):
            pass

    # -- temporizadores ------------------------------------------------------------

    def agendar(self, quando, funcao):
        """funcao() roda no instante quando (time.monotonic)."""
        self._seq += 1
        heapq.heappush(self._timers, (quando, self._seq, funcao))

    def _rodar_timers(self, agora):
        for _ in range(MAX_TIMERS_POR_VOLTA):
            if not self._timers or self._timers[0][0] > agora:
                return
            _, _, funcao = heapq.heappop(self._timers)
            funcao()

    # -- sinais e saída ------------------------------------------------------------

    def parar(self, motivo):
        self.parado = True
        self.motivo_saida = motivo

    def preparar_sinais(self):
        """SIGTERM e SIGINT param o laço; o tubo acorda o select que os esperava."""
        r, w = os.pipe()
        os.set_blocking(r, False)
        os.set_blocking(w, False)
        self._tubo_sinal = (r, w)
        signal.set_wakeup_fd(w)

        def ao_sinal(signum, _frame):
            self.parar("sinal %d" % signum)

        signal.signal(signal.SIGTERM, ao_sinal)
        signal.signal(signal.SIGINT, ao_sinal)
        self.registrar(r, selectors.EVENT_READ, self._drenar_sinal)

    def _drenar_sinal(self, _mascara):
        try:
            os.read(self._tubo_sinal[0], 4096)
        except OSError:
            pass

    # -- a volta -------------------------------------------------------------------

    def rodar(self):
        while not self.parado:
            agora = time.monotonic()
            if agora >= self._limite:
                self.parar("limite de tempo (--max-seconds)")
                break
            motivo = self._vigia.motivo_para_sair(agora) if self._vigia else None
            if motivo:
                self.parar(motivo)
                break
            self._rodar_timers(agora)
            if self.parado:
                break
            prazo = min(self._limite, agora + TETO_ESPERA_S)
            if self._timers:
                prazo = min(prazo, self._timers[0][0])
            for chave, mascara in self.sel.select(max(prazo - time.monotonic(), 0)):
                chave.data(mascara)
                if self.parado:
                    break

    def fechar(self):
        if self._tubo_sinal is not None:
            signal.set_wakeup_fd(-1)
            for fd in self._tubo_sinal:
                os.close(fd)
            self._tubo_sinal = None
        self.sel.close()
