#!/usr/bin/env python3
"""Simulador da impressora térmica QN720 para testes do atualizador de firmware.

Faz o papel da impressora no protocolo de atualização, por um pty (o escravo é ligado ao
prefixo do Wine como porta COM) e/ou por um servidor TCP em 127.0.0.1. Um servidor de
controle (JSON por linha, também em 127.0.0.1) permite trocar a configuração, programar
regras de resposta, ler o registro dos quadros recebidos e consultar a imagem gravada.

Este arquivo é só a linha de comando: monta o laço (laco.py), a vigia do --pai (vigia.py), a
impressora (aparelho.py) e a porta de controle (controle.py), anuncia as portas e roda. As
opções, os pedidos de controle e a tabela das regras estão em sim/README.md, com o que cada
arquivo tem. Somente a biblioteca padrão do Python 3.
"""

import argparse
import json
import os
import sys
import tempfile

from aparelho import Aparelho
from configuracao import ErroConfig, validar_config
from controle import HOST, ServidorControle
from laco import Laco
from vigia import VigiaDoPai


def analisar_argumentos(argv):
    p = argparse.ArgumentParser(
        prog="simulador.py", add_help=False,
        description="Simulador da impressora QN720 (lado da impressora do protocolo "
                    "de atualização de firmware), por pty e/ou TCP em 127.0.0.1.")
    p.add_argument("-h", "--help", action="help", help="mostra esta ajuda e sai")
    p.add_argument("--pty", action="store_true", help="cria um pty e atende pelo mestre")
    p.add_argument("--pty-link", metavar="CAMINHO",
                   help="mantém em CAMINHO um link simbólico para o escravo do pty atual "
                        "(some enquanto o pty está fora; exige --pty)")
    p.add_argument("--tcp", type=int, metavar="PORTA",
                   help="atende clientes TCP em 127.0.0.1:PORTA (0 = porta livre)")
    p.add_argument("--ctl", type=int, metavar="PORTA",
                   help="servidor de controle em 127.0.0.1:PORTA (0 = porta livre)")
    p.add_argument("--image-dir", metavar="DIR",
                   help="diretório das imagens recebidas (padrão: diretório temporário novo)")
    p.add_argument("--log", metavar="ARQ", help="acrescenta os quadros recebidos (JSON por linha)")
    p.add_argument("--config", metavar="ARQ.json", help="configuração inicial")
    p.add_argument("--max-seconds", type=float, default=3600.0, metavar="N",
                   help="encerra sozinho após N segundos (padrão 3600)")
    p.add_argument("--pai", type=int, metavar="PID",
                   help="encerra sozinho assim que o processo PID terminar (ou, se ele "
                        "for o pai, deixar de sê-lo)")
    args = p.parse_args(argv)
    for nome in ("tcp", "ctl"):
        v = getattr(args, nome)
        if v is not None and not 0 <= v <= 65535:
            p.error("--%s: porta inválida" % nome)
    if args.max_seconds <= 0:
        p.error("--max-seconds deve ser positivo")
    if args.pai is not None and args.pai <= 1:
        p.error("--pai: pid inválido")
    if args.pty_link is not None:
        if not args.pty:
            p.error("--pty-link exige --pty")
        args.pty_link = os.path.abspath(args.pty_link)
    return args


def ler_config(args):
    dados = {}
    if args.config:
        with open(args.config, encoding="utf-8") as f:
            dados = json.load(f)
    return validar_config(dados)


def main(argv=None):
    args = analisar_argumentos(sys.argv[1:] if argv is None else argv)
    try:
        cfg = ler_config(args)
    except (OSError, ValueError, ErroConfig) as e:
        print("simulador: configuração inválida: %s" % e, file=sys.stderr)
        return 2
    if args.image_dir:
        os.makedirs(args.image_dir, exist_ok=True)
    else:
        args.image_dir = tempfile.mkdtemp(prefix="simulador-")
    args.image_dir = os.path.abspath(args.image_dir)

    laco = Laco(args.max_seconds, VigiaDoPai(args.pai) if args.pai is not None else None)
    aparelho = Aparelho(laco, cfg, args.image_dir, args.log,
                        tcp=(HOST, args.tcp) if args.tcp is not None else None,
                        pty=args.pty, pty_link=args.pty_link)
    controle = ServidorControle(laco, aparelho)
    try:
        try:
            laco.preparar_sinais()
            aparelho.abrir()
            porta_ctl = controle.abrir(args.ctl) if args.ctl is not None else None
        except OSError as e:
            print("simulador: falha ao abrir transportes: %s" % e, file=sys.stderr)
            return 1
        tcp = aparelho.partes.get("tcp")
        print(json.dumps({"pty": aparelho.caminho_pty(), "pty_link": args.pty_link,
                          "tcp": tcp.porta if tcp is not None else None, "ctl": porta_ctl,
                          "pid": os.getpid()}), flush=True)
        laco.rodar()
    finally:
        controle.fechar()
        aparelho.fechar()
        laco.fechar()
    if laco.motivo_saida:
        print("simulador: encerrado (%s)" % laco.motivo_saida, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
