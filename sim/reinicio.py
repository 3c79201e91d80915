"""O sumir e voltar de uma impressora: o reinício depois de uma transferência bem-sucedida
(o "reboot" da configuração) e o pedido "replug".

Por parte (o pty ou o TCP): sumir fecha o enlace (e a escuta TCP, com a porta reservada por
um soquete ligado que não escuta: conexão recusada); voltar abre um pty novo (o --pty-link
passa a apontar para ele) ou volta a escutar na mesma porta. Cada parte é um objeto com
derrubar() e levantar() (terminal.Terminal e rede.EscutaTcp).
"""

import sys
import time

from configuracao import ErroConfig, _milissegundos

# Nova tentativa de voltar (pty ou porta TCP) que falhou, em s: a porta pode estar presa por
# um instante a quem acabou de fechá-la.
REPETE_VOLTA_S = 0.1
REPLUG_PADRAO_MS = 1000


class Reinicio:
    """aparelho: a impressora (aparelho.Aparelho), de quem vêm as partes, o relógio dos
    temporizadores, o registro dos envios e o firmware."""

    def __init__(self, aparelho):
        self.ap = aparelho
        self.fora = {}              # parte fora do ar -> "reboot" ou "replug"
        self.vez_fora = {p: 0 for p in aparelho.partes}   # conta as saídas: invalida voltas antigas
        self.pendente = False       # fim aceito, ainda não saiu do ar

    def zerar(self):
        """Uma configuração nova cancela o reinício pendente e traz de volta na hora o que
        estava fora."""
        self.pendente = False
        for parte in sorted(self.fora):
            self._levantar(parte)

    def _derrubar(self, parte, causa):
        self.fora[parte] = causa
        self.vez_fora[parte] += 1
        self.ap.partes[parte].derrubar()

    def _levantar(self, parte):
        """A parte volta ao ar. Se não der, tenta de novo a cada REPETE_VOLTA_S, enquanto ela
        seguir fora."""
        if parte not in self.fora:
            return True
        try:
            self.ap.partes[parte].levantar()
        except OSError as e:
            print("simulador: o %s não voltou (nova tentativa em %g s): %s"
                  % (parte, REPETE_VOLTA_S, e), file=sys.stderr)
            vez = self.vez_fora[parte]
            self.ap.agendar(time.monotonic() + REPETE_VOLTA_S,
                            lambda: self.vez_fora[parte] == vez and self._levantar(parte))
            return False
        del self.fora[parte]
        return True

    # -- reinício ------------------------------------------------------------------

    def marcar(self, fim_resposta):
        """O fim de uma transferência bem-sucedida: sai do ar after_ms depois do último pedaço
        da resposta ao fim (ou do próprio fim, sem resposta)."""
        if self.pendente:
            return
        self.pendente = True
        quando = max(fim_resposta, time.monotonic()) + self.ap.cfg["reboot"]["after_ms"] / 1000.0
        self.ap.agendar(quando, self._sai)

    def _sai(self):
        self.pendente = False
        reinicio = self.ap.cfg["reboot"]
        self.ap.calar_deadbeef()
        partes = list(self.ap.partes)
        self.ap.registrar_envio("reboot_down", links=partes)
        for parte in partes:
            self._derrubar(parte, "reboot")
        if reinicio["back"] == "never":
            return
        vezes = {p: self.vez_fora[p] for p in partes}
        self.ap.agendar(time.monotonic() + reinicio["away_ms"] / 1000.0,
                        lambda: self._volta(vezes))

    def _volta(self, vezes):
        imp = self.ap.impressora
        imp.reinicia(self.ap.cfg["reboot"]["back"] == "new")
        for parte, vez in vezes.items():
            if self.vez_fora[parte] == vez:
                self._levantar(parte)
        self.ap.registrar_envio("reboot_up", version=imp.versao.decode("latin-1"),
                                datetime=imp.data.decode("latin-1"),
                                pty=self.ap.caminho_pty())

    # -- replug --------------------------------------------------------------------

    def replug(self, pedido):
        parte = pedido.get("link", "pty")
        if parte not in ("pty", "tcp"):
            raise ErroConfig("link: use \"pty\" ou \"tcp\"")
        if parte not in self.ap.partes:
            return {"ok": False, "error": "o simulador não atende por %s" % parte}
        if parte in self.fora:
            return {"ok": False, "error": "o %s já está fora (%s)" % (parte, self.fora[parte])}
        ausencia = _milissegundos(pedido.get("away_ms", REPLUG_PADRAO_MS), "away_ms")
        self.ap.registrar_envio("replug_down", link=parte)
        self._derrubar(parte, "replug")
        vez = self.vez_fora[parte]

        def volta():
            if self.vez_fora[parte] == vez and self._levantar(parte):
                self.ap.registrar_envio("replug_up", link=parte, pty=self.ap.caminho_pty())

        self.ap.agendar(time.monotonic() + ausencia / 1000.0, volta)
        return {"ok": True, "link": parte}
