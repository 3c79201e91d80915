"""Lojas de mentira para as plays da frota por loja (qn720.impressoras.lojas e
qn720.impressoras.relatorio): cada loja é um host local (ansible_connection: local) no papel
do servidor dela, com o seu qn720 falso (o dos testes de unidade do módulo,
tests/unit/plugins/modules/qn720_falso.py da coleção) numa pasta própria, que responde o que
o teste manda no formato do qn720. Nada abre conexão: as plays rodam sem rede.

Quem o usa importa daqui também o qn720_falso (com os construtores das respostas) e o
roda_play (de tests/apoio/frota.py), que roda a play.
"""
import json
import pathlib
import sys

AQUI = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(AQUI.parent / "apoio"))
from frota import COLECOES, inventario_local, roda_play  # noqa: E402,F401

COLECAO = COLECOES / "ansible_collections" / "qn720" / "impressoras"
PLAYS = COLECAO / "playbooks"
sys.path.insert(0, str(COLECAO / "tests" / "unit" / "plugins" / "modules"))
import qn720_falso  # noqa: E402,F401


def prepara(pasta, lojas):
    """Instala o qn720 falso de cada loja em pasta/LOJA e escreve pasta/inventario.yml.
    lojas: {nome: (região, variáveis do host, respostas)}, na ordem do inventário, com as
    respostas {comando: (saída, código)}; sem respostas (None), o qn720 falso responde a
    nada. Devolve o inventário e o programa de cada loja."""
    pasta = pathlib.Path(pasta)
    regioes, programas = {}, {}
    for nome, (regiao, variaveis, respostas) in lojas.items():
        (pasta / nome).mkdir(parents=True, exist_ok=True)
        programa = qn720_falso.instala(pasta / nome / "qn720")
        for arquivo in (qn720_falso.CHAMADAS, qn720_falso.RESPOSTAS):
            (programa.parent / arquivo).unlink(missing_ok=True)
        for comando, (saida, rc) in (respostas or {}).items():
            qn720_falso.responde(programa, comando, saida, rc)
        programas[nome] = programa
        regioes.setdefault(regiao, {})[nome] = dict(variaveis, qn720_programa=str(programa))
    inventario = inventario_local(pasta / "inventario.yml", "lojas", {
        "children": {regiao: {"hosts": hosts} for regiao, hosts in regioes.items()}})
    return inventario, programas


def documento(obj):
    """A saída do qn720 --json: o objeto numa linha."""
    return json.dumps(obj) + "\n"


def comandos(programa):
    """Os comandos (identifica, atualiza, historico) que o qn720 falso recebeu, na ordem."""
    return [chamada[1] for chamada in qn720_falso.chamadas(programa)]
