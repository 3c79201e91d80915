"""O que as medidas leem de um processo no /proc: o pico de memória residente, a memória
proporcional (PSS), o estado (pai, nome e tempo de CPU) e a linha de comando; e o estado de
todos. Um processo que já saiu dá None."""
import os
import pathlib

TICKS = os.sysconf("SC_CLK_TCK")  # os tiques da CPU no /proc


def _campo_kib(pid, arquivo, chave):
    try:
        with open(f"/proc/{pid}/{arquivo}") as f:
            for linha in f:
                if linha.startswith(chave):
                    return int(linha.split()[1])
    except OSError:
        pass  # saiu enquanto líamos
    return None


def pico_kib(pid):
    """O pico de memória residente (VmHWM), em KiB."""
    return _campo_kib(pid, "status", "VmHWM:")


def pss_kib(pid):
    """A memória proporcional (a compartilhada dividida entre quem a usa), em KiB."""
    return _campo_kib(pid, "smaps_rollup", "Pss:")


def estado(pid):
    """(pid do pai, nome, segundos de CPU do usuário e do sistema)."""
    try:
        texto = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    # O nome vem entre parênteses e pode ter espaços e parênteses: o último ")" o fecha.
    nome = texto[texto.index("(") + 1:texto.rindex(")")]
    campos = texto[texto.rindex(")") + 2:].split()
    return int(campos[1]), nome, (int(campos[11]) + int(campos[12])) / TICKS


def cpu_s(pid):
    """Os segundos de CPU do processo (0 se ele já saiu)."""
    e = estado(pid)
    return e[2] if e else 0.0


def todos():
    """pid -> estado (pai, nome, segundos de CPU) de todos os processos visíveis."""
    processos = {}
    for pasta in pathlib.Path("/proc").iterdir():
        if pasta.name.isdigit() and (e := estado(pasta.name)) is not None:
            processos[int(pasta.name)] = e
    return processos


def linha_de_comando(pid):
    """Os argumentos, separados por zeros, como o /proc os dá (b"" se ele já saiu)."""
    try:
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return b""
