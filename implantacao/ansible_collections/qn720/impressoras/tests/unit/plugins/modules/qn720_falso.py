#!/usr/bin/env python3
"""Faz o papel do qn720 nos testes do módulo firmware: anota como foi chamado e responde o
que o teste mandou. A pasta vem em QN720_FALSO: cada chamada acrescenta uma linha JSON a
chamadas.jsonl (argv inteiro, o caminho do programa inclusive), e resposta.json diz a saída
padrão e o código de saída: {"stdout": ..., "rc": ...}."""
import json
import os
import pathlib
import sys

pasta = pathlib.Path(os.environ["QN720_FALSO"])
with open(pasta / "chamadas.jsonl", "a", encoding="utf-8") as chamadas:
    chamadas.write(json.dumps(sys.argv) + "\n")
resposta = json.loads((pasta / "resposta.json").read_text(encoding="utf-8"))
sys.stdout.write(resposta["stdout"])
sys.stderr.write("qn720: resposta do qn720 falso\n")
sys.exit(resposta["rc"])
