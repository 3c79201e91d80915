"""Uma frota de impressoras simuladas: a loja dos testes do qn720 (o do Linux e o do Windows)
e a frota diante do Ansible de verdade, do teste da implantação (tests/implantacao) e das
medidas da frota (bench/mede_frota.py); uma vez cada.

- impressora: a configuração do simulador para uma impressora da frota;
- loja: muitas impressoras num simulador, cada uma no seu endereço de loopback; tcp, os
  alvos delas na linha de comando; recebidos, os quadros que cada uma recebeu;
- Frota: um simulador pelo TCP para cada impressora, a play de rede para elas com um
  inventário no formato do de exemplo, a volta à configuração inicial e os pedidos do modo
  de atualização;
- variante_da_play: a play de rede com uma palavra-chave trocada (os lotes, as falhas
  toleradas), e o resto como na coleção;
- roda_play: uma play pelo ansible-playbook, com o resultado de cada impressora.

Tudo só no 127.0.0.1. Quem o usa põe tests/apoio no sys.path.
"""
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import time

from bancada import HOST, RAIZ, Simulador, espera

COLECOES = RAIZ / "implantacao"
PLAY_REDE = "qn720.impressoras.loja_rede"
ARQUIVO_PLAY_REDE = (COLECOES / "ansible_collections" / "qn720" / "impressoras" / "playbooks" /
                     "loja_rede.yml")
ANTIGO = ("03.10.07", "05/02/2017 08:30:00")
# O firmware empacotado no qn720 para cada resposta de modelo.
PACOTE = {":20001": ("03.20.02", "11/04/2018 10:00:00"),
          ":20002": ("03.20.02", "11/04/2018 10:00:00"),
          ":20003": ("03.20.02", "10/04/2018 10:00:00")}


def impressora(modelo=":20001", atualizada=False, volta="new", regras=()):
    """A configuração do simulador: uma impressora com o firmware antigo (ou, atualizada,
    com o do pacote) que reinicia logo depois de uma transferência certa, fica 1 s fora e
    volta com o firmware do pacote (volta="new"), com o que tinha ("old") ou não volta
    ("never"). Um modelo fora do catálogo volta com o firmware do QN720 L."""
    versao, data = PACOTE[modelo] if atualizada else ANTIGO
    nova_versao, nova_data = PACOTE.get(modelo, PACOTE[":20001"])
    return {"model_reply": modelo, "version": versao, "datetime": data, "rules": list(regras),
            "reboot": {"after_ms": 100, "away_ms": 1000, "back": volta,
                       "version": nova_versao, "datetime": nova_data}}


# Os quadros da identificação: tudo o que procura e identifica mandam a uma impressora.
IDENTIFICACAO = {"model_query", "version_query"}


def loja(nome, impressoras):
    """Um simulador com uma impressora em cada endereço (endereço -> configuração), todas na
    mesma porta TCP. Os endereços são de 127.0.0.0/8: cada arquivo de testes usa faixas só
    dele (as travas do qn720 valem para a máquina inteira, e as faixas de outros testes que
    rodem ao mesmo tempo não podem cair nas mesmas)."""
    return Simulador(nome, pty=False, enderecos=list(impressoras),
                     config_por_endereco=impressoras)


def tcp(sim, *enderecos):
    """--tcp ENDERECO:PORTA para cada endereço, na ordem dada."""
    return [a for e in enderecos for a in ("--tcp", f"{e}:{sim.tcp}")]


def recebidos(sim):
    """endereço -> quantos quadros de cada tipo a impressora recebeu ({} para nenhum)."""
    return {e: st["quadros"] for e, st in sim.de_todas("status").items()}


class Frota:
    """Um simulador pelo TCP para cada impressora (nome -> configuração), com as pastas em
    pasta/nome."""

    def __init__(self, pasta, impressoras, max_segundos=900):
        self.pasta = pathlib.Path(pasta)
        self.configuracoes = dict(impressoras)
        self.sims = {}
        # O relógio (time.monotonic) da última configuração de cada uma: o zero dos tempos
        # ("t") dos quadros no registro dela.
        self.configuradas_em = {}
        try:
            for nome, config in self.configuracoes.items():
                self.sims[nome] = Simulador(nome, pasta=self.pasta / nome, pty=False,
                                            max_segundos=max_segundos, **config)
        except BaseException:
            self.encerra()
            raise

    def reconfigura(self):
        """Cada impressora volta à configuração inicial: o firmware, as regras, o registro e
        as contagens."""
        for nome, sim in self.sims.items():
            self.configuradas_em[nome] = time.monotonic()
            sim.config(**self.configuracoes[nome])

    def pedidos_de_atualizacao(self):
        """Quantos pedidos do modo de atualização cada impressora recebeu desde a última
        configuração."""
        return {nome: len(sim.quadros("update_request")) for nome, sim in self.sims.items()}

    def roda(self, pasta, ordem, qn720, espera_reinicio, forks, **opcoes):
        """A play com as impressoras na ordem dada (a primeira é a canária), pelo inventário
        que escreve em pasta, no formato de inventarios/loja.yml (JSON é YAML); as opções
        são as de roda_play."""
        grupo = {
            "vars": {"ansible_connection": "local",
                     "ansible_python_interpreter": "{{ ansible_playbook_python }}",
                     "qn720_programa": str(qn720),
                     "qn720_espera_reinicio": espera_reinicio},
            "hosts": {nome: {"qn720_tcp": f"{HOST}:{self.sims[nome].tcp}"} for nome in ordem},
        }
        pasta = pathlib.Path(pasta)
        pasta.mkdir(parents=True, exist_ok=True)
        inventario = pasta / "inventario.yml"
        inventario.write_text(json.dumps({"impressoras_rede": grupo}, indent=2))
        return roda_play(pasta, inventario, forks, **opcoes)

    def encerra(self):
        """Pode ser chamado mais de uma vez."""
        for sim in self.sims.values():
            sim.encerra()


def variante_da_play(arquivo, **palavras_chave):
    """Escreve em arquivo a play de rede da coleção com o valor de palavras-chave dela
    trocado (p.ex. max_fail_percentage=20: a linha "  max_fail_percentage: 0" vira
    "  max_fail_percentage: 20") e o resto igual; devolve o caminho."""
    texto = ARQUIVO_PLAY_REDE.read_text(encoding="utf-8")
    for chave, valor in palavras_chave.items():
        texto, trocas = re.subn(rf"^(  {chave}: ).*$", lambda m: m.group(1) + json.dumps(valor),
                                texto, flags=re.M)
        if trocas != 1:
            raise AssertionError(f"{ARQUIVO_PLAY_REDE}: {trocas} linhas '  {chave}: ...'")
    arquivo = pathlib.Path(arquivo)
    arquivo.write_text(texto, encoding="utf-8")
    return arquivo


# Uma linha do PLAY RECAP do callback padrão.
RESUMO = re.compile(r"^(\S+)\s+: ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)",
                    re.M)


class Rodada:
    """Uma execução do ansible-playbook: o código de saída, o resultado de cada impressora
    que rodou a tarefa (o que o callback tree guarda: changed, msg, qn720, ansible_facts;
    ele tira a chave failed), o começo (time.monotonic) e os segundos de relógio e o
    arquivo com a saída."""

    def __init__(self, rc, resultados, inicio, segundos, saida):
        self.rc, self.resultados, self.saida = rc, resultados, saida
        self.inicio, self.segundos = inicio, segundos

    def desfechos(self):
        """Do PLAY RECAP, cada impressora que rodou a tarefa: "falhou" (também
        inalcançável), "mudou" ou "igual"."""
        desfechos = {}
        for nome, ok, mudou, inalcancavel, falhou in RESUMO.findall(
                self.saida.read_text(encoding="utf-8")):
            if int(falhou) or int(inalcancavel):
                desfechos[nome] = "falhou"
            elif int(ok):
                desfechos[nome] = "mudou" if int(mudou) else "igual"
        return desfechos


def roda_play(pasta, inventario, forks, play=PLAY_REDE, conferindo=False, limite=None,
              prazo=600, vigia=None):
    """Roda a play (o nome na coleção ou um arquivo) com o inventário dado (conferindo: com
    --check e --diff) e limite como --limit. Tudo o que o Ansible gera fica em pasta.
    vigia(proc), se dada, é chamada a cada 0,2 s enquanto ele roda. Passado o prazo, o grupo
    de processos do ansible-playbook (ele, os forks, os módulos e os qn720) é encerrado e
    a rodada falha (AssertionError)."""
    pasta = pathlib.Path(pasta)
    arvore = pasta / "resultados"
    shutil.rmtree(arvore, ignore_errors=True)
    (pasta / "tmp").mkdir(parents=True, exist_ok=True)
    ambiente = dict(os.environ,
                    ANSIBLE_COLLECTIONS_PATH=str(COLECOES),
                    ANSIBLE_FORKS=str(forks),
                    ANSIBLE_CALLBACKS_ENABLED="ansible.builtin.tree",
                    ANSIBLE_CALLBACK_TREE_DIR=str(arvore),
                    ANSIBLE_LOCAL_TEMP=str(pasta / "tmp"),
                    ANSIBLE_REMOTE_TEMP=str(pasta / "tmp"),
                    ANSIBLE_NOCOLOR="1")
    comando = ["ansible-playbook", "-i", str(inventario), str(play)]
    if conferindo:
        comando += ["--check", "--diff"]
    if limite:
        comando += ["--limit", limite]
    saida = pasta / "ansible-playbook.txt"
    inicio = time.monotonic()
    with open(saida, "w", encoding="utf-8") as arquivo:
        # Num grupo de processos próprio, para o prazo poder encerrar tudo o que ele iniciou.
        proc = subprocess.Popen(comando, cwd=pasta, env=ambiente, stdin=subprocess.DEVNULL,
                                stdout=arquivo, stderr=subprocess.STDOUT,
                                start_new_session=True)

        def terminou():
            if proc.poll() is not None:
                return True
            if vigia is not None:
                vigia(proc)
            return False

        if not espera(terminou, prazo, passo=0.2, falha=False):
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(30)
            raise AssertionError(f"o ansible-playbook passou de {prazo} s; a saída está em "
                                 f"{saida}")
    segundos = time.monotonic() - inicio
    resultados = {}
    if arvore.is_dir():
        resultados = {p.name: json.loads(p.read_text(encoding="utf-8"))
                      for p in arvore.iterdir()}
    return Rodada(proc.returncode, resultados, inicio, segundos, saida)
