# Checks of a setup script's text against what the script host of every Windows machine, Windows
# PowerShell 5.1 on .NET Framework 4.8, understands, and against the host facilities that the setup relies on.

using namespace System.Management.Automation.Language

# Loaded once per process: a second Add-Type of the same type would fail.
if (-not ('Tirvanta.ScriptCheck.FrameworkReference' -as [type])) {
    Add-Type -Path (Join-Path $PSScriptRoot 'FrameworkReference.cs')
}

# The commands of the setup and the parameters it may give them, by full name.
$script:AllowedCommands = @{
    'Join-Path' = 'Path', 'ChildPath'
    'Select-Object' = 'Unique', 'First'
    'Where-Object' = 'FilterScript'
    'Test-Path' = 'LiteralPath', 'PathType'
    'New-Item' = 'Path', 'ItemType', 'Force'
    'New-ItemProperty' = 'LiteralPath', 'Path', 'Name', 'Value', 'PropertyType', 'Force'
    'Copy-Item' = 'LiteralPath', 'Destination', 'Force'
    'Unblock-File' = 'LiteralPath'
    'Remove-Item' = 'LiteralPath', 'Force'
    'Get-ChildItem' = 'LiteralPath', 'Force'
    'Split-Path' = 'Path', 'Parent'
    'Start-Process' = 'FilePath', 'ArgumentList'
    'Add-Type' = 'AssemblyName'
    'New-Object' = 'ComObject', 'TypeName', 'ArgumentList'
}

# Methods that the setup calls on objects, whose types the check cannot tell from the text: those of the
# WScript.Shell COM object and its shortcuts, of the Scripting.FileSystemObject and of the Shell.Application
# object, which no .NET metadata describes, GetBytes and GetString of the System.Text.Encoding of the
# process's ANSI code page, a string's Substring, and WaitOne, ReleaseMutex and Dispose of the
# System.Threading.Mutex that lets one run of a setup at a time change the app.
$script:AllowedMethods = 'CreateShortcut', 'Item', 'Save', 'GetFolder', 'NameSpace', 'GetBytes', 'GetString',
    'Substring', 'WaitOne', 'ReleaseMutex', 'Dispose'

# PowerShell's short names of types, such as [string] for System.String.
$script:TypeAccelerators = [psobject].Assembly.GetType('System.Management.Automation.TypeAccelerators')::Get

function Get-FrameworkReference {
    # The public types and members of .NET Framework 4.8, from the reference assemblies in Path, and with
    # PowerShell those of Windows PowerShell 5.1's own System.Management.Automation (PowerShell Standard).
    param([Parameter(Mandatory)][AllowEmptyString()][string]$Path, [string]$PowerShell)
    if (-not $Path -or -not (Test-Path -LiteralPath (Join-Path $Path 'mscorlib.dll') -PathType Leaf)) {
        throw "No .NET Framework 4.8 reference assemblies (mscorlib.dll) in '$Path'; " +
        'tools/install-deps.sh test fetches them.'
    }
    $folders = @((Resolve-Path -LiteralPath $Path).Path)
    if ($PSBoundParameters.ContainsKey('PowerShell')) {
        if (-not $PowerShell -or
            -not (Test-Path -LiteralPath (Join-Path $PowerShell 'System.Management.Automation.dll') -PathType Leaf)) {
            throw "No PowerShell Standard 5.1 reference assembly (System.Management.Automation.dll) in " +
            "'$PowerShell'; tools/install-deps.sh test fetches it."
        }
        $folders += (Resolve-Path -LiteralPath $PowerShell).Path
    }
    New-Object -TypeName Tirvanta.ScriptCheck.FrameworkReference -ArgumentList (, [string[]]$folders)
}

function Resolve-FrameworkType {
    # The name under which .NET Framework 4.8 holds a type written in a script (a generic type by its
    # definition), found as PowerShell finds it: through its accelerator, else as written or with
    # "System." in front. Nothing when 4.8 lacks the type or one of its type arguments.
    param([Parameter(Mandatory)][object]$Framework, [Parameter(Mandatory)][ITypeName]$TypeName)
    if ($TypeName -is [ArrayTypeName]) {
        $element = Resolve-FrameworkType -Framework $Framework -TypeName $TypeName.ElementType
        if ($element) {
            "$element[$(',' * ($TypeName.Rank - 1))]"
        }
        return
    }
    $name = $TypeName.Name
    if ($TypeName -is [GenericTypeName]) {
        foreach ($argument in $TypeName.GenericArguments) {
            if (-not (Resolve-FrameworkType -Framework $Framework -TypeName $argument)) {
                return
            }
        }
        $name = "$($TypeName.TypeName.Name)``$($TypeName.GenericArguments.Count)"
    }
    $accelerated = $script:TypeAccelerators[$name]
    $candidates = if ($accelerated) { $accelerated.FullName } else { $name, "System.$name" }
    foreach ($candidate in $candidates) {
        $found = $Framework.FindType($candidate)
        if ($found) {
            return $found
        }
    }
}

function Get-StaticMember {
    # What .NET Framework 4.8 holds for [type]::Member or [type]::Method(...): the value's type, the
    # overloads of that name, those that a call with its number of arguments binds to, and the types of
    # what the member gives. Nothing when the type or the member's name is not written out or the type
    # is missing.
    param([Parameter(Mandatory)][object]$Framework, [Parameter(Mandatory)][MemberExpressionAst]$Node)
    if ($Node.Expression -isnot [TypeExpressionAst] -or $Node.Member -isnot [StringConstantExpressionAst]) {
        return
    }
    $type = Resolve-FrameworkType -Framework $Framework -TypeName $Node.Expression.TypeName
    if (-not $type) {
        return
    }
    $name = $Node.Member.Value
    $isCall = $Node -is [InvokeMemberExpressionAst]
    # A call without arguments has none, not one that is empty.
    $arguments = @($Node.Arguments | Where-Object { $null -ne $_ })
    # PowerShell calls a constructor as [type]::new(...).
    $isConstructor = $isCall -and $name -eq 'new'
    $overloads = if ($isConstructor) {
        $Framework.GetConstructors($type)
    } else {
        $Framework.GetStaticMethods($type, $name)
    }
    $fitting = @($overloads | Where-Object {
            $arguments.Count -ge $_.RequiredCount -and
            ($arguments.Count -le $_.ParameterTypes.Count -or $_.HasParamArray) })
    $valueType = $Framework.GetStaticValueType($type, $name)
    $results = if (-not $isCall) { $valueType } elseif ($isConstructor) { $type } else { $fitting.ReturnType }
    [pscustomobject]@{
        Name = "${type}::$name"
        IsCall = $isCall
        Arguments = $arguments
        ValueType = $valueType
        Overloads = @($overloads)
        Fitting = $fitting
        Results = @($results | Where-Object { $_ } | Select-Object -Unique)
    }
}

function Get-ParameterType {
    # The type of the overload's parameter that takes the argument at Index; a params array's element type.
    param([Parameter(Mandatory)][object]$Overload, [Parameter(Mandatory)][int]$Index)
    $types = $Overload.ParameterTypes
    if ($Overload.HasParamArray -and $Index -ge $types.Count - 1) {
        return $types[-1] -replace '\[\]$', ''
    }
    $types[$Index]
}

function Test-EnumValue {
    # Whether PowerShell converts the text to a value of the enumeration: the name of one of its values in
    # any letter case, or for a flags enumeration several such names separated by commas.
    param([Parameter(Mandatory)][object]$Framework, [Parameter(Mandatory)][string]$Type, [string]$Value)
    $names = $Framework.GetEnumNames($Type)
    if (-not $names) {
        return $false
    }
    $parts = if ($Framework.IsFlagsEnum($Type)) { $Value -split ',' } else { , $Value }
    foreach ($part in $parts) {
        if ($part.Trim() -notin $names) {
            return $false
        }
    }
    $true
}

function Test-StringArgument {
    # Whether a call may pass a constant string for a parameter of this type: as text, as a single
    # character, as an enumeration's value, or for a generic parameter.
    param([Parameter(Mandatory)][object]$Framework, [Parameter(Mandatory)][string]$Type, [string]$Value)
    if ($Type -in 'System.String', 'System.Object' -or $Type.StartsWith('!')) {
        return $true
    }
    if ($Type -eq 'System.Char') {
        return $Value.Length -eq 1
    }
    Test-EnumValue -Framework $Framework -Type $Type -Value $Value
}

function Find-StaticMemberViolation {
    # Findings for [type]::Member and [type]::Method(...) against .NET Framework 4.8: the member, an
    # overload for the number of arguments, and one overload that takes every constant string argument.
    param(
        [Parameter(Mandatory)][object]$Framework,
        [Parameter(Mandatory)][MemberExpressionAst]$Node,
        [Parameter(Mandatory)][string]$Where
    )
    if ($Node.Expression -isnot [TypeExpressionAst]) {
        return "static member of a type that is not written out at $Where"
    }
    if ($Node.Member -isnot [StringConstantExpressionAst]) {
        return "static member whose name is not written out at $Where"
    }
    $member = Get-StaticMember -Framework $Framework -Node $Node
    if (-not $member) {
        # The missing type is reported at its type expression.
        return
    }
    $name = $member.Name
    if (-not $member.Overloads -and ($member.IsCall -or -not $member.ValueType)) {
        return "static member $name not in .NET Framework 4.8 at $Where"
    }
    if (-not $member.IsCall) {
        return
    }
    $count = $member.Arguments.Count
    if (-not $member.Fitting) {
        return "no overload of $name with $count arguments in .NET Framework 4.8 at $Where"
    }
    $takingAll = $member.Fitting
    $refused = $false
    for ($index = 0; $index -lt $count; $index++) {
        $value = $member.Arguments[$index]
        if ($value -isnot [StringConstantExpressionAst]) {
            continue
        }
        $types = @($member.Fitting | ForEach-Object { Get-ParameterType -Overload $_ -Index $index })
        $taking = @(for ($each = 0; $each -lt $types.Count; $each++) {
                if (Test-StringArgument -Framework $Framework -Type $types[$each] -Value $value.Value) {
                    $member.Fitting[$each]
                }
            })
        $takingAll = @($takingAll | Where-Object { $_ -in $taking })
        if ($taking) {
            continue
        }
        $refused = $true
        $argument = "'$($value.Value)' for argument $($index + 1) of $name"
        $enums = @($types | Where-Object { $Framework.GetEnumNames($_) } | Select-Object -Unique)
        if ($enums) {
            "enum value $argument not in .NET Framework 4.8 ($($enums -join ', ')) at $Where"
        } else {
            "$argument fits no overload in .NET Framework 4.8 at $Where"
        }
    }
    if (-not $refused -and -not $takingAll) {
        "no overload of $name takes these $count arguments in .NET Framework 4.8 at $Where"
    }
}

function Get-InnerExpression {
    # The expression inside parentheses: ((x)) is x.
    param([Parameter(Mandatory)][Ast]$Node)
    while ($Node -is [ParenExpressionAst] -and $Node.Pipeline.PipelineElements.Count -eq 1 -and
        $Node.Pipeline.PipelineElements[0] -is [CommandExpressionAst]) {
        $Node = $Node.Pipeline.PipelineElements[0].Expression
    }
    $Node
}

function Find-ComparisonViolation {
    # PowerShell converts a constant string compared by -eq or -ne with what a static member gives to that
    # member's enumeration type, so the string must name one of its values.
    param(
        [Parameter(Mandatory)][object]$Framework,
        [Parameter(Mandatory)][BinaryExpressionAst]$Node,
        [Parameter(Mandatory)][string]$Where
    )
    if ($Node.Operator -notin 'Ieq', 'Ine', 'Ceq', 'Cne') {
        return
    }
    $left = Get-InnerExpression -Node $Node.Left
    $right = Get-InnerExpression -Node $Node.Right
    foreach ($pair in ($left, $right), ($right, $left)) {
        $text, $source = $pair
        if ($text -isnot [StringConstantExpressionAst] -or $source -isnot [MemberExpressionAst] -or
            -not $source.Static) {
            continue
        }
        $member = Get-StaticMember -Framework $Framework -Node $source
        $enums = @($member.Results | Where-Object { $Framework.GetEnumNames($_) })
        if ($enums -and -not ($enums | Where-Object {
                    Test-EnumValue -Framework $Framework -Type $_ -Value $text.Value })) {
            "enum value '$($text.Value)' not in .NET Framework 4.8 ($($member.Name) gives $($enums -join ', '))" +
            " at $Where"
        }
    }
}

function Find-NewObjectTypeViolation {
    # The type that New-Object -TypeName names, as a type written in brackets is checked: one that .NET
    # Framework 4.8 holds, written out.
    param(
        [Parameter(Mandatory)][object]$Framework,
        [Parameter(Mandatory)][CommandAst]$Node,
        [Parameter(Mandatory)][string]$Where
    )
    $elements = $Node.CommandElements
    for ($index = 1; $index -lt $elements.Count - 1; $index++) {
        if ($elements[$index] -isnot [CommandParameterAst] -or $elements[$index].ParameterName -ne 'TypeName') {
            continue
        }
        $argument = $elements[$index + 1]
        if ($argument -isnot [StringConstantExpressionAst]) {
            return "type of New-Object that is not written out at $Where"
        }
        $written = [Parser]::ParseInput("[$($argument.Value)]", [ref]$null, [ref]$null).Find({
                param($inner) $inner -is [TypeExpressionAst] }, $true)
        if (-not $written -or -not (Resolve-FrameworkType -Framework $Framework -TypeName $written.TypeName)) {
            "type $($argument.Value) not in .NET Framework 4.8 at $Where"
        }
    }
}

function Find-ScriptViolation {
    # One text per finding: parse errors, syntax newer than Windows PowerShell 5.1, commands and parameters
    # outside the setup's facilities, types, static members, overloads and enumeration values that .NET
    # Framework 4.8 (Framework, from Get-FrameworkReference) lacks, and methods of other objects than
    # the setup's COM objects. With -AnyFacility, any command and method may be called (a script that is not
    # the setup's, run by the same Windows PowerShell 5.1).
    param([Parameter(Mandatory)][string]$Text, [Parameter(Mandatory)][object]$Framework, [switch]$AnyFacility)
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
                Find-ComparisonViolation -Framework $Framework -Node $node -Where $where
            }
            { $_ -in 'TypeExpressionAst', 'TypeConstraintAst' } {
                if (-not (Resolve-FrameworkType -Framework $Framework -TypeName $node.TypeName)) {
                    $written = $node.TypeName.FullName
                    $accelerated = $script:TypeAccelerators[$written]
                    if ($accelerated) {
                        $written += " ($($accelerated.FullName))"
                    }
                    "type $written not in .NET Framework 4.8 at $where"
                }
            }
            'MemberExpressionAst' {
                if ($node.Static) {
                    Find-StaticMemberViolation -Framework $Framework -Node $node -Where $where
                }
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
                if ($AnyFacility) {
                    Find-NewObjectTypeViolation -Framework $Framework -Node $node -Where $where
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
                Find-NewObjectTypeViolation -Framework $Framework -Node $node -Where $where
            }
            'InvokeMemberExpressionAst' {
                if ($node.Static) {
                    Find-StaticMemberViolation -Framework $Framework -Node $node -Where $where
                } elseif (-not $AnyFacility -and $node.Member.Extent.Text -cnotin $script:AllowedMethods) {
                    "method outside the setup's facilities at $where"
                }
            }
        }
    }
}

function Get-CodeToken {
    # What PowerShell's tokenizer finds in a script, comments aside: each token's kind and text, a run of line
    # ends as one (a comment line leaves one behind), none before the first token. Two texts that give the
    # same list are the same script.
    param([Parameter(Mandatory)][AllowEmptyString()][string]$Text)
    $tokens = $null
    $errors = $null
    $null = [Parser]::ParseInput($Text, [ref]$tokens, [ref]$errors)
    $previous = [TokenKind]::NewLine
    foreach ($token in $tokens) {
        if ($token.Kind -eq [TokenKind]::Comment) {
            continue
        }
        if ($token.Kind -ne [TokenKind]::NewLine -or $previous -ne [TokenKind]::NewLine) {
            "$($token.Kind) $($token.Text)"
        }
        $previous = $token.Kind
    }
}

Export-ModuleMember -Function Get-FrameworkReference, Find-ScriptViolation, Get-CodeToken
