#!/usr/bin/python
# -*- coding: utf-8 -*-
# O módulo não fala com a impressora: roda o qn720 e lê o objeto JSON que ele escreve. O
# protocolo, as esperas, os prazos e a canária dentro da loja ficam todos no programa. O lado
# Windows do mesmo módulo é o firmware.ps1, ao lado; as opções, as regras de changed, failed,
# msg, fatos e diff e os padrões que conferem as opções são os mesmos nos dois.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: firmware
short_description: Atualiza o firmware de impressoras QN720 com o programa qn720
version_added: "1.0.0"
description:
  - Roda o programa C(qn720) para as impressoras QN720 (QN720 L, QN720 H ou QN720 ETH) que o
    host alcança e devolve o resultado que ele escreve em JSON.
  - Uma impressora, pela rede (I(tcp)) ou por uma porta serial ou USB (I(porta)); ou todas as
    de uma loja num C(qn720) só, no servidor dela, as achadas numa faixa da rede (I(rede)) ou
    as de uma lista (I(impressoras)).
  - No modo normal roda C(qn720 atualiza --sim --json). Uma impressora só é atualizada se a
    imagem empacotada no qn720 for mais nova que a dela; depois do reinício, a versão é lida
    de volta. Com várias, a primeira (a da lista, ou a de menor endereço da faixa) é a
    canária do próprio qn720; se ela falhar, nenhuma outra recebe o pedido do modo de
    atualização.
  - No modo de conferência (C(--check)) roda C(qn720 identifica --json). Só as consultas
    de modelo e de versão chegam às impressoras, e C(changed) diz se alguma atualização
    aconteceria.
  - O módulo não fala o protocolo da impressora; tudo o que chega a ela sai do qn720.
options:
  tcp:
    description:
      - O endereço de uma impressora na rede, C(ENDERECO[:PORTA]); sem C(:PORTA), a porta
        padrão do qn720.
      - Informe uma só destas opções, I(tcp), I(porta), I(rede) ou I(impressoras).
    type: str
  porta:
    description:
      - A porta serial ou USB da impressora (C(COM5) no Windows, o caminho do dispositivo
        no Linux), ou C(auto), a única porta de impressora QN720 do computador.
      - Informe uma só destas opções, I(tcp), I(porta), I(rede) ou I(impressoras).
      - Chama-se C(porta), e não C(serial), para não se confundir com a palavra-chave
        C(serial) de uma play, que define os lotes.
    type: str
  rede:
    description:
      - Uma faixa IPv4 da rede da loja, C(ENDERECO/PREFIXO), de C(/20) (4096 endereços) a
        C(/32). O qn720 procura nela as QN720 (na porta padrão dele) e cuida de todas as que
        acha, num processo só.
      - Os endereços da faixa que aceitam a conexão e não respondem como uma QN720 (outro
        aparelho, um modelo fora do catálogo) voltam em C(outros) e não são falha.
      - Informe uma só destas opções, I(tcp), I(porta), I(rede) ou I(impressoras).
    type: str
    version_added: "1.1.0"
  impressoras:
    description:
      - As impressoras da loja, cada uma C(ENDERECO[:PORTA]) (um IPv4 ou um nome; a porta de
        1 a 65535), num qn720 só. A primeira é a canária.
      - Informe uma só destas opções, I(tcp), I(porta), I(rede) ou I(impressoras).
    type: list
    elements: str
    version_added: "1.1.0"
  espera_reinicio:
    description:
      - Quanto esperar, em segundos, a impressora voltar do reinício depois da
        transferência para ler a versão de volta.
      - Sem ela, vale o padrão do qn720 (120 s). O qn720 aceita de 0 a 3600.
      - Não tem efeito no modo de conferência.
    type: int
  paralelo:
    description:
      - Com I(rede) ou I(impressoras), quantas impressoras o qn720 atende ao mesmo tempo,
        de 1 a 64. Sem ela, vale o padrão do qn720 (8).
    type: int
    version_added: "1.1.0"
  prazo:
    description:
      - O prazo total, em segundos, de cada impressora na atualização, da identificação à
        versão lida de volta. Sem ele, vale o padrão do qn720 (900 s).
      - Não tem efeito no modo de conferência.
    type: int
    version_added: "1.1.0"
  historico:
    description:
      - Lê também o histórico das tentativas de atualização deste host (C(qn720 historico
        --json); com I(tcp) ou I(porta), só as daquela impressora) e o devolve em
        C(historico). Só lê um arquivo do host; nada chega às impressoras.
      - Um histórico que não se lê é um aviso, não uma falha.
    type: bool
    default: false
    version_added: "1.1.0"
  arquivo_historico:
    description:
      - O arquivo do histórico do qn720 no host (C(--historico)), em todas as chamadas. Sem
        ele, o do próprio qn720.
    type: path
    version_added: "1.1.0"
  qn720:
    description:
      - O caminho do programa qn720 no host gerenciado.
      - Sem ela, o qn720 é procurado no C(PATH).
    type: path
extends_documentation_fragment:
  - action_common_attributes
attributes:
  check_mode:
    support: full
    details: Roda C(qn720 identifica), e nada além das consultas de identificação chega às impressoras.
  diff_mode:
    support: full
    details: >-
      A versão antes e depois de cada impressora (na conferência, o depois é a versão que seria
      instalada).
  platform:
    platforms: posix, windows
notes:
  - C(changed) só é verdadeiro quando alguma impressora foi atualizada e a versão nova foi lida
    de volta (C(resultado=atualizada)); na conferência, quando alguma atualização aconteceria.
    Com várias impressoras, a tarefa pode falhar e ter mudado algo ao mesmo tempo.
  - Todo código diferente de 0 do qn720 é uma falha da tarefa. Com I(tcp) ou I(porta), C(msg)
    traz a mensagem dele; com I(rede) ou I(impressoras), o nome e a mensagem de cada impressora
    que falhou e as que nem começaram.
  - Uma tentativa de atualização interrompida no meio (queda de energia, processo morto) que o
    histórico do host guarda vira um aviso com o endereço da impressora, e vem na entrada dela
    (C(tentativa_interrompida)).
  - Toda espera do qn720 tem prazo; C(qn720 --ajuda) mostra o pior caso.
  - O Ansible não guarda os fatos de uma tarefa que falhou; numa falha, o resultado inteiro
    fica no valor registrado da tarefa (C(qn720), C(impressoras), C(outros)).
  - Nos hosts Windows roda o lado PowerShell do módulo (firmware.ps1), com as mesmas opções e
    os mesmos valores de retorno.
requirements:
  - o programa qn720 no host gerenciado
author:
  - Equipe do Atualizador QN720
'''

EXAMPLES = r'''
- name: Atualiza as impressoras achadas na rede da loja (a tarefa roda no servidor dela)
  qn720.impressoras.firmware:
    rede: 192.0.2.0/24
    paralelo: 8

- name: Atualiza as impressoras de uma lista, a primeira como canária
  qn720.impressoras.firmware:
    impressoras:
      - 192.0.2.21
      - 192.0.2.22:50000
    prazo: 1200

- name: Atualiza a impressora USB do PC de caixa
  qn720.impressoras.firmware:
    porta: auto
    espera_reinicio: 180

- name: Só confere o que seria atualizado e lê o histórico (também com ansible-playbook --check)
  qn720.impressoras.firmware:
    rede: 192.0.2.0/24
    historico: true
    qn720: /opt/qn720/bin/qn720
  check_mode: true
  register: conferencia

- name: Mostra o modelo e a versão de cada impressora
  ansible.builtin.debug:
    msg: "{{ item.alvo.endereco }}: {{ item.modelo }} {{ item.versao_antes }}"
  loop: "{{ conferencia.impressoras }}"
'''

RETURN = r'''
msg:
  description:
    - A mensagem do qn720 (C(mensagem) no JSON), ou o motivo da falha do módulo.
    - Com I(rede) ou I(impressoras), numa falha, cada impressora que falhou, com a mensagem
      dela, e as que não começaram.
  returned: sempre
  type: str
  sample: "QN720 L em 192.0.2.21:50000 atualizada: a versão 03.20.02 (11/04/2018) foi lida de volta depois do reinício."
rc:
  description: O código de saída do qn720 (C(qn720 --ajuda) lista os códigos).
  returned: quando o qn720 rodou
  type: int
  sample: 0
stderr:
  description: A saída de erro do qn720 (as etapas, uma por linha).
  returned: quando o qn720 rodou
  type: str
qn720:
  description:
    - O objeto JSON que o qn720 escreveu, inteiro. Com I(tcp) ou I(porta), o de uma
      impressora, com as chaves C(codigo), C(resultado), C(mensagem), C(erro), C(alvo),
      C(modelo), C(atualizacao_disponivel), C(versao_antes), C(data_antes), C(versao_pacote),
      C(data_pacote), C(versao_depois), C(data_depois), C(blocos), C(reenvios), C(recomecos),
      C(tempos_ms), C(interrompido) e C(tentativa_interrompida).
    - Com I(rede) ou I(impressoras), o da loja, com as chaves C(codigo), C(resultado),
      C(mensagem), C(rede), C(enderecos_tentados), C(impressoras), C(outros) e C(resumo); com
      uma impressora só na lista, o dela vira esse objeto, como o qn720 o escreveria com
      mais de uma.
  returned: quando o qn720 escreveu o objeto
  type: dict
  sample:
    codigo: 0
    resultado: atualizada
    modelo: QN720 L
    versao_antes: "03.10.07"
    versao_depois: "03.20.02"
impressoras:
  description:
    - Com I(rede) ou I(impressoras), uma entrada por impressora, como o qn720 a escreve (as
      chaves do objeto de uma impressora). C(resultado=nao_iniciada) e C(codigo=null) numa
      que não começou porque a canária, ou uma falha anterior, segurou as outras.
  returned: com rede ou impressoras, quando o qn720 escreveu o objeto
  type: list
  elements: dict
outros:
  description:
    - Com I(rede), os endereços da faixa que aceitaram a conexão e não responderam como uma
      QN720 (C(endereco), C(porta), C(motivo)). Não são falha.
  returned: com rede ou impressoras, quando o qn720 escreveu o objeto
  type: list
  elements: dict
historico:
  description:
    - Com I(historico), as tentativas de atualização que o qn720 guardou neste host, da mais
      nova para a mais velha (C(alvo), C(inicio), C(fim), C(modelo), C(versao_antes),
      C(versao_pacote), C(codigo), C(resultado), C(versao_depois), C(interrompida)); C(null)
      quando o histórico não se leu (e há um aviso).
  returned: com historico
  type: list
  elements: dict
ansible_facts:
  description: O que se leu das impressoras, para relatórios.
  returned: quando o qn720 escreveu o objeto
  type: complex
  contains:
    qn720:
      description:
        - Com I(tcp) ou I(porta), C(modelo); C(versao) e C(data), as últimas lidas da
          impressora (depois do reinício, se foram lidas, senão as de antes); C(versao_pacote)
          e C(data_pacote), as da imagem empacotada para o modelo; C(atualizacao_disponivel),
          se a imagem empacotada é mais nova que a versão lida; C(resultado) e C(codigo), os
          do qn720.
        - Com I(rede) ou I(impressoras), C(rede), C(impressoras), C(outros) e C(resumo), como
          no objeto do qn720.
      type: dict
      sample:
        modelo: QN720 ETH
        versao: "03.10.07"
        data: 05/02/2017
        versao_pacote: "03.20.02"
        data_pacote: 10/04/2018
        atualizacao_disponivel: true
        resultado: identificada
        codigo: 0
'''

import json
import os
import re

from ansible.module_utils.basic import AnsibleModule

ARGUMENTOS = dict(
    tcp=dict(type='str'),
    porta=dict(type='str'),
    rede=dict(type='str'),
    impressoras=dict(type='list', elements='str'),
    espera_reinicio=dict(type='int'),
    paralelo=dict(type='int'),
    prazo=dict(type='int'),
    historico=dict(type='bool', default=False),
    arquivo_historico=dict(type='path'),
    qn720=dict(type='path'),
)

# Os jeitos de dizer as impressoras, um só por tarefa, e a opção do qn720 de cada um. Os dois
# da loja rodam um qn720 só para todas as impressoras dela.
OPCAO_DO_ALVO = {'tcp': '--tcp', 'porta': '--serial', 'rede': '--rede', 'impressoras': '--tcp'}
ALVOS = ('tcp', 'porta', 'rede', 'impressoras')
DA_LOJA = ('rede', 'impressoras')

# Os padrões valem o valor inteiro e vêm sem âncoras, porque cada lado ancora do seu jeito
# (aqui re.fullmatch; no .NET, "$" aceitaria um "\n" no fim). O firmware.ps1 tem os mesmos,
# letra por letra. Só [0-9]: \d, nos dois, aceita também os dígitos de outras escritas.
# Uma faixa IPv4 de /20 a /32: o qn720 não procura em mais de 4096 endereços.
PADRAO_REDE = (r'(?:(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.){3}'
               r'(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])/(?:2[0-9]|3[0-2])')
# ENDERECO[:PORTA]: um IPv4 ou um nome, sem espaços nem "-" na ponta; a porta de 1 a 65535.
PADRAO_IMPRESSORA = (r'[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?'
                     r'(?::(?:6553[0-5]|655[0-2][0-9]|65[0-4][0-9]{2}|6[0-4][0-9]{3}'
                     r'|[1-5][0-9]{4}|[1-9][0-9]{0,3}))?')
# O teto do --paralelo do qn720.
PARALELO_MAXIMO = 64
# O código do qn720 quando alguma impressora da loja não acabou com 0.
CODIGO_FALHA_NA_LOJA = 11

# As opções do qn720 que uma mensagem de erro de uso cita, e a opção do módulo de cada uma
# (com impressoras, o --tcp é dela).
OPCOES_DO_PROGRAMA = (
    ('--espera-reinicio', 'espera_reinicio'),
    ('--paralelo', 'paralelo'),
    ('--prazo', 'prazo'),
    ('--rede', 'rede'),
    ('--serial', 'porta'),
    ('--tcp', 'tcp'),
)

NAO_LIDA = 'versão não lida\n'
NAO_LIDA_DEPOIS = 'versão não lida depois da tentativa\n'


def confere_opcoes(module):
    """O jeito de dizer as impressoras (um de ALVOS) e o valor dele; falha na opção errada
    antes de rodar o qn720."""
    params = module.params
    # Vazio vale como ausente: o inventário pode dar o valor por uma variável vazia.
    dados = [nome for nome in ALVOS if params[nome]]
    if len(dados) != 1:
        module.fail_json(msg='opções tcp, porta, rede e impressoras: informe as impressoras com '
                             'uma delas, só uma: tcp (uma pela rede), porta (uma serial ou USB), '
                             'rede (as de uma faixa) ou impressoras (as de uma lista)')
    alvo = dados[0]
    valor = params[alvo]
    if alvo == 'rede' and not re.fullmatch(PADRAO_REDE, valor):
        module.fail_json(msg="opção rede: '%s' não é uma faixa IPv4 ENDERECO/PREFIXO de /20 "
                             "a /32 (por exemplo 192.0.2.0/24)" % valor)
    if alvo == 'impressoras':
        for numero, item in enumerate(valor, 1):
            if not re.fullmatch(PADRAO_IMPRESSORA, item):
                module.fail_json(msg="opção impressoras: o item %d, '%s', não é "
                                     "ENDERECO[:PORTA] (um IPv4 ou um nome; a porta de 1 a "
                                     "65535)" % (numero, item))
    espera_reinicio = params['espera_reinicio']
    if espera_reinicio is not None and espera_reinicio < 0:
        module.fail_json(msg='opção espera_reinicio: %d não é um número de segundos '
                             '(0 ou mais)' % espera_reinicio)
    paralelo = params['paralelo']
    if paralelo is not None and alvo not in DA_LOJA:
        module.fail_json(msg='opção paralelo: só vale com rede ou impressoras')
    if paralelo is not None and not 1 <= paralelo <= PARALELO_MAXIMO:
        module.fail_json(msg='opção paralelo: %d não está entre 1 e %d'
                             % (paralelo, PARALELO_MAXIMO))
    prazo = params['prazo']
    if prazo is not None and prazo < 1:
        module.fail_json(msg='opção prazo: %d não é um número de segundos (1 ou mais)' % prazo)
    return alvo, valor


def argumentos_do_alvo(alvo, valor):
    # O valor vai colado na opção (--tcp=VALOR): um endereço ou uma porta que começassem
    # com "-" seriam lidos pelo qn720 como outra opção.
    itens = valor if alvo == 'impressoras' else [valor]
    return ['%s=%s' % (OPCAO_DO_ALVO[alvo], item) for item in itens]


def linha_de_comando(programa, comando, alvo, valor, params):
    """O argv do qn720 para comando: identifica, atualiza ou historico (este, com tcp ou
    porta, só o daquela impressora; com rede ou impressoras, o do host inteiro)."""
    argv = [programa, comando]
    if comando != 'historico' or alvo not in DA_LOJA:
        argv += argumentos_do_alvo(alvo, valor)
    # Uma impressora só na lista roda como um --tcp só: não há o que repartir.
    if (comando != 'historico' and params['paralelo'] is not None
            and (alvo == 'rede' or len(valor) > 1)):
        argv.append('--paralelo=%d' % params['paralelo'])
    if comando == 'atualiza':
        argv.append('--sim')
        if params['espera_reinicio'] is not None:
            argv.append('--espera-reinicio=%d' % params['espera_reinicio'])
        if params['prazo'] is not None:
            argv.append('--prazo=%d' % params['prazo'])
    if params['arquivo_historico']:
        argv.append('--historico=' + params['arquivo_historico'])
    argv.append('--json')
    return argv


def le_saida(rc, stdout):
    """O objeto do qn720, ou (None, motivo) quando a saída não é o objeto esperado."""
    try:
        saida = json.loads(stdout)
    except ValueError:
        return None, 'a saída do qn720 não é um objeto JSON'
    if not isinstance(saida, dict) or not isinstance(saida.get('codigo'), int):
        return None, 'a saída do qn720 não traz o código'
    if saida['codigo'] != rc:
        return None, 'o qn720 saiu com o código %d, e o JSON dele diz %d' % (rc, saida['codigo'])
    return saida, None


def le_historico(module, programa, alvo, valor):
    """As tentativas do histórico do host (com tcp ou porta, só as daquela impressora), ou
    None com um aviso: o histórico completa o relatório, e sem ele a tarefa não falha."""
    argv = linha_de_comando(programa, 'historico', alvo, valor, module.params)
    rc, stdout, dummy = module.run_command(argv, expand_user_and_vars=False)
    saida, problema = le_saida(rc, stdout)
    if saida is not None:
        if saida['codigo'] != 0:
            problema = saida.get('mensagem')
        elif not isinstance(saida.get('tentativas'), list):
            problema = 'a saída do qn720 não traz as tentativas'
        else:
            return saida['tentativas']
    module.warn('o histórico do qn720 não foi lido (código de saída %d): %s' % (rc, problema))
    return None


def mensagem_de_uso(mensagem, alvo):
    """Um erro de uso do qn720 (código 2), com o nome da opção do módulo que o causou."""
    for opcao_programa, opcao_modulo in OPCOES_DO_PROGRAMA:
        if opcao_programa in mensagem:
            if opcao_programa == OPCAO_DO_ALVO[alvo]:
                opcao_modulo = alvo
            return 'opção %s: %s' % (opcao_modulo, mensagem)
    return 'o qn720 recusou a chamada do módulo: %s' % mensagem


def nome_da_impressora(impressora):
    alvo = impressora.get('alvo') or {}
    if alvo.get('tipo') == 'tcp':
        return '%s:%s' % (alvo.get('endereco'), alvo.get('porta'))
    return '%s' % (alvo.get('porta') or '')


def como_loja(saida, comando):
    """O objeto de uma impressora só (uma lista impressoras de um item vira um --tcp só) na
    forma do de uma loja, como o qn720 o escreveria com mais de um --tcp."""
    return {
        'codigo': 0 if saida['codigo'] == 0 else CODIGO_FALHA_NA_LOJA,
        'resultado': comando,
        'mensagem': saida.get('mensagem'),
        'rede': None,
        'enderecos_tentados': None,
        'impressoras': [saida],
        'outros': [],
        'resumo': {saida.get('resultado'): 1},
    }


def lista_de_objetos(valor):
    return isinstance(valor, list) and all(isinstance(item, dict) for item in valor)


def mensagem_das_falhas(saida, impressoras):
    """Cada impressora da loja que falhou, com a mensagem dela, e as que não começaram; sem
    nenhuma (o qn720 parou antes, ou não achou QN720 nenhuma), a mensagem dele."""
    falharam = [p for p in impressoras if p.get('codigo') not in (0, None)]
    paradas = [p for p in impressoras if p.get('codigo') is None]
    partes = []
    if falharam:
        partes.append('%d de %d impressoras falharam.' % (len(falharam), len(impressoras)))
        partes += ['%s: %s' % (nome_da_impressora(p), p.get('mensagem')) for p in falharam]
    if paradas:
        partes.append('Não começaram (a canária, ou uma falha antes, segurou as outras): %s.'
                      % ', '.join(nome_da_impressora(p) for p in paradas))
    return ' '.join(partes) or saida.get('mensagem')


def avisa_interrupcoes(module, impressoras):
    """Um aviso para cada impressora com uma tentativa cortada no meio no histórico."""
    for impressora in impressoras:
        tentativa = impressora.get('tentativa_interrompida')
        if isinstance(tentativa, dict):
            module.warn('%s: a atualização começada em %s (da versão %s para a %s) foi '
                        'interrompida no meio; a impressora pode ter ficado no modo de '
                        'atualização: rode a atualização de novo e, se ela não responder, '
                        'atenda no local' % (nome_da_impressora(impressora),
                                             tentativa.get('inicio'),
                                             tentativa.get('versao_antes'),
                                             tentativa.get('versao_pacote')))


def mudou(impressoras, conferindo):
    """Se alguma impressora foi atualizada (na conferência, se seria)."""
    if conferindo:
        return any(p.get('codigo') == 0 and p.get('atualizacao_disponivel') is True
                   for p in impressoras)
    return any(p.get('resultado') == 'atualizada' for p in impressoras)


def versao_lida(versao, data):
    return 'versão %s (%s)\n' % (versao, data)


def versoes(saida, conferindo):
    """A versão de uma impressora antes e depois, em texto; None quando a de antes não foi
    lida."""
    if saida.get('versao_antes') is None:
        return None
    antes = versao_lida(saida['versao_antes'], saida['data_antes'])
    if conferindo:
        depois = (versao_lida(saida['versao_pacote'], saida['data_pacote'])
                  if saida.get('atualizacao_disponivel') else antes)
    elif saida.get('versao_depois') is not None:
        depois = versao_lida(saida['versao_depois'], saida['data_depois'])
    elif saida['codigo'] in (0, None):
        # 0: já atualizada; None: não começou, e nada foi mandado a ela.
        depois = antes
    else:
        depois = NAO_LIDA_DEPOIS
    return antes, depois


def diferenca(saida, onde, conferindo):
    """A versão de uma impressora antes e depois; None quando a de antes não foi lida."""
    lidas = versoes(saida, conferindo)
    if lidas is None:
        return None
    titulo = '%s em %s' % (saida.get('modelo'), onde)
    return {'before': lidas[0], 'after': lidas[1], 'before_header': titulo,
            'after_header': titulo}


def diferenca_da_loja(impressoras, onde, conferindo):
    """Uma linha por impressora da loja, antes e depois; None sem impressora nenhuma."""
    if not impressoras:
        return None
    antes, depois = [], []
    for impressora in impressoras:
        lidas = versoes(impressora, conferindo) or (NAO_LIDA, NAO_LIDA)
        nome = '%s (%s): ' % (nome_da_impressora(impressora),
                              impressora.get('modelo') or 'modelo não lido')
        antes.append(nome + lidas[0])
        depois.append(nome + lidas[1])
    titulo = 'impressoras de %s' % onde
    return {'before': ''.join(antes), 'after': ''.join(depois), 'before_header': titulo,
            'after_header': titulo}


def fatos(saida):
    lida_depois = saida.get('versao_depois') is not None
    disponivel = saida.get('atualizacao_disponivel')
    if saida.get('resultado') == 'atualizada':
        disponivel = False
    return {
        'modelo': saida.get('modelo'),
        'versao': saida.get('versao_depois') if lida_depois else saida.get('versao_antes'),
        'data': saida.get('data_depois') if lida_depois else saida.get('data_antes'),
        'versao_pacote': saida.get('versao_pacote'),
        'data_pacote': saida.get('data_pacote'),
        'atualizacao_disponivel': disponivel,
        'resultado': saida.get('resultado'),
        'codigo': saida['codigo'],
    }


def acha_programa(module):
    programa = module.params['qn720']
    if programa is None:
        programa = module.get_bin_path('qn720')
        if programa is None:
            module.fail_json(msg='opção qn720: o programa qn720 não está no PATH do host; '
                                 'informe o caminho dele na opção qn720')
    elif not (os.path.isfile(programa) and os.access(programa, os.X_OK)):
        module.fail_json(msg='opção qn720: %s não é um programa executável' % programa)
    return programa


def main():
    module = AnsibleModule(argument_spec=ARGUMENTOS, supports_check_mode=True)
    alvo, valor = confere_opcoes(module)
    programa = acha_programa(module)

    conferindo = module.check_mode
    comando = 'identifica' if conferindo else 'atualiza'
    argv = linha_de_comando(programa, comando, alvo, valor, module.params)
    # Sem expandir ~ e $VARIAVEL nos argumentos: os endereços e a porta vão como vieram.
    rc, stdout, stderr = module.run_command(argv, expand_user_and_vars=False)
    saida, problema = le_saida(rc, stdout)
    if saida is None:
        module.fail_json(msg='%s (código de saída %d): %s' % (problema, rc, stderr.strip()),
                         rc=rc, stdout=stdout, stderr=stderr)

    resultado = dict(rc=rc, stderr=stderr)
    if module.params['historico']:
        resultado['historico'] = le_historico(module, programa, alvo, valor)
    if alvo in DA_LOJA:
        if alvo == 'impressoras' and len(valor) == 1 and saida['codigo'] != 2:
            saida = como_loja(saida, comando)
        # Sem a lista, com um código de falha, o qn720 parou antes de ter impressoras: um
        # erro de uso, nenhuma QN720 na faixa, um erro interno.
        impressoras = saida.get('impressoras')
        if impressoras is None and saida['codigo'] != 0:
            impressoras = []
        outros = saida.get('outros') or []
        if not (lista_de_objetos(impressoras) and lista_de_objetos(outros)):
            module.fail_json(msg='a saída do qn720 não traz a lista das impressoras (código de '
                                 'saída %d)' % rc, qn720=saida, **resultado)
        resultado.update(impressoras=impressoras, outros=outros, ansible_facts={'qn720': {
            'rede': saida.get('rede'), 'impressoras': impressoras, 'outros': outros,
            'resumo': saida.get('resumo')}})
        diff = diferenca_da_loja(impressoras, valor if alvo == 'rede' else ', '.join(valor),
                                 conferindo)
    else:
        impressoras = [saida]
        resultado['ansible_facts'] = {'qn720': fatos(saida)}
        diff = diferenca(saida, valor, conferindo)
    resultado.update(qn720=saida, msg=saida.get('mensagem'))
    avisa_interrupcoes(module, impressoras)
    if module._diff and diff is not None:
        resultado['diff'] = diff
    changed = mudou(impressoras, conferindo)
    if saida['codigo'] != 0:
        if saida['codigo'] == 2:
            resultado['msg'] = mensagem_de_uso(saida.get('mensagem') or '', alvo)
        elif alvo in DA_LOJA:
            resultado['msg'] = mensagem_das_falhas(saida, impressoras)
        module.fail_json(changed=changed, **resultado)
    module.exit_json(changed=changed, **resultado)


if __name__ == '__main__':
    main()
