#!powershell

# O lado Windows do módulo firmware (a documentação está em firmware.py): roda o qn720.exe e
# lê o objeto JSON dele, com as mesmas opções, os mesmos padrões para conferi-las e as mesmas
# regras do lado Python para changed, failed, msg, avisos, fatos e diff. Só usa os utilitários
# de módulo do próprio ansible-core.
#
# Cuidados do PowerShell que este arquivo segue: "$nome:" dentro de aspas duplas seria lido
# como um escopo (por isso ${nome} ou -f antes de dois-pontos); uma função devolve cada item
# de uma lista pela saída, e uma lista vazia viraria $null (por isso return ,$lista).

#AnsibleRequires -CSharpUtil Ansible.Basic
#Requires -Module Ansible.ModuleUtils.ArgvParser
#Requires -Module Ansible.ModuleUtils.CommandUtil

$definicao = @{
    options = @{
        tcp = @{ type = 'str' }
        porta = @{ type = 'str' }
        rede = @{ type = 'str' }
        impressoras = @{ type = 'list'; elements = 'str' }
        espera_reinicio = @{ type = 'int' }
        paralelo = @{ type = 'int' }
        prazo = @{ type = 'int' }
        historico = @{ type = 'bool'; default = $false }
        arquivo_historico = @{ type = 'path' }
        qn720 = @{ type = 'path' }
    }
    supports_check_mode = $true
}
$module = [Ansible.Basic.AnsibleModule]::Create($args, $definicao)

# Os mesmos do lado Python, letra por letra (os testes de unidade conferem): os jeitos de dizer
# as impressoras e a opção do qn720 de cada um; os padrões, sem âncoras (aqui ancorados com
# \z, porque "$" aceitaria um "\n" no fim); o teto do --paralelo; o código do qn720 quando
# alguma impressora da loja não acabou com 0; as opções do qn720 que um erro de uso cita.
$opcaoDoAlvo = @{ tcp = '--tcp'; porta = '--serial'; rede = '--rede'; impressoras = '--tcp' }
$alvos = @('tcp', 'porta', 'rede', 'impressoras')
$daLoja = @('rede', 'impressoras')
$PadraoRede = '(?:(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.){3}(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])/(?:2[0-9]|3[0-2])'
$PadraoImpressora = '[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?(?::(?:6553[0-5]|655[0-2][0-9]|65[0-4][0-9]{2}|6[0-4][0-9]{3}|[1-5][0-9]{4}|[1-9][0-9]{0,3}))?'
$ParaleloMaximo = 64
$CodigoFalhaNaLoja = 11
$opcoesDoPrograma = [ordered]@{
    '--espera-reinicio' = 'espera_reinicio'
    '--paralelo' = 'paralelo'
    '--prazo' = 'prazo'
    '--rede' = 'rede'
    '--serial' = 'porta'
    '--tcp' = 'tcp'
}
$NaoLida = "versão não lida`n"
$NaoLidaDepois = "versão não lida depois da tentativa`n"

Function Test-Dado($valor) {
    # Vazio vale como ausente: o inventário pode dar o valor por uma variável vazia.
    if ($null -eq $valor) { return $false }
    if ($valor -is [String]) { return $valor.Length -gt 0 }
    return $valor.Count -gt 0
}

Function Test-Padrao($valor, $padrao) {
    return [regex]::IsMatch([String]$valor, '^(?:' + $padrao + ')\z')
}

Function Get-ArgumentosDoAlvo($alvo, $valor) {
    # O valor vai colado na opção (--tcp=VALOR): um endereço ou uma porta que começassem com
    # "-" seriam lidos pelo qn720 como outra opção.
    foreach ($item in @($valor)) { '{0}={1}' -f $opcaoDoAlvo[$alvo], $item }
}

Function Read-Saida($execucao) {
    # O objeto do qn720 em saida, ou o motivo de a saída não ser ele em problema. FromJson, no
    # Windows PowerShell, dá um Dictionary[string, object], com os números pequenos como Int32.
    $saida = $null
    try {
        $saida = [Ansible.Basic.AnsibleModule]::FromJson($execucao.stdout)
    }
    catch {
        $saida = $null
    }
    if ($saida -isnot [System.Collections.IDictionary] -or $saida['codigo'] -isnot [int]) {
        return @{ problema = 'a saída do qn720 não é um objeto JSON com o código' }
    }
    if ($saida['codigo'] -ne $execucao.rc) {
        return @{ problema = "o qn720 saiu com o código $($execucao.rc), e o JSON dele diz $($saida['codigo'])" }
    }
    return @{ saida = $saida }
}

Function Get-LinhaDeComando($comando) {
    # O argv do qn720 para comando: identifica, atualiza ou historico (este, com tcp ou porta,
    # só o daquela impressora; com rede ou impressoras, o do host inteiro).
    $argumentos = @($programa, $comando)
    if ($comando -ne 'historico' -or $daLoja -notcontains $alvo) {
        $argumentos += @(Get-ArgumentosDoAlvo $alvo $valor)
    }
    # Uma impressora só na lista roda como um --tcp só: não há o que repartir.
    if ($comando -ne 'historico' -and $null -ne $paralelo -and ($alvo -eq 'rede' -or @($valor).Count -gt 1)) {
        $argumentos += "--paralelo=$paralelo"
    }
    if ($comando -eq 'atualiza') {
        $argumentos += '--sim'
        if ($null -ne $esperaReinicio) { $argumentos += "--espera-reinicio=$esperaReinicio" }
        if ($null -ne $prazo) { $argumentos += "--prazo=$prazo" }
    }
    if (-not [String]::IsNullOrEmpty($module.Params.arquivo_historico)) {
        $argumentos += '--historico=' + $module.Params.arquivo_historico
    }
    $argumentos += '--json'
    return $argumentos
}

Function Read-Historico {
    # As tentativas do histórico do host (com tcp ou porta, só as daquela impressora), ou $null
    # com um aviso: o histórico completa o relatório, e sem ele a tarefa não falha.
    $chamada = Run-Command -command (Argv-ToString -arguments (Get-LinhaDeComando 'historico'))
    $lida = Read-Saida $chamada
    $problema = $lida.problema
    if ($null -ne $lida.saida) {
        if ($lida.saida['codigo'] -ne 0) {
            $problema = $lida.saida['mensagem']
        }
        elseif ($lida.saida['tentativas'] -isnot [System.Collections.IList]) {
            $problema = 'a saída do qn720 não traz as tentativas'
        }
        else {
            return , ($lida.saida['tentativas'])
        }
    }
    $module.Warn("o histórico do qn720 não foi lido (código de saída $($chamada.rc)): $problema")
    return $null
}

Function Get-MensagemDeUso($mensagem) {
    # Um erro de uso do qn720 (código 2), com o nome da opção do módulo que o causou (com
    # impressoras, o --tcp é dela).
    foreach ($opcao in $opcoesDoPrograma.Keys) {
        if ($mensagem.Contains($opcao)) {
            $opcaoDoModulo = $opcoesDoPrograma[$opcao]
            if ($opcao -eq $opcaoDoAlvo[$alvo]) { $opcaoDoModulo = $alvo }
            return "opção ${opcaoDoModulo}: $mensagem"
        }
    }
    return "o qn720 recusou a chamada do módulo: $mensagem"
}

Function Get-NomeDaImpressora($impressora) {
    $alvoDela = $impressora['alvo']
    if ($alvoDela -isnot [System.Collections.IDictionary]) { return '' }
    if ($alvoDela['tipo'] -eq 'tcp') { return '{0}:{1}' -f $alvoDela['endereco'], $alvoDela['porta'] }
    return [String]$alvoDela['porta']
}

Function ConvertTo-Loja($saida, $comando) {
    # O objeto de uma impressora só (uma lista impressoras de um item vira um --tcp só) na forma
    # do de uma loja, como o qn720 o escreveria com mais de um --tcp.
    $codigo = $CodigoFalhaNaLoja
    if ($saida['codigo'] -eq 0) { $codigo = 0 }
    $resumo = @{}
    $resumo[[String]$saida['resultado']] = 1
    return @{
        codigo = $codigo
        resultado = $comando
        mensagem = $saida['mensagem']
        rede = $null
        enderecos_tentados = $null
        impressoras = @($saida)
        outros = @()
        resumo = $resumo
    }
}

Function Test-ListaDeObjetos($valor) {
    if ($valor -isnot [System.Collections.IList]) { return $false }
    foreach ($item in $valor) {
        if ($item -isnot [System.Collections.IDictionary]) { return $false }
    }
    return $true
}

Function Get-MensagemDasFalhas($saida, $impressoras) {
    # Cada impressora da loja que falhou, com a mensagem dela, e as que não começaram; sem
    # nenhuma (o qn720 parou antes, ou não achou QN720 nenhuma), a mensagem dele.
    $falharam = @($impressoras | Where-Object { $null -ne $_['codigo'] -and $_['codigo'] -ne 0 })
    $paradas = @($impressoras | Where-Object { $null -eq $_['codigo'] })
    $partes = @()
    if ($falharam.Count -gt 0) {
        $partes += '{0} de {1} impressoras falharam.' -f $falharam.Count, @($impressoras).Count
        foreach ($impressora in $falharam) {
            $partes += '{0}: {1}' -f (Get-NomeDaImpressora $impressora), $impressora['mensagem']
        }
    }
    if ($paradas.Count -gt 0) {
        $nomes = @($paradas | ForEach-Object { Get-NomeDaImpressora $_ })
        $partes += 'Não começaram (a canária, ou uma falha antes, segurou as outras): {0}.' -f ($nomes -join ', ')
    }
    if ($partes.Count -gt 0) { return $partes -join ' ' }
    return [String]$saida['mensagem']
}

Function Write-AvisosDeInterrupcao($impressoras) {
    # Um aviso para cada impressora com uma tentativa cortada no meio no histórico.
    $texto = '{0}: a atualização começada em {1} (da versão {2} para a {3}) foi interrompida no meio; a impressora pode ter ficado no modo de atualização: rode a atualização de novo e, se ela não responder, atenda no local'
    foreach ($impressora in $impressoras) {
        $tentativa = $impressora['tentativa_interrompida']
        if ($tentativa -is [System.Collections.IDictionary]) {
            $nome = Get-NomeDaImpressora $impressora
            $module.Warn(($texto -f $nome, $tentativa['inicio'], $tentativa['versao_antes'], $tentativa['versao_pacote']))
        }
    }
}

Function Test-Mudou($impressoras) {
    # Se alguma impressora foi atualizada (na conferência, se seria).
    foreach ($impressora in $impressoras) {
        if ($conferindo) {
            if ($impressora['codigo'] -eq 0 -and $impressora['atualizacao_disponivel'] -eq $true) { return $true }
        }
        elseif ($impressora['resultado'] -eq 'atualizada') {
            return $true
        }
    }
    return $false
}

Function Get-VersaoLida($versao, $data) {
    return "versão $versao ($data)`n"
}

Function Get-Versoes($saida) {
    # A versão de uma impressora antes e depois, em texto; $null quando a de antes não foi lida.
    if ($null -eq $saida['versao_antes']) { return $null }
    $antes = Get-VersaoLida $saida['versao_antes'] $saida['data_antes']
    if ($conferindo) {
        $depois = $antes
        if ($saida['atualizacao_disponivel'] -eq $true) {
            $depois = Get-VersaoLida $saida['versao_pacote'] $saida['data_pacote']
        }
    }
    elseif ($null -ne $saida['versao_depois']) {
        $depois = Get-VersaoLida $saida['versao_depois'] $saida['data_depois']
    }
    elseif ($null -eq $saida['codigo'] -or $saida['codigo'] -eq 0) {
        # 0: já atualizada; null: não começou, e nada foi mandado a ela.
        $depois = $antes
    }
    else {
        $depois = $NaoLidaDepois
    }
    return $antes, $depois
}

Function Get-DiferencaDaLoja($impressoras, $onde) {
    # Uma linha por impressora da loja, antes e depois; $null sem impressora nenhuma.
    if (@($impressoras).Count -eq 0) { return $null }
    $antes = ''
    $depois = ''
    foreach ($impressora in $impressoras) {
        $lidas = Get-Versoes $impressora
        if ($null -eq $lidas) { $lidas = @($NaoLida, $NaoLida) }
        $modelo = $impressora['modelo']
        if ([String]::IsNullOrEmpty($modelo)) { $modelo = 'modelo não lido' }
        $nome = '{0} ({1}): ' -f (Get-NomeDaImpressora $impressora), $modelo
        $antes += $nome + $lidas[0]
        $depois += $nome + $lidas[1]
    }
    $titulo = "impressoras de $onde"
    return @{ before = $antes; after = $depois; before_header = $titulo; after_header = $titulo }
}

$dados = @($alvos | Where-Object { Test-Dado $module.Params[$_] })
if ($dados.Count -ne 1) {
    $module.FailJson('opções tcp, porta, rede e impressoras: informe as impressoras com uma delas, só uma: tcp (uma pela rede), porta (uma serial ou USB), rede (as de uma faixa) ou impressoras (as de uma lista)')
}
$alvo = $dados[0]
$valor = $module.Params[$alvo]
if ($alvo -eq 'rede' -and -not (Test-Padrao $valor $PadraoRede)) {
    $module.FailJson("opção rede: '$valor' não é uma faixa IPv4 ENDERECO/PREFIXO de /20 a /32 (por exemplo 192.0.2.0/24)")
}
if ($alvo -eq 'impressoras') {
    $numero = 0
    foreach ($item in $valor) {
        $numero++
        if (-not (Test-Padrao $item $PadraoImpressora)) {
            $module.FailJson("opção impressoras: o item $numero, '$item', não é ENDERECO[:PORTA] (um IPv4 ou um nome; a porta de 1 a 65535)")
        }
    }
}
$esperaReinicio = $module.Params.espera_reinicio
if ($null -ne $esperaReinicio -and $esperaReinicio -lt 0) {
    $module.FailJson("opção espera_reinicio: $esperaReinicio não é um número de segundos (0 ou mais)")
}
$paralelo = $module.Params.paralelo
if ($null -ne $paralelo -and $daLoja -notcontains $alvo) {
    $module.FailJson('opção paralelo: só vale com rede ou impressoras')
}
if ($null -ne $paralelo -and ($paralelo -lt 1 -or $paralelo -gt $ParaleloMaximo)) {
    $module.FailJson("opção paralelo: $paralelo não está entre 1 e $ParaleloMaximo")
}
$prazo = $module.Params.prazo
if ($null -ne $prazo -and $prazo -lt 1) {
    $module.FailJson("opção prazo: $prazo não é um número de segundos (1 ou mais)")
}

$programa = $module.Params.qn720
if ([String]::IsNullOrEmpty($programa)) {
    $achado = Get-Command -Name 'qn720.exe' -CommandType Application -ErrorAction SilentlyContinue |
        Select-Object -First 1
    if ($null -eq $achado) {
        $module.FailJson('opção qn720: o programa qn720 não está no PATH do host; informe o caminho dele na opção qn720')
    }
    $programa = $achado.Path
}
elseif (-not (Test-Path -LiteralPath $programa -PathType Leaf)) {
    $module.FailJson("opção qn720: $programa não é um programa executável")
}

$conferindo = $module.CheckMode
$comando = 'atualiza'
if ($conferindo) { $comando = 'identifica' }
$argv = Get-LinhaDeComando $comando

# O qn720 escreve UTF-8 num cano; Run-Command lê UTF-8 por padrão.
$execucao = Run-Command -command (Argv-ToString -arguments $argv)
$rc = $execucao.rc
$module.Result.rc = $rc
$module.Result.stderr = $execucao.stderr
$lida = Read-Saida $execucao
if ($null -eq $lida.saida) {
    $module.Result.stdout = $execucao.stdout
    $module.FailJson("$($lida.problema) (código de saída $rc): $($execucao.stderr.Trim())")
}
$saida = $lida.saida
if ($module.Params.historico) {
    $module.Result.historico = Read-Historico
}

$diff = $null
if ($daLoja -contains $alvo) {
    if ($alvo -eq 'impressoras' -and @($valor).Count -eq 1 -and $saida['codigo'] -ne 2) {
        $saida = ConvertTo-Loja $saida $comando
    }
    # Sem a lista, com um código de falha, o qn720 parou antes de ter impressoras: um erro de
    # uso, nenhuma QN720 na faixa, um erro interno.
    $impressoras = $saida['impressoras']
    if ($null -eq $impressoras -and $saida['codigo'] -ne 0) { $impressoras = @() }
    $outros = $saida['outros']
    if ($null -eq $outros) { $outros = @() }
    if (-not (Test-ListaDeObjetos $impressoras) -or -not (Test-ListaDeObjetos $outros)) {
        $module.Result.qn720 = $saida
        $module.FailJson("a saída do qn720 não traz a lista das impressoras (código de saída $rc)")
    }
    $module.Result.impressoras = $impressoras
    $module.Result.outros = $outros
    $module.Result.ansible_facts = @{
        qn720 = @{ rede = $saida['rede']; impressoras = $impressoras; outros = $outros; resumo = $saida['resumo'] }
    }
    $onde = $valor
    if ($alvo -eq 'impressoras') { $onde = @($valor) -join ', ' }
    $diff = Get-DiferencaDaLoja $impressoras $onde
}
else {
    $impressoras = @($saida)
    $lidaDepois = $null -ne $saida['versao_depois']
    $disponivel = $saida['atualizacao_disponivel']
    if ($saida['resultado'] -eq 'atualizada') { $disponivel = $false }
    $module.Result.ansible_facts = @{
        qn720 = @{
            modelo = $saida['modelo']
            versao = $(if ($lidaDepois) { $saida['versao_depois'] } else { $saida['versao_antes'] })
            data = $(if ($lidaDepois) { $saida['data_depois'] } else { $saida['data_antes'] })
            versao_pacote = $saida['versao_pacote']
            data_pacote = $saida['data_pacote']
            atualizacao_disponivel = $disponivel
            resultado = $saida['resultado']
            codigo = $saida['codigo']
        }
    }
    $lidas = Get-Versoes $saida
    if ($null -ne $lidas) {
        $titulo = "$($saida['modelo']) em $valor"
        $diff = @{ before = $lidas[0]; after = $lidas[1]; before_header = $titulo; after_header = $titulo }
    }
}

$module.Result.qn720 = $saida
$module.Result.msg = $saida['mensagem']
Write-AvisosDeInterrupcao $impressoras
# O diff só sai com --diff (o Ansible.Basic o omite sem ele).
if ($null -ne $diff) {
    foreach ($chave in $diff.Keys) { $module.Diff[$chave] = $diff[$chave] }
}
$module.Result.changed = Test-Mudou $impressoras
if ($saida['codigo'] -ne 0) {
    $mensagem = [String]$saida['mensagem']
    if ($saida['codigo'] -eq 2) {
        $mensagem = Get-MensagemDeUso $mensagem
    }
    elseif ($daLoja -contains $alvo) {
        $mensagem = Get-MensagemDasFalhas $saida $impressoras
    }
    $module.FailJson($mensagem)
}
$module.ExitJson()
