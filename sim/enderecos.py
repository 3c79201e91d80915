"""Os endereços das impressoras quando um simulador faz o papel de uma rede de loja: cada
impressora no seu endereço de loopback, todas na mesma porta, como numa sub-rede.

Só 127.0.0.0/8: dentro de um espaço de rede só com loopback (unshare -n), todo 127.x.y.z
chega ao lo e pode ser ligado direto; um endereço de fora seria uma rede de verdade, e o
simulador o recusa antes de abrir qualquer coisa.
"""

import ipaddress

LOOPBACK = ipaddress.ip_network("127.0.0.0/8")
# Impressoras por processo: cada uma pode ter até três descritores abertos (escuta, cliente e
# a porta reservada no reinício), e uma faixa digitada errado (127.0.0.1-127.255.0.0) pediria
# milhões.
MAX_IMPRESSORAS = 4096


class ErroEnderecos(ValueError):
    pass


def _endereco(texto):
    try:
        e = ipaddress.IPv4Address(texto.strip())
    except ValueError:
        raise ErroEnderecos("%r não é um endereço IPv4" % texto) from None
    if e not in LOOPBACK:
        raise ErroEnderecos("%s não é de loopback (só 127.0.0.0/8)" % e)
    return e


def _faixa(item):
    """"127.0.5.1-10" (o último número), "127.0.5.1-127.0.6.20" ou um endereço só; inclusiva."""
    inicio, traco, fim = item.partition("-")
    primeiro = _endereco(inicio)
    if not traco:
        return primeiro, primeiro
    fim = fim.strip()
    if "." in fim:
        ultimo = _endereco(fim)
    else:
        if not fim.isdigit() or int(fim) > 255:
            raise ErroEnderecos("%r: o fim da faixa deve ser de 0 a 255 ou um endereço" % item)
        ultimo = ipaddress.IPv4Address(int(primeiro) & ~0xFF | int(fim))
    if ultimo < primeiro:
        raise ErroEnderecos("%r: faixa ao contrário" % item)
    return primeiro, ultimo


def ler_enderecos(texto):
    """A lista de endereços (como texto, na ordem dada) de "127.0.5.1-10,127.0.6.3"."""
    enderecos = []
    vistos = set()
    for item in texto.split(","):
        if not item.strip():
            raise ErroEnderecos("item vazio em %r" % texto)
        primeiro, ultimo = _faixa(item)
        if len(enderecos) + int(ultimo) - int(primeiro) + 1 > MAX_IMPRESSORAS:
            raise ErroEnderecos("mais de %d endereços" % MAX_IMPRESSORAS)
        for n in range(int(primeiro), int(ultimo) + 1):
            e = str(ipaddress.IPv4Address(n))
            if e in vistos:
                raise ErroEnderecos("%s aparece duas vezes" % e)
            vistos.add(e)
            enderecos.append(e)
    return enderecos
