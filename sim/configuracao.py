"""Configuração do simulador da impressora: os valores padrão, a validação de uma
configuração (do --config ou do pedido "config" do controle) e a escolha da regra que
responde a um quadro.

As chaves das regras e a precedência entre elas estão numa tabela em sim/README.md.
"""

TIPOS_QUADRO = ("model_query", "version_query", "update_request", "header", "block", "end")

CONFIG_PADRAO = {
    "model_reply": ":20001",
    "version": "03.10.07",
    "datetime": "05/02/2017 08:30:00",
    "version_reply": None,
    "deadbeef": "once",
    "deadbeef_delay_ms": 300,
    "deadbeef_interval_ms": 1000,
    "deadbeef_prefix": "",
    "frame_timeout_ms": 1000,
    "rules": [],
    "reboot": None,
}

# Valores padrão das chaves de "reboot" (quando ele não é null).
REINICIO_PADRAO = {
    "after_ms": 200,
    "away_ms": 3000,
    "back": "new",
    "version": "03.20.02",
    "datetime": "11/04/2018 10:00:00",
}

CHAVES_REGRA = {
    "on", "n", "block", "attempt", "times", "silent", "nak", "ack", "reply",
    "extra", "delay_ms", "fragments", "gap_ms", "close", "reset",
}


class ErroConfig(Exception):
    pass


# ---------------------------------------------------------------------------
# Validação da configuração
# ---------------------------------------------------------------------------

def hex_para_bytes(texto, nome):
    if not isinstance(texto, str):
        raise ErroConfig("%s: esperado texto hexadecimal" % nome)
    limpo = "".join(texto.split())
    try:
        return bytes.fromhex(limpo)
    except ValueError:
        raise ErroConfig("%s: hexadecimal inválido" % nome)


def _inteiro(valor, nome, minimo=None, maximo=None):
    if isinstance(valor, bool) or not isinstance(valor, int):
        raise ErroConfig("%s: esperado inteiro" % nome)
    if minimo is not None and valor < minimo:
        raise ErroConfig("%s: mínimo %d" % (nome, minimo))
    if maximo is not None and valor > maximo:
        raise ErroConfig("%s: máximo %d" % (nome, maximo))
    return valor


def _milissegundos(valor, nome):
    if isinstance(valor, bool) or not isinstance(valor, (int, float)):
        raise ErroConfig("%s: esperado número" % nome)
    if valor < 0 or valor > 3600 * 1000:
        raise ErroConfig("%s: fora da faixa 0..3600000" % nome)
    return float(valor)


def _booleano(valor, nome):
    if not isinstance(valor, bool):
        raise ErroConfig("%s: esperado true/false" % nome)
    return valor


def _texto_fixo(valor, nome, tamanho=None):
    """Texto latin-1 em bytes; com tamanho, exatamente dele (versão, data)."""
    if not isinstance(valor, str):
        raise ErroConfig("%s: esperado texto" % nome)
    try:
        b = valor.encode("latin-1")
    except UnicodeEncodeError:
        raise ErroConfig("%s: não cabe em latin-1" % nome)
    if tamanho is not None and len(b) != tamanho:
        raise ErroConfig("%s: deve ter exatamente %d caracteres" % (nome, tamanho))
    return b


def _com_padroes(dados, padrao, prefixo):
    """Os dados sobre os padrões; uma chave que os padrões não têm é erro."""
    desconhecidas = set(dados) - set(padrao)
    if desconhecidas:
        raise ErroConfig(prefixo + "chaves desconhecidas: " + ", ".join(sorted(desconhecidas)))
    c = dict(padrao)
    c.update(dados)
    return c


def validar_reinicio(dados):
    """A chave "reboot": None (a impressora não reinicia) ou o reinício depois de uma
    transferência bem-sucedida, com os padrões de REINICIO_PADRAO no que faltar."""
    if dados is None:
        return None
    if not isinstance(dados, dict):
        raise ErroConfig("reboot: esperado objeto ou null")
    c = _com_padroes(dados, REINICIO_PADRAO, "reboot: ")
    if c["back"] not in ("new", "old", "never"):
        raise ErroConfig("reboot.back: use new, old ou never")
    return {
        "after_ms": _milissegundos(c["after_ms"], "reboot.after_ms"),
        "away_ms": _milissegundos(c["away_ms"], "reboot.away_ms"),
        "back": c["back"],
        "version": _texto_fixo(c["version"], "reboot.version", 8),
        "datetime": _texto_fixo(c["datetime"], "reboot.datetime", 19),
    }


def validar_regra(regra, i):
    nome = "rules[%d]" % i
    if not isinstance(regra, dict):
        raise ErroConfig("%s: esperado objeto" % nome)
    desconhecidas = set(regra) - CHAVES_REGRA
    if desconhecidas:
        raise ErroConfig("%s: chaves desconhecidas: %s" % (nome, ", ".join(sorted(desconhecidas))))
    if "on" not in regra:
        raise ErroConfig("%s: falta 'on'" % nome)
    r = {"on": regra["on"]}
    if r["on"] not in TIPOS_QUADRO + ("any",):
        raise ErroConfig("%s.on: tipo desconhecido %r" % (nome, r["on"]))
    r["n"] = _inteiro(regra["n"], nome + ".n", 1) if "n" in regra else None
    r["block"] = _inteiro(regra["block"], nome + ".block", 0, 0xFFFF) if "block" in regra else None
    r["attempt"] = _inteiro(regra["attempt"], nome + ".attempt", 1) if "attempt" in regra else None
    if (r["block"] is not None or r["attempt"] is not None) and r["on"] not in ("block", "any"):
        raise ErroConfig("%s: 'block'/'attempt' só valem para blocos" % nome)
    r["times"] = _inteiro(regra["times"], nome + ".times", 0) if "times" in regra else None
    r["silent"] = _booleano(regra.get("silent", False), nome + ".silent")
    r["nak"] = _inteiro(regra["nak"], nome + ".nak", 0, 255) if "nak" in regra else None
    r["ack"] = _booleano(regra.get("ack", False), nome + ".ack")
    r["reply"] = hex_para_bytes(regra["reply"], nome + ".reply") if "reply" in regra else None
    r["extra"] = hex_para_bytes(regra["extra"], nome + ".extra") if "extra" in regra else b""
    r["delay_ms"] = _milissegundos(regra.get("delay_ms", 0), nome + ".delay_ms")
    r["gap_ms"] = _milissegundos(regra.get("gap_ms", 0), nome + ".gap_ms")
    frag = regra.get("fragments", [])
    if not isinstance(frag, list):
        raise ErroConfig("%s.fragments: esperado lista" % nome)
    r["fragments"] = [_inteiro(f, nome + ".fragments[]", 1) for f in frag]
    fechar = regra.get("close")
    if fechar not in (None, "before", "after"):
        raise ErroConfig("%s.close: use \"before\" ou \"after\"" % nome)
    r["close"] = fechar
    r["reset"] = _booleano(regra.get("reset", False), nome + ".reset")
    exclusivas = [k for k in ("silent", "nak", "ack", "reply")
                  if r[k] not in (None, False)]
    if len(exclusivas) > 1:
        raise ErroConfig("%s: ações incompatíveis: %s" % (nome, ", ".join(exclusivas)))
    return r


def validar_config(dados):
    if not isinstance(dados, dict):
        raise ErroConfig("configuração deve ser um objeto")
    c = _com_padroes(dados, CONFIG_PADRAO, "")
    cfg = {}
    cfg["model_reply"] = _texto_fixo(c["model_reply"], "model_reply")
    cfg["version"] = _texto_fixo(c["version"], "version", 8)
    cfg["datetime"] = _texto_fixo(c["datetime"], "datetime", 19)
    cfg["version_reply"] = (None if c["version_reply"] is None
                            else hex_para_bytes(c["version_reply"], "version_reply"))
    if c["deadbeef"] not in ("once", "never", "repeat"):
        raise ErroConfig("deadbeef: use once, never ou repeat")
    cfg["deadbeef"] = c["deadbeef"]
    cfg["deadbeef_delay_ms"] = _milissegundos(c["deadbeef_delay_ms"], "deadbeef_delay_ms")
    cfg["deadbeef_interval_ms"] = _milissegundos(c["deadbeef_interval_ms"], "deadbeef_interval_ms")
    if cfg["deadbeef_interval_ms"] < 10:
        raise ErroConfig("deadbeef_interval_ms: mínimo 10")
    cfg["deadbeef_prefix"] = hex_para_bytes(c["deadbeef_prefix"], "deadbeef_prefix")
    cfg["frame_timeout_ms"] = _milissegundos(c["frame_timeout_ms"], "frame_timeout_ms")
    if not isinstance(c["rules"], list):
        raise ErroConfig("rules: esperado lista")
    cfg["rules"] = [validar_regra(r, i) for i, r in enumerate(c["rules"])]
    cfg["reboot"] = validar_reinicio(c["reboot"])
    return cfg


# ---------------------------------------------------------------------------
# Escolha da regra
# ---------------------------------------------------------------------------

def acha_regra(regras, disparos, tipo, n_tipo, n_qualquer, bloco, tentativa):
    """A primeira regra que vale para este quadro, como (índice, regra), com o disparo
    contado em disparos; (None, None) se nenhuma vale."""
    for i, r in enumerate(regras):
        if r["on"] != "any" and r["on"] != tipo:
            continue
        if r["n"] is not None:
            if r["n"] != (n_qualquer if r["on"] == "any" else n_tipo):
                continue
        if r["block"] is not None and (tipo != "block" or r["block"] != bloco):
            continue
        if r["attempt"] is not None and (tipo != "block" or r["attempt"] != tentativa):
            continue
        if r["times"] is not None and disparos[i] >= r["times"]:
            continue
        disparos[i] += 1
        return i, r
    return None, None

