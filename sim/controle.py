"""A porta de controle: JSON por linha em 127.0.0.1, um pedido por linha e uma resposta por
linha, atendida o tempo todo, também com a impressora fora do ar. Os pedidos estão em
sim/README.md.

Com várias impressoras num processo, o pedido diz de qual fala ("impressora": o endereço
dela); a configuração e as leituras valem também para várias de uma vez ("impressoras"), o
que monta e confere 200 impressoras com um pedido só em vez de 200.
"""

import json
import selectors

from configuracao import ErroConfig, validar_config
from enderecos import ErroEnderecos, ler_enderecos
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


# Os pedidos sobre uma impressora; os de COMANDOS_DE_VARIAS valem também para várias de uma
# vez (a chave "impressoras"). O "quit" não fala de impressora nenhuma.
COMANDOS = ("config", "status", "image", "log", "send", "close_link", "replug")
COMANDOS_DE_VARIAS = ("config", "status", "image", "log")
# Chaves do pedido que dizem de que impressora ele fala, e não são da configuração.
CHAVES_DO_PEDIDO = ("cmd", "impressora", "impressoras")


def _so_configuracao(pedido):
    return {k: v for k, v in pedido.items() if k not in CHAVES_DO_PEDIDO}


class LigacaoDeControle(Conexao):
    """Uma conexão de controle, com a linha que ainda não chegou inteira."""

    def __init__(self, laco, ao_receber, ao_fechar, sock):
        super().__init__(laco, "controle", ao_receber, ao_fechar, sock=sock, avisa_erros=False)
        self.entrada = bytearray()


class ServidorControle:
    """impressoras: endereço -> aparelho.Aparelho, as impressoras de que os pedidos falam."""

    def __init__(self, laco, impressoras):
        self.laco = laco
        self.impressoras = impressoras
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
            if cmd not in COMANDOS:
                return {"ok": False, "error": "comando desconhecido: %r" % (cmd,)}
            if "impressoras" in pedido:
                return self._tratar_varias(cmd, pedido)
            aparelho = self._uma(pedido)
            if cmd == "config":
                aparelho.configurar(validar_config(_so_configuracao(pedido)))
                return {"ok": True}
            return aparelho.atender(cmd, pedido)
        except ErroConfig as e:
            return {"ok": False, "error": str(e)}
        except Exception as e:  # nunca derrubar o simulador por um pedido
            return {"ok": False, "error": "erro interno: %s: %s" % (type(e).__name__, e)}

    def _uma(self, pedido):
        """A impressora que o pedido nomeia em "impressora"; sem a chave, a única que há."""
        nome = pedido.get("impressora")
        if nome is None:
            if len(self.impressoras) > 1:
                raise ErroConfig("com %d impressoras, o pedido precisa de \"impressora\""
                                 % len(self.impressoras))
            return next(iter(self.impressoras.values()))
        if not isinstance(nome, str) or nome not in self.impressoras:
            raise ErroConfig("impressora desconhecida: %r" % (nome,))
        return self.impressoras[nome]

    def _tratar_varias(self, cmd, pedido):
        """config com a mesma configuração para todas as de "impressoras", ou a leitura
        (status, image, log) de todas elas numa resposta só."""
        if "impressora" in pedido:
            raise ErroConfig("use \"impressora\" ou \"impressoras\", não as duas")
        if cmd not in COMANDOS_DE_VARIAS:
            raise ErroConfig("\"impressoras\" só vale para %s" % ", ".join(COMANDOS_DE_VARIAS))
        nomes = self._nomes(pedido["impressoras"])
        if cmd == "config":
            cfg = validar_config(_so_configuracao(pedido))
            for nome in nomes:
                self.impressoras[nome].configurar(cfg)
            return {"ok": True, "impressoras": nomes}
        respostas = {}
        for nome in nomes:
            resposta = self.impressoras[nome].atender(cmd, pedido)
            del resposta["ok"]
            respostas[nome] = resposta
        return {"ok": True, "impressoras": respostas}

    def _nomes(self, valor):
        """"todas", ou uma lista de endereços e faixas (como no --tcp-enderecos)."""
        if valor == "todas":
            return list(self.impressoras)
        if not isinstance(valor, list) or not valor or not all(isinstance(v, str) for v in valor):
            raise ErroConfig("impressoras: \"todas\" ou uma lista de endereços")
        try:
            nomes = ler_enderecos(",".join(valor))
        except ErroEnderecos as e:
            raise ErroConfig("impressoras: %s" % e) from None
        desconhecidas = [n for n in nomes if n not in self.impressoras]
        if desconhecidas:
            raise ErroConfig("impressoras desconhecidas: %s" % ", ".join(desconhecidas))
        return nomes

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
