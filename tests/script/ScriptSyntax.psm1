# Checks of a setup script's text against what the script host of every Windows machine, Windows
# PowerShell 5.1, understands, and against the host facilities that the setup relies on.

# The commands of the setup and the parameters it may give them, by full name.
$script:AllowedCommands = @{
    'Join-Path' = 'Path', 'ChildPath'
    'Select-Object' = 'Unique', 'First'
    'Where-Object' = 'FilterScript'
    'Test-Path' = 'LiteralPath', 'PathType'
    'New-Item' = 'Path', 'ItemType', 'Force'
    'New-ItemProperty' = 'LiteralPath', 'Path', 'Name', 'Value', 'PropertyType', 'Force'
    'Copy-Item' = 'LiteralPath', 'Destination', 'Force'
    'Remove-Item' = 'LiteralPath', 'Force'
    'Get-ChildItem' = 'LiteralPath', 'Force'
    'Split-Path' = 'Path', 'Parent'
    'Start-Process' = 'FilePath', 'ArgumentList'
    'Add-Type' = 'AssemblyName'
    'New-Object' = 'ComObject'
}

# Static .NET members and methods of the host's objects that the setup may call.
$script:AllowedStaticMembers = @(
    'Convert::FromBase64String'
    'IO.File::WriteAllBytes'
    'IO.File::SetAttributes'
    'Windows.Forms.MessageBox::Show'
)
$script:AllowedMethods = 'CreateShortcut', 'Item', 'Save'

function Find-ScriptViolation {
    # One text per finding: parse errors, syntax newer than Windows PowerShell 5.1, and commands,
    # parameters or .NET members outside the setup's facilities.
    param([Parameter(Mandatory)][string]$Text)
    $tokens = $null
    $errors = $null
    $ast = [System.Management.Automation.Language.Parser]::ParseInput($Text, [ref]$tokens, [ref]$errors)
    foreach ($parseError in $errors) {
        "parse error at line $($parseError.Extent.StartLineNumber): $($parseError.Message)"
    }
    $functions = @($ast.FindAll({ param($node)
                $node -is [System.Management.Automation.Language.FunctionDefinitionAst] }, $true) |
            ForEach-Object Name)
    $nodes = $ast.FindAll({ $true }, $true)
    foreach ($node in $nodes) {
        $where = "line $($node.Extent.StartLineNumber): $($node.Extent.Text -replace '\s+', ' ')"
        switch ($node.GetType().Name) {
            'TernaryExpressionAst' { "ternary operator at $where" }
            'PipelineChainAst' { "pipeline chain (&& or ||) at $where" }
            'BinaryExpressionAst' {
                if ($node.Operator -eq 'QuestionQuestion') { "null-coalescing operator at $where" }
            }
            'AssignmentStatementAst' {
                if ($node.Operator -eq 'QuestionQuestionEquals') { "null-coalescing assignment at $where" }
            }
            { $_ -in 'MemberExpressionAst', 'InvokeMemberExpressionAst', 'IndexExpressionAst' } {
                if ($node.NullConditional) { "null-conditional access at $where" }
            }
            'ScriptBlockAst' {
                if ($node.CleanBlock) { "clean block at $where" }
            }
            'PipelineAst' {
                if ($node.Background) { "background operator & at $where" }
            }
            'StringConstantExpressionAst' {
                if ($node.StringConstantType -ne 'BareWord' -and $node.Extent.Text -match '`u\{') {
                    "unicode escape at $where"
                }
            }
            'ExpandableStringExpressionAst' {
                if ($node.Extent.Text -match '`u\{') { "unicode escape at $where" }
            }
            'CommandAst' {
                $name = $node.GetCommandName()
                if ($name -in $functions) {
                    break
                }
                if (-not $name -or -not $script:AllowedCommands.ContainsKey($name)) {
                    "command outside the setup's facilities at $where"
                    break
                }
                # The dictionary ignores letter case; the name must be written as the command spells it.
                $spelled = $script:AllowedCommands.Keys | Where-Object { $_ -ceq $name }
                if (-not $spelled) {
                    "command not in its own spelling at $where"
                }
                foreach ($parameter in $node.CommandElements | Where-Object {
                        $_ -is [System.Management.Automation.Language.CommandParameterAst] }) {
                    if ($parameter.ParameterName -cnotin $script:AllowedCommands[$name]) {
                        "parameter -$($parameter.ParameterName) of $name outside the setup's facilities at $where"
                    }
                }
            }
            'InvokeMemberExpressionAst' {
                $member = $node.Member.Extent.Text
                if ($node.Static) {
                    $type = $node.Expression.TypeName.FullName
                    if ("${type}::$member" -cnotin $script:AllowedStaticMembers) {
                        "static member outside the setup's facilities at $where"
                    }
                } elseif ($member -cnotin $script:AllowedMethods) {
                    "method outside the setup's facilities at $where"
                }
            }
        }
    }
}

Export-ModuleMember -Function Find-ScriptViolation
