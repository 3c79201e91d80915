"""A implantação por loja (a play qn720.impressoras.lojas) pelo ansible-playbook de verdade,
com lojas de mentira (lojas_falsas.py): hosts locais com um qn720 falso cada. O que se confere
é o que a play faz com as variáveis do inventário e com as lojas: o que chega ao qn720 de cada
uma, a primeira loja como canária (uma falha nela e nenhuma outra roda o qn720) e a
conferência (--check), que só identifica e vai em todas as lojas, também depois de uma falha.
O qn720 de verdade diante das impressoras simuladas fica para a integração.

O que cada rodada gera fica em IMPLANTACAO_TRABALHO, ou numa pasta temporária.
"""
import os
import pathlib
import tempfile
import unittest

from lojas_falsas import PLAYS, comandos, documento, prepara, qn720_falso, roda_play

NOVA = qn720_falso.NOVA
loja, objeto = qn720_falso.loja, qn720_falso.objeto
PLAY = PLAYS / "lojas.yml"


def respostas(*impressoras, rede=None):
    """O que o qn720 falso de uma loja responde: a atualização e a conferência das
    impressoras (endereço, código); uma só sem rede é o objeto de uma impressora."""
    resposta = {}
    for comando, resultado in (("atualiza", "atualizada"), ("identifica", "identificada")):
        objetos = [objeto(codigo, resultado, endereco=endereco,
                          depois=NOVA if codigo == 0 and comando == "atualiza" else None)
                   for endereco, codigo in impressoras]
        obj = objetos[0] if len(objetos) == 1 and rede is None else loja(
            objetos, comando=comando, rede=rede)
        resposta[comando] = (documento(obj), obj["codigo"])
    return resposta


# As lojas na ordem do inventário: a primeira é a canária.
LOJAS = {
    "loja-01": ("sudeste", {"qn720_rede": "127.0.1.0/24", "qn720_paralelo": 4,
                            "qn720_prazo": 600, "qn720_espera_reinicio": 30,
                            "qn720_arquivo_historico": "/var/lib/qn720/loja-01.json"},
                respostas(("127.0.1.5", 0), ("127.0.1.6", 0), rede="127.0.1.0/24")),
    # A lista vale no lugar da faixa (que, num inventário, viria do grupo).
    "loja-02": ("sudeste", {"qn720_impressoras": ["127.0.2.5", "127.0.2.6:50000"],
                            "qn720_rede": "127.0.2.0/24", "qn720_paralelo": 2},
                respostas(("127.0.2.5", 0), ("127.0.2.6", 0))),
    "loja-03": ("sul", {"qn720_impressoras": ["127.0.3.5"]}, respostas(("127.0.3.5", 0))),
    "loja-04": ("sul", {"qn720_rede": "127.0.4.0/24"},
                respostas(("127.0.4.5", 0), rede="127.0.4.0/24")),
}


class Lojas(unittest.TestCase):

    def setUp(self):
        base = os.environ.get("IMPLANTACAO_TRABALHO")
        self.pasta = (pathlib.Path(base or tempfile.mkdtemp(prefix="lojas-")) / "lojas" /
                      self._testMethodName)

    def roda(self, lojas, conferindo=False):
        inventario, programas = prepara(self.pasta, lojas)
        rodada = roda_play(self.pasta, inventario, forks=5, play=PLAY, conferindo=conferindo,
                           prazo=180)
        return rodada, {nome: comandos(programa) for nome, programa in programas.items()}

    def test_cada_loja_com_um_qn720_so_para_as_impressoras_dela(self):
        rodada, chamados = self.roda(LOJAS)
        self.assertEqual(rodada.rc, 0, rodada.saida)
        self.assertEqual(rodada.desfechos(), {nome: "mudou" for nome in LOJAS})
        self.assertEqual(chamados, {nome: ["atualiza"] for nome in LOJAS})
        argumentos = {nome: qn720_falso.chamadas(self.pasta / nome / "qn720")[0][1:]
                      for nome in LOJAS}
        self.assertEqual(argumentos, {
            "loja-01": ["atualiza", "--rede=127.0.1.0/24", "--paralelo=4", "--sim",
                        "--espera-reinicio=30", "--prazo=600",
                        "--historico=/var/lib/qn720/loja-01.json", "--json"],
            "loja-02": ["atualiza", "--tcp=127.0.2.5", "--tcp=127.0.2.6:50000",
                        "--paralelo=2", "--sim", "--json"],
            "loja-03": ["atualiza", "--tcp=127.0.3.5", "--sim", "--json"],
            "loja-04": ["atualiza", "--rede=127.0.4.0/24", "--sim", "--json"],
        })

    def test_canaria_que_falha_para_a_implantacao(self):
        lojas = dict(LOJAS, **{"loja-01": LOJAS["loja-01"][:2] + (
            respostas(("127.0.1.5", 6), ("127.0.1.6", None), rede="127.0.1.0/24"),)})
        rodada, chamados = self.roda(lojas)
        self.assertNotEqual(rodada.rc, 0)
        self.assertEqual(rodada.desfechos(), {"loja-01": "falhou"}, rodada.saida)
        self.assertEqual(chamados, {"loja-01": ["atualiza"], "loja-02": [], "loja-03": [],
                                    "loja-04": []})

    def test_conferencia_so_identifica_em_todas_as_lojas(self):
        # A primeira falha: na conferência ela é notícia, e as outras lojas são conferidas.
        lojas = dict(LOJAS, **{"loja-01": LOJAS["loja-01"][:2] + (
            respostas(("127.0.1.5", 3), ("127.0.1.6", 0), rede="127.0.1.0/24"),)})
        rodada, chamados = self.roda(lojas, conferindo=True)
        self.assertEqual(rodada.desfechos(), {"loja-01": "falhou", "loja-02": "mudou",
                                              "loja-03": "mudou", "loja-04": "mudou"},
                         rodada.saida)
        self.assertEqual(chamados, {nome: ["identifica"] for nome in LOJAS})
        # O diff de cada loja mostra cada impressora, da versão dela para a do pacote.
        saida = rodada.saida.read_text(encoding="utf-8")
        self.assertIn("+127.0.2.6:50000 (QN720 L): versão %s (%s)" % NOVA, saida)


if __name__ == "__main__":
    unittest.main()
