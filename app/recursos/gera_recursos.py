#!/usr/bin/env python3
"""Gera os recursos do AtualizadorQN720: ícone, LEDs, logotipo e manifesto.

Os desenhos são nossos; rasterizar e gravar fica com as bibliotecas. O Pillow preenche as
formas numa grade de s x s amostras por pixel, reduz a grade pela média (a borda suavizada
é a cobertura de cada pixel) e grava os BMP; o ImageMagick junta os tamanhos do ícone num
ICO. Não há fonte tipográfica: as letras são desenhadas aqui mesmo, com retângulos, arcos e
traços.

Rodar de novo gera exatamente os mesmos bytes. Precisa do Pillow (python3-pil) e do
ImageMagick, os dois da instalação. Uso:

    python3 app/recursos/gera_recursos.py
"""
import math
import pathlib
import subprocess
import tempfile

from PIL import Image, ImageDraw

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
# Amostras
# ---------------------------------------------------------------------------

class Mascara:
    """As amostras cobertas por um desenho, s x s por pixel (imagem "1" do Pillow).

    As coordenadas são sempre as da imagem final: o pixel i ocupa [i, i+1]. Uma amostra
    entra quando o centro dela está dentro da forma, e desenhos sobrepostos se unem. O
    Pillow preenche também a borda da forma, com os vértices truncados para a amostra
    inteira: retângulos, círculos e cantos redondos vão por caixas de amostras inteiras, e
    os polígonos, meia amostra para dentro. Sem isso, cada forma vazaria uma amostra
    embaixo e à direita, e uma borda na grade de pixels (a base da ponta da seta no ícone)
    mancharia o pixel vizinho."""

    def __init__(self, s, tamanho):
        self.s = s
        self.imagem = Image.new("1", tamanho)
        self.desenho = ImageDraw.Draw(self.imagem)

    def _amostra(self, v):
        """A primeira amostra cujo centro fica depois de v."""
        return math.ceil(v * self.s - 0.5)

    def _caixa(self, x0, y0, x1, y1):
        """A caixa do Pillow (com o último inclusive) das amostras de [x0, x1) x [y0, y1)."""
        a = self._amostra
        return a(x0), a(y0), a(x1) - 1, a(y1) - 1

    def _vertices(self, contorno):
        return _para_dentro([(x * self.s, y * self.s) for x, y in contorno], 0.5)

    def _desenha(self, pinta, corte=None, rascunho=False):
        """Chama pinta(desenho) sobre a máscara, ou sobre um rascunho que depois se une a ela
        dentro do corte (x0, y0, x1, y1): um furo no rascunho não apaga o que já havia."""
        if corte is None and not rascunho:
            pinta(self.desenho)
            return
        r = Image.new("1", self.imagem.size)
        pinta(ImageDraw.Draw(r))
        caixa = (0, 0) + r.size if corte is None else tuple(map(self._amostra, corte))
        self.imagem.paste(1, caixa, r.crop(caixa))

    def retangulo(self, x0, y0, x1, y1):
        self.desenho.rectangle(self._caixa(x0, y0, x1, y1), fill=1)

    def retangulo_arredondado(self, x0, y0, x1, y1, r):
        self.desenho.rounded_rectangle(self._caixa(x0, y0, x1, y1), round(r * self.s), fill=1)

    def _disco(self, d, cx, cy, r):
        d.ellipse(self._caixa(cx - r, cy - r, cx + r, cy + r), fill=1)

    def circulo(self, cx, cy, r):
        self._disco(self.desenho, cx, cy, r)

    def poligono(self, contornos, corte=None):
        """Polígono de um ou mais contornos: o primeiro preenche, os outros, dentro dele,
        furam (um anel são dois contornos)."""
        def pinta(d):
            for k, c in enumerate(contornos):
                d.polygon(self._vertices(c), fill=int(k == 0))
        self._desenha(pinta, corte, rascunho=len(contornos) > 1)

    def traco(self, pontos, largura, redondo=True, corte=None):
        """Traço de espessura constante ao longo de uma linha poligonal.

        redondo=True: pontas e junções redondas. Senão: pontas retas e junções em quina."""
        # O line() do Pillow deixa frestas entre os segmentos de uma curva de muitos pontos:
        # o contorno do traço é nosso.
        h = largura / 2.0
        poligonos, centros = _contorno_do_traco(pontos, h, redondo)

        def pinta(d):
            for p in poligonos:
                d.polygon(self._vertices(p), fill=1)
            for x, y in centros:
                self._disco(d, x, y, h)
        self._desenha(pinta, corte)


def _normal(a, b):
    """A normal unitária da aresta a -> b, à direita de quem anda nela (y para baixo)."""
    d = math.hypot(b[0] - a[0], b[1] - a[1])
    return -(b[1] - a[1]) / d, (b[0] - a[0]) / d


def _quina(n1, n2, d):
    """O deslocamento que põe um vértice a d das duas arestas de normais n1 e n2 (a
    esquadria limitada, para uma quina fechada não virar um espinho)."""
    f = d / max(1.0 + n1[0] * n2[0] + n1[1] * n2[1], 0.25)
    return f * (n1[0] + n2[0]), f * (n1[1] + n2[1])


def _para_dentro(contorno, d):
    """O contorno fechado com cada vértice d para dentro."""
    pares = list(zip(contorno, contorno[1:] + contorno[:1]))
    dentro = 1.0 if sum(xa * yb - xb * ya for (xa, ya), (xb, yb) in pares) > 0 else -1.0
    normais = [_normal(a, b) if a != b else (0.0, 0.0) for a, b in pares]
    saida = []
    for k, (x, y) in enumerate(contorno):
        dx, dy = _quina(normais[k - 1], normais[k], d * dentro)
        saida.append((x + dx, y + dy))
    return saida


def _contorno_do_traco(pontos, h, redondo):
    """Os polígonos e os centros dos círculos de raio h que cobrem o traço."""
    pontos = [p for k, p in enumerate(pontos) if k == 0 or p != pontos[k - 1]]
    if len(pontos) == 1:
        return [], pontos
    segmentos = list(zip(pontos, pontos[1:]))
    normais = [_normal(a, b) for a, b in segmentos]
    if redondo:
        # Um quadrilátero por segmento e um círculo em cada ponto, que cobre a emenda.
        quadrilateros = []
        for ((xa, ya), (xb, yb)), (nx, ny) in zip(segmentos, normais):
            quadrilateros.append([(xa + nx * h, ya + ny * h), (xb + nx * h, yb + ny * h),
                                  (xb - nx * h, yb - ny * h), (xa - nx * h, ya - ny * h)])
        return quadrilateros, pontos
    # Pontas retas e quinas: um contorno só, pelas duas margens (pedaços emendados deixariam
    # frestas entre si). Nas pontas, a quina de uma normal com ela mesma dá a ponta reta.
    um_lado, outro_lado = [], []
    for k, (x, y) in enumerate(pontos):
        dx, dy = _quina(normais[max(k - 1, 0)], normais[min(k, len(normais) - 1)], h)
        um_lado.append((x + dx, y + dy))
        outro_lado.append((x - dx, y - dy))
    return [um_lado + outro_lado[::-1]], []


class Tela:
    """Imagem RGBA desenhada em s x s amostras por pixel; `final` a reduz ao tamanho dela."""

    def __init__(self, largura, altura, s, fundo=(0, 0, 0, 0)):
        self.s = s
        self.imagem = Image.new("RGBA", (largura * s, altura * s), fundo)

    def mascara(self):
        return Mascara(self.s, self.imagem.size)

    def pinta(self, m, cor):
        """Pinta as amostras da máscara. `cor` é (r, g, b) ou uma função y -> (r, g, b), y na
        altura da imagem final."""
        if callable(cor):
            lg, al = self.imagem.size
            faixa = Image.new("RGBA", (1, al))
            faixa.putdata([tuple(round(c) for c in cor((y + 0.5) / self.s)) + (255,)
                           for y in range(al)])
            self.imagem.paste(faixa.resize((lg, al), Image.Resampling.NEAREST), mask=m.imagem)
        else:
            self.imagem.paste(tuple(cor) + (255,), mask=m.imagem)

    def final(self):
        # O Pillow tira a média com o alfa pré-multiplicado: a borda de uma forma sobre o
        # fundo transparente não puxa para a cor (preta) do transparente.
        return self.imagem.reduce(self.s)


def mistura(c1, c2, t):
    t = max(0.0, min(1.0, t))
    return tuple(a + (b - a) * t for a, b in zip(c1, c2))


def degrade_vertical(c_topo, c_base, y0, y1):
    return lambda y: mistura(c_topo, c_base, (y - y0) / (y1 - y0))


# ---------------------------------------------------------------------------
# Curvas
# ---------------------------------------------------------------------------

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
# A impressora (ícone e logotipo)
# ---------------------------------------------------------------------------

def desenha_impressora(tela, x0, y0, tam, cor_papel, alinhar):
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
    m = tela.mascara()
    m.retangulo_arredondado(*corpo, raio)
    tela.pinta(m, AZUL_FUNDO_CORPO)
    m = tela.mascara()
    m.retangulo_arredondado(corpo[0] + borda, corpo[1] + borda, corpo[2] - borda,
                            corpo[3] - borda, raio - borda)
    tela.pinta(m, degrade_vertical(AZUL_CLARO_CORPO, AZUL_ESCURO, corpo[1], corpo[3]))

    # Fenda por onde o papel sai.
    altura_fenda = max(1.0, round(tam * 0.065)) if alinhar else tam * 0.065
    f0 = py(0.49)
    m = tela.mascara()
    m.retangulo_arredondado(px(0.13), f0, px(0.87), f0 + altura_fenda, altura_fenda / 2.0)
    tela.pinta(m, AZUL_FENDA)

    # Tira de papel, de cima até o meio da fenda (sem borda embaixo: entra na fenda).
    fim_papel = f0 + (math.floor(altura_fenda / 2.0) if alinhar else altura_fenda / 2.0)
    papel = (px(0.23), py(0.04), px(0.77), fim_papel)
    m = tela.mascara()
    m.retangulo(*papel)
    tela.pinta(m, CINZA_BORDA_PAPEL)
    miolo = (papel[0] + borda, papel[1] + borda, papel[2] - borda, papel[3])
    m = tela.mascara()
    m.retangulo(*miolo)
    tela.pinta(m, cor_papel)

    # Seta de atualização impressa no papel.
    m = tela.mascara()
    cx = (miolo[0] + miolo[2]) / 2.0
    if pequeno:
        # Ponta em degraus de 2 pixels de largura, haste de 2 (16) ou 4 (24) pixels.
        folga = 0 if tam <= 16 else 1
        topo = miolo[1] + folga
        meia = (miolo[2] - miolo[0]) / 2.0 - folga
        linhas = int(meia)
        for k in range(linhas):
            m.retangulo(cx - (k + 1), topo + k, cx + (k + 1), topo + k + 1)
        haste = 1 if tam <= 16 else 2
        m.retangulo(cx - haste, topo + linhas, cx + haste, f0)
    else:
        meia_ponta = (miolo[2] - miolo[0]) / 2.0 - tam * 0.05
        topo = miolo[1] + tam * 0.04
        base_ponta = topo + meia_ponta
        if alinhar:
            base_ponta = round(base_ponta)
            topo = base_ponta - meia_ponta
        meia_haste = meia_ponta * 0.42
        m.poligono([[(cx, topo), (cx + meia_ponta, base_ponta), (cx - meia_ponta, base_ponta)]])
        m.retangulo(cx - meia_haste, base_ponta - 0.5, cx + meia_haste, f0)
    tela.pinta(m, VERDE_SETA)

    # Painel: luz verde acesa e uma faixa clara.
    m = tela.mascara()
    if pequeno:
        lado = 2 if tam <= 16 else 3
        m.retangulo(px(0.78) - lado, py(0.72) - lado // 2, px(0.78), py(0.72) - lado // 2 + lado)
    else:
        m.circulo(x0 + tam * 0.77, y0 + tam * 0.735, tam * 0.06)
    tela.pinta(m, VERDE_LED)
    m = tela.mascara()
    if pequeno:
        lado = 1 if tam <= 16 else 2
        m.retangulo(px(0.19), py(0.72) - lado // 2, px(0.50), py(0.72) - lado // 2 + lado)
    else:
        m.retangulo_arredondado(x0 + tam * 0.16, y0 + tam * 0.705, x0 + tam * 0.55,
                                y0 + tam * 0.765, tam * 0.03)
    tela.pinta(m, (110, 150, 210))


def gera_icone():
    # Um desenho por tamanho, não um reduzido do outro: os pequenos encaixam na grade.
    imagens = []
    for tam in (16, 24, 32, 48, 64):
        t = Tela(tam, tam, 8)
        desenha_impressora(t, 0, 0, tam, BRANCO, alinhar=True)
        imagens.append(t.final())
    # O ICO do Pillow traz os tamanhos em PNG, ou, com bitmap_format="bmp", em 32 bits sem
    # a máscara AND que o formato do ícone pede; o do ImageMagick grava cada tamanho como
    # DIB de 32 bits com a máscara (1 onde o alfa é 0), que todo Windows lê.
    with tempfile.TemporaryDirectory() as pasta:
        nomes = []
        for im in imagens:
            nomes.append(f"{pasta}/{im.width}.png")
            im.save(nomes[-1])
        subprocess.run(["convert", *nomes, f"ICO:{PASTA / 'AtualizadorQN720.ico'}"],
                       check=True)


# ---------------------------------------------------------------------------
# LEDs
# ---------------------------------------------------------------------------

def gera_led(nome, borda, claro, escuro, brilho):
    """LED redondo de 17 x 16 em fundo branco, borda dura (sem meio-tom com o branco)."""
    lg, al = 17, 16
    cx, cy, r = 8.5, 8.0, 7.0
    im = Image.new("RGB", (lg, al), BRANCO)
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
            im.putpixel((x, y), tuple(math.floor(v + 0.5) for v in c))
    # Nenhum pixel do LED pode ser branco puro: ele viraria transparente.
    for p in im.getdata():
        if p != BRANCO and min(p) > 250:
            raise RuntimeError("pixel quase branco no LED")
    im.save(PASTA / nome)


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
    m.retangulo(x, y, x + HASTE * a, y + a)
    m.retangulo(x + (lg - HASTE) * a, y, x + lg * a, y + a)
    d = 0.25
    m.poligono([[(x, y), (x + d * a, y), (x + lg * a, y + a), (x + (lg - d) * a, y + a)]])
    return lg


def letra_7(m, x, y, a):
    lg = 0.64
    m.retangulo(x, y, x + lg * a, y + TRAVE * a)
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
    m.retangulo(x, y + (1 - TRAVE) * a, x + lg * a, y + a)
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
    # 8 x 8 amostras por pixel, como no ícone: o Pillow leva cada vértice para a amostra
    # inteira, e com 4 a borda das letras andava até um quarto de pixel.
    t = Tela(lg, al, 8, fundo=BRANCO + (255,))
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
    desenha_impressora(t, margem, topo + 0.015 * a, a, (236, 242, 250), alinhar=False)
    m = t.mascara()
    texto_grosso(m, "QN720", lg - margem - largura_texto_grosso("QN720") * a, topo, a)
    t.pinta(m, AZUL_ESCURO)

    # Linha de baixo, centralizada.
    larg = largura_texto_traco(frase) * c
    m = t.mascara()
    texto_traco(m, frase, (lg - larg) / 2, topo + a + entre_linhas, c)
    t.pinta(m, CINZA_TEXTO)

    # Em RGB o Pillow grava o BMP de 24 bits que o Recursos.h promete (o branco do canto de
    # baixo vira o transparente).
    t.final().convert("RGB").save(PASTA / "Logo.bmp")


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
