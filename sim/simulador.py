#!/usr/bin/env python3
"""Simulador da impressora térmica QN720 para testes do atualizador de firmware.

Faz o papel da impressora no protocolo de atualização, por um pty (o escravo é ligado ao
prefixo do Wine como porta COM) e/ou por um servidor TCP em 127.0.0.1. Um servidor de
controle (JSON por linha, também em 127.0.0.1) permite trocar a configuração, programar
regras de resposta, ler o registro dos quadros recebidos e consultar a imagem gravada.

Com --tcp-enderecos, um processo só faz o papel de muitas impressoras, cada uma no seu
endereço de loopback e todas na mesma porta, como numa rede de loja.

Este arquivo é só a linha de comando: monta o laço (laco.py), a vigia do --pai (vigia.py), as
impressoras (aparelho.py) e a porta de controle (controle.py), anuncia as portas e roda. As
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
from enderecos import ErroEnderecos, ler_enderecos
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
    p.add_argument("--tcp-enderecos", metavar="LISTA",
                   help="uma impressora em cada endereço da LISTA (vírgulas; faixas como "
                        "127.0.5.1-10), todas na porta do --tcp; só 127.0.0.0/8")
    p.add_argument("--ctl", type=int, metavar="PORTA",
                   help="servidor de controle em 127.0.0.1:PORTA (0 = porta livre)")
    p.add_argument("--image-dir", metavar="DIR",
                   help="diretório das imagens recebidas (padrão: diretório temporário novo)")
    p.add_argument("--log", metavar="ARQ", help="acrescenta os quadros recebidos (JSON por linha)")
    p.add_argument("--config", metavar="ARQ.json", help="configuração inicial (de todas)")
    p.add_argument("--config-por-endereco", metavar="ARQ.json",
                   help="a configuração inicial de cada endereço (um objeto endereço -> "
                        "configuração, por cima da do --config; exige --tcp-enderecos)")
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
    if args.tcp_enderecos is not None:
        if args.tcp is None:
            p.error("--tcp-enderecos exige --tcp (a porta de todas)")
        try:
            args.tcp_enderecos = ler_enderecos(args.tcp_enderecos)
        except ErroEnderecos as e:
            p.error("--tcp-enderecos: %s" % e)
        if args.pty and len(args.tcp_enderecos) > 1:
            p.error("--pty é de uma impressora só, não de %d" % len(args.tcp_enderecos))
    elif args.config_por_endereco is not None:
        p.error("--config-por-endereco exige --tcp-enderecos")
    return args


def _ler_json(caminho):
    with open(caminho, encoding="utf-8") as f:
        return json.load(f)


def configuracoes_iniciais(args, nomes):
    """nome -> configuração validada: a do --config, com a do endereço no
    --config-por-endereco por cima, chave a chave. As impressoras com a mesma entrada dividem
    o mesmo objeto (ninguém o altera)."""
    base = _ler_json(args.config) if args.config else {}
    cfg_base = validar_config(base)
    configuracoes = dict.fromkeys(nomes, cfg_base)
    if args.config_por_endereco is None:
        return configuracoes
    por_endereco = _ler_json(args.config_por_endereco)
    if not isinstance(por_endereco, dict):
        raise ErroConfig("--config-por-endereco: esperado um objeto endereço -> configuração")
    vistos = set()
    for chave, dados in por_endereco.items():
        try:
            alvos = ler_enderecos(chave)
        except ErroEnderecos as e:
            raise ErroConfig("--config-por-endereco: %s" % e) from None
        if not isinstance(dados, dict):
            raise ErroConfig("--config-por-endereco: %s: esperado objeto" % chave)
        try:
            cfg = validar_config(dict(base, **dados))
        except ErroConfig as e:
            raise ErroConfig("--config-por-endereco: %s: %s" % (chave, e)) from None
        for nome in alvos:
            if nome not in configuracoes:
                raise ErroConfig("--config-por-endereco: %s não está no --tcp-enderecos" % nome)
            if nome in vistos:
                raise ErroConfig("--config-por-endereco: %s aparece duas vezes" % nome)
            vistos.add(nome)
            configuracoes[nome] = cfg
    return configuracoes


def abrir_impressoras(laco, args, configuracoes, arq_log, impressoras):
    """Cria e abre em impressoras (nome -> Aparelho) uma impressora para cada nome de
    configuracoes; devolve a porta TCP delas (None sem TCP). OSError se uma não abrir: as já
    criadas ficam em impressoras, para quem chamou fechá-las."""
    varias = args.tcp_enderecos is not None
    porta_tcp = args.tcp
    for nome, cfg in configuracoes.items():
        pasta = os.path.join(args.image_dir, nome) if varias else args.image_dir
        os.makedirs(pasta, exist_ok=True)
        aparelho = Aparelho(laco, cfg, pasta, arq_log, nome if varias else None,
                            endereco_tcp=nome if args.tcp is not None else None,
                            pty=args.pty, pty_link=args.pty_link)
        impressoras[nome] = aparelho
        # Com a porta 0, a primeira escolhe uma livre, e as outras escutam na dela.
        porta_tcp = aparelho.abrir(porta_tcp)
    return porta_tcp


def main(argv=None):
    args = analisar_argumentos(sys.argv[1:] if argv is None else argv)
    # Sem --tcp-enderecos, a única impressora (no TCP, se houver) se chama 127.0.0.1.
    nomes = args.tcp_enderecos if args.tcp_enderecos is not None else [HOST]
    try:
        configuracoes = configuracoes_iniciais(args, nomes)
    except (OSError, ValueError, ErroConfig) as e:
        print("simulador: configuração inválida: %s" % e, file=sys.stderr)
        return 2
    if args.image_dir:
        os.makedirs(args.image_dir, exist_ok=True)
    else:
        args.image_dir = tempfile.mkdtemp(prefix="simulador-")
    args.image_dir = os.path.abspath(args.image_dir)

    laco = Laco(args.max_seconds, VigiaDoPai(args.pai) if args.pai is not None else None)
    arq_log = None
    impressoras = {}
    controle = ServidorControle(laco, impressoras)
    try:
        try:
            laco.preparar_sinais()
            arq_log = open(args.log, "a", encoding="utf-8") if args.log else None
            porta_tcp = abrir_impressoras(laco, args, configuracoes, arq_log, impressoras)
            porta_ctl = controle.abrir(args.ctl) if args.ctl is not None else None
        except OSError as e:
            print("simulador: falha ao abrir transportes: %s" % e, file=sys.stderr)
            return 1
        primeira = impressoras[nomes[0]]
        print(json.dumps({"pty": primeira.caminho_pty(), "pty_link": args.pty_link,
                          "tcp": porta_tcp, "ctl": porta_ctl, "pid": os.getpid(),
                          "enderecos": nomes if args.tcp is not None else None}), flush=True)
        laco.rodar()
    finally:
        controle.fechar()
        for aparelho in impressoras.values():
            aparelho.fechar()
        if arq_log is not None:
            arq_log.close()
        laco.fechar()
    if laco.motivo_saida:
        print("simulador: encerrado (%s)" % laco.motivo_saida, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
