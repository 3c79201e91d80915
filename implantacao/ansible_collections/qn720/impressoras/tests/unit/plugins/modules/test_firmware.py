"""O módulo firmware diante de um qn720 falso (qn720_falso.py, ao lado): ele anota cada
chamada e responde o objeto JSON e o código de saída de cada caso. Sem rede e sem impressora.

Também o que se confere do lado Windows sem PowerShell nesta máquina: as opções do
firmware.ps1 iguais às documentadas e às do lado Python, e os utilitários que ele pede
achados pelo empacotador do próprio Ansible; e a ação, que escolhe o lado pelo shell do host.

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

import yaml  # noqa: E402
from ansible.executor.powershell.module_manifest import PSModuleDepFinder  # noqa: E402
from ansible.module_utils import basic  # noqa: E402
from ansible_collections.qn720.impressoras.plugins.action import firmware as acao  # noqa: E402
from ansible_collections.qn720.impressoras.plugins.modules import firmware  # noqa: E402

ANTIGA = ("03.10.07", "05/02/2017")
NOVA = ("03.20.02", "11/04/2018")
NAO_LIDA = "versão não lida depois da tentativa\n"


def texto(versao):
    return "versão %s (%s)\n" % versao


def objeto(codigo=0, resultado="atualizada", modelo="QN720 L", antes=ANTIGA, depois=None,
           disponivel=True, mensagem=None):
    """Um objeto do qn720 --json, com todas as chaves (null no que não houve)."""
    return {
        "codigo": codigo, "resultado": resultado if codigo == 0 else "falhou",
        "mensagem": mensagem or "mensagem do caso %d %s" % (codigo, resultado),
        "erro": None, "alvo": {"tipo": "tcp", "endereco": "127.0.0.1", "porta": 50000},
        "modelo": modelo, "atualizacao_disponivel": disponivel if antes else None,
        "versao_antes": antes and antes[0], "data_antes": antes and antes[1],
        "versao_pacote": modelo and NOVA[0], "data_pacote": modelo and NOVA[1],
        "versao_depois": depois and depois[0], "data_depois": depois and depois[1],
        "blocos": 226 if modelo else None, "reenvios": 0, "recomecos": 0,
        "tempos_ms": {"identificacao": 300, "transferencia": None, "reinicio": None,
                      "total": 300},
        "interrompido": False,
    }


def instala_falso(destino):
    """Copia o qn720 falso para destino, com o Python deste processo na primeira linha (o
    python3 do PATH pode ser um intermediário lento, como o do pyenv)."""
    linhas = (AQUI / "qn720_falso.py").read_text(encoding="utf-8").split("\n", 1)
    destino.write_text("#!%s\n%s" % (sys.executable, linhas[1]), encoding="utf-8")
    destino.chmod(0o755)


class ComQn720Falso(unittest.TestCase):
    """O qn720 falso em PASTA/bin/qn720, no PATH, com a resposta do caso em PASTA."""

    def setUp(self):
        self.pasta = pathlib.Path(tempfile.mkdtemp(prefix="qn720-falso-"))
        self.addCleanup(shutil.rmtree, self.pasta)
        self.bin = self.pasta / "bin"
        self.bin.mkdir()
        instala_falso(self.bin / "qn720")
        ambiente = mock.patch.dict(os.environ, {
            "QN720_FALSO": str(self.pasta),
            "PATH": str(self.bin) + os.pathsep + os.environ.get("PATH", "")})
        ambiente.start()
        self.addCleanup(ambiente.stop)
        self.responde(objeto())

    def responde(self, obj, rc=None, stdout=None):
        resposta = {"stdout": json.dumps(obj) + "\n" if stdout is None else stdout,
                    "rc": obj["codigo"] if rc is None else rc}
        (self.pasta / "resposta.json").write_text(json.dumps(resposta), encoding="utf-8")

    def chamadas(self):
        arquivo = self.pasta / "chamadas.jsonl"
        if not arquivo.exists():
            return []
        return [json.loads(linha) for linha in arquivo.read_text(encoding="utf-8").splitlines()]

    def roda(self, conferindo=False, diff=False, **opcoes):
        """O módulo, como o Ansible o chama; devolve o resultado que ele escreveu."""
        argumentos = {"ANSIBLE_MODULE_ARGS": dict(opcoes, _ansible_check_mode=conferindo,
                                                  _ansible_diff=diff)}
        saida = io.StringIO()
        with mock.patch.object(basic, "_ANSIBLE_ARGS", json.dumps(argumentos).encode()), \
                contextlib.redirect_stdout(saida), self.assertRaises(SystemExit):
            firmware.main()
        return json.loads(saida.getvalue())


class Opcoes(ComQn720Falso):

    def test_linha_de_comando_de_cada_modo(self):
        casos = [
            # (opções, conferindo, os argumentos do qn720)
            ({"tcp": "127.0.0.1:5000"}, True, ["identifica", "--tcp=127.0.0.1:5000", "--json"]),
            # a espera não vale na conferência: o identifica não a aceita
            ({"porta": "/dev/ttyACM0", "espera_reinicio": 10}, True,
             ["identifica", "--serial=/dev/ttyACM0", "--json"]),
            ({"tcp": "127.0.0.1:5000", "espera_reinicio": 10}, False,
             ["atualiza", "--tcp=127.0.0.1:5000", "--sim", "--espera-reinicio=10", "--json"]),
            ({"porta": "auto", "tcp": ""}, False, ["atualiza", "--serial=auto", "--sim", "--json"]),
            # nem ~ nem $VARIAVEL se expandem, e um valor com "-" não vira opção
            ({"tcp": "$HOME:1"}, False, ["atualiza", "--tcp=$HOME:1", "--sim", "--json"]),
            ({"porta": "--json"}, True, ["identifica", "--serial=--json", "--json"]),
        ]
        for opcoes, conferindo, argumentos in casos:
            with self.subTest(opcoes=opcoes, conferindo=conferindo):
                (self.pasta / "chamadas.jsonl").unlink(missing_ok=True)
                self.roda(conferindo, **opcoes)
                self.assertEqual(self.chamadas(), [[str(self.bin / "qn720")] + argumentos])

    def test_caminho_do_qn720_na_opcao(self):
        outro = self.pasta / "outro" / "qn720-teste"
        outro.parent.mkdir()
        instala_falso(outro)
        self.roda(tcp="127.0.0.1", qn720=str(outro))
        self.assertEqual([c[0] for c in self.chamadas()], [str(outro)])

    def test_erro_de_opcao_falha_com_o_nome_dela_sem_rodar_o_qn720(self):
        casos = [
            # (opções, o que a mensagem cita)
            ({}, "opções tcp e porta"),
            ({"tcp": "127.0.0.1", "porta": "auto"}, "opções tcp e porta"),
            ({"tcp": "", "porta": ""}, "opções tcp e porta"),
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


class LadosDoModulo(unittest.TestCase):
    """A documentação, o lado Python e o lado Windows dizem as mesmas opções, e a ação
    escolhe o lado pelo shell do host."""

    def test_opcoes_iguais_na_documentacao_no_python_e_no_powershell(self):
        documentadas = {nome: o["type"] for nome, o in
                        yaml.safe_load(firmware.DOCUMENTATION)["options"].items()}
        python = {nome: o["type"] for nome, o in firmware.ARGUMENTOS.items()}
        ps1 = (COLECAO / "plugins" / "modules" / "firmware.ps1").read_text(encoding="utf-8")
        bloco = re.search(r"options = @\{(.*?)\n    \}", ps1, re.S).group(1)
        powershell = dict(re.findall(r"^\s+(\w+) = @\{ type = '(\w+)' \}$", bloco, re.M))
        self.assertEqual(documentadas, python)
        self.assertEqual(powershell, python)

    def test_exemplos_e_retorno_validos(self):
        self.assertIn("qn720", yaml.safe_load(firmware.RETURN))
        opcoes = set(firmware.ARGUMENTOS)
        for tarefa in yaml.safe_load(firmware.EXAMPLES):
            argumentos = tarefa.get("qn720.impressoras.firmware")
            if argumentos is not None:
                self.assertLessEqual(set(argumentos), opcoes, tarefa["name"])

    def test_utilitarios_do_powershell_existem_no_ansible(self):
        ps1 = (COLECAO / "plugins" / "modules" / "firmware.ps1").read_bytes()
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
