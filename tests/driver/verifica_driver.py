#!/usr/bin/env python3
"""Conferência de ponta a ponta do driver de interface (driver.exe) sob o Wine.

Sobe uma janela de teste (alvo_teste.exe) e o driver, e confere o protocolo: janela,
estado (textos com acento), escolhe (gera CBN_SELCHANGE), escreve, clica -> caixas
(título, texto, botões, ícone), responde, ocupado, pinga (latência da janela), captura,
syscomando, tecla Alt+F4, pedidos inválidos, fecha e sair.

Uso:
    python3 verifica_driver.py [--driver driver.exe --alvo alvo_teste.exe] [--pasta PASTA]

Sem --driver/--alvo, compila os dois com o mingw-w64 numa pasta temporária. Dentro da bancada
(tests/bancada.sh, como no ctest), usa o DISPLAY, o WINEPREFIX e o wineserver dela; fora dela,
roda a si mesmo dentro de uma, num espaço de rede só com loopback, com o prefixo na PASTA
(padrão: verifica-driver na pasta temporária do sistema). Só a biblioteca padrão do Python.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

AQUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(AQUI), "apoio"))
from bancada import (Driver, LeitorDeLinhas, caminho_do_wine, encerra_processo,  # noqa: E402
                     espera)

TITULO = "Alvo do Driver — Ação"
COMPILADOR = "x86_64-w64-mingw32-g++-posix"
OPCOES = ["-std=c++20", "-O2", "-Wall", "-Wextra", "-Werror", "-static"]

EN_CHANGE = 0x0300
CBN_SELCHANGE = 1
SC_MINIMIZE = 0xF020
SC_CLOSE = 0xF060


# ---------------------------------------------------------------------------------------
# Processos
# ---------------------------------------------------------------------------------------
class Alvo:
    def __init__(self, exe):
        self.proc = subprocess.Popen(["wine", exe], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.log = LeitorDeLinhas(self.proc.stdout, "alvo", guarda=True)

    def tem(self, linha):
        return linha in self.log.copia()

    def conta(self, linha):
        return self.log.copia().count(linha)

    def espera_linha(self, linha, prazo=10.0, vezes=1):
        return espera(lambda: self.conta(linha) >= vezes, prazo, 0.2, falha=False)

    def encerra(self):
        encerra_processo(self.proc)


def compila(pasta):
    # Só a pasta do nlohmann/json, por um link: /usr/include inteiro no caminho poria os
    # cabeçalhos da glibc no lugar dos do mingw (como em cli/CMakeLists.txt).
    terceiros = os.path.join(pasta, "terceiros")
    os.makedirs(terceiros)
    os.symlink("/usr/include/nlohmann", os.path.join(terceiros, "nlohmann"))
    saidas = {}
    for nome, fontes, extras in (
            ("driver", ["driver.cpp", "json.cpp", "janelas.cpp", "captura.cpp"],
             ["-isystem", terceiros, "-luser32", "-lgdi32"]),
            ("alvo_teste", ["alvo_teste.cpp"], ["-mwindows", "-luser32", "-lgdi32", "-lcomctl32"])):
        exe = os.path.join(pasta, nome + ".exe")
        comando = ([COMPILADOR] + OPCOES + ["-o", exe] + [os.path.join(AQUI, f) for f in fontes]
                   + extras)
        subprocess.run(comando, check=True, timeout=600)
        saidas[nome] = exe
    return saidas["driver"], saidas["alvo_teste"]


# ---------------------------------------------------------------------------------------
# Conferências
# ---------------------------------------------------------------------------------------
class Verificador:
    def __init__(self):
        self.falhas = 0
        self.total = 0

    def confere(self, condicao, descricao, detalhe=None):
        self.total += 1
        if condicao:
            print("ok      " + descricao)
        else:
            self.falhas += 1
            print("FALHOU  " + descricao + ("" if detalhe is None else "  -> %r" % (detalhe,)))
        sys.stdout.flush()
        return bool(condicao)


def controles_por_id(estado):
    return {c["id"]: c for c in estado.get("controles", [])}


def espera_janela(driver, prazo=60):
    return espera(lambda: (lambda r: r if r.get("hwnd") else None)(
        driver.pede(cmd="janela", titulo=TITULO)), prazo, 0.5, falha=False)


def confere_janela(v, driver):
    r = espera_janela(driver)
    if not v.confere(r is not None, "janela: a janela de teste aparece"):
        raise RuntimeError("sem janela de teste")
    v.confere(r["ok"] is True and r["titulo"] == TITULO, "janela: título com acentos", r["titulo"])
    v.confere(r["classe"] == "AlvoDoDriver", "janela: classe", r["classe"])
    e = r["estilo"]
    v.confere(e["sysmenu"] and e["minimizar"] and not e["maximizar"] and not e["redimensiona"]
              and e["visivel"] and e["habilitada"], "janela: estilo", e)
    v.confere(r["cliente"]["largura"] > 0 and r["cliente"]["altura"] > 0, "janela: cliente",
              r["cliente"])
    v.confere(r["janela"] == {"x": 100, "y": 100, "largura": 420, "altura": 240},
              "janela: retângulo", r["janela"])
    v.confere(r["tela"]["largura"] == 1024 and r["tela"]["altura"] == 768, "janela: tela",
              r["tela"])
    v.confere(r["dpi"] == 96, "janela: dpi", r["dpi"])
    crua = driver.pede(cmd="janela", titulo=TITULO, ascii_apenas=False)
    v.confere(crua.get("hwnd") == r["hwnd"], "janela: título em UTF-8 cru no pedido", crua)
    nada = driver.pede(cmd="janela", titulo="Alvo do Driver - Acao")
    v.confere(nada == {"ok": True, "hwnd": 0}, "janela: título diferente não acha", nada)
    lista = driver.pede(cmd="janelas", pid=r["pid"])
    v.confere(lista["ok"] and any(j["hwnd"] == r["hwnd"] and j["titulo"] == TITULO
                                  for j in lista["janelas"]), "janelas: lista a janela", lista)
    return r["hwnd"], r["pid"]


def confere_estado(v, driver, hwnd):
    inicio = time.monotonic()
    est = driver.pede(cmd="estado", hwnd=hwnd)
    duracao = time.monotonic() - inicio
    v.confere(est["ok"] and est["hwnd"] == hwnd, "estado: resposta", est.get("erro"))
    print("        (estado levou %.3f s)" % duracao)
    v.confere(duracao < 1.5, "estado: rápido", duracao)
    c = controles_por_id(est)
    v.confere(c.get(102, {}).get("texto") == "Versão Detectada:", "estado: rótulo com acento",
              c.get(102))
    v.confere(c.get(102, {}).get("imagem") is False, "estado: rótulo não é imagem")
    v.confere(c.get(101, {}).get("texto") == "Mostrar &erro" and c[101]["classe"] == "Button",
              "estado: botão", c.get(101))
    combo = c.get(104, {})
    v.confere(combo.get("itens") == ["Porta COM1 — padrão", "Porta COM2"],
              "estado: itens da combo", combo.get("itens"))
    v.confere(combo.get("selecionado") == 0, "estado: seleção inicial", combo.get("selecionado"))
    prog = c.get(105, {})
    v.confere(prog.get("classe") == "msctls_progress32" and "texto" not in prog
              and prog.get("posicao") == 42 and prog.get("minimo") == 0
              and prog.get("maximo") == 200, "estado: barra de progresso", prog)
    icone = c.get(106, {})
    v.confere(icone.get("imagem") is True and icone.get("tem_imagem") is True,
              "estado: estático com ícone", icone)
    v.confere(c.get(107, {}).get("habilitado") is False, "estado: botão desabilitado")
    v.confere(c.get(101, {}).get("habilitado") is True and c[101]["visivel"] is True,
              "estado: botão habilitado e visível")
    v.confere((c.get(103, {}).get("x"), c.get(103, {}).get("y"), c.get(103, {}).get("largura"),
               c.get(103, {}).get("altura")) == (160, 44, 200, 22),
              "estado: retângulo do campo na área cliente", c.get(103))
    v.confere(est.get("foco") == 103, "estado: foco no campo", est.get("foco"))
    v.confere(not any(x.get("ocupado") for x in est["controles"]), "estado: nada ocupado")
    fontes = [x.get("fonte") for x in est["controles"] if "fonte" in x]
    print("        (fonte lida em %d de %d controles: %r)"
          % (len(fontes), len(est["controles"]), fontes[:1]))


def confere_escolhe_escreve(v, driver, alvo, hwnd):
    r = driver.pede(cmd="escolhe", hwnd=hwnd, id=104, indice=1)
    v.confere(r == {"ok": True}, "escolhe: ok", r)
    v.confere(alvo.espera_linha("COMANDO id=104 codigo=%d" % CBN_SELCHANGE),
              "escolhe: o alvo recebe CBN_SELCHANGE", alvo.log.copia()[-5:])
    est = driver.pede(cmd="estado", hwnd=hwnd)
    v.confere(controles_por_id(est)[104]["selecionado"] == 1, "escolhe: seleção mudou")
    r = driver.pede(cmd="escolhe", hwnd=hwnd, id=104, indice=2)
    v.confere(r["ok"] is False, "escolhe: índice fora da lista recusado", r)
    r = driver.pede(cmd="escolhe", hwnd=hwnd, id=103, indice=0)
    v.confere(r["ok"] is False, "escolhe: controle que não é combo recusado", r)

    texto = 'Olá — ação "x" \\ 𝄞 € \t fim'
    antes = alvo.conta("COMANDO id=103 codigo=%d" % EN_CHANGE)
    r = driver.pede(cmd="escreve", hwnd=hwnd, id=103, texto=texto)
    v.confere(r.get("ok") is True and r.get("texto") == texto, "escreve: texto lido de volta", r)
    v.confere(alvo.espera_linha("COMANDO id=103 codigo=%d" % EN_CHANGE, vezes=antes + 1),
              "escreve: o alvo recebe EN_CHANGE")
    time.sleep(0.5)
    print("        (EN_CHANGE recebidos por um escreve: %d)"
          % (alvo.conta("COMANDO id=103 codigo=%d" % EN_CHANGE) - antes))
    est = driver.pede(cmd="estado", hwnd=hwnd)
    v.confere(controles_por_id(est)[103]["texto"] == texto, "escreve: estado mostra o texto")
    r = driver.pede(cmd="escreve", hwnd=hwnd, id=103, texto="linha1\r\nlinha2", ascii_apenas=False)
    v.confere(r.get("ok") is True, "escreve: \\r\\n no pedido aceito", r)

    r = driver.pede(cmd="clica", hwnd=hwnd, id=107)
    v.confere(r["ok"] is False and "desabilitado" in r["erro"], "clica: botão desabilitado recusado",
              r)
    r = driver.pede(cmd="clica", hwnd=hwnd, id=999)
    v.confere(r["ok"] is False, "clica: controle inexistente recusado", r)


CAIXAS = [
    # botão, ícone, título, texto, botões, resposta, código devolvido
    (101, "erro", "Erro de Gravação", "Falha na gravação do firmware.\nVerifique a conexão.",
     [1], "IDOK", 1),
    (109, "pergunta", "Confirmação", "Deseja continuar?", [6, 7], "IDNO", 7),
    (110, "aviso", "Aviso", "Atenção: não desligue a impressora.", [1, 2], "IDCANCEL", 2),
    (111, "informacao", "Informação", "Gravação concluída.", [1], "IDOK", 1),
]


def confere_caixas(v, driver, alvo, hwnd, pid):
    vazia = driver.pede(cmd="caixas", pid=pid)
    v.confere(vazia == {"ok": True, "caixas": []}, "caixas: nenhuma no início", vazia)
    for botao, icone, titulo, texto, botoes, resposta, codigo in CAIXAS:
        antes = alvo.conta("CAIXA %d" % codigo)
        r = driver.pede(cmd="clica", hwnd=hwnd, id=botao)
        v.confere(r == {"ok": True}, "clica %d: ok" % botao, r)
        try:
            cx = driver.espera_caixa(pid, 15)
        except AssertionError:
            cx = None
        achadas = driver.caixas(pid) if cx else []
        if not v.confere(len(achadas) == 1, "caixas [%s]: uma caixa aberta" % titulo, achadas):
            continue
        v.confere(cx["titulo"] == titulo, "caixas [%s]: título" % titulo, cx["titulo"])
        v.confere(cx["texto"] == texto, "caixas [%s]: texto" % titulo, cx["texto"])
        v.confere([b["id"] for b in cx["botoes"]] == botoes
                  and all(b["habilitado"] for b in cx["botoes"]),
                  "caixas [%s]: botões" % titulo, cx["botoes"])
        v.confere(cx["icone"] == icone, "caixas [%s]: ícone %s" % (titulo, icone),
                  (cx["icone"], cx.get("icone_metodo")))
        print("        (ícone por %s, distância %s)"
              % (cx.get("icone_metodo"), cx.get("icone_distancia")))
        v.confere(cx["dono"] == hwnd, "caixas [%s]: dona é a janela principal" % titulo)
        est = driver.pede(cmd="estado", hwnd=hwnd)
        v.confere(est["estilo"]["habilitada"] is False,
                  "caixas [%s]: janela principal desabilitada enquanto a caixa está aberta"
                  % titulo)
        r = driver.pede(cmd="clica", hwnd=hwnd, id=108)
        v.confere(r["ok"] is False, "caixas [%s]: clicar na janela bloqueada é recusado" % titulo,
                  r)
        if botao == 101:
            r = driver.pede(cmd="responde", hwnd=cx["hwnd"], botao="IDYES")
            v.confere(r["ok"] is False, "responde: botão que a caixa não tem é recusado", r)
        r = driver.pede(cmd="responde", hwnd=cx["hwnd"], botao=resposta)
        v.confere(r.get("ok") is True, "responde %s: ok" % resposta, r)
        fechou = espera(lambda: driver.pede(cmd="caixas", pid=pid)["caixas"] == [], 10, 0.3,
                        falha=False)
        v.confere(fechou, "responde %s: a caixa fecha" % resposta)
        v.confere(alvo.espera_linha("CAIXA %d" % codigo, vezes=antes + 1),
                  "responde %s: MessageBox devolveu %d" % (resposta, codigo))


def confere_ocupado(v, driver, alvo, hwnd):
    r = driver.pede(cmd="clica", hwnd=hwnd, id=108)
    v.confere(r == {"ok": True}, "ocupado: clica ok", r)
    v.confere(alvo.espera_linha("OCUPADO"), "ocupado: o alvo está parado")
    inicio = time.monotonic()
    est = driver.pede(cmd="estado", hwnd=hwnd)
    duracao = time.monotonic() - inicio
    print("        (estado com o alvo ocupado levou %.3f s)" % duracao)
    v.confere(est["ok"] is True and any(c.get("ocupado") for c in est["controles"]),
              "ocupado: estado marca os controles como ocupados")
    v.confere(duracao < 3.5, "ocupado: estado volta depois de um prazo só", duracao)
    r = driver.pede(cmd="escolhe", hwnd=hwnd, id=104, indice=0)
    v.confere(r["ok"] is False and r.get("ocupado") is True, "ocupado: ação devolve ocupado", r)
    v.confere(alvo.espera_linha("LIVRE", 20), "ocupado: o alvo volta")
    est = espera(lambda: (lambda e: e if not any(c.get("ocupado") for c in e["controles"])
                          else None)(driver.pede(cmd="estado", hwnd=hwnd)), 10, 0.5, falha=False)
    v.confere(est is not None, "ocupado: estado normal de novo")


def confere_pinga(v, driver, alvo, hwnd):
    for campos in ({"ms": 0, "prazo_ms": 100}, {"ms": 30001, "prazo_ms": 100},
                   {"ms": 100, "prazo_ms": 0}, {"ms": 100, "prazo_ms": 10001}, {"ms": 100}):
        r = driver.pede(cmd="pinga", hwnd=hwnd, **campos)
        v.confere(r["ok"] is False, "pinga: fora dos limites recusado %r" % (campos,), r)
    r = driver.pede(cmd="pinga", hwnd=hwnd, ms=400, prazo_ms=1000)
    print("        (pinga livre: %r)" % (r,))
    v.confere(r.get("ok") is True and r["envios"] >= 5 and r["expirados"] == 0
              and r["maior_ms"] < 500, "pinga: janela livre responde logo", r)
    # (prazo de cada WM_NULL, duração da medida, conferência, descrição). A pausa do alvo
    # dura 1,5 s e o pinga começa até uns 0,3 s depois de ela começar.
    casos = [
        (5000, 2000, lambda r: r["expirados"] == 0 and 1000 <= r["maior_ms"] < 3000,
         "prazo longo: mede a pausa inteira, sem expirar"),
        (200, 800, lambda r: r["expirados"] >= 2 and r["expirados"] <= r["envios"]
         and 150 <= r["maior_ms"] < 1000, "prazo curto: os envios expiram"),
    ]
    for prazo_ms, ms, condicao, descricao in casos:
        antes = alvo.conta("RETOMA")
        r = driver.pede(cmd="clica", hwnd=hwnd, id=112)
        v.confere(r == {"ok": True}, "pinga: clica na pausa", r)
        if not v.confere(alvo.espera_linha("PAUSA", vezes=antes + 1), "pinga: o alvo pausou"):
            continue
        r = driver.pede(cmd="pinga", hwnd=hwnd, ms=ms, prazo_ms=prazo_ms)
        print("        (pinga com prazo de %d ms na pausa: %r)" % (prazo_ms, r))
        v.confere(r.get("ok") is True and condicao(r), "pinga: " + descricao, r)
        v.confere(alvo.espera_linha("RETOMA", vezes=antes + 1), "pinga: o alvo retomou")


def confere_captura(v, driver, hwnd, pasta):
    arquivo = os.path.join(pasta, "janela.bmp")
    r = driver.pede(cmd="captura", hwnd=hwnd, arquivo=caminho_do_wine(arquivo))
    v.confere(r.get("ok") is True and r.get("largura") == 420 and r.get("altura") == 240,
              "captura: ok", r)
    try:
        with open(arquivo, "rb") as f:
            dados = f.read()
    except OSError as e:
        v.confere(False, "captura: arquivo gravado", str(e))
        return
    tipo, tamanho, _, _, inicio = struct.unpack_from("<2sIHHI", dados, 0)
    _, largura, altura, _, bits = struct.unpack_from("<IiiHH", dados, 14)
    v.confere(tipo == b"BM" and tamanho == len(dados) and largura == 420 and altura == 240
              and bits == 24, "captura: BMP de 24 bits no tamanho da janela",
              (tipo, tamanho, len(dados), largura, altura, bits))
    cores = set(dados[inicio + i:inicio + i + 3] for i in range(0, len(dados) - inicio - 3, 3 * 97))
    v.confere(len(cores) > 3, "captura: a imagem tem conteúdo", len(cores))
    r = driver.pede(cmd="captura", hwnd=hwnd, arquivo="Z:\\pasta\\que\\nao\\existe\\x.bmp")
    v.confere(r["ok"] is False, "captura: caminho inválido recusado", r)


def confere_pedidos_invalidos(v, driver):
    for linha in ["isto não é json", "{}", "[1,2]", '{"cmd":"xyz"}', '{"cmd":5}',
                  '{"cmd":"estado","hwnd":"abc"}', '{"cmd":"estado","hwnd":1}',
                  '{"cmd":"estado"}', '{"cmd":"estado","hwnd":', '{"cmd":"espera","ms":20000}',
                  '{"cmd":"espera","ms":-1}', '{"cmd":"responde","hwnd":1,"botao":"IDX"}',
                  '{"cmd":"syscomando","hwnd":1,"sc":"SC_NADA"}', '{"cmd":"x\\ud800"}', "",
                  b'{"cmd":"\xff\xfe"}', '{"cmd":"tecla","hwnd":1,"vk":999}',
                  '{"cmd":"janelas"}', '{"a":' * 200, "[" * 100 + "]" * 100,
                  '{"cmd":"espera","ms":1e400}']:
        r = driver.bruto(linha)
        v.confere(r.get("ok") is False and isinstance(r.get("erro"), str),
                  "pedido inválido recusado: %r" % (linha[:40],), r)
    # O que escreve com CRLF, com BOM ou com espaços em volta ainda é atendido.
    for linha in ['{"cmd":"espera","ms":0}\r', '\ufeff{"cmd":"espera","ms":0}',
                  ' \t{"cmd":"espera","ms":0} ']:
        r = driver.bruto(linha)
        v.confere(r == {"ok": True}, "pedido aceito: %r" % (linha,), r)
    r = driver.pede(cmd="espera", ms=50)
    v.confere(r == {"ok": True}, "espera: ok (o driver segue vivo)", r)


def confere_syscomando(v, driver, alvo, hwnd):
    r = driver.pede(cmd="syscomando", hwnd=hwnd, sc="SC_MINIMIZE")
    v.confere(r == {"ok": True}, "syscomando SC_MINIMIZE: ok", r)
    v.confere(alvo.espera_linha("SYSCOMANDO 0x%X" % SC_MINIMIZE), "syscomando: o alvo recebe")
    v.confere(espera(lambda: driver.pede(cmd="estado", hwnd=hwnd)["minimizada"], 10, 0.2,
                     falha=False),
              "syscomando: janela minimizada")
    r = driver.pede(cmd="syscomando", hwnd=hwnd, sc="SC_RESTORE")
    v.confere(espera(lambda: not driver.pede(cmd="estado", hwnd=hwnd)["minimizada"], 10, 0.2,
                     falha=False),
              "syscomando SC_RESTORE: janela restaurada", r)


def confere_fecha(v, driver, alvo, hwnd):
    r = driver.pede(cmd="fecha", hwnd=hwnd)
    v.confere(r == {"ok": True}, "fecha: ok", r)
    try:
        codigo = alvo.proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        codigo = None
    v.confere(codigo == 0, "fecha: o alvo termina", codigo)
    v.confere(alvo.espera_linha("FIM", 5), "fecha: o alvo registrou o fim")
    r = driver.pede(cmd="janela", titulo=TITULO)
    v.confere(r == {"ok": True, "hwnd": 0}, "fecha: a janela sumiu", r)
    r = driver.pede(cmd="estado", hwnd=hwnd)
    v.confere(r["ok"] is False, "estado de janela que não existe mais: ok false", r)


def confere_alt_f4(v, driver, alvo):
    r = espera_janela(driver)
    if not v.confere(r is not None, "tecla: janela de teste de novo"):
        return
    r = driver.pede(cmd="tecla", hwnd=r["hwnd"], vk=0x73, alt=True)
    v.confere(r == {"ok": True}, "tecla Alt+F4: ok", r)
    v.confere(alvo.espera_linha("SYSCOMANDO 0x%X" % SC_CLOSE), "tecla Alt+F4: vira SC_CLOSE")
    try:
        codigo = alvo.proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        codigo = None
    v.confere(codigo == 0, "tecla Alt+F4: o alvo termina", codigo)


def na_bancada(args):
    """Roda esta conferência dentro de tests/bancada.sh, que sobe o Xvfb, o prefixo e o
    wineserver, num espaço de rede só com loopback (como o isolado de scripts/comum.sh)."""
    bancada = os.path.join(os.path.dirname(os.path.dirname(AQUI)), "tests", "bancada.sh")
    os.makedirs(args.pasta, exist_ok=True)
    comando = ["bash", "-c", 'ip link set lo up && exec "$@"', "_", "bash", bancada, args.pasta,
               sys.executable, os.path.abspath(__file__), "--driver", args.driver,
               "--alvo", args.alvo]
    isola = ["unshare", "-n"]
    if subprocess.run(isola + ["true"], stderr=subprocess.DEVNULL).returncode != 0:
        isola = ["unshare", "-r", "-n"]
    return subprocess.run(isola + comando, env=dict(os.environ, BANCADA_XVFB="1"),
                          timeout=900).returncode


def main():
    argumentos = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    argumentos.add_argument("--driver")
    argumentos.add_argument("--alvo")
    argumentos.add_argument("--pasta",
                            default=os.path.join(tempfile.gettempdir(), "verifica-driver"))
    args = argumentos.parse_args()

    pasta = tempfile.mkdtemp(prefix="verifica-driver-")
    if not (args.driver and args.alvo):
        args.driver, args.alvo = compila(pasta)
    if "BANCADA_TRABALHO" not in os.environ:
        rc = na_bancada(args)
        if rc == 0:
            shutil.rmtree(pasta, ignore_errors=True)
        return rc

    v = Verificador()
    driver = alvo = segundo = None
    try:
        alvo = Alvo(args.alvo)
        driver = Driver(args.driver, prazo=20.0, ascii_apenas=True)
        hwnd, pid = confere_janela(v, driver)
        confere_estado(v, driver, hwnd)
        confere_escolhe_escreve(v, driver, alvo, hwnd)
        confere_caixas(v, driver, alvo, hwnd, pid)
        confere_ocupado(v, driver, alvo, hwnd)
        confere_pinga(v, driver, alvo, hwnd)
        confere_captura(v, driver, hwnd, pasta)
        confere_pedidos_invalidos(v, driver)
        confere_syscomando(v, driver, alvo, hwnd)
        confere_fecha(v, driver, alvo, hwnd)
        segundo = Alvo(args.alvo)
        confere_alt_f4(v, driver, segundo)
        r = driver.pede(cmd="sair")
        v.confere(r == {"ok": True}, "sair: ok", r)
        try:
            codigo = driver.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            codigo = None
        v.confere(codigo == 0, "sair: o driver termina com 0", codigo)
    except Exception as e:  # noqa: BLE001 — qualquer erro vira falha registrada
        v.confere(False, "execução sem exceção", repr(e))
    finally:
        for proc in (driver, alvo, segundo):
            if proc is not None:
                proc.encerra()

    print("\n%d de %d conferências passaram" % (v.total - v.falhas, v.total))
    if v.falhas:
        print("arquivos da conferência em " + pasta)
        return 1
    shutil.rmtree(pasta, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
