"""A alternativa de uma impressora por host pelo Ansible de verdade: o ansible-playbook, a
play de rede da coleção (qn720.impressoras.loja_rede), o módulo firmware com uma impressora
(tcp) e o qn720 do Linux diante de 20 impressoras simuladas, cada uma um host do inventário,
no seu endereço (127.61.0.1 a .20, na porta do qn720), num simulador só:

- 16 com o firmware antigo (QN720 L, H e ETH), que reiniciam e voltam com o do pacote;
- "atual", já com o firmware do pacote;
- "desconhecida", de um modelo fora do catálogo;
- "nak4", que responde NAK 4 ao bloco 100;
- "nao-volta", que não volta do reinício.

QN720 é o caminho do qn720 compilado; o que cada rodada gera (inventário, saída do
ansible-playbook, resultados, registros dos simuladores) fica em IMPLANTACAO_TRABALHO, ou
numa pasta temporária. Cada teste começa com as impressoras na configuração inicial.
"""
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "apoio"))
from bancada import problemas_da_transferencia  # noqa: E402
from frota import (NOMES, PACOTE, Frota, da_integracao, impressora, roda_play,  # noqa: E402
                   variante_da_play)

VELHAS = {"velha-%02d" % i: (":20001", ":20002", ":20003")[i % 3] for i in range(1, 17)}
FALHAS = {"desconhecida": 4, "nak4": 6, "nao-volta": 7}
IMPRESSORAS = {
    **{nome: impressora(modelo) for nome, modelo in VELHAS.items()},
    "atual": impressora(":20001", atualizada=True),
    "desconhecida": impressora(":20004"),
    "nak4": impressora(":20002", regras=[{"on": "block", "block": 100, "nak": 4}]),
    "nao-volta": impressora(":20001", volta="never"),
}
ENDERECOS = {nome: f"127.61.0.{i}" for i, nome in enumerate(IMPRESSORAS, 1)}
SAUDAVEIS = [*VELHAS, "atual"]
ESPERA_REINICIO = 10
# Todas as impressoras de um lote ao mesmo tempo: cada atualização pelo TCP leva uns 20 s.
FORKS = 20


def versao_e_data(modelo):
    versao, data = PACOTE[modelo]
    return versao, data[:10]


class Implantacao(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.qn720, cls.pasta = da_integracao("frota")
        cls.frota = Frota(cls.pasta / "impressoras",
                          {"loja": {ENDERECOS[nome]: c for nome, c in IMPRESSORAS.items()}})
        cls.addClassCleanup(cls.frota.encerra)

    def setUp(self):
        self.frota.reconfigura()

    def roda(self, rodada, ordem, **opcoes):
        """A play com as impressoras na ordem dada (a primeira é a canária); as opções são as
        de roda_play."""
        pasta = self.pasta / self._testMethodName / rodada
        inventario = self.frota.inventario_das_impressoras(
            pasta, self.qn720, {nome: ENDERECOS[nome] for nome in ordem},
            qn720_espera_reinicio=ESPERA_REINICIO)
        return roda_play(pasta, inventario, FORKS, **opcoes)

    def pedidos_de_atualizacao(self):
        """Quantos pedidos do modo de atualização cada impressora recebeu, pelo nome."""
        pedidos = self.frota.pedidos_de_atualizacao()
        return {nome: pedidos[endereco] for nome, endereco in ENDERECOS.items()}

    def test_conferencia_so_identifica_e_diz_o_que_mudaria(self):
        # A desconhecida vem primeiro: na conferência a play vai num lote só, e a falha dela
        # não pode deixar as outras sem conferir.
        ordem = ["desconhecida"] + [nome for nome in IMPRESSORAS if nome != "desconhecida"]
        rodada = self.roda("conferencia", ordem, conferindo=True)
        esperado = {nome: "mudou" for nome in IMPRESSORAS}
        esperado.update(atual="igual", desconhecida="falhou")
        self.assertEqual(rodada.desfechos(), esperado, rodada.saida)
        self.assertEqual(rodada.resultados["desconhecida"]["qn720"]["codigo"], 4)
        fatos = {nome: rodada.resultados[nome]["ansible_facts"]["qn720"] for nome in VELHAS}
        self.assertEqual({nome: (f["modelo"], f["versao"]) for nome, f in fatos.items()},
                         {nome: (NOMES[m], "03.10.07") for nome, m in VELHAS.items()})
        # O diff de cada uma que mudaria mostra a versão do pacote do modelo dela.
        mudariam = [*VELHAS.values(), ":20002", ":20001"]  # as velhas, nak4 e nao-volta
        saida = rodada.saida.read_text(encoding="utf-8")
        for pacote in set(PACOTE.values()):
            linha = "+versão %s (%s)\n" % (pacote[0], pacote[1][:10])
            self.assertEqual(saida.count(linha), sum(PACOTE[m] == pacote for m in mudariam),
                             linha)
        self.assertEqual(set(self.pedidos_de_atualizacao().values()), {0})

    def test_canaria_que_falha_para_a_implantacao(self):
        ordem = ["nak4"] + [nome for nome in IMPRESSORAS if nome != "nak4"]
        rodada = self.roda("canaria", ordem)
        self.assertNotEqual(rodada.rc, 0)
        self.assertEqual(rodada.desfechos(), {"nak4": "falhou"}, rodada.saida)
        self.assertEqual(rodada.resultados["nak4"]["qn720"]["codigo"], 6)
        pedidos = self.pedidos_de_atualizacao()
        self.assertEqual({nome: n for nome, n in pedidos.items() if n}, {"nak4": 1})

    def test_implantacao_completa_e_a_segunda_rodada(self):
        # As que falham vão no último lote (17 impressoras, 3 falhas: 17,6%).
        ordem = SAUDAVEIS + list(FALHAS)
        play = variante_da_play("loja_rede.yml", self.pasta / "loja_rede_tolerante.yml",
                                max_fail_percentage=20)
        rodada = self.roda("completa", ordem, play=play)
        esperado = {nome: "mudou" for nome in VELHAS}
        esperado.update({nome: "falhou" for nome in FALHAS}, atual="igual")
        self.assertEqual(rodada.desfechos(), esperado, rodada.saida)
        self.assertEqual({nome: rodada.resultados[nome]["qn720"]["codigo"] for nome in FALHAS},
                         FALHAS)
        lidas = {}
        for nome in VELHAS:
            resultado = rodada.resultados[nome]
            fatos = resultado["ansible_facts"]["qn720"]
            lidas[nome] = (resultado["qn720"]["resultado"], fatos["modelo"], fatos["versao"],
                           fatos["data"])
        self.assertEqual(lidas, {nome: ("atualizada", NOMES[m], *versao_e_data(m))
                                 for nome, m in VELHAS.items()})
        problemas = [p for nome, modelo in VELHAS.items()
                     for p in problemas_da_transferencia(self.frota.impressora(ENDERECOS[nome]),
                                                        modelo)]
        self.assertEqual(problemas, [])
        pedidos = {nome: 1 for nome in VELHAS}
        pedidos.update(atual=0, desconhecida=0, nak4=1, **{"nao-volta": 1})
        self.assertEqual(self.pedidos_de_atualizacao(), pedidos)

        # De novo, com a play da coleção, nas saudáveis: nada a fazer, nenhum pedido.
        segunda = self.roda("segunda", ordem, limite=",".join(SAUDAVEIS))
        self.assertEqual(segunda.rc, 0, segunda.saida)
        self.assertEqual(segunda.desfechos(), {nome: "igual" for nome in SAUDAVEIS})
        self.assertEqual({r["qn720"]["resultado"] for r in segunda.resultados.values()},
                         {"ja_atualizada"})
        self.assertEqual(self.pedidos_de_atualizacao(), pedidos)


if __name__ == "__main__":
    unittest.main()
