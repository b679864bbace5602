# Checks of the scripts that Windows runs, the setup's and the Windows test kit's, against what the script host
# of every Windows machine, Windows PowerShell 5.1 on .NET Framework 4.8, understands: its syntax, its cmdlets
# (WindowsPowerShell51Cmdlets.json), the types of .NET Framework 4.8; the setup's script also against the host
# facilities that it relies on, and the kit's files against what Windows reads of their bytes.

using namespace System.Management.Automation.Language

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

# PowerShell 7's automatic variables, which Windows PowerShell 5.1 lacks: there they are empty, and read as false.
$script:NewerVariables = 'IsWindows', 'IsLinux', 'IsMacOS', 'IsCoreCLR', 'PSStyle', 'EnabledExperimentalFeatures',
    'PSNativeCommandArgumentPassing', 'PSNativeCommandUseErrorActionPreference'

# An escape that PowerShell 7 added to double-quoted strings, `e or `u{...}, after an even run of backticks;
# Windows PowerShell 5.1 reads it as the letter alone.
$script:NewerEscape = '(?<!`)(?:``)*`(e|u\{)'

# Numbers in the forms that PowerShell 7 added: binary, and the type suffixes u, y, uy, s, us, ul and n.
$script:NewerNumber = '(?i)^(0b[01]+|(0x[0-9a-f]+|\d*\.?\d+(e[+-]?\d+)?)(uy|us|ul|lu|u|y|s|n)(kb|mb|gb|tb|pb)?)$'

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
    # Compiled on first use, not at import, which the tests' discovery does; once per process, as a second
    # Add-Type of the same type would fail.
    if (-not ('Tirvanta.ScriptCheck.FrameworkReference' -as [type])) {
        Add-Type -Path (Join-Path $PSScriptRoot 'FrameworkReference.cs')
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

function Get-CmdletTable {
    # Windows PowerShell 5.1's cmdlets, from the table that tools/windows-powershell/make_cmdlet_table.py
    # makes: a table that is missing or cannot be read stops the check, never lets a call pass unchecked.
    param([Parameter(Mandatory)][AllowEmptyString()][string]$Path)
    $what = "the table of Windows PowerShell 5.1's cmdlets"
    $remedy = 'make cmdlet-table CMDLETS=PATH/cmdlets.json makes it from cmdlets.json.'
    if (-not $Path -or -not (Test-Path -LiteralPath $Path -PathType Leaf)) {
        throw "No $what at '$Path'; $remedy"
    }
    try {
        $read = [IO.File]::ReadAllText($Path) | ConvertFrom-Json -AsHashtable
    } catch {
        throw "Cannot read $what at '${Path}': $($_.Exception.Message); $remedy"
    }
    $parts = 'cmdlets', 'commonParameters', 'enumerations', 'notHeld'
    if ($read -isnot [Collections.IDictionary] -or
        ($parts | Where-Object { $read[$_] -isnot [Collections.IDictionary] }) -or -not $read['cmdlets'].Count) {
        throw "Cannot read $what at '${Path}': it is no table of $($parts -join ', ') with cmdlets in it; $remedy"
    }
    $byName = { [Collections.Generic.Dictionary[string, object]]::new([StringComparer]::OrdinalIgnoreCase) }
    $table = [pscustomobject]@{
        Path = $Path; Read = $read; Cmdlets = (& $byName); Entries = (& $byName); NotHeld = (& $byName)
        Common = (& $byName)
    }
    foreach ($name in $read['cmdlets'].Keys) {
        $table.Cmdlets[$name] = $name
    }
    foreach ($name in $read['notHeld'].Keys) {
        $table.NotHeld[$name] = $read['notHeld'][$name]
    }
    foreach ($name in $read['commonParameters'].Keys) {
        $parameter = ConvertTo-TableParameter -Table $table -Name $name -Read $read['commonParameters'][$name]
        foreach ($written in @($name) + $parameter.Aliases) {
            $table.Common[$written] = $parameter
        }
    }
    $table
}

function ConvertTo-TableParameter {
    # A parameter of the table as the check reads it: the values it takes where only some are, and per
    # parameter set the position it takes a positional argument at ($null: named only).
    param([Parameter(Mandatory)][object]$Table, [Parameter(Mandatory)][string]$Name, [object]$Read)
    if ($Read -isnot [Collections.IDictionary]) {
        throw "Cannot read the parameter -$Name in the table at '$($Table.Path)'"
    }
    # Read by key: a dictionary's own members (Values, Keys) would hide keys of those names.
    $values = if ($Read['values']) {
        $Read['values']
    } elseif ($Read['type']) {
        $Table.Read['enumerations'][$Read['type']]
    }
    $sets = [Collections.Generic.Dictionary[string, object]]::new([StringComparer]::OrdinalIgnoreCase)
    if ($Read['sets'] -is [Collections.IDictionary]) {
        foreach ($set in $Read['sets'].Keys) {
            $sets[$set] = $Read['sets'][$set]['position']
        }
    }
    [pscustomobject]@{
        Name = $Name; Aliases = @($Read['aliases'] | Where-Object { $_ }); Switch = [bool]$Read['switch']
        Remaining = [bool]$Read['remainingArguments']; Values = @($values | Where-Object { $_ }); Sets = $sets
    }
}

function Get-TableCmdlet {
    # The table's cmdlet of that name in any letter case, read once; nothing when 5.1 has no such cmdlet.
    param([Parameter(Mandatory)][object]$Table, [Parameter(Mandatory)][string]$Name)
    $spelled = $null
    if (-not $Table.Cmdlets.TryGetValue($Name, [ref]$spelled)) {
        return
    }
    $entry = $null
    if ($Table.Entries.TryGetValue($spelled, [ref]$entry)) {
        return $entry
    }
    $read = $Table.Read['cmdlets'][$spelled]
    if ($read -isnot [Collections.IDictionary] -or $read['parameters'] -isnot [Collections.IDictionary] -or
        -not $read['sets']) {
        throw "Cannot read the cmdlet $spelled in the table at '$($Table.Path)'"
    }
    $parameters = [Collections.Generic.Dictionary[string, object]]::new([StringComparer]::OrdinalIgnoreCase)
    $aliases = [Collections.Generic.Dictionary[string, object]]::new([StringComparer]::OrdinalIgnoreCase)
    foreach ($name in $read['parameters'].Keys) {
        $parameter = ConvertTo-TableParameter -Table $Table -Name $name -Read $read['parameters'][$name]
        $parameters[$name] = $parameter
        foreach ($alias in $parameter.Aliases) {
            $aliases[$alias] = $parameter
        }
    }
    # Per parameter set its parameters, those that take a positional argument and those that take the rest.
    $members = @{}
    foreach ($set in $read['sets']) {
        $names = [Collections.Generic.HashSet[string]]::new([StringComparer]::OrdinalIgnoreCase)
        $positional = [Collections.Generic.List[string]]::new()
        $remaining = [Collections.Generic.List[string]]::new()
        foreach ($parameter in $parameters.Values) {
            $key = if ($parameter.Sets.ContainsKey($set)) {
                $set
            } elseif ($parameter.Sets.ContainsKey('(All)')) {
                '(All)'
            }
            if (-not $key) {
                continue
            }
            $null = $names.Add($parameter.Name)
            if (-not $parameter.Switch -and $null -ne $parameter.Sets[$key]) {
                $positional.Add($parameter.Name)
            }
            if ($parameter.Remaining) {
                $remaining.Add($parameter.Name)
            }
        }
        $members[$set] = [pscustomobject]@{ Names = $names; Positional = $positional; Remaining = $remaining }
    }
    $entry = [pscustomobject]@{
        Name = $spelled; Module = $read['module']; Sets = @($read['sets']); Parameters = $parameters
        Aliases = $aliases; Members = $members
    }
    $Table.Entries[$spelled] = $entry
    $entry
}

function Resolve-TableParameter {
    # The parameter that a call names: by its full name, a common parameter's too, or with -Kit also by an
    # alias that 5.1 knows. Abbreviations are never taken, as the scripts write names out.
    param([Parameter(Mandatory)][object]$Table, [Parameter(Mandatory)][object]$Cmdlet,
        [Parameter(Mandatory)][string]$Written, [switch]$Kit)
    $found = $null
    if ($Cmdlet.Parameters.TryGetValue($Written, [ref]$found)) {
        return $found
    }
    if ($Table.Common.TryGetValue($Written, [ref]$found) -and ($Kit -or $found.Name -eq $Written)) {
        return $found
    }
    if ($Kit -and $Cmdlet.Aliases.TryGetValue($Written, [ref]$found)) {
        return $found
    }
}

function Find-ParameterValueViolation {
    # A constant argument of a parameter that takes only some values (-Encoding, -ErrorAction) must be one
    # that 5.1 takes, by name: a number is no value of an enumeration there.
    param([Parameter(Mandatory)][object]$Parameter, [Parameter(Mandatory)][string]$Command, [Ast]$Argument,
        [Parameter(Mandatory)][string]$Where)
    if (-not $Parameter.Values -or $Argument -isnot [ConstantExpressionAst]) {
        return
    }
    $value = if ($Argument -is [StringConstantExpressionAst]) { $Argument.Value } else { $Argument.Extent.Text }
    if ($Argument -isnot [StringConstantExpressionAst] -or $value -notin $Parameter.Values) {
        "-$($Parameter.Name) $value of $Command is not a value that Windows PowerShell 5.1 takes " +
        "($($Parameter.Values -join ', ')) at $Where"
    }
}

function Find-CommandCallViolation {
    # A call of a cmdlet against Windows PowerShell 5.1's table: the cmdlet itself, each named parameter, the
    # values of those that take only some, one parameter set that takes the named parameters together and
    # the positional arguments, as many as that set has positions for (or a parameter that takes the rest).
    param(
        [Parameter(Mandatory)][object]$Table,
        [Parameter(Mandatory)][CommandAst]$Node,
        [Parameter(Mandatory)][string]$Name,
        [Parameter(Mandatory)][string]$Where,
        [switch]$Kit
    )
    $module, $bare = if ($Name.Contains('\')) { $Name.Split('\', 2) } else { $null, $Name }
    $notHeld = $null
    if ($Table.NotHeld.TryGetValue($bare, [ref]$notHeld)) {
        return "$bare $notHeld, so the check refuses it, at $Where"
    }
    $cmdlet = Get-TableCmdlet -Table $Table -Name $bare
    if (-not $cmdlet -or ($module -and $module -ne $cmdlet.Module)) {
        return "$Name is no cmdlet of Windows PowerShell 5.1 (its table has no such name; a command alias is not " +
        'taken) nor a function of the script or the kit at ' + $Where
    }
    $named = @{}
    $positional = 0
    $unsure = $false
    $elements = $Node.CommandElements
    for ($index = 1; $index -lt $elements.Count; $index++) {
        $element = $elements[$index]
        if ($element -is [CommandParameterAst]) {
            $written = $element.ParameterName
            $parameter = Resolve-TableParameter -Table $Table -Cmdlet $cmdlet -Written $written -Kit:$Kit
            $argument = $element.Argument
            if (-not $parameter) {
                $prefixed = @($cmdlet.Parameters.Keys | Where-Object { $_.StartsWith($written, 'OrdinalIgnoreCase') })
                $hint = if ($prefixed.Count -eq 1) { " (write -$($prefixed[0]) out)" } else { '' }
                $alias = if ($Kit) { ' nor an alias of one' } else { '' }
                "-$written is no parameter of $($cmdlet.Name) in Windows PowerShell 5.1$alias$hint at $Where"
                # What it would take is unknown, so the positional arguments cannot be counted.
                $unsure = $true
                continue
            }
            if (-not $argument -and -not $parameter.Switch -and $index + 1 -lt $elements.Count -and
                $elements[$index + 1] -isnot [CommandParameterAst]) {
                $index++
                $argument = $elements[$index]
            }
            Find-ParameterValueViolation -Parameter $parameter -Command $cmdlet.Name -Argument $argument -Where $Where
            if (-not $Table.Common.ContainsKey($parameter.Name)) {
                $named[$parameter.Name] = $parameter
            }
        } elseif ($element -is [VariableExpressionAst] -and $element.Splatted) {
            $unsure = $true
        } else {
            $positional++
        }
    }
    # Loops rather than pipelines: this runs for every call of every script checked.
    $sets = foreach ($set in $cmdlet.Sets) {
        $takes = $true
        foreach ($parameter in $named.Keys) {
            if (-not $cmdlet.Members[$set].Names.Contains($parameter)) {
                $takes = $false
                break
            }
        }
        if ($takes) {
            $set
        }
    }
    if (-not $sets) {
        return "no parameter set of $($cmdlet.Name) in Windows PowerShell 5.1 takes " +
        "$(@($named.Keys | Sort-Object | ForEach-Object { "-$_" }) -join ' with ') at $Where"
    }
    if ($unsure -or $positional -eq 0) {
        return
    }
    $most = 0
    foreach ($set in $sets) {
        $members = $cmdlet.Members[$set]
        foreach ($parameter in $members.Remaining) {
            if (-not $named.ContainsKey($parameter)) {
                return
            }
        }
        $positions = 0
        foreach ($parameter in $members.Positional) {
            if (-not $named.ContainsKey($parameter)) {
                $positions++
            }
        }
        if ($positional -le $positions) {
            return
        }
        $most = [math]::Max($most, $positions)
    }
    "$($cmdlet.Name) takes at most $most positional arguments with these parameters in Windows PowerShell 5.1, " +
    "here $positional, at $Where"
}

function Test-AdvancedParameter {
    # Whether parameters are those of an advanced script or function: a [CmdletBinding()] on their block, or
    # a [Parameter()] on one of them.
    param([AttributeBaseAst[]]$Attributes, [ParameterAst[]]$Parameters)
    $names = @($Attributes) + @($Parameters | ForEach-Object { $_.Attributes }) | Where-Object {
        $_ -is [AttributeAst] } | ForEach-Object { $_.TypeName.Name -replace '^System\.Management\.Automation\.', '' }
    [bool]@($names | Where-Object { $_ -in 'CmdletBinding', 'CmdletBindingAttribute', 'Parameter',
            'ParameterAttribute' })
}

function Find-AdvancedDefaultViolation {
    # Defaults of an advanced script's parameters that read where the script is: Windows PowerShell 5.1 leaves
    # $PSScriptRoot, $PSCommandPath and $MyInvocation's script empty while it binds them under -File, which
    # PowerShell 7 fills. An advanced function's are held to the same, the form that behaves the same anywhere.
    param([ParameterAst[]]$Parameters, [Parameter(Mandatory)][bool]$OfScript, [Parameter(Mandatory)][int]$LineOffset)
    $why = if ($OfScript) {
        'script, which Windows PowerShell 5.1 leaves empty there under -File'
    } else {
        'function, held to the rule of an advanced script''s, which Windows PowerShell 5.1 leaves empty under -File'
    }
    foreach ($parameter in $Parameters | Where-Object DefaultValue) {
        $read = $parameter.DefaultValue.FindAll({ param($inner)
                $inner -is [VariableExpressionAst] -and
                ($inner.VariablePath.UserPath -replace '^(script|global|local):', '') -in
                'PSScriptRoot', 'PSCommandPath', 'MyInvocation' }, $true) | Select-Object -First 1
        if ($read) {
            $written = $parameter.Extent.Text -replace '\s+', ' '
            "default of $($parameter.Name.Extent.Text) reads $($read.Extent.Text) in the parameters of an advanced " +
            "$why; set it in the body at line $($parameter.Extent.StartLineNumber + $LineOffset): $written"
        }
    }
}

function Find-TokenViolation {
    # Forms newer than Windows PowerShell 5.1 that only the tokens show: a pipe that opens a line, and the type
    # suffixes and binary form of numbers that PowerShell 7 added.
    param([Token[]]$Tokens, [Parameter(Mandatory)][int]$LineOffset)
    $previous = [TokenKind]::NewLine
    foreach ($token in $Tokens) {
        $kind = $token.Kind
        if ($kind -eq [TokenKind]::Pipe -and $previous -eq [TokenKind]::NewLine) {
            "pipe at the start of a line (PowerShell 7) at line $($token.Extent.StartLineNumber + $LineOffset)"
        }
        if ($kind -eq [TokenKind]::Number -and $token.Text -match $script:NewerNumber) {
            "number form of PowerShell 7 at line $($token.Extent.StartLineNumber + $LineOffset): $($token.Text)"
        }
        if ($kind -ne [TokenKind]::Comment) {
            $previous = $kind
        }
    }
}

function Find-ScriptViolation {
    # One text per finding: parse errors, syntax newer than Windows PowerShell 5.1, calls that its cmdlets
    # (Cmdlets, from Get-CmdletTable) do not take, parameter defaults that it leaves empty, types, static
    # members, overloads and enumeration values that .NET Framework 4.8 (Framework, from
    # Get-FrameworkReference) lacks, and for the setup's script commands, parameters and methods outside its
    # facilities. With -Kit, a script of the Windows test kit, run by the same Windows PowerShell 5.1: any
    # cmdlet of 5.1 and any function of the kit (KnownFunction) by full name, its parameters also by their
    # aliases, any method; and each single-quoted here-string, the form of every script text that the kit
    # hands to another script host, is checked as such a script of its own (LineOffset: the lines before it).
    param(
        [Parameter(Mandatory)][AllowEmptyString()][string]$Text,
        [Parameter(Mandatory)][object]$Framework,
        [Parameter(Mandatory)][object]$Cmdlets,
        [switch]$Kit,
        [string[]]$KnownFunction = @(),
        [int]$LineOffset = 0
    )
    $tokens = $null
    $errors = $null
    $ast = [System.Management.Automation.Language.Parser]::ParseInput($Text, [ref]$tokens, [ref]$errors)
    foreach ($parseError in $errors) {
        "parse error at line $($parseError.Extent.StartLineNumber + $LineOffset): $($parseError.Message)"
    }
    Find-TokenViolation -Tokens $tokens -LineOffset $LineOffset
    $functions = @($ast.FindAll({ param($node)
                $node -is [System.Management.Automation.Language.FunctionDefinitionAst] }, $true) |
            ForEach-Object Name) + $KnownFunction
    $nodes = $ast.FindAll({ $true }, $true)
    foreach ($node in $nodes) {
        $where = "line $($node.Extent.StartLineNumber + $LineOffset): $($node.Extent.Text -replace '\s+', ' ')"
        switch ($node.GetType().Name) {
            'TernaryExpressionAst' { "ternary operator at $where" }
            'PipelineChainAst' { "pipeline chain (&& or ||) at $where" }
            'BinaryExpressionAst' {
                if ($node.Operator -eq 'QuestionQuestion') { "null-coalescing operator at $where" }
                if ($node.Operator -in 'Ireplace', 'Creplace' -and $node.Right -is [ArrayLiteralAst] -and
                    $node.Right.Elements[-1] -is [ScriptBlockExpressionAst]) {
                    "-replace with a script block (PowerShell 7; 5.1 inserts the block's text) at $where"
                }
                if ($node.Operator -eq 'DotDot' -and @($node.Left, $node.Right | Where-Object {
                            $_ -is [StringConstantExpressionAst] -and $_.Value -match '^\D$' })) {
                    "range of characters (PowerShell 7) at $where"
                }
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
            'TypeDefinitionAst' {
                if ($node.IsEnum -and $node.BaseTypes.Count) { "underlying type of an enum (PowerShell 7) at $where" }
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
            'VariableExpressionAst' {
                $variable = $node.VariablePath.UserPath -replace '^(script|global|local):', ''
                if ($variable -in $script:NewerVariables) {
                    "automatic variable `$$variable of PowerShell 7, empty in Windows PowerShell 5.1, at $where"
                }
            }
            'ParamBlockAst' {
                if (Test-AdvancedParameter -Attributes $node.Attributes -Parameters $node.Parameters) {
                    # The script's own parameters are those of the block that nothing holds.
                    Find-AdvancedDefaultViolation -Parameters $node.Parameters -OfScript (-not $node.Parent.Parent) `
                        -LineOffset $LineOffset
                }
            }
            'FunctionDefinitionAst' {
                if ($node.Parameters -and (Test-AdvancedParameter -Parameters $node.Parameters)) {
                    Find-AdvancedDefaultViolation -Parameters $node.Parameters -OfScript $false -LineOffset $LineOffset
                }
            }
            'StringConstantExpressionAst' {
                if ($node.StringConstantType -in 'DoubleQuoted', 'DoubleQuotedHereString' -and
                    $node.Extent.Text -match $script:NewerEscape) {
                    "escape ``$($Matches[1]) of PowerShell 7 at $where"
                }
                if ($Kit -and $node.StringConstantType -eq 'DoubleQuotedHereString') {
                    "double-quoted here-string in the kit, whose here-strings are single-quoted script texts " +
                    "at $where"
                }
                if ($Kit -and $node.StringConstantType -eq 'SingleQuotedHereString') {
                    # Run by another script host, which has none of the kit's functions.
                    Find-ScriptViolation -Text $node.Value -Framework $Framework -Cmdlets $Cmdlets -Kit `
                        -LineOffset ($node.Extent.StartLineNumber + $LineOffset)
                }
            }
            'ExpandableStringExpressionAst' {
                if ($node.Extent.Text -match $script:NewerEscape) {
                    "escape ``$($Matches[1]) of PowerShell 7 at $where"
                }
                if ($Kit -and $node.StringConstantType -eq 'DoubleQuotedHereString') {
                    "double-quoted here-string in the kit, whose here-strings are single-quoted script texts " +
                    "at $where"
                }
            }
            'CommandAst' {
                $name = $node.GetCommandName()
                if ($name -in $functions) {
                    break
                }
                if ($Kit) {
                    # A command run through a variable is the script's own; a program is Windows', not 5.1's.
                    if ($name -and $name -notmatch '\.(exe|com|bat|cmd)$') {
                        Find-CommandCallViolation -Table $Cmdlets -Node $node -Name $name -Where $where -Kit
                    }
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
                $outside = foreach ($parameter in $node.CommandElements | Where-Object {
                        $_ -is [System.Management.Automation.Language.CommandParameterAst] }) {
                    if ($parameter.ParameterName -cnotin $script:AllowedCommands[$name]) {
                        "parameter -$($parameter.ParameterName) of $name outside the setup's facilities at $where"
                    }
                }
                $outside
                if (-not $outside) {
                    Find-CommandCallViolation -Table $Cmdlets -Node $node -Name $name -Where $where
                }
                Find-NewObjectTypeViolation -Framework $Framework -Node $node -Where $where
            }
            'InvokeMemberExpressionAst' {
                if ($node.Static) {
                    Find-StaticMemberViolation -Framework $Framework -Node $node -Where $where
                } elseif (-not $Kit -and $node.Member.Extent.Text -cnotin $script:AllowedMethods) {
                    "method outside the setup's facilities at $where"
                }
            }
        }
    }
}

function Get-FunctionName {
    # The names of the functions that a script defines, for the other scripts that import or dot-source it.
    param([Parameter(Mandatory)][AllowEmptyString()][string]$Text)
    [Parser]::ParseInput($Text, [ref]$null, [ref]$null).FindAll({ param($node)
            $node -is [FunctionDefinitionAst] }, $true) | ForEach-Object Name
}

function Get-KitFile {
    # The files of the Windows test kit's folder that Windows reads, found by listing it, so that a new module
    # is held as the others are: its scripts (IsScript) and the files that cmd.exe and Notepad read (IsCrLf).
    param([Parameter(Mandatory)][string]$Folder)
    $root = (Resolve-Path -LiteralPath $Folder).Path
    Get-ChildItem -LiteralPath $root -Recurse -File | Where-Object {
        $_.Extension -in '.ps1', '.psm1', '.psd1', '.cmd', '.txt' } | Sort-Object FullName | ForEach-Object {
        [pscustomobject]@{
            Name = [IO.Path]::GetRelativePath($root, $_.FullName)
            Path = $_.FullName
            IsScript = $_.Extension -in '.ps1', '.psm1', '.psd1'
            IsCrLf = $_.Extension -in '.cmd', '.txt'
        }
    }
}

function Find-TextViolation {
    # What Windows would misread in a file's bytes: any byte outside ASCII (Windows PowerShell 5.1 reads a
    # script without a byte-order mark in the ANSI code page, cmd.exe a batch file in the OEM one), control
    # characters but tab and line ends, and with -CrLf a line end that is not CR LF, as cmd.exe and Notepad
    # read them. The first ten findings, and how many more there are.
    param([Parameter(Mandatory)][AllowEmptyCollection()][byte[]]$Bytes, [switch]$CrLf)
    # Latin-1 keeps one character per byte, so positions are byte offsets.
    $text = [Text.Encoding]::Latin1.GetString($Bytes)
    $pattern = if ($CrLf) { '[^\x09\x0D\x0A\x20-\x7E]|\r(?!\n)|(?<!\r)\n' } else { '[^\x09\x0D\x0A\x20-\x7E]' }
    $found = [regex]::Matches($text, $pattern)
    foreach ($match in $found | Select-Object -First 10) {
        $line = 1 + ([regex]::Matches($text.Substring(0, $match.Index), '\n')).Count
        $byte = [int][char]$match.Value
        if ($match.Value -eq "`n") {
            "line $line ends in a line feed without a carriage return"
        } elseif ($match.Value -eq "`r") {
            "line $line holds a carriage return without a line feed"
        } else {
            "line $line holds byte 0x$($byte.ToString('X2')), which is not printable ASCII"
        }
    }
    if ($found.Count -gt 10) {
        "and $($found.Count - 10) more"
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

Export-ModuleMember -Function Get-FrameworkReference, Get-CmdletTable, Find-ScriptViolation, Get-FunctionName,
    Get-KitFile, Find-TextViolation, Get-CodeToken
