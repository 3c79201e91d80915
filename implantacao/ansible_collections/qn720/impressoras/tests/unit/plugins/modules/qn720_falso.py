#!/usr/bin/env python3
"""Faz o papel do qn720 nos testes da coleção (os de unidade do módulo firmware e o do
relatório das lojas): anota como foi chamado e responde o que o teste mandou para aquele
comando. Tudo fica na pasta onde ele foi instalado, uma por host nos testes com mais de um:
cada chamada acrescenta uma linha JSON a chamadas.jsonl (argv inteiro, o caminho do programa
inclusive), e respostas.json diz, para cada comando (identifica, atualiza, historico), a saída
padrão e o código de saída: {"identifica": {"stdout": ..., "rc": ...}, ...}. Um comando sem
resposta sai com 1 e sem nada na saída padrão, como um qn720 que quebrou.

Os testes o importam para instalá-lo (instala), escrever as respostas (responde) e ler as
chamadas (chamadas); instalado, ele roda como programa."""
import json
import pathlib
import sys

RESPOSTAS = "respostas.json"
CHAMADAS = "chamadas.jsonl"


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
    resposta = json.loads((pasta / RESPOSTAS).read_text(encoding="utf-8")).get(comando)
    if resposta is None:
        sys.stderr.write("qn720 falso: nenhuma resposta para '%s'\n" % comando)
        sys.exit(1)
    sys.stdout.write(resposta["stdout"])
    sys.stderr.write("qn720: resposta do qn720 falso\n")
    sys.exit(resposta["rc"])


if __name__ == "__main__":
    main()
