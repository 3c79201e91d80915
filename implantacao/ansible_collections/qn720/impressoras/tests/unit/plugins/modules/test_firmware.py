"""O módulo firmware diante de um qn720 falso (qn720_falso.py, ao lado): ele anota cada
chamada e responde o objeto JSON e o código de saída de cada caso, de uma impressora ou de uma
loja inteira. Sem rede e sem impressora.

Também o que se confere do lado Windows sem PowerShell nesta máquina: as opções do
firmware.ps1 iguais às documentadas e às do lado Python, os padrões e as opções do qn720 que
as mensagens citam iguais nos dois lados, e os utilitários que ele pede achados pelo
empacotador do próprio Ansible; e a ação, que escolhe o lado pelo shell do host.

Roda com o Python do Ansible:  python3 -m unittest discover -s DIRETORIO_DESTE_ARQUIVO
"""
import contextlib
import io
import json
import os
import pathlib
import re
import shutil
import sys
import tempfile
import unittest
from unittest import mock

AQUI = pathlib.Path(__file__).resolve().parent
COLECAO = AQUI.parents[3]
sys.path.insert(0, str(COLECAO.parents[2]))
sys.path.insert(0, str(AQUI))

import qn720_falso  # noqa: E402
from qn720_falso import ANTIGA, NOVA, REDE, loja, objeto, tentativa  # noqa: E402
import yaml  # noqa: E402
from ansible.executor.powershell.module_manifest import PSModuleDepFinder  # noqa: E402
from ansible.module_utils import basic  # noqa: E402
from ansible.module_utils.common import warnings as avisos  # noqa: E402
from ansible_collections.qn720.impressoras.plugins.action import firmware as acao  # noqa: E402
from ansible_collections.qn720.impressoras.plugins.modules import firmware  # noqa: E402

NAO_LIDA = "versão não lida depois da tentativa\n"
A, B, C = "127.0.9.5", "127.0.9.6", "127.0.9.7"


def texto(versao):
    return "versão %s (%s)\n" % versao


class ComQn720Falso(unittest.TestCase):
    """O qn720 falso em PASTA/bin/qn720, no PATH, com a resposta do caso ao lado dele."""

    def setUp(self):
        self.pasta = pathlib.Path(tempfile.mkdtemp(prefix="qn720-falso-"))
        self.addCleanup(shutil.rmtree, self.pasta)
        (self.pasta / "bin").mkdir()
        self.programa = qn720_falso.instala(self.pasta / "bin" / "qn720")
        ambiente = mock.patch.dict(os.environ, {
            "PATH": str(self.programa.parent) + os.pathsep + os.environ.get("PATH", "")})
        ambiente.start()
        self.addCleanup(ambiente.stop)
        self.responde(objeto())

    def responde(self, obj, rc=None, stdout=None, comandos=("identifica", "atualiza")):
        """O que o qn720 falso responde nos comandos dados: obj em JSON, ou stdout."""
        for comando in comandos:
            qn720_falso.responde(self.programa, comando,
                                 json.dumps(obj) + "\n" if stdout is None else stdout,
                                 obj["codigo"] if rc is None else rc)

    def chamadas(self):
        return qn720_falso.chamadas(self.programa)

    def roda(self, conferindo=False, diff=False, **opcoes):
        """O módulo, como o Ansible o chama; devolve o resultado que ele escreveu."""
        argumentos = {"ANSIBLE_MODULE_ARGS": dict(opcoes, _ansible_check_mode=conferindo,
                                                  _ansible_diff=diff)}
        saida = io.StringIO()
        # Os avisos ficam numa lista do processo, que num módulo de verdade vive uma chamada só.
        with mock.patch.object(basic, "_ANSIBLE_ARGS", json.dumps(argumentos).encode()), \
                mock.patch.object(avisos, "_global_warnings", []), \
                contextlib.redirect_stdout(saida), self.assertRaises(SystemExit):
            firmware.main()
        return json.loads(saida.getvalue())


class Opcoes(ComQn720Falso):

    def test_linha_de_comando_de_cada_modo(self):
        casos = [
            # (opções, conferindo, os argumentos de cada chamada ao qn720)
            ({"tcp": "127.0.0.1:5000"}, True, [["identifica", "--tcp=127.0.0.1:5000", "--json"]]),
            # a espera e o prazo não valem na conferência: o identifica não os aceita
            ({"porta": "/dev/ttyACM0", "espera_reinicio": 10, "prazo": 60}, True,
             [["identifica", "--serial=/dev/ttyACM0", "--json"]]),
            ({"tcp": "127.0.0.1:5000", "espera_reinicio": 10, "prazo": 60}, False,
             [["atualiza", "--tcp=127.0.0.1:5000", "--sim", "--espera-reinicio=10",
               "--prazo=60", "--json"]]),
            ({"porta": "auto", "tcp": "", "rede": "", "impressoras": []}, False,
             [["atualiza", "--serial=auto", "--sim", "--json"]]),
            # nem ~ nem $VARIAVEL se expandem, e um valor com "-" não vira opção
            ({"tcp": "$HOME:1"}, False, [["atualiza", "--tcp=$HOME:1", "--sim", "--json"]]),
            ({"porta": "--json"}, True, [["identifica", "--serial=--json", "--json"]]),
            # a loja: a faixa inteira, ou um --tcp por impressora, num qn720 só
            ({"rede": "127.0.0.0/20", "paralelo": 64}, True,
             [["identifica", "--rede=127.0.0.0/20", "--paralelo=64", "--json"]]),
            ({"rede": "127.0.9.7/32", "paralelo": 1, "espera_reinicio": 10, "prazo": 600},
             False, [["atualiza", "--rede=127.0.9.7/32", "--paralelo=1", "--sim",
                      "--espera-reinicio=10", "--prazo=600", "--json"]]),
            ({"impressoras": ["127.0.0.1:1", "impressora-03.loja.example:65535"]}, False,
             [["atualiza", "--tcp=127.0.0.1:1", "--tcp=impressora-03.loja.example:65535",
               "--sim", "--json"]]),
            # uma só na lista é um --tcp só: o paralelo não tem o que repartir
            ({"impressoras": ["127.0.0.1"], "paralelo": 4}, True,
             [["identifica", "--tcp=127.0.0.1", "--json"]]),
            # o histórico depois, da impressora ou do host inteiro
            ({"tcp": "127.0.0.1", "historico": True}, True,
             [["identifica", "--tcp=127.0.0.1", "--json"],
              ["historico", "--tcp=127.0.0.1", "--json"]]),
            ({"porta": "COM5", "historico": True}, False,
             [["atualiza", "--serial=COM5", "--sim", "--json"],
              ["historico", "--serial=COM5", "--json"]]),
            ({"rede": REDE, "historico": True}, True,
             [["identifica", "--rede=" + REDE, "--json"], ["historico", "--json"]]),
            # o arquivo do histórico em todas as chamadas
            ({"impressoras": [A, B], "historico": True, "arquivo_historico": "/h/loja.json"},
             False, [["atualiza", "--tcp=" + A, "--tcp=" + B, "--sim", "--historico=/h/loja.json",
                      "--json"], ["historico", "--historico=/h/loja.json", "--json"]]),
            ({"tcp": A, "arquivo_historico": "/h/loja.json"}, True,
             [["identifica", "--tcp=" + A, "--historico=/h/loja.json", "--json"]]),
        ]
        for opcoes, conferindo, chamadas in casos:
            with self.subTest(opcoes=opcoes, conferindo=conferindo):
                antes = len(self.chamadas())
                self.roda(conferindo, **opcoes)
                self.assertEqual(self.chamadas()[antes:],
                                 [[str(self.programa)] + argumentos for argumentos in chamadas])

    def test_caminho_do_qn720_na_opcao(self):
        (self.pasta / "outro").mkdir()
        outro = qn720_falso.instala(self.pasta / "outro" / "qn720-teste")
        qn720_falso.responde(outro, "atualiza", json.dumps(objeto()), 0)
        resultado = self.roda(tcp="127.0.0.1", qn720=str(outro))
        self.assertFalse(resultado.get("failed"), resultado)
        self.assertEqual([c[0] for c in qn720_falso.chamadas(outro)], [str(outro)])
        self.assertEqual(self.chamadas(), [])

    def test_erro_de_opcao_falha_com_o_nome_dela_sem_rodar_o_qn720(self):
        todas = "opções tcp, porta, rede e impressoras"
        casos = [
            # (opções, o que a mensagem cita)
            ({}, todas),
            ({"tcp": "127.0.0.1", "porta": "auto"}, todas),
            ({"tcp": "", "porta": "", "rede": "", "impressoras": []}, todas),
            ({"tcp": "127.0.0.1", "rede": REDE}, todas),
            ({"porta": "auto", "impressoras": [A]}, todas),
            ({"rede": REDE, "impressoras": [A]}, todas),
            # uma faixa IPv4 inteira, de /20 a /32, sem zeros à esquerda nem nada a mais
            *[({"rede": rede}, "opção rede") for rede in (
                "127.0.0.0/19", "127.0.0.0/33", "127.0.0.0", "127.0.0.256/24", "127.0.09.0/24",
                "127.0.0.0/24\n", " 127.0.0.0/24", "127.0.0/24", "::1/128", "127.0.0.0/024",
                "١٢٧.0.0.0/24")],
            # cada item ENDERECO[:PORTA], a porta de 1 a 65535
            *[({"impressoras": [A, item]}, "opção impressoras: o item 2") for item in (
                "", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:", "-x", "a b", "[::1]:5",
                "impressora.", "127.0.0.1:٥")],
            ({"tcp": "127.0.0.1", "paralelo": 2}, "opção paralelo"),
            ({"rede": REDE, "paralelo": 0}, "opção paralelo"),
            ({"impressoras": [A, B], "paralelo": 65}, "opção paralelo"),
            ({"rede": REDE, "prazo": 0}, "opção prazo"),
            ({"tcp": "127.0.0.1", "historico": "talvez"}, "'historico'"),
            ({"tcp": "127.0.0.1", "espera_reinicio": -1}, "opção espera_reinicio"),
            # a conversão do Ansible, que também cita a opção
            ({"tcp": "127.0.0.1", "espera_reinicio": "dez"}, "'espera_reinicio'"),
            ({"tcp": "127.0.0.1", "qn720": str(self.pasta / "nao_existe")}, "opção qn720"),
            ({"tcp": "127.0.0.1", "qn720": str(self.pasta)}, "opção qn720"),
        ]
        for opcoes, citada in casos:
            with self.subTest(opcoes=opcoes):
                resultado = self.roda(**opcoes)
                self.assertTrue(resultado.get("failed"))
                self.assertIn(citada, resultado["msg"])
                self.assertEqual(self.chamadas(), [])

    def test_qn720_fora_do_path(self):
        vazia = self.pasta / "vazia"
        vazia.mkdir()
        with mock.patch.dict(os.environ, {"PATH": str(vazia)}):
            resultado = self.roda(porta="auto")
        self.assertTrue(resultado.get("failed"))
        self.assertIn("opção qn720", resultado["msg"])
        self.assertEqual(self.chamadas(), [])

    def test_erro_de_uso_do_qn720_cita_a_opcao_do_modulo(self):
        casos = [
            # (a mensagem do qn720, as opções, o começo da mensagem do módulo)
            ("Erro de uso: --espera-reinicio: '5000' não é um número de 0 a 3600 segundos.",
             {"tcp": "127.0.0.1", "espera_reinicio": 5000}, "opção espera_reinicio: "),
            ("Erro de uso: --tcp: porta inválida em '127.0.0.1:99999' (de 1 a 65535).",
             {"tcp": "127.0.0.1:99999"}, "opção tcp: "),
            ("Erro de uso: --serial pede um valor.", {"porta": "x"}, "opção porta: "),
            ("Erro de uso: argumento desconhecido: --novo.", {"porta": "x"},
             "o qn720 recusou a chamada do módulo: "),
            # na loja, o --tcp é da opção impressoras
            ("Erro de uso: --tcp: 'impressora-09' não é um endereço.",
             {"impressoras": [A, "impressora-09"]}, "opção impressoras: "),
            ("Erro de uso: --tcp: 'impressora-09' não é um endereço.",
             {"impressoras": ["impressora-09"]}, "opção impressoras: "),
            ("Erro de uso: --rede: a faixa 127.0.0.0/20 passa do limite.", {"rede": REDE},
             "opção rede: "),
            ("Erro de uso: --paralelo: '64' passa do limite.", {"rede": REDE, "paralelo": 64},
             "opção paralelo: "),
            ("Erro de uso: --prazo: '99999' passa do limite.", {"rede": REDE, "prazo": 99999},
             "opção prazo: "),
        ]
        for mensagem, opcoes, comeco in casos:
            with self.subTest(mensagem):
                self.responde(objeto(codigo=2, modelo=None, antes=None, mensagem=mensagem))
                resultado = self.roda(**opcoes)
                self.assertTrue(resultado.get("failed"))
                self.assertEqual(resultado["msg"], comeco + mensagem)


class Resultados(ComQn720Falso):

    def test_changed_failed_msg_fatos_e_diff_de_cada_codigo(self):
        casos = [
            # (caso, conferindo, objeto, changed, versão nos fatos, diff: antes e depois)
            ("atualizada", False, objeto(depois=NOVA), True, NOVA[0],
             (texto(ANTIGA), texto(NOVA))),
            ("já atualizada", False, objeto(resultado="ja_atualizada", antes=NOVA,
                                            disponivel=False), False, NOVA[0],
             (texto(NOVA), texto(NOVA))),
            ("conferência, versão nova", True, objeto(resultado="identificada"), True,
             ANTIGA[0], (texto(ANTIGA), texto(NOVA))),
            ("conferência, já atualizada", True,
             objeto(resultado="identificada", antes=NOVA, disponivel=False), False, NOVA[0],
             (texto(NOVA), texto(NOVA))),
            ("1 erro interno", False, objeto(1, modelo=None, antes=None), False, None, None),
            ("3 nenhuma impressora", False, objeto(3, modelo=None, antes=None), False, None,
             None),
            ("4 modelo desconhecido", True, objeto(4, modelo=None, antes=None), False, None,
             None),
            ("5 sem resposta à versão", False, objeto(5, antes=None), False, None, None),
            ("6 falhou depois do ponto sem volta", False, objeto(6), False, ANTIGA[0],
             (texto(ANTIGA), NAO_LIDA)),
            ("7 não voltou", False, objeto(7), False, ANTIGA[0], (texto(ANTIGA), NAO_LIDA)),
            ("8 voltou com outra versão", False, objeto(8, depois=ANTIGA), False, ANTIGA[0],
             (texto(ANTIGA), texto(ANTIGA))),
            ("9 em uso", False, objeto(9, modelo=None, antes=None), False, None, None),
            ("10 interrompido", False, objeto(10), False, ANTIGA[0], (texto(ANTIGA), NAO_LIDA)),
        ]
        for caso, conferindo, obj, changed, versao, diff in casos:
            with self.subTest(caso):
                self.responde(obj)
                resultado = self.roda(conferindo, diff=True, tcp="127.0.0.1")
                self.assertEqual((resultado["changed"], resultado.get("failed", False)),
                                 (changed, obj["codigo"] != 0))
                self.assertEqual(resultado["msg"], obj["mensagem"])
                self.assertEqual((resultado["qn720"], resultado["rc"]), (obj, obj["codigo"]))
                fatos = resultado["ansible_facts"]["qn720"]
                self.assertEqual((fatos["modelo"], fatos["versao"], fatos["resultado"]),
                                 (obj["modelo"], versao, obj["resultado"]))
                # Depois de atualizada, não há mais atualização disponível.
                self.assertEqual(fatos["atualizacao_disponivel"],
                                 False if obj["resultado"] == "atualizada"
                                 else obj["atualizacao_disponivel"])
                obtido = resultado.get("diff")
                self.assertEqual(obtido and (obtido["before"], obtido["after"]), diff)

    def test_sem_modo_diff_nao_ha_diff(self):
        self.responde(objeto(depois=NOVA))
        self.assertNotIn("diff", self.roda(tcp="127.0.0.1"))

    def test_saida_que_nao_e_o_objeto_do_qn720(self):
        casos = [
            # (saída padrão, código de saída, o que a mensagem diz)
            ("qn720: falha grave\n", 1, "não é um objeto JSON"),
            ("", 139, "não é um objeto JSON"),
            ('{"resultado": "atualizada"}\n', 0, "não traz o código"),
            (json.dumps(objeto()) + "\n", 3, "saiu com o código 3, e o JSON dele diz 0"),
        ]
        for stdout, rc, motivo in casos:
            with self.subTest(stdout=stdout, rc=rc):
                self.responde(objeto(), rc=rc, stdout=stdout)
                resultado = self.roda(tcp="127.0.0.1")
                self.assertTrue(resultado.get("failed"))
                self.assertFalse(resultado.get("changed", False))
                self.assertIn(motivo, resultado["msg"])
                self.assertEqual(resultado["rc"], rc)


def linhas(*impressoras):
    """O texto de um lado do diff da loja: (endereço, modelo, versão) de cada impressora."""
    return "".join("%s:50000 (%s): %s" % (endereco, modelo, texto(versao) if versao else
                                           "versão não lida\n")
                   for endereco, modelo, versao in impressoras)


class Loja(ComQn720Falso):
    """Um qn720 para todas as impressoras da loja: o objeto dela, com uma entrada por
    impressora, e o que o módulo faz dele."""

    def test_changed_failed_msg_fatos_e_diff_da_loja(self):
        L, OUTRO = "QN720 L", {"endereco": "127.0.9.80", "porta": 50000,
                               "motivo": "aceitou a conexão e não respondeu"}
        casos = [
            # (caso, conferindo, objeto da loja, changed, failed,
            #  o que msg cita (ou None: a mensagem do qn720), o que ela não cita,
            #  diff: as linhas de antes e de depois)
            ("uma atualizada e uma em dia; um aparelho que não é QN720 não é falha", False,
             loja([objeto(endereco=A, depois=NOVA),
                   objeto(endereco=B, resultado="ja_atualizada", antes=NOVA, disponivel=False)],
                  outros=[OUTRO]),
             True, False, None, (),
             (linhas((A, L, ANTIGA), (B, L, NOVA)), linhas((A, L, NOVA), (B, L, NOVA)))),
            ("nada a fazer", False,
             loja([objeto(endereco=A, resultado="ja_atualizada", antes=NOVA, disponivel=False)]),
             False, False, None, (), (linhas((A, L, NOVA)), linhas((A, L, NOVA)))),
            ("a canária falhou: as outras nem começaram", False,
             loja([objeto(5, endereco=A, antes=None, mensagem="Sem resposta, à versão."),
                   objeto(None, endereco=B), objeto(None, endereco=C)]),
             False, True, [A + ":50000: Sem resposta, à versão.", B + ":50000", C + ":50000",
                           "1 de 3"], (),
             (linhas((A, L, None), (B, L, ANTIGA), (C, L, ANTIGA)),
              linhas((A, L, None), (B, L, ANTIGA), (C, L, ANTIGA)))),
            ("uma atualizada e outra que falhou depois do ponto sem volta: mudou e falhou",
             False, loja([objeto(endereco=A, depois=NOVA), objeto(6, endereco=B)]),
             True, True, [B + ":50000: " + objeto(6, endereco=B)["mensagem"], "1 de 2"], [A],
             (linhas((A, L, ANTIGA), (B, L, ANTIGA)),
              "%s:50000 (QN720 L): %s%s:50000 (QN720 L): %s" % (A, texto(NOVA), B, NAO_LIDA))),
            ("conferência: uma mudaria", True,
             loja([objeto(endereco=A, resultado="identificada"),
                   objeto(endereco=B, resultado="identificada", antes=NOVA, disponivel=False)],
                  comando="identifica"),
             True, False, None, (),
             (linhas((A, L, ANTIGA), (B, L, NOVA)), linhas((A, L, NOVA), (B, L, NOVA)))),
            ("conferência: uma em dia e uma que não respondeu", True,
             loja([objeto(endereco=A, resultado="identificada", antes=NOVA, disponivel=False),
                   objeto(3, endereco=B, modelo=None, antes=None)], comando="identifica"),
             False, True, [B + ":50000: " + objeto(3, endereco=B)["mensagem"]], [A],
             (linhas((A, L, NOVA), (B, "modelo não lido", None)),
              linhas((A, L, NOVA), (B, "modelo não lido", None)))),
            ("nenhuma QN720 na faixa (código 3), um aparelho só", True,
             dict(loja([], outros=[OUTRO], comando="identifica"), codigo=3), False, True, None,
             (), None),
        ]
        for caso, conferindo, obj, changed, failed, cita, nao_cita, diff in casos:
            with self.subTest(caso):
                self.responde(obj)
                resultado = self.roda(conferindo, diff=True, rede=REDE)
                self.assertEqual((resultado["changed"], resultado.get("failed", False)),
                                 (changed, failed))
                self.assertEqual((resultado["qn720"], resultado["rc"]), (obj, obj["codigo"]))
                esperado = {"impressoras": obj["impressoras"], "outros": obj["outros"]}
                self.assertEqual({k: resultado[k] for k in esperado}, esperado)
                fatos = resultado["ansible_facts"]["qn720"]
                self.assertEqual(fatos, dict(esperado, rede=REDE, resumo=obj["resumo"]))
                if cita is None:
                    self.assertEqual(resultado["msg"], obj["mensagem"])
                for trecho in cita or ():
                    self.assertIn(trecho, resultado["msg"])
                for trecho in nao_cita:
                    self.assertNotIn(trecho, resultado["msg"])
                obtido = resultado.get("diff")
                self.assertEqual(obtido and (obtido["before"], obtido["after"]), diff)

    def test_lista_de_uma_impressora_vem_na_forma_da_loja(self):
        casos = [
            # (objeto de uma impressora, o código da loja, falhou)
            (objeto(endereco=A, depois=NOVA), 0, False),
            (objeto(7, endereco=A), 11, True),
        ]
        for obj, codigo, failed in casos:
            with self.subTest(obj["resultado"]):
                self.responde(obj)
                resultado = self.roda(impressoras=[A])
                self.assertEqual(resultado.get("failed", False), failed)
                self.assertEqual(resultado["rc"], obj["codigo"])
                self.assertEqual(resultado["qn720"], {
                    "codigo": codigo, "resultado": "atualiza", "mensagem": obj["mensagem"],
                    "rede": None, "enderecos_tentados": None, "impressoras": [obj],
                    "outros": [], "resumo": {obj["resultado"]: 1}})
                self.assertEqual((resultado["impressoras"], resultado["outros"]), ([obj], []))
                if failed:
                    self.assertIn("%s:50000: %s" % (A, obj["mensagem"]), resultado["msg"])

    def test_saida_da_loja_sem_a_lista(self):
        casos = [
            # (o objeto, falhou com a mensagem do qn720 em vez de "não traz a lista")
            ({"codigo": 0, "resultado": "atualiza", "mensagem": "ok"}, False),
            (dict(loja([]), impressoras={"127.0.9.5": {}}), False),
            (dict(loja([]), outros=["127.0.9.80"]), False),
            # um erro do qn720 antes de ter a lista: a mensagem dele
            ({"codigo": 1, "resultado": "falhou", "mensagem": "Erro interno."}, True),
        ]
        for obj, do_qn720 in casos:
            with self.subTest(obj):
                self.responde(obj)
                resultado = self.roda(impressoras=[A, B])
                self.assertTrue(resultado.get("failed"))
                self.assertEqual(resultado["msg"] == obj["mensagem"], do_qn720)
                if not do_qn720:
                    self.assertIn("não traz a lista das impressoras", resultado["msg"])


class Historico(ComQn720Falso):
    """O histórico das tentativas: a interrompida no meio, que o qn720 põe na entrada da
    impressora, vira um aviso; o histórico inteiro volta com historico=true."""

    def test_tentativa_interrompida_vira_aviso_com_o_endereco(self):
        cortada = tentativa(B)
        casos = [
            # (opções, objeto do qn720)
            ({"tcp": B}, objeto(resultado="identificada", endereco=B, interrompida=cortada)),
            ({"rede": REDE}, loja([objeto(endereco=A, resultado="identificada"),
                                   objeto(3, endereco=B, antes=None, interrompida=cortada)],
                                  comando="identifica")),
        ]
        for opcoes, obj in casos:
            with self.subTest(opcoes):
                self.responde(obj)
                resultado = self.roda(True, **opcoes)
                avisos = resultado.get("warnings", [])
                self.assertEqual(len(avisos), 1, avisos)
                self.assertIn(B + ":50000", avisos[0])
                self.assertIn(cortada["inicio"], avisos[0])
                self.assertNotIn(A, avisos[0])
                entradas = resultado.get("impressoras", [resultado["qn720"]])
                self.assertEqual([p["tentativa_interrompida"] for p in entradas
                                  if p["alvo"]["endereco"] == B], [cortada])

    def test_historico_lido_ou_aviso_sem_falhar(self):
        tentativas = [tentativa(A, fim="2024-03-05T14:03:00Z"), tentativa(B)]
        casos = [
            # (saída do historico, código de saída, o historico devolvido)
            (json.dumps({"codigo": 0, "resultado": "historico", "mensagem": "2 tentativas.",
                         "tentativas": tentativas}), 0, tentativas),
            (json.dumps(objeto(2, modelo=None, antes=None,
                               mensagem="Erro de uso: historico desconhecido.")), 2, None),
            ("historico: falha grave\n", 1, None),
            (json.dumps({"codigo": 0, "resultado": "historico", "mensagem": "?"}), 0, None),
        ]
        self.responde(loja([objeto(endereco=A, resultado="identificada")],
                           comando="identifica"))
        for stdout, rc, historico in casos:
            with self.subTest(stdout=stdout):
                qn720_falso.responde(self.programa, "historico", stdout, rc)
                resultado = self.roda(True, rede=REDE, historico=True)
                self.assertFalse(resultado.get("failed"), resultado)
                self.assertEqual(resultado["historico"], historico)
                avisos = [a for a in resultado.get("warnings", []) if "histórico" in a]
                self.assertEqual(len(avisos), 0 if historico else 1, avisos)


PS1 = COLECAO / "plugins" / "modules" / "firmware.ps1"


def literal_do_powershell(texto):
    """O valor de um literal simples do PowerShell: 'texto', "texto com `n", um número,
    $true/$false, @('a', 'b') e @{ a = 'b'; c = $false } (ou [ordered]@{...}, uma chave por
    linha); só o que o firmware.ps1 usa nas definições que o lado Python também tem."""
    texto = texto.strip()
    if texto in ("$true", "$false"):
        return texto == "$true"
    if re.fullmatch(r"[0-9]+", texto):
        return int(texto)
    if re.fullmatch(r"'[^']*'", texto):
        return texto[1:-1]
    if re.fullmatch(r'"[^"$]*"', texto):
        return texto[1:-1].replace("`n", "\n")
    if texto.startswith("@("):
        return [literal_do_powershell(item) for item in re.findall(r"'[^']*'", texto)]
    pares = re.fullmatch(r"(?:\[ordered\])?@\{(.*)\}", texto, re.S)
    if pares is None:
        raise AssertionError("literal do PowerShell não previsto: %s" % texto)
    return {chave.strip("'"): literal_do_powershell(valor) for chave, valor in re.findall(
        r"('[^']*'|\w+) = ('[^']*'|\$\w+|[0-9]+)", pares.group(1))}


def definicao_do_powershell(nome):
    """O valor que o firmware.ps1 dá à variável $nome, numa linha ou num bloco @{ } que
    fecha numa linha só com "}"."""
    ps1 = PS1.read_text(encoding="utf-8")
    achado = re.search(r"^\$%s = ([^\n]*\{\n.*?^\}|[^\n]*)$" % nome, ps1, re.M | re.S)
    if achado is None:
        raise AssertionError("o firmware.ps1 não define $%s" % nome)
    return literal_do_powershell(achado.group(1))


class LadosDoModulo(unittest.TestCase):
    """A documentação, o lado Python e o lado Windows dizem as mesmas opções e conferem
    com as mesmas regras, e a ação escolhe o lado pelo shell do host."""

    def test_opcoes_iguais_na_documentacao_no_python_e_no_powershell(self):
        def opcoes(definicoes):
            return {nome: {k: v for k, v in o.items() if k in ("type", "elements", "default")}
                    for nome, o in definicoes.items()}

        documentadas = opcoes(yaml.safe_load(firmware.DOCUMENTATION)["options"])
        python = opcoes(firmware.ARGUMENTOS)
        bloco = re.search(r"options = @\{(.*?)\n    \}", PS1.read_text(encoding="utf-8"),
                          re.S).group(1)
        powershell = {nome: literal_do_powershell(valor) for nome, valor in
                      re.findall(r"^\s+(\w+) = (@\{.*\})$", bloco, re.M)}
        self.assertEqual(documentadas, python)
        self.assertEqual(powershell, python)

    def test_regras_iguais_no_python_e_no_powershell(self):
        casos = [
            # (a variável do firmware.ps1, o valor no lado Python)
            ("opcaoDoAlvo", firmware.OPCAO_DO_ALVO),
            ("alvos", list(firmware.ALVOS)),
            ("daLoja", list(firmware.DA_LOJA)),
            ("PadraoRede", firmware.PADRAO_REDE),
            ("PadraoImpressora", firmware.PADRAO_IMPRESSORA),
            ("ParaleloMaximo", firmware.PARALELO_MAXIMO),
            ("CodigoFalhaNaLoja", firmware.CODIGO_FALHA_NA_LOJA),
            ("NaoLida", firmware.NAO_LIDA),
            ("NaoLidaDepois", firmware.NAO_LIDA_DEPOIS),
        ]
        for nome, python in casos:
            with self.subTest(nome):
                self.assertEqual(definicao_do_powershell(nome), python)
        # A ordem conta: a primeira opção citada na mensagem dá o nome.
        self.assertEqual(list(definicao_do_powershell("opcoesDoPrograma").items()),
                         list(firmware.OPCOES_DO_PROGRAMA))

    def test_exemplos_e_retorno_validos(self):
        self.assertIn("qn720", yaml.safe_load(firmware.RETURN))
        opcoes = set(firmware.ARGUMENTOS)
        for tarefa in yaml.safe_load(firmware.EXAMPLES):
            argumentos = tarefa.get("qn720.impressoras.firmware")
            if argumentos is not None:
                self.assertLessEqual(set(argumentos), opcoes, tarefa["name"])

    def test_utilitarios_do_powershell_existem_no_ansible(self):
        ps1 = PS1.read_bytes()
        achados = PSModuleDepFinder()
        achados.scan_module(ps1, fqn="qn720.impressoras.firmware", powershell=True)
        self.assertEqual(set(achados.ps_modules),
                         {"Ansible.ModuleUtils.ArgvParser", "Ansible.ModuleUtils.CommandUtil"})
        self.assertIn("Ansible.Basic", achados.cs_utils_module)

    def test_acao_escolhe_o_lado_pelo_shell_do_host(self):
        casos = [
            # (o shell é do Windows, as preferências da conexão, as que a ação deixa)
            (False, ("",), (".py",)),
            (True, (".ps1", ".exe", ""), (".ps1", ".exe", "")),
        ]
        for windows, preferencias, esperadas in casos:
            with self.subTest(windows=windows):
                conexao = mock.Mock(module_implementation_preferences=preferencias)
                conexao._shell = mock.Mock(_IS_WINDOWS=windows)
                vistas = []
                with mock.patch.object(acao.ActionNormal, "run", lambda s, tmp, tv: vistas.append(
                        s._connection.module_implementation_preferences) or {}):
                    modulo = acao.ActionModule(mock.Mock(), conexao, mock.Mock(), mock.Mock(),
                                               mock.Mock(), mock.Mock())
                    modulo.run(task_vars={})
                self.assertEqual(vistas, [esperadas])


if __name__ == "__main__":
    unittest.main()
