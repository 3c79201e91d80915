"""A vigia do --pai: o simulador sai sozinho assim que o processo que o iniciou termina, em
vez de ficar no ar até o --max-seconds quando quem o iniciou morre sem encerrá-lo."""

import os

# De quanto em quanto tempo o pai é olhado, em s: quando ele não é o pai direto, olhar custa
# um kill e uma leitura do /proc, e o laço sob carga dá milhares de voltas por segundo.
PERIODO_S = 0.25


class VigiaDoPai:
    def __init__(self, pid):
        self.pid = pid
        # Filho direto do pai: basta ver se o pai mudou (órfão, fomos adotados), o que não se
        # engana com um pid reaproveitado.
        self._direto = os.getppid() == pid
        self._proxima = 0.0

    def motivo_para_sair(self, agora):
        """O motivo da saída quando o pai terminou; None enquanto ele vive."""
        if agora < self._proxima:
            return None
        self._proxima = agora + PERIODO_S
        if self._vivo():
            return None
        return "o processo %d (--pai) terminou" % self.pid

    def _vivo(self):
        if self._direto:
            return os.getppid() == self.pid
        try:
            os.kill(self.pid, 0)
        except ProcessLookupError:
            return False
        except PermissionError:
            return True
        # Um zumbi ainda responde ao kill 0, mas já terminou.
        try:
            with open("/proc/%d/stat" % self.pid, "rb") as f:
                estado = f.read().rsplit(b")", 1)[1].split()[0]
        except (OSError, IndexError):
            return True
        return estado not in (b"Z", b"X")
