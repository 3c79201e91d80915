#!powershell

# O lado Windows do módulo firmware (a documentação está em firmware.py): roda o qn720.exe e
# lê o objeto JSON dele, com as mesmas regras do lado Python para changed, failed, msg, fatos
# e diff. Só usa os utilitários de módulo do próprio ansible-core.

#AnsibleRequires -CSharpUtil Ansible.Basic
#Requires -Module Ansible.ModuleUtils.ArgvParser
#Requires -Module Ansible.ModuleUtils.CommandUtil

$definicao = @{
    options = @{
        tcp = @{ type = 'str' }
        porta = @{ type = 'str' }
        espera_reinicio = @{ type = 'int' }
        qn720 = @{ type = 'path' }
    }
    supports_check_mode = $true
}
$module = [Ansible.Basic.AnsibleModule]::Create($args, $definicao)

# Vazio vale como ausente, como no lado Python.
$tcp = $module.Params.tcp
$porta = $module.Params.porta
$esperaReinicio = $module.Params.espera_reinicio
if ([String]::IsNullOrEmpty($tcp) -eq [String]::IsNullOrEmpty($porta)) {
    $module.FailJson('opções tcp e porta: informe a impressora com tcp (pela rede) ou com porta (serial ou USB), uma das duas')
}
if ($null -ne $esperaReinicio -and $esperaReinicio -lt 0) {
    $module.FailJson("opção espera_reinicio: $esperaReinicio não é um número de segundos (0 ou mais)")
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

# O valor vai colado na opção (--tcp=VALOR): um endereço ou uma porta que começassem com "-"
# seriam lidos pelo qn720 como outra opção.
$conferindo = $module.CheckMode
$argv = @($programa)
if ($conferindo) { $argv += 'identifica' } else { $argv += 'atualiza' }
if (-not [String]::IsNullOrEmpty($tcp)) { $argv += "--tcp=$tcp" } else { $argv += "--serial=$porta" }
if (-not $conferindo) {
    $argv += '--sim'
    if ($null -ne $esperaReinicio) { $argv += "--espera-reinicio=$esperaReinicio" }
}
$argv += '--json'

# O qn720 escreve UTF-8 num cano; Run-Command lê UTF-8 por padrão.
$execucao = Run-Command -command (Argv-ToString -arguments $argv)
$rc = $execucao.rc
$module.Result.rc = $rc
$module.Result.stderr = $execucao.stderr

$saida = $null
try {
    $saida = [Ansible.Basic.AnsibleModule]::FromJson($execucao.stdout)
}
catch {
    $saida = $null
}
# FromJson, no Windows PowerShell, dá um Dictionary[string, object], com os números pequenos
# como Int32.
$problema = $null
if ($saida -isnot [System.Collections.IDictionary] -or $saida['codigo'] -isnot [int]) {
    $problema = 'a saída do qn720 não é um objeto JSON com o código'
}
elseif ($saida['codigo'] -ne $rc) {
    $problema = "o qn720 saiu com o código $rc, e o JSON dele diz $($saida['codigo'])"
}
if ($null -ne $problema) {
    $module.Result.stdout = $execucao.stdout
    $module.FailJson("$problema (código de saída $rc): $($execucao.stderr.Trim())")
}

$module.Result.qn720 = $saida
$module.Result.msg = $saida['mensagem']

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

# O diff só sai com --diff (o Ansible.Basic o omite sem ele).
if ($null -ne $saida['versao_antes']) {
    $antes = "versão $($saida['versao_antes']) ($($saida['data_antes']))`n"
    if ($conferindo) {
        $depois = $antes
        if ($saida['atualizacao_disponivel'] -eq $true) {
            $depois = "versão $($saida['versao_pacote']) ($($saida['data_pacote']))`n"
        }
    }
    elseif ($lidaDepois) {
        $depois = "versão $($saida['versao_depois']) ($($saida['data_depois']))`n"
    }
    elseif ($saida['codigo'] -eq 0) {
        $depois = $antes
    }
    else {
        $depois = "versão não lida depois da tentativa`n"
    }
    $onde = if (-not [String]::IsNullOrEmpty($tcp)) { $tcp } else { $porta }
    $titulo = "$($saida['modelo']) em $onde"
    $module.Diff.before = $antes
    $module.Diff.after = $depois
    $module.Diff.before_header = $titulo
    $module.Diff.after_header = $titulo
}

if ($saida['codigo'] -ne 0) {
    $mensagem = [String]$saida['mensagem']
    if ($saida['codigo'] -eq 2) {
        # Um erro de uso do qn720, com o nome da opção do módulo que o causou.
        $opcoes = [ordered]@{ '--espera-reinicio' = 'espera_reinicio'; '--serial' = 'porta'; '--tcp' = 'tcp' }
        $citada = $opcoes.Keys | Where-Object { $mensagem.Contains($_) } | Select-Object -First 1
        if ($null -ne $citada) {
            $mensagem = "opção $($opcoes[$citada]): $mensagem"
        }
        else {
            $mensagem = "o qn720 recusou a chamada do módulo: $mensagem"
        }
    }
    $module.FailJson($mensagem)
}
if ($conferindo) {
    $module.Result.changed = $saida['atualizacao_disponivel'] -eq $true
}
else {
    $module.Result.changed = $saida['resultado'] -eq 'atualizada'
}
$module.ExitJson()
