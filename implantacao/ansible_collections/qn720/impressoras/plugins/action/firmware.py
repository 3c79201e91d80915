# -*- coding: utf-8 -*-
# A ação do módulo firmware: a de sempre do Ansible (a normal), com uma escolha a mais, a do
# lado do módulo. Sem extensão pedida, o carregador de módulos das coleções pega o primeiro
# arquivo firmware.* em ordem alfabética, e firmware.ps1 vem antes de firmware.py: um host
# Linux (ssh ou local, que não pedem extensão) receberia o lado PowerShell. Os hosts Windows
# pedem .ps1 primeiro e já acham o firmware.ps1.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.plugins.action.normal import ActionModule as ActionNormal


class ActionModule(ActionNormal):

    def run(self, tmp=None, task_vars=None):
        if not getattr(self._connection._shell, '_IS_WINDOWS', False):
            self._connection.module_implementation_preferences = ('.py',)
        return super(ActionModule, self).run(tmp, task_vars)
