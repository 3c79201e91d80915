"""A frota por loja de verdade: o ansible-playbook, as plays qn720.impressoras.lojas e
qn720.impressoras.relatorio, o módulo firmware e o qn720 do Linux diante de 20 lojas de 10
impressoras simuladas, cada loja um host local (ansible_connection: local) no papel do
servidor dela, com a sua faixa de loopback (loja-SS em 127.60.S.0/24, as impressoras de .10
a .19; a .10 é a canária da loja) e o seu histórico. Um simulador de muitas impressoras por
loja: as medidas (bench/mede_frota.py) acharam a frota mais rápida assim, e com menos CPU no
total, que com um simulador só para as 200, cujo laço único atrasa as transferências.

- em cada loja, QN720 L, H e ETH com o firmware antigo e a .19 já com o do pacote;
- na loja-02, um aparelho de um modelo fora do catálogo (.50) e um que aceita a conexão e
  não responde nada (.60).

Cada rodada é julgada pelo que os simuladores guardam: o firmware, a imagem gravada e os
quadros que cada impressora recebeu. QN720 é o caminho do qn720 compilado; o que cada rodada
gera (inventário, históricos, saída do ansible-playbook, resultados, registro do simulador)
fica em IMPLANTACAO_TRABALHO, ou numa pasta temporária. Cada teste começa com as impressoras
na configuração inicial.
"""
import csv
import datetime
import json
import pathlib
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "apoio"))
from bancada import MODELOS, problema_da_imagem  # noqa: E402
from frota import (ANTIGO, IDENTIFICACAO, NOMES, PACOTE, PLAY_LOJAS,  # noqa: E402
                   PLAY_RELATORIO, PORTA_QN720, Frota, da_integracao, impressora, roda_play)

MODELOS_QN720 = list(NOMES)
LOJAS = {f"loja-{s:02d}": {f"127.60.{s}.{10 + i}": impressora(MODELOS_QN720[(s + i) % 3],
                                                               atualizada=i == 9)
                           for i in range(10)}
         for s in range(1, 21)}
DESCONHECIDA, CALADA = "127.60.2.50", "127.60.2.60"
LOJAS["loja-02"].update({
    DESCONHECIDA: impressora(":20004"),
    CALADA: impressora(regras=[{"on": "any", "silent": True}]),
})
OUTROS = {DESCONHECIDA, CALADA}
TODOS = {endereco: config for impressoras in LOJAS.values()
         for endereco, config in impressoras.items()}
QN720S = {endereco: config["model_reply"] for endereco, config in TODOS.items()
          if endereco not in OUTROS}
VELHAS = {endereco for endereco in QN720S if TODOS[endereco]["version"] == ANTIGO[0]}
CANARIA = "127.60.1.10"
NAK4 = {"on": "block", "block": 100, "nak": 4}
# As lojas vão com as 10 impressoras ao mesmo tempo (a canária da loja antes), e as 20 lojas de
# um lote também: a frota inteira leva uns 3 lotes de 2 atualizações (as do ETH, uns 20 s).
VARIAVEIS = {"qn720_paralelo": 10, "qn720_prazo": 300, "qn720_espera_reinicio": 10}
FORKS = 20


def data(texto):
    """A data de um firmware, "dd/mm/aaaa[ hh:mm:ss]": há atualização quando a do pacote é
    mais nova que a da impressora."""
    return datetime.datetime.strptime(texto[:10], "%d/%m/%Y").date()


def por_endereco(resultado_da_loja):
    """endereço -> resultado, das impressoras que o qn720 de uma loja atendeu."""
    return {p["alvo"]["endereco"]: p["resultado"] for p in resultado_da_loja["impressoras"]}


class FrotaPorLoja(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.qn720, cls.pasta = da_integracao("frota_lojas")
        cls.frota = Frota(cls.pasta / "impressoras", LOJAS, um_por_loja=True)
        cls.addClassCleanup(cls.frota.encerra)

    def setUp(self):
        self.frota.reconfigura()

    def roda(self, rodada, play):
        pasta = self.pasta / self._testMethodName / rodada
        inventario = self.frota.inventario_das_lojas(pasta, self.qn720, **VARIAVEIS)
        return pasta, roda_play(pasta, inventario, FORKS, play=play, prazo=400)

    def historico(self, pasta, loja):
        """As tentativas que o histórico da loja guardou, pelo qn720 historico."""
        saida = subprocess.run([str(self.qn720), "historico",
                                f"--historico={self.frota.historico(pasta, loja)}", "--json"],
                               stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=60)
        return json.loads(saida.stdout)["tentativas"]

    def test_relatorio_com_o_que_cada_impressora_roda_e_so_a_identificacao(self):
        pasta, rodada = self.roda("relatorio", PLAY_RELATORIO)
        self.assertEqual(rodada.rc, 0, rodada.saida)
        with open(pasta / "relatorio_qn720.csv", encoding="utf-8", newline="") as arquivo:
            linhas = list(csv.DictReader(arquivo))
        estados = self.frota.estados()
        esperadas, obtidas = [], []
        for loja, impressoras in LOJAS.items():
            for endereco in sorted(impressoras, key=lambda e: int(e.rsplit(".", 1)[1])):
                if endereco in OUTROS:
                    esperadas.append((loja, f"{endereco}:{PORTA_QN720}", "", "", "", "",
                                      "outro_aparelho"))
                    continue
                modelo, estado = QN720S[endereco], estados[endereco]
                disponivel = data(estado["datetime"]) < data(PACOTE[modelo][1])
                esperadas.append((loja, f"{endereco}:{PORTA_QN720}", NOMES[modelo],
                                  estado["version"], estado["datetime"][:10],
                                  "sim" if disponivel else "não",
                                  "desatualizada" if disponivel else "em_dia"))
        for linha in linhas:
            obtidas.append((linha["loja"], linha["endereco"], linha["modelo"], linha["versao"],
                            linha["data"], linha["atualizacao_disponivel"], linha["situacao"]))
            # Nada no histórico (as lojas começam sem ele), e uma mensagem em cada linha.
            self.assertEqual((linha["ultima_tentativa"], linha["tentativa_interrompida"]),
                             ("", ""), linha)
            self.assertTrue(linha["mensagem"], linha)
        self.assertEqual(obtidas, esperadas)
        # Nenhum aparelho recebeu mais que as consultas de modelo e de versão; os que não são
        # QN720, nem a de versão.
        recebidos = {endereco: set(quadros) for endereco, quadros in self.frota.recebidos().items()}
        self.assertEqual(recebidos, {endereco: {"model_query"} if endereco in OUTROS
                                     else set(IDENTIFICACAO) for endereco in TODOS})

    def test_loja_canaria_que_falha_para_a_implantacao(self):
        canaria = self.frota.impressora(CANARIA)
        canaria.config(**impressora(QN720S[CANARIA], regras=[NAK4]))
        dummy, rodada = self.roda("canaria", PLAY_LOJAS)
        self.assertNotEqual(rodada.rc, 0)
        self.assertEqual(rodada.desfechos(), {"loja-01": "falhou"}, rodada.saida)
        resultados = por_endereco(rodada.resultados["loja-01"])
        self.assertEqual(resultados, {endereco: "falhou" if endereco == CANARIA
                                      else "nao_iniciada" for endereco in LOJAS["loja-01"]})
        pedidos = self.frota.pedidos_de_atualizacao()
        self.assertEqual({endereco: n for endereco, n in pedidos.items() if n}, {CANARIA: 1})
        self.assertEqual(canaria.quadros("block")[-1]["n"], 101)

    def test_implantacao_atualiza_as_velhas_e_a_segunda_rodada_nada_muda(self):
        pasta, rodada = self.roda("implantacao", PLAY_LOJAS)
        self.assertEqual(rodada.rc, 0, rodada.saida)
        self.assertEqual(rodada.desfechos(), {loja: "mudou" for loja in LOJAS})
        estados = self.frota.estados()
        obtidos = {loja: (por_endereco(rodada.resultados[loja]),
                          {o["endereco"] for o in rodada.resultados[loja]["outros"]})
                   for loja in LOJAS}
        esperados = {loja: ({e: "atualizada" if e in VELHAS else "ja_atualizada"
                             for e in impressoras if e not in OUTROS},
                            OUTROS & set(impressoras)) for loja, impressoras in LOJAS.items()}
        self.assertEqual(obtidos, esperados)

        recebidos = self.frota.recebidos()
        problemas = {}
        for endereco, modelo in QN720S.items():
            if endereco not in VELHAS:
                continue
            estado, quadros = estados[endereco], recebidos[endereco]
            problema = problema_da_imagem(self.frota.impressora(endereco), modelo)
            contagens = {t: quadros.get(t) for t in ("update_request", "header", "block", "end")}
            firmware = (estado["version"], estado["datetime"])
            if problema or firmware != PACOTE[modelo] or contagens != {
                    "update_request": 1, "header": 1, "block": MODELOS[modelo][1], "end": 1}:
                problemas[endereco] = (problema, firmware, contagens)
        self.assertEqual(problemas, {})
        # As em dia, o modelo fora do catálogo e o aparelho calado: só a identificação.
        self.assertEqual({e: set(recebidos[e]) - IDENTIFICACAO for e in set(TODOS) - VELHAS},
                         {e: set() for e in set(TODOS) - VELHAS})
        # Cada loja guardou no seu histórico as tentativas dela, e só as dela.
        for loja, impressoras in LOJAS.items():
            tentativas = {t["alvo"]["endereco"]: t["resultado"]
                          for t in self.historico(pasta, loja)}
            self.assertEqual(tentativas, {e: "atualizada" for e in impressoras if e in VELHAS},
                             loja)

        pedidos = self.frota.pedidos_de_atualizacao()
        dummy, segunda = self.roda("segunda", PLAY_LOJAS)
        self.assertEqual(segunda.rc, 0, segunda.saida)
        self.assertEqual(segunda.desfechos(), {loja: "igual" for loja in LOJAS})
        self.assertEqual({r for loja in LOJAS
                          for r in por_endereco(segunda.resultados[loja]).values()},
                         {"ja_atualizada"})
        self.assertEqual(self.frota.pedidos_de_atualizacao(), pedidos)


if __name__ == "__main__":
    unittest.main()
