# -*- coding: utf-8 -*-
# Os filtros do relatório das lojas (playbooks/relatorio.yml): relatorio junta o que o módulo
# firmware devolveu em cada servidor de loja (a conferência, com o histórico do qn720) numa
# linha por aparelho; linha_csv escreve uma linha de CSV. Os modelos da play só dispõem as
# linhas: quem decide o que cada uma diz é este arquivo, um lugar só para o CSV e a página.
# Filtros rodam no controlador, com o Python do Ansible, também para servidores Windows.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import csv
import io
import ipaddress

# As colunas, na ordem do CSV e da página, e o título de cada uma na página.
COLUNAS = (
    ('loja', 'Loja'),
    ('endereco', 'Endereço'),
    ('modelo', 'Modelo'),
    ('versao', 'Versão'),
    ('data', 'Data'),
    ('atualizacao_disponivel', 'Atualização disponível'),
    ('ultima_tentativa', 'Última tentativa'),
    ('resultado_ultima_tentativa', 'Resultado dela'),
    ('tentativa_interrompida', 'Tentativa interrompida'),
    ('situacao', 'Situação'),
    ('mensagem', 'Mensagem'),
)

# A situação de cada linha, na ordem da contagem, e o que ela quer dizer.
SITUACOES = (
    ('desatualizada', 'QN720 com atualização disponível'),
    ('em_dia', 'QN720 já com o firmware do pacote'),
    ('falhou', 'QN720 que não terminou a identificação'),
    ('nao_achada', 'não respondeu agora; o histórico do servidor tem tentativas para ela'),
    ('outro_aparelho', 'responde na porta e não é uma QN720 que o qn720 atualize'),
    ('loja_falhou', 'o qn720 do servidor da loja não trouxe as impressoras'),
    ('loja_inalcancavel', 'o Ansible não alcançou o servidor da loja'),
)

# O código do qn720 para um modelo fora do catálogo: é um aparelho, não uma falha da QN720.
CODIGO_MODELO_DESCONHECIDO = 4


def texto(valor):
    if valor is None:
        return ''
    if valor is True:
        return 'sim'
    if valor is False:
        return 'não'
    return '%s' % valor


def linha(loja, endereco='', situacao='', mensagem='', **campos):
    """Uma linha do relatório, com todas as colunas em texto ('' no que não se sabe)."""
    valores = dict(campos, loja=loja, endereco=endereco, situacao=situacao, mensagem=mensagem)
    return {nome: texto(valores.get(nome)) for nome, dummy in COLUNAS}


def endereco_tcp(alvo):
    """(endereço, porta) de um alvo TCP do qn720; None de outro (a porta serial)."""
    if not isinstance(alvo, dict) or alvo.get('tipo', 'tcp') != 'tcp':
        return None
    return (texto(alvo.get('endereco')), texto(alvo.get('porta')))


def da_impressora(loja, impressora):
    codigo = impressora.get('codigo')
    if codigo == 0:
        situacao = 'desatualizada' if impressora.get('atualizacao_disponivel') else 'em_dia'
    elif codigo == CODIGO_MODELO_DESCONHECIDO:
        situacao = 'outro_aparelho'
    else:
        situacao = 'falhou'
    interrompida = impressora.get('tentativa_interrompida')
    return linha(loja, situacao=situacao, mensagem=impressora.get('mensagem'),
                 modelo=impressora.get('modelo'), versao=impressora.get('versao_antes'),
                 data=impressora.get('data_antes'),
                 atualizacao_disponivel=impressora.get('atualizacao_disponivel'),
                 tentativa_interrompida=(interrompida.get('inicio')
                                         if isinstance(interrompida, dict) else None))


def resultado_da_tentativa(tentativa):
    if tentativa.get('interrompida'):
        return 'interrompida'
    if tentativa.get('codigo') == 0:
        return texto(tentativa.get('resultado'))
    return '%s (código %s)' % (texto(tentativa.get('resultado')), texto(tentativa.get('codigo')))


def na_faixa(endereco, rede):
    """Se o endereço (um IPv4, ou um nome) está na faixa rede."""
    try:
        return ipaddress.ip_address(endereco) in ipaddress.ip_network(rede, strict=False)
    except ValueError:
        return False


def ordem(linha_):
    """Os endereços IPv4 em ordem numérica (127.0.9.10 depois de 127.0.9.9), os nomes depois."""
    endereco, dummy, porta = linha_['endereco'].rpartition(':')
    try:
        return (0, int(ipaddress.ip_address(endereco)), endereco, porta)
    except ValueError:
        return (1, 0, linha_['endereco'], '')


def linhas_da_loja(loja, resultado, variaveis):
    """As linhas de uma loja: uma por aparelho achado e por impressora do histórico que não
    respondeu; uma só, que diz o que houve, quando o servidor não trouxe as impressoras."""
    # Como nas plays: a lista da loja vale no lugar da faixa.
    lista = variaveis.get('qn720_impressoras') or []
    rede = None if lista else variaveis.get('qn720_rede')
    faixa = ', '.join(lista) or rede
    if not isinstance(resultado, dict):
        return [linha(loja, faixa, 'loja_falhou', 'a tarefa não rodou neste servidor')]
    if resultado.get('unreachable'):
        return [linha(loja, faixa, 'loja_inalcancavel', resultado.get('msg'))]
    impressoras = resultado.get('impressoras')
    if not isinstance(impressoras, list):
        return [linha(loja, faixa, 'loja_falhou', resultado.get('msg'))]

    linhas = {}
    for impressora in impressoras:
        chave = endereco_tcp(impressora.get('alvo'))
        if chave is not None:
            linhas[chave] = dict(da_impressora(loja, impressora), endereco='%s:%s' % chave)
    for outro in resultado.get('outros') or ():
        chave = (texto(outro.get('endereco')), texto(outro.get('porta')))
        linhas[chave] = linha(loja, '%s:%s' % chave, 'outro_aparelho', outro.get('motivo'))

    historico = resultado.get('historico')
    vistas = set()
    # Da mais nova para a mais velha: a primeira de cada endereço é a última tentativa dele.
    # As da porta serial não têm linha: o relatório é o das impressoras da rede da loja.
    for tentativa in historico or ():
        chave = endereco_tcp(tentativa.get('alvo'))
        if chave is None or chave in vistas:
            continue
        vistas.add(chave)
        if chave not in linhas:
            # Um endereço da faixa que o histórico conhece e que não respondeu agora. Com a
            # lista, toda impressora dela já tem linha; fora da faixa, o endereço é de outra
            # rede (ou um nome), e não diz nada desta.
            if not (rede and na_faixa(chave[0], rede)):
                continue
            linhas[chave] = linha(loja, '%s:%s' % chave, 'nao_achada',
                                  'não respondeu na faixa agora', modelo=tentativa.get('modelo'))
        atual = linhas[chave]
        atual['ultima_tentativa'] = texto(tentativa.get('inicio'))
        atual['resultado_ultima_tentativa'] = resultado_da_tentativa(tentativa)
        if tentativa.get('interrompida') and not atual['tentativa_interrompida']:
            atual['tentativa_interrompida'] = texto(tentativa.get('inicio'))
    if historico is None:
        for atual in linhas.values():
            atual['resultado_ultima_tentativa'] = 'histórico não lido'

    if not linhas:
        return [linha(loja, faixa, 'loja_falhou', resultado.get('msg'))]
    return sorted(linhas.values(), key=ordem)


def relatorio(lojas, hostvars, registro):
    """O relatório das lojas (os nomes dos hosts, na ordem do inventário), a partir do
    resultado registrado em registro em cada uma: as colunas e os títulos, as linhas, a
    contagem de cada situação e quantas linhas têm uma tentativa interrompida."""
    linhas = []
    for loja in lojas:
        variaveis = hostvars[loja]
        linhas += linhas_da_loja(loja, variaveis.get(registro), variaveis)
    contagem = {nome: 0 for nome, dummy in SITUACOES}
    for atual in linhas:
        contagem[atual['situacao']] += 1
    return {
        'colunas': [nome for nome, dummy in COLUNAS],
        'titulos': dict(COLUNAS),
        'linhas': linhas,
        'situacoes': [{'nome': nome, 'descricao': descricao, 'contagem': contagem[nome]}
                      for nome, descricao in SITUACOES],
        'interrompidas': sum(1 for atual in linhas if atual['tentativa_interrompida']),
        'lojas': len(lojas),
    }


def linha_csv(valores):
    """Uma linha de CSV, sem o fim de linha: entre aspas o campo com vírgula, aspas ou quebra
    de linha, e as aspas dentro dele dobradas."""
    saida = io.StringIO()
    # O fim \r\n faz o módulo csv pôr entre aspas também o campo com um \r sozinho; ele sai
    # daqui, e o modelo separa as linhas.
    csv.writer(saida, lineterminator='\r\n').writerow([texto(valor) for valor in valores])
    return saida.getvalue()[:-2]


class FilterModule(object):

    def filters(self):
        return {'relatorio': relatorio, 'linha_csv': linha_csv}
