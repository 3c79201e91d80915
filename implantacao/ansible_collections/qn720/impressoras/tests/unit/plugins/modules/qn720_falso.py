#!/usr/bin/env python3
"""Faz o papel do qn720 nos testes da coleção (os de unidade do módulo firmware e o do
relatório das lojas): anota como foi chamado e responde o que o teste mandou para aquele
comando. Tudo fica na pasta onde ele foi instalado, uma por host nos testes com mais de um:
cada chamada acrescenta uma linha JSON a chamadas.jsonl (argv inteiro, o caminho do programa
inclusive), e respostas.json diz, para cada comando (identifica, atualiza, historico), a saída
padrão e o código de saída: {"identifica": {"stdout": ..., "rc": ...}, ...}. Um comando sem
resposta sai com 1 e sem nada na saída padrão, como um qn720 que quebrou.

Os testes o importam para instalá-lo (instala), escrever as respostas (responde) e ler as
chamadas (chamadas), e para montar o que ele responde no formato do qn720 --json: o objeto de
uma impressora (objeto), o de uma loja (loja) e uma tentativa do histórico (tentativa).
Instalado, ele roda como programa."""
import json
import pathlib
import sys

RESPOSTAS = "respostas.json"
CHAMADAS = "chamadas.jsonl"

ANTIGA = ("03.10.07", "05/02/2017")
NOVA = ("03.20.02", "11/04/2018")
REDE = "127.0.9.0/24"


def objeto(codigo=0, resultado="atualizada", modelo="QN720 L", antes=ANTIGA, depois=None,
           disponivel=True, mensagem=None, endereco="127.0.0.1", interrompida=None):
    """O objeto de uma impressora, com todas as chaves (null no que não houve); codigo None
    é uma impressora da loja que não começou."""
    if codigo is None:
        resultado = "nao_iniciada"
    elif codigo != 0:
        resultado = "falhou"
    return {
        "codigo": codigo, "resultado": resultado,
        "mensagem": mensagem or "mensagem de %s: %s %s" % (endereco, codigo, resultado),
        "erro": None, "alvo": {"tipo": "tcp", "endereco": endereco, "porta": 50000},
        "modelo": modelo, "atualizacao_disponivel": disponivel if antes else None,
        "versao_antes": antes and antes[0], "data_antes": antes and antes[1],
        "versao_pacote": modelo and NOVA[0], "data_pacote": modelo and NOVA[1],
        "versao_depois": depois and depois[0], "data_depois": depois and depois[1],
        "blocos": 226 if modelo else None, "reenvios": 0, "recomecos": 0,
        "tempos_ms": {"identificacao": 300, "transferencia": None, "reinicio": None,
                      "total": 300},
        "interrompido": False, "tentativa_interrompida": interrompida,
    }


def loja(impressoras, outros=(), comando="atualiza", rede=REDE):
    """O objeto de uma loja (--rede, ou mais de um --tcp com rede=None)."""
    resumo = {}
    for impressora in impressoras:
        resumo[impressora["resultado"]] = resumo.get(impressora["resultado"], 0) + 1
    return {
        "codigo": 0 if all(p["codigo"] == 0 for p in impressoras) else 11,
        "resultado": comando, "mensagem": "mensagem da loja %s" % resumo,
        "rede": rede, "enderecos_tentados": 256 if rede else None,
        "impressoras": list(impressoras), "outros": list(outros), "resumo": resumo,
    }


def tentativa(endereco, inicio="2024-03-05T14:02:11Z", fim=None, codigo=0,
              resultado="atualizada", modelo="QN720 L"):
    """Uma tentativa do qn720 historico pelo TCP (endereco), ou pela porta serial (endereco
    "COM5"...); sem fim, interrompida no meio, sem código nem resultado."""
    if endereco.startswith("COM"):
        alvo = {"tipo": "serial", "porta": endereco}
    else:
        alvo = {"tipo": "tcp", "endereco": endereco, "porta": 50000}
    cortada = fim is None
    return {"alvo": alvo, "inicio": inicio, "fim": fim, "modelo": modelo,
            "versao_antes": ANTIGA[0], "versao_pacote": NOVA[0],
            "codigo": None if cortada else codigo, "resultado": None if cortada else resultado,
            "versao_depois": NOVA[0] if not cortada and codigo == 0 else None,
            "interrompida": cortada}


def instala(destino):
    """Copia o qn720 falso para destino, com o Python deste processo na primeira linha (o
    python3 do PATH pode ser um intermediário lento, como o do pyenv); devolve o caminho."""
    destino = pathlib.Path(destino)
    linhas = pathlib.Path(__file__).read_text(encoding="utf-8").split("\n", 1)
    destino.write_text("#!%s\n%s" % (sys.executable, linhas[1]), encoding="utf-8")
    destino.chmod(0o755)
    return destino


def responde(programa, comando, stdout, rc):
    """O que o qn720 falso instalado em programa escreve e com que código sai em comando."""
    arquivo = pathlib.Path(programa).parent / RESPOSTAS
    respostas = json.loads(arquivo.read_text(encoding="utf-8")) if arquivo.exists() else {}
    respostas[comando] = {"stdout": stdout, "rc": rc}
    arquivo.write_text(json.dumps(respostas), encoding="utf-8")


def chamadas(programa):
    """O argv de cada chamada ao qn720 falso instalado em programa, na ordem."""
    arquivo = pathlib.Path(programa).parent / CHAMADAS
    if not arquivo.exists():
        return []
    return [json.loads(linha) for linha in arquivo.read_text(encoding="utf-8").splitlines()]


def main():
    pasta = pathlib.Path(sys.argv[0]).resolve().parent
    with open(pasta / CHAMADAS, "a", encoding="utf-8") as arquivo:
        arquivo.write(json.dumps(sys.argv) + "\n")
    comando = sys.argv[1] if len(sys.argv) > 1 else ""
    respostas = pasta / RESPOSTAS
    resposta = (json.loads(respostas.read_text(encoding="utf-8")).get(comando)
                if respostas.exists() else None)
    if resposta is None:
        sys.stderr.write("qn720 falso: nenhuma resposta para '%s'\n" % comando)
        sys.exit(1)
    sys.stdout.write(resposta["stdout"])
    sys.stderr.write("qn720: resposta do qn720 falso\n")
    sys.exit(resposta["rc"])


if __name__ == "__main__":
    main()
