"""O qn720 (a linha de comando) rodado pelos testes e pelas medidas: o executável do Linux
(ou o do Windows sob o Wine), a saída JSON lida e conferida, e o processo encerrado pelo pid.

Só a biblioteca padrão; importar não lê o ambiente (como bancada.py).
"""
import atexit
import json
import os
import pathlib
import resource
import shutil
import signal
import subprocess
import tempfile

from bancada import caminho_do_wine, compilacao, encerra_processo, espera

# As chaves que todo resultado de identifica e atualiza traz (null no que não houve).
CHAVES = ("codigo", "resultado", "mensagem", "erro", "alvo", "modelo", "atualizacao_disponivel",
          "versao_antes", "data_antes", "versao_pacote", "data_pacote", "versao_depois",
          "data_depois", "blocos", "reenvios", "recomecos", "tempos_ms", "interrompido",
          "diario")


def qn720_linux():
    """O qn720 nativo: QN720_LINUX ou, sem ela, o da compilação do Linux ao lado da do
    Windows (scripts/compila.sh)."""
    return pathlib.Path(os.environ.get("QN720_LINUX",
                                       str(compilacao()) + "-linux/cli/qn720")).resolve()


def qn720_windows():
    """O qn720.exe da compilação do Windows (roda sob o Wine, na bancada)."""
    return compilacao() / "cli" / "qn720.exe"


_HISTORICO = None


def historico_dos_testes(windows=False):
    """O arquivo de histórico dos testes deste processo (uma pasta temporária, apagada no
    fim); sob o Wine, o mesmo arquivo pelo caminho que o Wine dá à raiz do Linux (Z:)."""
    global _HISTORICO
    if _HISTORICO is None:
        pasta = tempfile.mkdtemp(prefix="qn720-historico-")
        atexit.register(shutil.rmtree, pasta, True)
        _HISTORICO = os.path.join(pasta, "historico.jsonl")
    return caminho_do_wine(_HISTORICO) if windows else _HISTORICO


class Qn720:
    """Um qn720 em outro processo. comando: o executável e os argumentos (o do Windows vai
    precedido de "wine")."""

    def __init__(self, *args, windows=False, erro=None, memoria_mib=None):
        """erro: para onde vai a saída de erro; None, um arquivo; "cano_sem_leitor", um cano
        cujo leitor já foi embora; "fechada", nenhuma (o descritor 2 fechado). memoria_mib: o
        limite do espaço de endereços do processo (RLIMIT_AS), para um qn720 que pudesse
        crescer sem fim não levar a memória da máquina."""
        exe = qn720_windows() if windows else qn720_linux()
        args = [str(a) for a in args]
        # O histórico de um teste que não escolhe o dele fica num arquivo dos testes, e não no
        # do computador (/var/lib/qn720, para o root): uma tentativa cortada de propósito
        # num teste não vira aviso nas impressoras de verdade desta máquina.
        if args and args[0] in ("identifica", "atualiza", "historico") and \
                not any(a == "--historico" or a.startswith("--historico=") for a in args):
            args += ["--historico", historico_dos_testes(windows)]
        self.comando = (["wine", str(exe)] if windows else [str(exe)]) + args
        # As saídas vão para arquivos, e não para canos: sob o Wine, processos do prefixo que
        # nascem durante a execução (a área de trabalho, que uma janela oculta acorda) herdam
        # os canos e os manteriam abertos depois do fim do qn720.
        self._saidas = [tempfile.TemporaryFile(), tempfile.TemporaryFile()]
        destino_erro, cano = self._saidas[1], None
        if erro == "cano_sem_leitor":
            leitura, cano = os.pipe()
            os.close(leitura)
            destino_erro = cano
        elif erro == "fechada":
            destino_erro = subprocess.DEVNULL

        def antes():
            if memoria_mib is not None:
                limite = memoria_mib * 1024 * 1024
                resource.setrlimit(resource.RLIMIT_AS, (limite, limite))
            if erro == "fechada":
                os.close(2)

        # Código Python entre o fork e o exec só quando preciso: os testes iniciam qn720 de
        # várias threads, e ali ele roda com as travas das outras copiadas como estavam.
        precisa = memoria_mib is not None or erro == "fechada"
        self.proc = subprocess.Popen(self.comando, stdin=subprocess.DEVNULL,
                                     stdout=self._saidas[0], stderr=destino_erro,
                                     preexec_fn=antes if precisa else None)
        if cano is not None:
            os.close(cano)
        self.saida = self.erro = None
        # O pico da memória residente do processo, em MiB, quando ele acaba (None se outro o
        # colheu antes).
        self.pico_mib = None

    def sinal(self, numero=signal.SIGTERM):
        """Um sinal para este processo (e só ele), se ainda estiver vivo."""
        if self.proc.poll() is None:
            self.proc.send_signal(numero)

    def espera(self, prazo=180):
        """Espera o fim (no máximo prazo segundos; passado, encerra e falha) e devolve o
        código de saída."""
        if not espera(self._colhe, prazo, passo=0.02, falha=False):
            encerra_processo(self.proc)
            raise AssertionError(f"o qn720 não terminou em {prazo} s: {self.comando}\n"
                                 f"{self._le(1)[-2000:]}")
        self.saida = self._le(0)
        self.erro = self._le(1)
        return self.proc.returncode

    def _colhe(self):
        """Colhe o processo que acabou, com o uso dele (os.wait4, que o Popen não dá); None
        enquanto ele roda."""
        if self.proc.returncode is not None:
            return True  # já colhido, por um poll
        pid, estado, uso = os.wait4(self.proc.pid, os.WNOHANG)
        if pid == 0:
            return None
        self.proc.returncode = os.waitstatus_to_exitcode(estado)
        self.pico_mib = uso.ru_maxrss / 1024  # em KiB no Linux
        return True

    def _le(self, i):
        self._saidas[i].seek(0)
        return self._saidas[i].read().decode("utf-8", "replace")

    def json(self):
        """A saída padrão como o objeto JSON único que --json promete (falha se houver outra
        coisa nela), com o código igual ao de saída."""
        linhas = self.saida.splitlines()
        if len(linhas) != 1:
            raise AssertionError(f"a saída padrão devia ser uma linha JSON, e não:\n{self.saida}")
        objeto = json.loads(linhas[0])
        if not isinstance(objeto, dict):
            raise AssertionError(f"a saída padrão não é um objeto: {self.saida}")
        if objeto.get("codigo") != self.proc.returncode:
            raise AssertionError(f"codigo {objeto.get('codigo')} no JSON, mas o processo saiu "
                                 f"com {self.proc.returncode}")
        return objeto

    def encerra(self):
        encerra_processo(self.proc)
        for arquivo in self._saidas:
            arquivo.close()


def roda(*args, prazo=180, windows=False, erro=None, memoria_mib=None):
    """Roda o qn720 até o fim; devolve o processo (com saida, erro e o código)."""
    q = Qn720(*args, windows=windows, erro=erro, memoria_mib=memoria_mib)
    try:
        q.espera(prazo)
    finally:
        q.encerra()
    return q
