#!/usr/bin/env python3
"""Gera os recursos do AtualizadorQN720: ícone, LEDs, logotipo e manifesto.

Só a biblioteca padrão: os arquivos BMP e ICO são escritos à mão com `struct`, e os
desenhos saem de um rasterizador simples (polígonos e círculos preenchidos por linhas de
varredura, com superamostragem para suavizar as bordas). Não há fonte tipográfica: as
letras são desenhadas aqui mesmo, com retângulos, arcos e traços.

Rodar de novo gera exatamente os mesmos bytes. Uso:

    python3 app/recursos/gera_recursos.py
"""
import math
import pathlib
import struct

PASTA = pathlib.Path(__file__).resolve().parent

# Paleta
AZUL_ESCURO = (22, 52, 104)      # texto "QN720" e corpo da impressora
AZUL_CLARO_CORPO = (48, 92, 160)  # topo do degradê do corpo
AZUL_FUNDO_CORPO = (18, 42, 86)   # base do degradê do corpo
AZUL_FENDA = (8, 22, 48)          # fenda de saída do papel
VERDE_SETA = (34, 150, 64)        # seta de atualização
VERDE_LED = (70, 210, 90)         # luz do painel da impressora
CINZA_TEXTO = (96, 102, 112)      # linha "Atualizador de firmware"
CINZA_BORDA_PAPEL = (128, 138, 152)
BRANCO = (255, 255, 255)


# ---------------------------------------------------------------------------
# Rasterização
# ---------------------------------------------------------------------------

class Mascara:
    """Máscara de cobertura com superamostragem: `s` x `s` amostras por pixel.

    As coordenadas são sempre as da imagem final (o pixel i ocupa [i, i+1]); cada
    amostra vale 0 ou 1. Desenhos sobrepostos se unem; `valor=0` apaga.
    """

    def __init__(self, largura, altura, s):
        self.largura = largura
        self.altura = altura
        self.s = s
        self.la = largura * s
        self.aa = altura * s
        self.dados = bytearray(self.la * self.aa)
        self.lin0 = self.aa
        self.lin1 = 0

    def _limites_corte(self, corte):
        s = self.s
        if corte is None:
            return 0, 0, self.la, self.aa
        x0, y0, x1, y1 = corte
        return (max(0, math.ceil(x0 * s - 0.5)), max(0, math.ceil(y0 * s - 0.5)),
                min(self.la, math.ceil(x1 * s - 0.5)), min(self.aa, math.ceil(y1 * s - 0.5)))

    def _trecho(self, y, xa, xb, valor, cx0, cx1):
        """Preenche as amostras da linha y cujo centro está em [xa, xb)."""
        i0 = max(cx0, math.ceil(xa - 0.5))
        i1 = min(cx1, math.ceil(xb - 0.5))
        if i1 <= i0:
            return
        base = y * self.la
        self.dados[base + i0:base + i1] = (b"\x01" if valor else b"\x00") * (i1 - i0)
        if valor:
            self.lin0 = min(self.lin0, y)
            self.lin1 = max(self.lin1, y + 1)

    def poligono(self, contornos, valor=1, corte=None):
        """Polígono com um ou mais contornos, regra par-ímpar (um anel = dois contornos)."""
        s = self.s
        arestas = []
        for c in contornos:
            n = len(c)
            for k in range(n):
                xa, ya = c[k]
                xb, yb = c[(k + 1) % n]
                if ya == yb:
                    continue
                arestas.append((xa * s, ya * s, xb * s, yb * s))
        if not arestas:
            return
        cx0, cy0, cx1, cy1 = self._limites_corte(corte)
        ymin = min(min(a[1], a[3]) for a in arestas)
        ymax = max(max(a[1], a[3]) for a in arestas)
        for y in range(max(cy0, math.ceil(ymin - 0.5)), min(cy1, math.ceil(ymax - 0.5))):
            yc = y + 0.5
            xs = []
            for xa, ya, xb, yb in arestas:
                if (ya <= yc < yb) or (yb <= yc < ya):
                    xs.append(xa + (yc - ya) * (xb - xa) / (yb - ya))
            xs.sort()
            for k in range(0, len(xs) - 1, 2):
                self._trecho(y, xs[k], xs[k + 1], valor, cx0, cx1)

    def circulo(self, cx, cy, r, valor=1, corte=None):
        s = self.s
        cx, cy, r = cx * s, cy * s, r * s
        cx0, cy0, cx1, cy1 = self._limites_corte(corte)
        for y in range(max(cy0, math.ceil(cy - r - 0.5)), min(cy1, math.ceil(cy + r - 0.5))):
            dy = y + 0.5 - cy
            q = r * r - dy * dy
            if q <= 0:
                continue
            m = math.sqrt(q)
            self._trecho(y, cx - m, cx + m, valor, cx0, cx1)

    def traco(self, pontos, largura, redondo=True, valor=1, corte=None):
        """Traço de espessura constante ao longo de uma linha poligonal.

        redondo=True: pontas e junções redondas. Senão: pontas retas e junções em
        quina (esquadria)."""
        h = largura / 2.0
        if len(pontos) == 1:
            self.circulo(pontos[0][0], pontos[0][1], h, valor, corte)
            return
        normais = []
        for (xa, ya), (xb, yb) in zip(pontos, pontos[1:]):
            d = math.hypot(xb - xa, yb - ya)
            if d == 0:
                normais.append(None)
                continue
            nx, ny = -(yb - ya) / d, (xb - xa) / d
            normais.append((nx, ny))
            self.poligono([[(xa + nx * h, ya + ny * h), (xb + nx * h, yb + ny * h),
                            (xb - nx * h, yb - ny * h), (xa - nx * h, ya - ny * h)]],
                          valor, corte)
        if redondo:
            for x, y in pontos:
                self.circulo(x, y, h, valor, corte)
            return
        for k in range(1, len(pontos) - 1):
            n1, n2 = normais[k - 1], normais[k]
            if n1 is None or n2 is None:
                continue
            px, py = pontos[k]
            dx2, dy2 = pontos[k + 1][0] - px, pontos[k + 1][1] - py
            lado = -1.0 if (dx2 * n1[0] + dy2 * n1[1]) > 0 else 1.0
            c = 1.0 + n1[0] * n2[0] + n1[1] * n2[1]
            f = h / max(c, 0.25)
            mx, my = px + lado * f * (n1[0] + n2[0]), py + lado * f * (n1[1] + n2[1])
            self.poligono([[(px, py), (px + lado * h * n1[0], py + lado * h * n1[1]),
                            (mx, my), (px + lado * h * n2[0], py + lado * h * n2[1])]],
                          valor, corte)


class Tela:
    """Imagem RGBA em ponto flutuante (0..255, alfa 0..1, sem pré-multiplicação)."""

    def __init__(self, largura, altura, fundo=(0, 0, 0, 0.0)):
        self.largura = largura
        self.altura = altura
        n = largura * altura
        self.r = [float(fundo[0])] * n
        self.g = [float(fundo[1])] * n
        self.b = [float(fundo[2])] * n
        self.a = [float(fundo[3])] * n

    def mascara(self, s):
        return Mascara(self.largura, self.altura, s)

    def pinta(self, m, cor, opacidade=1.0):
        """Compõe a cor sobre a imagem, na proporção da cobertura da máscara.

        `cor` é (r, g, b) ou uma função (x, y) -> (r, g, b), x e y no centro do pixel."""
        s = m.s
        ss = float(s * s)
        dados = m.dados
        la = m.la
        funcao = callable(cor)
        for oy in range(m.lin0 // s, min(self.altura, (m.lin1 + s - 1) // s)):
            bases = [(oy * s + k) * la for k in range(s)]
            if not any(dados.count(1, b0, b0 + la) for b0 in bases):
                continue
            for ox in range(self.largura):
                x0 = ox * s
                n = 0
                for b0 in bases:
                    n += dados.count(1, b0 + x0, b0 + x0 + s)
                if n == 0:
                    continue
                c = cor(ox + 0.5, oy + 0.5) if funcao else cor
                sa = opacidade * n / ss
                i = oy * self.largura + ox
                da = self.a[i]
                oa = sa + da * (1.0 - sa)
                if oa <= 0.0:
                    continue
                fd = da * (1.0 - sa)
                self.r[i] = (c[0] * sa + self.r[i] * fd) / oa
                self.g[i] = (c[1] * sa + self.g[i] * fd) / oa
                self.b[i] = (c[2] * sa + self.b[i] * fd) / oa
                self.a[i] = oa

    def pixel(self, x, y):
        """(r, g, b, a) inteiros 0..255 do pixel (x, y), y de cima para baixo."""
        i = y * self.largura + x
        def q(v):
            return max(0, min(255, int(math.floor(v + 0.5))))
        return q(self.r[i]), q(self.g[i]), q(self.b[i]), q(self.a[i] * 255.0)


def mistura(c1, c2, t):
    t = max(0.0, min(1.0, t))
    return tuple(a + (b - a) * t for a, b in zip(c1, c2))


def degrade_vertical(c_topo, c_base, y0, y1):
    return lambda x, y: mistura(c_topo, c_base, (y - y0) / (y1 - y0))


# ---------------------------------------------------------------------------
# Formas
# ---------------------------------------------------------------------------

def retangulo(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def retangulo_arredondado(x0, y0, x1, y1, r, passos=24):
    r = min(r, (x1 - x0) / 2, (y1 - y0) / 2)
    pontos = []
    cantos = [(x1 - r, y0 + r, -90), (x1 - r, y1 - r, 0), (x0 + r, y1 - r, 90), (x0 + r, y0 + r, 180)]
    for cx, cy, a0 in cantos:
        for k in range(passos + 1):
            a = math.radians(a0 + 90.0 * k / passos)
            pontos.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pontos


def _superelipse(c, e):
    """Componente de uma superelipse: sinal(c) * |c|^(2/e)."""
    return math.copysign(abs(c) ** (2.0 / e), c)


def arco(cx, cy, rx, ry, graus0, graus1, expoente=2.0, passos=None):
    """Pontos de um arco; ângulos no sentido matemático (0 = direita, 90 = em cima)."""
    if passos is None:
        passos = max(8, int(abs(graus1 - graus0) / 3))
    pontos = []
    for k in range(passos + 1):
        a = math.radians(graus0 + (graus1 - graus0) * k / passos)
        pontos.append((cx + rx * _superelipse(math.cos(a), expoente),
                       cy - ry * _superelipse(math.sin(a), expoente)))
    return pontos


def elipse(cx, cy, rx, ry, expoente=2.0, passos=160):
    return arco(cx, cy, rx, ry, 0, 360, expoente, passos)[:-1]


# ---------------------------------------------------------------------------
# Arquivos BMP e ICO
# ---------------------------------------------------------------------------

def grava_bmp24(caminho, tela):
    """BMP 24 bits, BI_RGB, de baixo para cima, linhas alinhadas em 4 bytes."""
    lg, al = tela.largura, tela.altura
    passo = (lg * 3 + 3) & ~3
    corpo = bytearray()
    for y in range(al - 1, -1, -1):
        linha = bytearray()
        for x in range(lg):
            r, g, b, _ = tela.pixel(x, y)
            linha += bytes((b, g, r))
        linha += b"\x00" * (passo - lg * 3)
        corpo += linha
    cab_info = struct.pack("<IiiHHIIiiII", 40, lg, al, 1, 24, 0, len(corpo), 3780, 3780, 0, 0)
    cab_arquivo = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(corpo), 0, 0, 14 + 40)
    caminho.write_bytes(cab_arquivo + cab_info + bytes(corpo))


def imagem_ico32(tela):
    """Uma imagem do ICO: BITMAPINFOHEADER (altura dobrada) + BGRA + máscara AND."""
    lg, al = tela.largura, tela.altura
    cor = bytearray()
    for y in range(al - 1, -1, -1):
        for x in range(lg):
            r, g, b, a = tela.pixel(x, y)
            if a == 0:
                r = g = b = 0
            cor += bytes((b, g, r, a))
    passo_mascara = ((lg + 31) // 32) * 4
    mascara = bytearray()
    for y in range(al - 1, -1, -1):
        linha = bytearray(passo_mascara)
        for x in range(lg):
            if tela.pixel(x, y)[3] == 0:
                linha[x // 8] |= 0x80 >> (x % 8)
        mascara += linha
    cab = struct.pack("<IiiHHIIiiII", 40, lg, al * 2, 1, 32, 0, len(cor) + len(mascara), 0, 0, 0, 0)
    return cab + bytes(cor) + bytes(mascara)


def grava_ico(caminho, telas):
    diretorio = struct.pack("<HHH", 0, 1, len(telas))
    imagens = [imagem_ico32(t) for t in telas]
    deslocamento = 6 + 16 * len(telas)
    entradas = b""
    for t, dados in zip(telas, imagens):
        entradas += struct.pack("<BBBBHHII", t.largura % 256, t.altura % 256, 0, 0, 1, 32,
                                len(dados), deslocamento)
        deslocamento += len(dados)
    caminho.write_bytes(diretorio + entradas + b"".join(imagens))


# ---------------------------------------------------------------------------
# A impressora (ícone e logotipo)
# ---------------------------------------------------------------------------

def desenha_impressora(tela, x0, y0, tam, s, cor_papel, alinhar):
    """Impressora térmica com a tira de papel saindo pela fenda de cima e, no papel, uma
    seta de atualização.

    Desenho na caixa [x0, x0+tam] x [y0, y0+tam]. `alinhar` encaixa as bordas retas na
    grade de pixels e, nos tamanhos pequenos, desenha a seta em degraus de pixel inteiro
    (para o ícone de 16 e de 24 ficar nítido)."""
    def px(v):
        p = v * tam
        return x0 + (round(p) if alinhar else p)

    def py(v):
        p = v * tam
        return y0 + (round(p) if alinhar else p)

    borda = max(1.0, round(tam / 30.0)) if alinhar else tam / 30.0
    pequeno = alinhar and tam <= 24

    # Corpo com contorno mais escuro e degradê vertical.
    corpo = (px(0.03), py(0.40), px(0.97), py(0.93))
    raio = tam * (0.12 if not pequeno else 0.15)
    m = tela.mascara(s)
    m.poligono([retangulo_arredondado(*corpo, raio)])
    tela.pinta(m, AZUL_FUNDO_CORPO)
    m = tela.mascara(s)
    m.poligono([retangulo_arredondado(corpo[0] + borda, corpo[1] + borda, corpo[2] - borda,
                                      corpo[3] - borda, raio - borda)])
    tela.pinta(m, degrade_vertical(AZUL_CLARO_CORPO, AZUL_ESCURO, corpo[1], corpo[3]))

    # Fenda por onde o papel sai.
    altura_fenda = max(1.0, round(tam * 0.065)) if alinhar else tam * 0.065
    f0 = py(0.49)
    m = tela.mascara(s)
    m.poligono([retangulo_arredondado(px(0.13), f0, px(0.87), f0 + altura_fenda,
                                      altura_fenda / 2.0)])
    tela.pinta(m, AZUL_FENDA)

    # Tira de papel, de cima até o meio da fenda (sem borda embaixo: entra na fenda).
    fim_papel = f0 + (math.floor(altura_fenda / 2.0) if alinhar else altura_fenda / 2.0)
    papel = (px(0.23), py(0.04), px(0.77), fim_papel)
    m = tela.mascara(s)
    m.poligono([retangulo(*papel)])
    tela.pinta(m, CINZA_BORDA_PAPEL)
    miolo = (papel[0] + borda, papel[1] + borda, papel[2] - borda, papel[3])
    m = tela.mascara(s)
    m.poligono([retangulo(*miolo)])
    tela.pinta(m, cor_papel)

    # Seta de atualização impressa no papel.
    m = tela.mascara(s)
    cx = (miolo[0] + miolo[2]) / 2.0
    if pequeno:
        # Ponta em degraus de 2 pixels de largura, haste de 2 (16) ou 4 (24) pixels.
        folga = 0 if tam <= 16 else 1
        topo = miolo[1] + folga
        meia = (miolo[2] - miolo[0]) / 2.0 - folga
        linhas = int(meia)
        for k in range(linhas):
            m.poligono([retangulo(cx - (k + 1), topo + k, cx + (k + 1), topo + k + 1)])
        haste = 1 if tam <= 16 else 2
        m.poligono([retangulo(cx - haste, topo + linhas, cx + haste, f0)])
    else:
        meia_ponta = (miolo[2] - miolo[0]) / 2.0 - tam * 0.05
        topo = miolo[1] + tam * 0.04
        base_ponta = topo + meia_ponta
        if alinhar:
            base_ponta = round(base_ponta)
            topo = base_ponta - meia_ponta
        meia_haste = meia_ponta * 0.42
        m.poligono([[(cx, topo), (cx + meia_ponta, base_ponta), (cx - meia_ponta, base_ponta)]])
        m.poligono([retangulo(cx - meia_haste, base_ponta - 0.5, cx + meia_haste, f0)])
    tela.pinta(m, VERDE_SETA)

    # Painel: luz verde acesa e uma faixa clara.
    m = tela.mascara(s)
    if pequeno:
        lado = 2 if tam <= 16 else 3
        m.poligono([retangulo(px(0.78) - lado, py(0.72) - lado // 2,
                              px(0.78), py(0.72) - lado // 2 + lado)])
    else:
        m.circulo(x0 + tam * 0.77, y0 + tam * 0.735, tam * 0.06)
    tela.pinta(m, VERDE_LED)
    m = tela.mascara(s)
    if pequeno:
        lado = 1 if tam <= 16 else 2
        m.poligono([retangulo(px(0.19), py(0.72) - lado // 2,
                              px(0.50), py(0.72) - lado // 2 + lado)])
    else:
        m.poligono([retangulo_arredondado(x0 + tam * 0.16, y0 + tam * 0.705, x0 + tam * 0.55,
                                          y0 + tam * 0.765, tam * 0.03)])
    tela.pinta(m, (110, 150, 210))


def gera_icone():
    telas = []
    for tam in (16, 24, 32, 48, 64):
        t = Tela(tam, tam)
        desenha_impressora(t, 0, 0, tam, 8, BRANCO, alinhar=True)
        telas.append(t)
    grava_ico(PASTA / "AtualizadorQN720.ico", telas)
    return telas


# ---------------------------------------------------------------------------
# LEDs
# ---------------------------------------------------------------------------

def gera_led(nome, borda, claro, escuro, brilho):
    """LED redondo de 17 x 16 em fundo branco, borda dura (sem meio-tom com o branco)."""
    lg, al = 17, 16
    cx, cy, r = 8.5, 8.0, 7.0
    t = Tela(lg, al, fundo=(255, 255, 255, 1.0))
    for y in range(al):
        for x in range(lg):
            # Cobertura do círculo por superamostragem, decidida por maioria.
            n = 0
            for sy in range(4):
                for sx in range(4):
                    dx = x + (sx + 0.5) / 4 - cx
                    dy = y + (sy + 0.5) / 4 - cy
                    n += dx * dx + dy * dy <= r * r
            if n < 8:
                continue
            xc, yc = x + 0.5 - cx, y + 0.5 - cy
            d = math.hypot(xc, yc)
            if d > r - 1.15:
                c = borda
            else:
                # Luz vinda de cima à esquerda.
                t_luz = (math.hypot(xc + 2.2, yc + 2.4)) / (r + 2.0)
                c = mistura(claro, escuro, t_luz)
                dh = math.hypot(xc + 2.0, yc + 2.2)
                if dh < 1.6:
                    c = mistura(brilho, c, dh / 1.6 * 0.6)
            i = y * lg + x
            t.r[i], t.g[i], t.b[i] = (float(v) for v in c)
    # Nenhum pixel do LED pode ser branco puro: ele viraria transparente.
    for i in range(lg * al):
        px = (t.r[i], t.g[i], t.b[i])
        if px != (255.0, 255.0, 255.0) and min(px) > 250.0:
            raise RuntimeError("pixel quase branco no LED")
    grava_bmp24(PASTA / nome, t)
    return t


# ---------------------------------------------------------------------------
# Logotipo: letras desenhadas à mão
# ---------------------------------------------------------------------------

# Letras grossas de "QN720", altura de maiúscula 1.0, (0, 0) no alto à esquerda.
HASTE = 0.215      # espessura das hastes verticais
TRAVE = 0.185      # espessura dos traços horizontais
EXPOENTE = 2.5     # curvas de superelipse, mais quadradas que a elipse
SOBRA = 0.012      # as letras redondas passam um pouco das linhas (compensação ótica)


def _anel(m, x, y, a, largura, corte=None):
    cx, cy = x + largura * a / 2, y + a / 2
    rx, ry = largura * a / 2, a / 2 + SOBRA * a
    m.poligono([elipse(cx, cy, rx, ry, EXPOENTE),
                elipse(cx, cy, rx - HASTE * a, ry - TRAVE * a, EXPOENTE)], corte=corte)


def letra_Q(m, x, y, a):
    lg = 0.92
    _anel(m, x, y, a, lg)
    m.traco([(x + 0.56 * a, y + 0.66 * a), (x + 0.95 * a, y + 1.08 * a)], 0.20 * a,
            redondo=False, corte=(x, y, x + lg * a, y + 1.08 * a))
    return lg


def letra_N(m, x, y, a):
    lg = 0.78
    m.poligono([retangulo(x, y, x + HASTE * a, y + a)])
    m.poligono([retangulo(x + (lg - HASTE) * a, y, x + lg * a, y + a)])
    d = 0.25
    m.poligono([[(x, y), (x + d * a, y), (x + lg * a, y + a), (x + (lg - d) * a, y + a)]])
    return lg


def letra_7(m, x, y, a):
    lg = 0.64
    m.poligono([retangulo(x, y, x + lg * a, y + TRAVE * a)])
    d = 0.245
    xb = 0.13
    m.poligono([[(x + (lg - d) * a, y + TRAVE * a * 0.5), (x + lg * a, y + TRAVE * a * 0.5),
                 (x + (xb + d) * a, y + a), (x + xb * a, y + a)]])
    return lg


def letra_2(m, x, y, a):
    lg = 0.66
    corte = (x, y - SOBRA * a, x + lg * a, y + a)
    # Bojo: arco pela linha de centro do traço.
    cx, cy = x + lg * a / 2, y + 0.30 * a
    rx = (lg - HASTE) * a / 2
    ry = (0.30 + SOBRA - TRAVE / 2) * a
    destino = (x + 0.02 * a, y + (1 - TRAVE / 2) * a)
    # O arco termina onde a tangente aponta para o pé da diagonal (emenda suave).
    fim = 0.0
    for k in range(0, 900):
        g = -k / 10.0
        p0 = arco(cx, cy, rx, ry, g + 0.05, g - 0.05, EXPOENTE, passos=1)
        tx, ty = p0[1][0] - p0[0][0], p0[1][1] - p0[0][1]
        dx, dy = destino[0] - p0[1][0], destino[1] - p0[1][1]
        if tx * dy - ty * dx <= 0:
            fim = g
            break
    pontos = arco(cx, cy, rx, ry, 168, fim, EXPOENTE, passos=90) + [destino]
    # Uma ponta reta na diagonal deixaria um dente na base: alonga e corta.
    pontos[-1] = (destino[0] - 0.25 * a, destino[1] + 0.25 * a * (destino[1] - pontos[-2][1])
                  / max(1e-9, pontos[-2][0] - destino[0]))
    m.traco(pontos, HASTE * a, redondo=False, corte=corte)
    m.poligono([retangulo(x, y + (1 - TRAVE) * a, x + lg * a, y + a)])
    return lg


def letra_0(m, x, y, a):
    lg = 0.70
    _anel(m, x, y, a, lg)
    return lg


LETRAS_GROSSAS = {"Q": letra_Q, "N": letra_N, "7": letra_7, "2": letra_2, "0": letra_0}
LARGURAS_GROSSAS = {"Q": 0.92, "N": 0.78, "7": 0.64, "2": 0.66, "0": 0.70}
ESPACO_GROSSO = 0.085


def largura_texto_grosso(texto):
    return sum(LARGURAS_GROSSAS[c] for c in texto) + ESPACO_GROSSO * (len(texto) - 1)


def texto_grosso(m, texto, x, y, a):
    for c in texto:
        x += LETRAS_GROSSAS[c](m, x, y, a) * a + ESPACO_GROSSO * a


# Letras de traço, para a linha de baixo. Altura de maiúscula 1.0, altura de x 0.70,
# (0, 0) no alto à esquerda da maiúscula; cada letra é uma lista de linhas poligonais
# pela linha de centro do traço, e a largura (de centro a centro).
XA = 0.30  # topo das minúsculas


def _letras_traco():
    bojo = arco(0.27, 0.65, 0.27, 0.35, 0, 360, 2.0, 120)
    return {
        "A": (0.74, [[(0, 1), (0.37, 0), (0.74, 1)], [(0.15, 0.66), (0.59, 0.66)]]),
        "t": (0.36, [[(0.13, 0.08)] + arco(0.31, 0.82, 0.18, 0.18, 180, 270, 2.0, 24)
                     + [(0.36, 1.0)], [(0, XA), (0.34, XA)]]),
        "u": (0.52, [[(0, XA)] + arco(0.26, 0.72, 0.26, 0.28, 180, 360, 2.0, 48)
                     + [(0.52, XA)], [(0.52, XA), (0.52, 1)]]),
        "a": (0.54, [bojo, [(0.54, XA), (0.54, 1)]]),
        "l": (0.0, [[(0, 0), (0, 1)]]),
        "i": (0.0, [[(0, XA), (0, 1)], [(0, 0.07)]]),
        "z": (0.46, [[(0, XA), (0.46, XA), (0, 1), (0.46, 1)]]),
        "d": (0.54, [bojo, [(0.54, 0), (0.54, 1)]]),
        "o": (0.58, [arco(0.29, 0.65, 0.29, 0.35, 0, 360, 2.0, 120)]),
        "r": (0.34, [[(0, XA), (0, 1)], arco(0.30, 0.64, 0.30, 0.34, 180, 80, 2.0, 30)]),
        "e": (0.56, [[(0, 0.65), (0.56, 0.65)] + arco(0.28, 0.65, 0.28, 0.35, 0, 310, 2.0, 100)]),
        "f": (0.40, [[(0.12, 1)] + arco(0.32, 0.20, 0.20, 0.20, 180, 50, 2.0, 30),
                     [(0, XA), (0.36, XA)]]),
        "m": (0.76, [[(0, XA), (0, 1)],
                     [(0, 0.55)] + arco(0.19, 0.53, 0.19, 0.23, 180, 0, 2.0, 36) + [(0.38, 1)],
                     [(0.38, 0.55)] + arco(0.57, 0.53, 0.19, 0.23, 180, 0, 2.0, 36) + [(0.76, 1)]]),
        "w": (0.80, [[(0, XA), (0.19, 1), (0.40, 0.38), (0.61, 1), (0.80, XA)]]),
        " ": (0.18, []),
    }


LETRAS_TRACO = _letras_traco()
PESO_TRACO = 0.17
ESPACO_TRACO = 0.15


def largura_texto_traco(texto):
    return (sum(LETRAS_TRACO[c][0] + PESO_TRACO for c in texto)
            + ESPACO_TRACO * (len(texto) - 1))


def texto_traco(m, texto, x, y, a):
    """Escreve `texto` com a borda esquerda do traço em x e o topo da maiúscula em y."""
    x += PESO_TRACO * a / 2
    for c in texto:
        lg, linhas = LETRAS_TRACO[c]
        for linha in linhas:
            m.traco([(x + px * a, y + py * a) for px, py in linha], PESO_TRACO * a)
        x += (lg + PESO_TRACO + ESPACO_TRACO) * a


def gera_logo():
    lg, al = 867, 298
    s = 4
    t = Tela(lg, al, fundo=(255, 255, 255, 1.0))
    margem = 22
    frase = "Atualizador de firmware"
    # Tamanhos: a linha de cima (impressora, intervalo, "QN720") ocupa a largura útil;
    # a de baixo também, limitada a uma altura de maiúscula de 56 pixels.
    util = lg - 2 * margem
    intervalo = 0.16
    a = util / (1.0 + intervalo + largura_texto_grosso("QN720"))
    c = min(56.0, util / largura_texto_traco(frase))
    entre_linhas = 0.22 * a
    topo = round((al - (a + entre_linhas + c)) / 2)

    # Linha de cima: a impressora e "QN720".
    desenha_impressora(t, margem, topo + 0.015 * a, a, s, (236, 242, 250), alinhar=False)
    m = t.mascara(s)
    texto_grosso(m, "QN720", lg - margem - largura_texto_grosso("QN720") * a, topo, a)
    t.pinta(m, AZUL_ESCURO)

    # Linha de baixo, centralizada.
    larg = largura_texto_traco(frase) * c
    m = t.mascara(s)
    texto_traco(m, frase, (lg - larg) / 2, topo + a + entre_linhas, c)
    t.pinta(m, CINZA_TEXTO)

    grava_bmp24(PASTA / "Logo.bmp", t)
    return t


# ---------------------------------------------------------------------------
# Manifesto
# ---------------------------------------------------------------------------

MANIFESTO = """\
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="QN720.AtualizadorQN720" version="1.0.1.5" processorArchitecture="amd64"/>
  <description>Atualizador de firmware das impressoras QN720</description>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level="asInvoker" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <!-- Windows 7 -->
      <supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>
      <!-- Windows 8 -->
      <supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>
      <!-- Windows 8.1 -->
      <supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>
      <!-- Windows 10 e 11 -->
      <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>
    </application>
  </compatibility>
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      <dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>
      <dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>
    </windowsSettings>
  </application>
</assembly>
"""


def gera_manifesto():
    (PASTA / "AtualizadorQN720.manifest").write_bytes(MANIFESTO.encode("utf-8"))


def main():
    gera_icone()
    gera_led("LedCinza.bmp", borda=(112, 114, 118), claro=(214, 216, 220),
             escuro=(150, 153, 158), brilho=(238, 238, 242))
    gera_led("LedVerde.bmp", borda=(18, 112, 38), claro=(120, 236, 120),
             escuro=(34, 170, 56), brilho=(224, 255, 224))
    gera_logo()
    gera_manifesto()


if __name__ == "__main__":
    main()
