"""Protocolo da impressora QN720 no simulador: como o fluxo recebido se divide em quadros,
o que a impressora responde a cada um (o padrão e o das regras, ver sim/README.md), o
registro dos quadros e a gravação da imagem recebida.

Sem E/S nem relógio de espera: a impressora inteira (aparelho.py) entrega os bytes e os
quadros, agenda as respostas e manda o DEADBEEF.
"""

import collections
import json
import os
import sys
import time

from configuracao import acha_regra

ACK = b"\x06\x00"
TAM_BLOCO = 1024

# Resultado da classificação do início de um quadro.
PARCIAL = "parcial"
LIXO = "lixo"

# O que fazer com um quadro: a resposta (None: nenhuma), a regra que valeu (ou None, e então
# delay, pedaços e fechamento são os padrões), os campos a mais do registro, a ação
# registrada ("default" ou "rule"), se a impressora acaba de entrar em modo de atualização
# (começa o DEADBEEF), se o DEADBEEF pendente deve parar e se a impressora vai reiniciar
# (fim de uma transferência bem-sucedida, com "reboot" configurado).
Decisao = collections.namedtuple(
    "Decisao", "resposta regra extras acao entra_atualizacao para_deadbeef reinicia")


def resposta_nak(codigo):
    return bytes([0x15, codigo & 0xFF])


class Impressora:
    """O estado da impressora no protocolo, zerado a cada configuração: o firmware (versão
    e data), modo (normal ou update), cabeçalho e blocos recebidos, contadores (por tipo, de
    todos os quadros, de tentativas por bloco, de disparos por regra) e o registro do que
    chegou e saiu."""

    def __init__(self, dir_imagens, arq_log=None, nome=None):
        """arq_log: o arquivo do --log, aberto (de quem o abriu, e dividido entre as
        impressoras de um processo); nome: o endereço da impressora, que vai em cada quadro
        do registro quando um processo faz o papel de várias (None: uma só)."""
        self.dir_imagens = dir_imagens
        self.cont_imagens = 0
        self.arq_log = arq_log
        self.nome = nome
        self.cfg = None

    def zerar(self, cfg):
        self.cfg = cfg
        self.t0 = time.monotonic()
        # O firmware que ela tem: o da configuração até um reinício com "back": "new".
        self.versao = cfg["version"]
        self.data = cfg["datetime"]
        self.modo = "normal"
        self.cabecalho = None       # (quantidade, soma)
        self.blocos = {}
        self.cont_tipo = {}
        self.cont_qualquer = 0
        self.tentativas = {}
        self.disparos = [0] * len(cfg["rules"])
        self.quadros = []
        self.enviados = []
        self.recebidos = 0
        self.ultima_imagem = None

    def agora_rel(self):
        return round(time.monotonic() - self.t0, 6)

    def reinicia(self, firmware_novo):
        """A impressora volta de um reinício: modo normal, sem cabeçalho nem blocos, com o
        firmware novo (o do "reboot") ou o que tinha. O registro e as contagens seguem."""
        self.modo = "normal"
        self.cabecalho = None
        self.blocos = {}
        if firmware_novo:
            self.versao = self.cfg["reboot"]["version"]
            self.data = self.cfg["reboot"]["datetime"]

    # -- quadros -----------------------------------------------------------------

    def classifica(self, buf, pos):
        """O início de quadro em buf[pos:]: (tipo, tamanho), PARCIAL (falta ver mais bytes) ou
        LIXO (o byte em pos não começa quadro nenhum neste modo)."""
        b0 = buf[pos]
        resto = len(buf) - pos
        if b0 == 0x1B:
            if resto < 2:
                return PARCIAL
            if buf[pos + 1] == 0xC3:
                return ("model_query", 2)
            if buf[pos + 1] == 0xC7:
                return ("version_query", 2)
            return LIXO
        if b0 == 0x1C:
            if resto < 2:
                return PARCIAL
            if buf[pos + 1] != 0x4D:
                return LIXO
            if resto < 3:
                return PARCIAL
            if buf[pos + 2] != 0xC7:
                return LIXO
            return ("update_request", 23)
        if self.modo == "update":
            if b0 == 0x02:
                return ("header", 5)
            if b0 == 0x01:
                return ("block", 4 + TAM_BLOCO)
            if b0 == 0x03:
                for k in (1, 2):
                    if resto <= k:
                        return PARCIAL
                    if buf[pos + k] != 0x00:
                        return LIXO
                return ("end", 3)
        return LIXO

    def trata(self, tipo, quadro):
        """O que a impressora faz com um quadro inteiro do tipo dado: muda o estado (modo,
        cabeçalho, blocos guardados, imagem gravada) e decide a resposta, a padrão ou a da
        regra que valer. O registro do quadro fica para quem chama, depois de agendar a
        resposta (registra)."""
        # Quem conta os quadros por tipo é registra: este, ainda não registrado, é o próximo.
        n_tipo = self.cont_tipo.get(tipo, 0) + 1
        self.cont_qualquer += 1
        extras = {}
        bloco = tentativa = None
        if tipo == "block":
            bloco = int.from_bytes(quadro[1:3], "big")
            tentativa = self.tentativas.get(bloco, 0) + 1
            self.tentativas[bloco] = tentativa
        i_regra, regra = acha_regra(self.cfg["rules"], self.disparos, tipo, n_tipo,
                                    self.cont_qualquer, bloco, tentativa)
        recusa = regra is not None and (regra["silent"] or regra["nak"] is not None)
        entra_modo_atualizacao = False
        para_deadbeef = False
        reinicia = False

        if tipo == "model_query":
            padrao = self.cfg["model_reply"]
        elif tipo == "version_query":
            padrao = self._resposta_versao()
        elif tipo == "update_request":
            x = 0
            for b in quadro[:22]:
                x ^= b
            xor_ok = x == quadro[22]
            data_ok = quadro[3:22] == self.data
            extras = {"xor_ok": xor_ok, "datetime_ok": data_ok}
            aceito = xor_ok and data_ok
            padrao = ACK if aceito else resposta_nak(4)
            if regra is not None:
                # Sem resposta, a impressora não entrou em atualização: o atualizador
                # desiste, e um DEADBEEF depois disso o confundiria.
                if recusa:
                    aceito = False
                elif regra["ack"]:
                    aceito = True
            if aceito:
                self.modo = "update"
                self.cabecalho = None
                self.blocos = {}
                entra_modo_atualizacao = True
        elif tipo == "header":
            qtd = int.from_bytes(quadro[1:3], "big")
            soma = int.from_bytes(quadro[3:5], "big")
            extras = {"blocks": qtd, "sum": soma}
            padrao = ACK
            # O cabeçalho cala o DEADBEEF repetido (o "once" pendente ainda sai).
            para_deadbeef = self.cfg["deadbeef"] == "repeat"
            if not (regra is not None and regra["nak"] is not None):
                self.cabecalho = (qtd, soma)
                self.blocos = {}
        elif tipo == "block":
            soma_ok = sum(quadro) & 0xFF == 0
            extras = {"block": bloco, "attempt": tentativa, "checksum_ok": soma_ok}
            guardar = False
            if not soma_ok:
                padrao = resposta_nak(1)
            elif self.cabecalho is None or bloco >= self.cabecalho[0]:
                padrao = resposta_nak(4)
            else:
                padrao = ACK
                guardar = not recusa
            if guardar:
                self.blocos[bloco] = quadro[3:3 + TAM_BLOCO]
            extras["stored"] = guardar
        elif tipo == "end":
            completo, caminho, qtd = self.gravar_imagem()
            extras = {"complete": completo, "image": caminho, "blocks": qtd}
            padrao = ACK if completo else resposta_nak(4)
            self.modo = "normal"
            para_deadbeef = True
            # O julgamento é da impressora (imagem completa e soma certa), seja qual for a
            # resposta que a regra der: ela reinicia mesmo calada ou respondendo lixo.
            if completo and self.cfg["reboot"] is not None:
                reinicia = True
                extras["reboot"] = True
        else:  # não deveria acontecer
            padrao = None

        if regra is None:
            resposta = padrao
            acao = "default"
        else:
            acao = "rule"
            if regra["silent"]:
                resposta = None
            elif regra["reply"] is not None:
                resposta = regra["reply"]
            elif regra["nak"] is not None:
                resposta = resposta_nak(regra["nak"])
            elif regra["ack"]:
                resposta = ACK
            else:
                resposta = padrao
            if resposta is not None and regra["extra"]:
                resposta = resposta + regra["extra"]
            if regra["close"] == "before":
                resposta = None
            extras["rule"] = i_regra

        return Decisao(resposta, regra, extras, acao, entra_modo_atualizacao, para_deadbeef,
                       reinicia)

    def _resposta_versao(self):
        if self.cfg["version_reply"] is not None:
            return self.cfg["version_reply"]
        return b"V" + self.versao + b" - " + self.data + b"\r\n"

    # -- registro e imagem -------------------------------------------------------

    def registra(self, ligacao, tipo, dados, extras, resposta=None, acao="default"):
        """Um quadro recebido (ou lixo, ou um quadro incompleto) no registro e no --log."""
        n = self.cont_tipo.get(tipo, 0) + 1
        self.cont_tipo[tipo] = n
        entrada = {
            "kind": tipo,
            "n": n,
            "t": self.agora_rel(),
            "len": len(dados),
            "hex": dados[:64].hex(),
            "reply_hex": None if resposta is None else resposta.hex(),
            "action": acao,
            "link": ligacao,
        }
        if self.nome is not None:
            entrada["impressora"] = self.nome
        entrada.update(extras)
        self.quadros.append(entrada)
        if self.arq_log is not None:
            self.arq_log.write(json.dumps(entrada) + "\n")
            self.arq_log.flush()
        return entrada

    def gravar_imagem(self):
        """Grava a imagem montada com os blocos guardados (os que faltam, zerados) em
        recebida-N.bin; devolve (completa, caminho, blocos)."""
        if self.cabecalho is None:
            qtd, soma_esperada = 0, None
        else:
            qtd, soma_esperada = self.cabecalho
        partes = []
        todos = True
        for i in range(qtd):
            dados = self.blocos.get(i)
            if dados is None:
                todos = False
                dados = bytes(TAM_BLOCO)
            partes.append(dados)
        imagem = b"".join(partes)
        completo = (soma_esperada is not None and todos
                    and (sum(imagem) & 0xFFFF) == soma_esperada)
        self.cont_imagens += 1
        caminho = os.path.join(self.dir_imagens, "recebida-%d.bin" % self.cont_imagens)
        try:
            with open(caminho, "wb") as f:
                f.write(imagem)
        except OSError as e:
            print("simulador: não gravou %s: %s" % (caminho, e), file=sys.stderr)
            caminho = None
        self.ultima_imagem = {"path": caminho, "blocks": qtd, "complete": completo}
        return completo, caminho, qtd
