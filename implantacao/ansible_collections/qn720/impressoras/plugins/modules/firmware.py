#!/usr/bin/python
# -*- coding: utf-8 -*-
# O módulo não fala com a impressora: roda o qn720 e lê o objeto JSON que ele escreve. O
# protocolo, as esperas e os prazos ficam todos no programa. O lado Windows do mesmo módulo
# é o firmware.ps1, ao lado; as regras de changed, failed, msg, fatos e diff são as mesmas
# nos dois.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: firmware
short_description: Atualiza o firmware de uma impressora QN720 com o programa qn720
version_added: "1.0.0"
description:
  - Roda o programa C(qn720) para uma impressora QN720 (QN720 L, QN720 H ou QN720 ETH),
    pela rede (I(tcp)) ou por uma porta serial ou USB (I(porta)), e devolve o resultado
    que ele escreve em JSON.
  - No modo normal roda C(qn720 atualiza --sim --json). A impressora só é atualizada se a
    imagem empacotada no qn720 for mais nova que a dela; depois do reinício, a versão é
    lida de volta.
  - No modo de conferência (C(--check)) roda C(qn720 identifica --json). Só as consultas
    de modelo e de versão chegam à impressora, e C(changed) diz se a atualização
    aconteceria.
  - O módulo não fala o protocolo da impressora; tudo o que chega a ela sai do qn720.
options:
  tcp:
    description:
      - O endereço da impressora na rede, C(ENDERECO[:PORTA]); sem C(:PORTA), a porta
        padrão do qn720.
      - Informe I(tcp) ou I(porta), uma das duas.
    type: str
  porta:
    description:
      - A porta serial ou USB da impressora (C(COM5) no Windows, o caminho do dispositivo
        no Linux), ou C(auto), a única porta de impressora QN720 do computador.
      - Informe I(tcp) ou I(porta), uma das duas.
      - Chama-se C(porta), e não C(serial), para não se confundir com a palavra-chave
        C(serial) de uma play, que define os lotes.
    type: str
  espera_reinicio:
    description:
      - Quanto esperar, em segundos, a impressora voltar do reinício depois da
        transferência para ler a versão de volta.
      - Sem ela, vale o padrão do qn720 (120 s). O qn720 aceita de 0 a 3600.
      - Não tem efeito no modo de conferência.
    type: int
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
    details: Roda C(qn720 identifica), e nada além das consultas de identificação chega à impressora.
  diff_mode:
    support: full
    details: A versão antes e depois (na conferência, o depois é a versão que seria instalada).
  platform:
    platforms: posix, windows
notes:
  - C(changed) só é verdadeiro quando a impressora foi atualizada e a versão nova foi lida de
    volta (C(resultado=atualizada)); na conferência, quando a atualização aconteceria.
  - Todo código diferente de 0 do qn720 é uma falha da tarefa, com a mensagem dele em C(msg).
  - Toda espera do qn720 tem prazo; C(qn720 --ajuda) mostra o pior caso.
  - O Ansible não guarda os fatos de uma tarefa que falhou; numa falha, o resultado inteiro
    fica em C(qn720), no valor registrado da tarefa.
  - Nos hosts Windows roda o lado PowerShell do módulo (firmware.ps1), com as mesmas opções e
    os mesmos valores de retorno.
requirements:
  - o programa qn720 no host gerenciado
author:
  - Equipe do Atualizador QN720
'''

EXAMPLES = r'''
- name: Atualiza a impressora de rede (a tarefa roda no servidor da loja)
  qn720.impressoras.firmware:
    tcp: 192.0.2.21

- name: Atualiza a impressora USB do PC de caixa
  qn720.impressoras.firmware:
    porta: auto
    espera_reinicio: 180

- name: Só confere o que seria atualizado (também com ansible-playbook --check)
  qn720.impressoras.firmware:
    tcp: 192.0.2.21:50000
    qn720: /opt/qn720/bin/qn720
  check_mode: true
  register: conferencia

- name: Mostra o modelo e a versão lidos
  ansible.builtin.debug:
    msg: "{{ ansible_facts.qn720.modelo }}: {{ ansible_facts.qn720.versao }}"
'''

RETURN = r'''
msg:
  description: A mensagem do qn720 (C(mensagem) no JSON), ou o motivo da falha do módulo.
  returned: sempre
  type: str
  sample: "QN720 L em 192.0.2.21:50000 atualizada: a versão 03.20.02 (11/04/2018) foi lida de volta depois do reinício."
rc:
  description: O código de saída do qn720 (de 0 a 10; C(qn720 --ajuda) lista os códigos).
  returned: quando o qn720 rodou
  type: int
  sample: 0
stderr:
  description: A saída de erro do qn720 (as etapas, uma por linha).
  returned: quando o qn720 rodou
  type: str
qn720:
  description:
    - O objeto JSON que o qn720 escreveu, inteiro, com as chaves C(codigo), C(resultado),
      C(mensagem), C(erro), C(alvo), C(modelo), C(atualizacao_disponivel), C(versao_antes),
      C(data_antes), C(versao_pacote), C(data_pacote), C(versao_depois), C(data_depois),
      C(blocos), C(reenvios), C(recomecos), C(tempos_ms) e C(interrompido).
  returned: quando o qn720 escreveu o objeto
  type: dict
  sample:
    codigo: 0
    resultado: atualizada
    modelo: QN720 L
    versao_antes: "03.10.07"
    versao_depois: "03.20.02"
ansible_facts:
  description: Os fatos da impressora, para relatórios.
  returned: quando o qn720 escreveu o objeto
  type: complex
  contains:
    qn720:
      description:
        - C(modelo); C(versao) e C(data), as últimas lidas da impressora (depois do reinício,
          se foram lidas, senão as de antes); C(versao_pacote) e C(data_pacote), as da imagem
          empacotada para o modelo; C(atualizacao_disponivel), se a imagem empacotada é mais
          nova que a versão lida; C(resultado) e C(codigo), os do qn720.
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

from ansible.module_utils.basic import AnsibleModule

ARGUMENTOS = dict(
    tcp=dict(type='str'),
    porta=dict(type='str'),
    espera_reinicio=dict(type='int'),
    qn720=dict(type='path'),
)

# As opções do qn720 que uma mensagem de erro de uso cita, e a opção do módulo de cada uma.
OPCOES_DO_PROGRAMA = (
    ('--espera-reinicio', 'espera_reinicio'),
    ('--serial', 'porta'),
    ('--tcp', 'tcp'),
)


def linha_de_comando(programa, tcp, porta, espera_reinicio, conferindo):
    # O valor vai colado na opção (--tcp=VALOR): um endereço ou uma porta que começassem
    # com "-" seriam lidos pelo qn720 como outra opção.
    argv = [programa, 'identifica' if conferindo else 'atualiza']
    argv.append('--tcp=' + tcp if tcp else '--serial=' + porta)
    if not conferindo:
        argv.append('--sim')
        if espera_reinicio is not None:
            argv.append('--espera-reinicio=%d' % espera_reinicio)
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


def mensagem_de_uso(mensagem):
    """Um erro de uso do qn720 (código 2), com o nome da opção do módulo que o causou."""
    for opcao_programa, opcao_modulo in OPCOES_DO_PROGRAMA:
        if opcao_programa in mensagem:
            return 'opção %s: %s' % (opcao_modulo, mensagem)
    return 'o qn720 recusou a chamada do módulo: %s' % mensagem


def versao_lida(versao, data):
    return 'versão %s (%s)\n' % (versao, data)


def diferenca(saida, onde, conferindo):
    """A versão antes e depois; None quando a versão de antes não foi lida."""
    if saida.get('versao_antes') is None:
        return None
    antes = versao_lida(saida['versao_antes'], saida['data_antes'])
    if conferindo:
        depois = (versao_lida(saida['versao_pacote'], saida['data_pacote'])
                  if saida.get('atualizacao_disponivel') else antes)
    elif saida.get('versao_depois') is not None:
        depois = versao_lida(saida['versao_depois'], saida['data_depois'])
    elif saida['codigo'] == 0:
        depois = antes
    else:
        depois = 'versão não lida depois da tentativa\n'
    titulo = '%s em %s' % (saida.get('modelo'), onde)
    return {'before': antes, 'after': depois, 'before_header': titulo, 'after_header': titulo}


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
    # Vazio vale como ausente: o inventário pode dar o valor por uma variável vazia.
    tcp = module.params['tcp'] or None
    porta = module.params['porta'] or None
    espera_reinicio = module.params['espera_reinicio']
    if (tcp is None) == (porta is None):
        module.fail_json(msg='opções tcp e porta: informe a impressora com tcp (pela rede) ou '
                             'com porta (serial ou USB), uma das duas')
    if espera_reinicio is not None and espera_reinicio < 0:
        module.fail_json(msg='opção espera_reinicio: %d não é um número de segundos '
                             '(0 ou mais)' % espera_reinicio)
    programa = acha_programa(module)

    conferindo = module.check_mode
    argv = linha_de_comando(programa, tcp, porta, espera_reinicio, conferindo)
    # Sem expandir ~ e $VARIAVEL nos argumentos: o endereço e a porta vão como vieram.
    rc, stdout, stderr = module.run_command(argv, expand_user_and_vars=False)
    saida, problema = le_saida(rc, stdout)
    if saida is None:
        module.fail_json(msg='%s (código de saída %d): %s' % (problema, rc, stderr.strip()),
                         rc=rc, stdout=stdout, stderr=stderr)

    resultado = dict(rc=rc, stderr=stderr, qn720=saida, msg=saida.get('mensagem'),
                     ansible_facts={'qn720': fatos(saida)})
    if module._diff:
        diff = diferenca(saida, tcp or porta, conferindo)
        if diff is not None:
            resultado['diff'] = diff
    if saida['codigo'] != 0:
        if saida['codigo'] == 2:
            resultado['msg'] = mensagem_de_uso(saida.get('mensagem') or '')
        module.fail_json(changed=False, **resultado)
    if conferindo:
        changed = saida.get('atualizacao_disponivel') is True
    else:
        changed = saida.get('resultado') == 'atualizada'
    module.exit_json(changed=changed, **resultado)


if __name__ == '__main__':
    main()
