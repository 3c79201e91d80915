"""A porta de controle: JSON por linha em 127.0.0.1, um pedido por linha e uma resposta por
linha, atendida o tempo todo, também com a impressora fora do ar. Os pedidos estão em
sim/README.md."""

import json
import selectors

from configuracao import ErroConfig, validar_config
from enlace import Conexao
from rede import aceitar, escutar, soquete_tcp

HOST = "127.0.0.1"
# Uma linha sem fim maior que isto é descartada: um cliente com defeito não faz o buffer
# crescer sem limite. Cabe a configuração de uma regra com uma resposta de 1 MiB.
MAX_LINHA = 4 * 1024 * 1024
# Conexões de controle abertas ao mesmo tempo; a que passar disto é fechada na hora.
MAX_CONEXOES = 32
# Conexões esperando o accept.
FILA_ESCUTA = 8
# Ao sair, quanto esperar que as respostas pendentes (a do "quit") saiam, em s.
PRAZO_ENTREGA_S = 1.0


class LigacaoDeControle(Conexao):
    """Uma conexão de controle, com a linha que ainda não chegou inteira."""

    def __init__(self, laco, ao_receber, ao_fechar, sock):
        super().__init__(laco, "controle", ao_receber, ao_fechar, sock=sock, avisa_erros=False)
        self.entrada = bytearray()


class ServidorControle:
    """aparelho: a impressora de que os pedidos falam."""

    def __init__(self, laco, aparelho):
        self.laco = laco
        self.aparelho = aparelho
        self._escuta = None
        self._conexoes = []

    def abrir(self, porta):
        s = soquete_tcp(HOST, porta)
        escutar(s, FILA_ESCUTA)
        self._escuta = s
        self.laco.registrar(s, selectors.EVENT_READ, self._aceitar)
        return s.getsockname()[1]

    def _aceitar(self, _mascara):
        sock = aceitar(self._escuta, "controle")
        if sock is None:
            return
        if len(self._conexoes) >= MAX_CONEXOES:
            sock.close()
            return
        self._conexoes.append(LigacaoDeControle(self.laco, self._receber, self._conexoes.remove,
                                                sock))

    def _receber(self, c, dados):
        c.entrada += dados
        for _ in range(c.entrada.count(b"\n")):
            linha, _, resto = bytes(c.entrada).partition(b"\n")
            c.entrada = bytearray(resto)
            if linha.strip():
                c.enviar(json.dumps(self._tratar(linha)).encode("utf-8") + b"\n")
        if len(c.entrada) > MAX_LINHA:
            c.entrada.clear()
            c.enviar(json.dumps({"ok": False, "error": "linha longa demais"}).encode() + b"\n")

    def _tratar(self, linha):
        try:
            pedido = json.loads(linha.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            return {"ok": False, "error": "JSON inválido: %s" % e}
        if not isinstance(pedido, dict):
            return {"ok": False, "error": "o pedido deve ser um objeto JSON"}
        cmd = pedido.get("cmd")
        try:
            if cmd == "quit":
                self.laco.parar("quit")
                return {"ok": True}
            if cmd == "config":
                dados = {k: v for k, v in pedido.items() if k != "cmd"}
                self.aparelho.configurar(validar_config(dados))
                return {"ok": True}
            resposta = self.aparelho.atender(cmd, pedido)
            if resposta is None:
                return {"ok": False, "error": "comando desconhecido: %r" % (cmd,)}
            return resposta
        except ErroConfig as e:
            return {"ok": False, "error": str(e)}
        except Exception as e:  # nunca derrubar o simulador por um pedido
            return {"ok": False, "error": "erro interno: %s: %s" % (type(e).__name__, e)}

    def fechar(self):
        """Entrega as respostas pendentes (p.ex. a do "quit") e fecha tudo."""
        for c in list(self._conexoes):
            if c.saida:
                try:
                    c.sock.setblocking(True)
                    c.sock.settimeout(PRAZO_ENTREGA_S)
                    c.sock.sendall(bytes(c.saida))
                except OSError:
                    pass
            c.fechar()
        if self._escuta is not None:
            self.laco.desregistrar(self._escuta)
            self._escuta.close()
            self._escuta = None
