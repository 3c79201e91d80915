"""Uma frota de impressoras simuladas: a loja dos testes do qn720 (o do Linux e o do Windows)
e a frota diante do Ansible de verdade, do teste da implantação (tests/implantacao) e das
medidas da frota (bench/mede_frota.py); uma vez cada.

- impressora: a configuração do simulador para uma impressora da frota;
- loja: muitas impressoras num simulador, cada uma no seu endereço de loopback; tcp, os
  alvos delas na linha de comando; recebidos, os quadros que cada uma recebeu;
- Frota: as impressoras das lojas, cada uma no seu endereço de loopback e todas na porta do
  qn720, em simuladores de muitas impressoras (um para a frota toda, ou um por loja); os
  inventários das plays (o das lojas, para qn720.impressoras.lojas e relatorio, e o de uma
  impressora por host, para loja_rede), a volta à configuração inicial e o que cada
  impressora recebeu;
- inventario_local: um inventário de hosts locais (ansible_connection: local), como os dos
  testes com lojas de mentira;
- variante_da_play: uma play da coleção com uma palavra-chave trocada (os lotes, as falhas
  toleradas), e o resto como na coleção;
- roda_play: uma play pelo ansible-playbook, com o resultado de cada host;
- da_integracao: o qn720 e a pasta de trabalho dos testes da integração.

As impressoras escutam em 127.0.0.0/8, na porta padrão do qn720: rode num espaço de rede só
com loopback (unshare -n), onde ela está livre. Quem o usa põe tests/apoio no sys.path.
"""
import functools
import ipaddress
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile
import time

from bancada import RAIZ, Simulador, espera

COLECOES = RAIZ / "implantacao"
PLAYBOOKS = COLECOES / "ansible_collections" / "qn720" / "impressoras" / "playbooks"
PLAY_REDE = "qn720.impressoras.loja_rede"
PLAY_LOJAS = "qn720.impressoras.lojas"
PLAY_RELATORIO = "qn720.impressoras.relatorio"
# A porta padrão do qn720: a procura numa faixa (--rede, a opção rede do módulo) só olha nela.
PORTA_QN720 = 50000
ANTIGO = ("03.10.07", "05/02/2017 08:30:00")
# O firmware empacotado no qn720 para cada resposta de modelo.
PACOTE = {":20001": ("03.20.02", "11/04/2018 10:00:00"),
          ":20002": ("03.20.02", "11/04/2018 10:00:00"),
          ":20003": ("03.20.02", "10/04/2018 10:00:00")}
# O nome de cada modelo do catálogo, pela resposta à consulta de modelo.
NOMES = {":20001": "QN720 L", ":20002": "QN720 H", ":20003": "QN720 ETH"}
# Só as consultas de identificação (modelo e versão): o que um aparelho recebe do relatório,
# da conferência, ou da implantação quando não há o que atualizar nele.
IDENTIFICACAO = frozenset({"model_query", "version_query"})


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


def rede_da_loja(enderecos):
    """A /24 que tem todos os endereços da loja; ValueError se não houver uma só."""
    redes = {ipaddress.ip_network(f"{e}/24", strict=False) for e in enderecos}
    if len(redes) != 1 or not next(iter(redes)).subnet_of(ipaddress.ip_network("127.0.0.0/8")):
        raise ValueError(f"os endereços de uma loja têm de estar numa /24 de 127.0.0.0/8: "
                         f"{sorted(enderecos)}")
    return next(iter(redes))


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
    """As impressoras simuladas das lojas. lojas: {loja: {endereço: configuração}}, na ordem
    do inventário, cada loja numa /24 de 127.0.0.0/8 só dela (a faixa qn720_rede dela). Um
    simulador de muitas impressoras para a frota toda ou, com um_por_loja, um para cada loja,
    com as pastas (imagens, registro, saída) em pasta/NOME."""

    def __init__(self, pasta, lojas, um_por_loja=False, max_segundos=900):
        self.pasta = pathlib.Path(pasta)
        self.lojas = {loja: dict(impressoras) for loja, impressoras in lojas.items()}
        self.redes = {loja: rede_da_loja(impressoras) for loja, impressoras in self.lojas.items()}
        self.configuracoes = {endereco: config for impressoras in self.lojas.values()
                              for endereco, config in impressoras.items()}
        self.sims = {}
        self._sim_de = {}  # endereço -> o simulador que faz o papel dela
        grupos = self.lojas if um_por_loja else {"frota": self.configuracoes}
        try:
            for nome, impressoras in grupos.items():
                sim = Simulador(nome, pasta=self.pasta / nome, pty=False, tcp=PORTA_QN720,
                                enderecos=list(impressoras), config_por_endereco=impressoras,
                                max_segundos=max_segundos)
                self.sims[nome] = sim
                self._sim_de.update(dict.fromkeys(impressoras, sim))
        except BaseException:
            self.encerra()
            raise

    def impressora(self, endereco):
        """Os pedidos de controle de uma impressora (config, log, image...)."""
        return self._sim_de[endereco].impressora(endereco)

    def reconfigura(self):
        """Cada impressora volta à configuração inicial: o firmware, as regras, o registro e
        as contagens. Um pedido só para as que têm a mesma configuração."""
        for sim in self.sims.values():
            iguais = {}
            for endereco, dono in self._sim_de.items():
                if dono is sim:
                    chave = json.dumps(self.configuracoes[endereco], sort_keys=True)
                    iguais.setdefault(chave, []).append(endereco)
            for chave, enderecos in iguais.items():
                sim.pede(cmd="config", impressoras=enderecos, **json.loads(chave))

    def estados(self):
        """endereço -> o status de cada impressora (firmware, fora do ar, quadros)."""
        estados = {}
        for sim in self.sims.values():
            estados.update(sim.de_todas("status"))
        return estados

    def recebidos(self):
        """endereço -> {tipo de quadro: quantos} que cada impressora recebeu desde a última
        configuração (só os tipos que chegaram)."""
        return {endereco: {tipo: n for tipo, n in estado["quadros"].items() if n}
                for endereco, estado in self.estados().items()}

    def pedidos_de_atualizacao(self):
        """Quantos pedidos do modo de atualização cada impressora recebeu desde a última
        configuração."""
        return {endereco: quadros.get("update_request", 0)
                for endereco, quadros in self.recebidos().items()}

    @staticmethod
    def historico(pasta, loja):
        """O arquivo do histórico do qn720 da loja, no inventário escrito em pasta."""
        return pathlib.Path(pasta) / "historicos" / f"{loja}.jsonl"

    def inventario_das_lojas(self, pasta, qn720, lojas=None, do_host=None, **variaveis):
        """Escreve pasta/inventario.yml no formato de inventarios/lojas.yml: o grupo lojas,
        com um host local por loja (as dadas, ou todas, na ordem; a primeira é a canária),
        cada uma com a sua faixa (qn720_rede), o seu histórico (historico()) e do_host(loja),
        se dada, e o qn720 e variaveis para o grupo. Devolve o caminho."""
        hosts = {loja: {"qn720_rede": str(self.redes[loja]),
                        "qn720_arquivo_historico": str(self.historico(pasta, loja)),
                        **(do_host(loja) if do_host else {})}
                 for loja in (lojas or self.lojas)}
        return inventario_local(pathlib.Path(pasta) / "inventario.yml", "lojas", {
            "vars": dict(variaveis, qn720_programa=str(qn720)), "hosts": hosts})

    def inventario_das_impressoras(self, pasta, qn720, hosts, do_host=None, **variaveis):
        """Escreve pasta/inventario.yml no formato de inventarios/loja.yml (a play de uma
        impressora por host): hosts, {nome: endereço}, na ordem dada (a primeira é a
        canária), cada um com o seu qn720_tcp e do_host(nome), se dada, e o qn720 e
        variaveis para o grupo. Devolve o caminho."""
        return inventario_local(pathlib.Path(pasta) / "inventario.yml", "impressoras_rede", {
            "vars": dict(variaveis, qn720_programa=str(qn720)),
            "hosts": {nome: {"qn720_tcp": f"{endereco}:{PORTA_QN720}",
                             **(do_host(nome) if do_host else {})}
                      for nome, endereco in hosts.items()}})

    def cpu_s(self):
        """Os segundos de CPU dos simuladores até agora."""
        # Importado aqui: os testes não precisam das medidas.
        from processos import cpu_s
        return sum(cpu_s(sim.proc.pid) for sim in self.sims.values())

    def encerra(self):
        """Pode ser chamado mais de uma vez."""
        for sim in self.sims.values():
            sim.encerra()


def inventario_local(arquivo, grupo, conteudo):
    """Escreve em arquivo um inventário com o grupo dado (conteudo: as vars, os hosts ou os
    children dele, como no YAML), cujos hosts são locais: ansible_connection local e o
    Python do módulo o do próprio ansible-playbook. JSON é YAML. Devolve o caminho."""
    conteudo = dict(conteudo)
    conteudo["vars"] = dict(conteudo.get("vars") or {}, ansible_connection="local",
                            ansible_python_interpreter="{{ ansible_playbook_python }}")
    arquivo = pathlib.Path(arquivo)
    arquivo.parent.mkdir(parents=True, exist_ok=True)
    arquivo.write_text(json.dumps({grupo: conteudo}, indent=2), encoding="utf-8")
    return arquivo


def variante_da_play(play, arquivo, **palavras_chave):
    """Escreve em arquivo a play da coleção (o nome do arquivo em playbooks/, como
    "lojas.yml") com o valor de palavras-chave dela trocado (p.ex. max_fail_percentage=20: a
    linha "  max_fail_percentage: 0" vira "  max_fail_percentage: 20") e o resto igual;
    devolve o caminho. A cópia fica fora da coleção: os modelos que a play usa têm de estar
    ao lado dela (a do relatório não serve)."""
    original = PLAYBOOKS / play
    texto = original.read_text(encoding="utf-8")
    for chave, valor in palavras_chave.items():
        texto, trocas = re.subn(rf"^(  {chave}: ).*$", lambda m: m.group(1) + json.dumps(valor),
                                texto, flags=re.M)
        if trocas != 1:
            raise AssertionError(f"{original}: {trocas} linhas '  {chave}: ...'")
    arquivo = pathlib.Path(arquivo)
    arquivo.write_text(texto, encoding="utf-8")
    return arquivo


# Uma linha do PLAY RECAP do callback padrão.
RESUMO = re.compile(r"^(\S+)\s+: ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)",
                    re.M)


class Rodada:
    """Uma execução do ansible-playbook: o código de saída, o resultado de cada host que
    rodou a tarefa (o que o callback tree guarda: changed, msg, qn720, ansible_facts; ele
    tira a chave failed), o começo (time.monotonic) e os segundos de relógio e o arquivo com
    a saída."""

    def __init__(self, rc, resultados, inicio, segundos, saida):
        self.rc, self.resultados, self.saida = rc, resultados, saida
        self.inicio, self.segundos = inicio, segundos

    def desfechos(self):
        """Do PLAY RECAP, cada host que rodou a tarefa: "falhou" (também inalcançável),
        "mudou" ou "igual"."""
        desfechos = {}
        for nome, ok, mudou, inalcancavel, falhou in RESUMO.findall(
                self.saida.read_text(encoding="utf-8")):
            if int(falhou) or int(inalcancavel):
                desfechos[nome] = "falhou"
            elif int(ok):
                desfechos[nome] = "mudou" if int(mudou) else "igual"
        return desfechos


# O qn720 trava cada impressora num arquivo de /run/lock (qn720-tcp-ENDERECO-PORTA.lock), que
# é da máquina toda e não do espaço de rede: a mesma frota (os mesmos endereços, a mesma
# porta) noutra execução ao mesmo tempo, de outra pessoa, noutro espaço de rede, daria "em
# uso" (9) às duas. O ansible-playbook roda num espaço de montagem próprio, com um /run/lock
# vazio só dele (a propagação privada do unshare não deixa a montagem sair dele); as travas
# entre os qn720 da rodada valem como sempre. Onde não se pode montar, roda sem isso.
TRAVAS_PROPRIAS = ["unshare", "--mount", "sh", "-c",
                   'mount -t tmpfs -o mode=1777 qn720-travas /run/lock && exec "$@"', "sh"]


@functools.cache
def _travas_proprias_funcionam():
    try:
        return subprocess.run(TRAVAS_PROPRIAS + ["true"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def roda_play(pasta, inventario, forks, play=PLAY_REDE, conferindo=False, limite=None,
              prazo=600, vigia=None, ambiente=None):
    """Roda a play (o nome na coleção ou um arquivo) com o inventário dado (conferindo: com
    --check e --diff), limite como --limit e ambiente (variáveis do Ansible) por cima do
    nosso. Tudo o que o Ansible gera fica em pasta. vigia(proc), se dada, é chamada a cada
    0,2 s enquanto ele roda. Passado o prazo, o grupo de processos do ansible-playbook (ele,
    os forks, os módulos e os qn720) é encerrado e a rodada falha (AssertionError)."""
    pasta = pathlib.Path(pasta)
    arvore = pasta / "resultados"
    shutil.rmtree(arvore, ignore_errors=True)
    (pasta / "tmp").mkdir(parents=True, exist_ok=True)
    variaveis = dict(os.environ,
                     ANSIBLE_COLLECTIONS_PATH=str(COLECOES),
                     ANSIBLE_FORKS=str(forks),
                     ANSIBLE_CALLBACKS_ENABLED="ansible.builtin.tree",
                     ANSIBLE_CALLBACK_TREE_DIR=str(arvore),
                     ANSIBLE_LOCAL_TEMP=str(pasta / "tmp"),
                     ANSIBLE_REMOTE_TEMP=str(pasta / "tmp"),
                     ANSIBLE_NOCOLOR="1")
    variaveis.update(ambiente or {})
    comando = ["ansible-playbook", "-i", str(inventario), str(play)]
    if conferindo:
        comando += ["--check", "--diff"]
    if limite:
        comando += ["--limit", limite]
    if _travas_proprias_funcionam():
        comando = TRAVAS_PROPRIAS + comando
    saida = pasta / "ansible-playbook.txt"
    inicio = time.monotonic()
    with open(saida, "w", encoding="utf-8") as arquivo:
        # Num grupo de processos próprio, para o prazo poder encerrar tudo o que ele iniciou.
        proc = subprocess.Popen(comando, cwd=pasta, env=variaveis, stdin=subprocess.DEVNULL,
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


def da_integracao(nome):
    """Para os testes da integração (tests/implantacao): o qn720 compilado, de QN720, e a
    pasta das rodadas, IMPLANTACAO_TRABALHO/nome ou uma temporária."""
    qn720 = os.environ.get("QN720", "")
    if not os.access(qn720, os.X_OK):
        raise AssertionError(f"QN720 tem de ser o caminho do qn720 compilado, não {qn720!r}")
    base = os.environ.get("IMPLANTACAO_TRABALHO")
    return (pathlib.Path(qn720).resolve(),
            pathlib.Path(base or tempfile.mkdtemp(prefix="implantacao-")) / nome)
