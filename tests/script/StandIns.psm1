# Test-only stand-ins for what the setup script uses of Windows and Linux lacks: the Windows Forms
# message box and its loading, the "WScript.Shell" COM object, the HKCU registry, the start of a
# browser, and a file's alternate data streams, which Windows' copy takes along and Unblock-File
# removes the download mark from. Imported into the setup's own process before the setup script runs
# (see SetupHost.psm1); everything else (files, folders, paths) stays PowerShell's own. Commands that the stand-ins replace
# pass every non-Windows use on to PowerShell's own command of that name. State lives in the case
# folder (see StandInState.psm1). Faults that can be switched on per case, by name in case.json:
#   RegistryKeyCreate  New-Item on a registry key is refused
#   RegistryValueWrite New-ItemProperty on a registry key is refused
#   RegistryKeyRemove  Remove-Item of a registry key is refused

Import-Module (Join-Path $PSScriptRoot 'StandInState.psm1')

$script:CaseRoot = $null
$script:Case = $null
$script:FormsLoaded = $false
$script:AnswerIndex = 0
$script:RegistryDenied = 'Requested registry access is not allowed.'

function Initialize-StandIn {
    param(
        [Parameter(Mandatory)][string]$CaseRoot,
        # The compiled MessageBox.cs; compiled in memory when not given.
        [string]$AssemblyPath
    )
    $script:CaseRoot = $CaseRoot
    $script:Case = Get-StandInCase -CaseRoot $CaseRoot
    if ($AssemblyPath) {
        Microsoft.PowerShell.Utility\Add-Type -Path $AssemblyPath
    } else {
        Microsoft.PowerShell.Utility\Add-Type -Path (Join-Path $PSScriptRoot 'MessageBox.cs')
    }
    [System.Windows.Forms.MessageBox]::Handler = {
        param($text, $caption, $buttons, $icon)
        Show-StandInMessageBox -Text $text -Caption $caption -Buttons $buttons -Icon $icon
    }
}

function Test-StandInFault {
    param([string]$Name)
    @($script:Case.Faults) -contains $Name
}

function New-StandInError {
    param([System.Exception]$Exception, [string]$Id, [object]$Target)
    [System.Management.Automation.ErrorRecord]::new(
        $Exception, $Id, [System.Management.Automation.ErrorCategory]::NotSpecified, $Target)
}

function Show-StandInMessageBox {
    param([string]$Text, [string]$Caption, [System.Windows.Forms.MessageBoxButtons]$Buttons,
        [System.Windows.Forms.MessageBoxIcon]$Icon)
    if (-not $script:FormsLoaded) {
        throw 'Unable to find type [Windows.Forms.MessageBox]: System.Windows.Forms is not loaded.'
    }
    # Error, Hand and Stop share one number, as do Information and Asterisk: record the usual name.
    $iconName = @{ 0 = 'None'; 16 = 'Error'; 32 = 'Question'; 48 = 'Warning'; 64 = 'Information' }[[int]$Icon]
    $answer = 'OK'
    if ($Buttons -ne 'OK') {
        $answers = @($script:Case.Answers)
        if ($script:AnswerIndex -ge $answers.Count) {
            throw "No answer is scripted for the message box '$Text'."
        }
        $answer = $answers[$script:AnswerIndex]
        $script:AnswerIndex++
    }
    $record = [ordered]@{
        Text = $Text; Caption = $Caption; Buttons = [string]$Buttons; Icon = $iconName; Answer = $answer
    }
    Add-StandInRecord -CaseRoot $script:CaseRoot -Name dialogs -Record $record
    [System.Windows.Forms.DialogResult]$answer
}

function Add-Type {
    [CmdletBinding(DefaultParameterSetName = 'FromAssemblyName')]
    param(
        [Parameter(ParameterSetName = 'FromAssemblyName', Mandatory)][string[]]$AssemblyName,
        [Parameter(ParameterSetName = 'FromSource', Mandatory, Position = 0)][string]$TypeDefinition,
        [Parameter(ParameterSetName = 'FromPath', Mandatory, Position = 0)][string[]]$Path,
        [switch]$PassThru
    )
    $forward = @()
    foreach ($assembly in $AssemblyName) {
        if (($assembly -split ',')[0].Trim() -eq 'System.Windows.Forms') {
            $script:FormsLoaded = $true
        } else {
            $forward += $assembly
        }
    }
    if ($PSCmdlet.ParameterSetName -ne 'FromAssemblyName') {
        Microsoft.PowerShell.Utility\Add-Type @PSBoundParameters
    } elseif ($forward) {
        $PSBoundParameters['AssemblyName'] = $forward
        Microsoft.PowerShell.Utility\Add-Type @PSBoundParameters
    }
}

function New-StandInShortcut {
    param([string]$Path)
    if ([IO.Path]::GetExtension($Path) -notin '.lnk') {
        throw 'The shortcut pathname must end with .lnk or .url.'
    }
    $shortcut = [ordered]@{ FullName = $Path }
    # An existing shortcut file is loaded; a new one starts with empty properties.
    $loaded = Read-StandInShortcut -Path $Path
    foreach ($property in 'TargetPath', 'Arguments', 'IconLocation', 'Description', 'WorkingDirectory') {
        $shortcut[$property] = if ($loaded) { $loaded.$property } else { '' }
    }
    $shortcut = [pscustomobject]$shortcut
    $shortcut | Add-Member -MemberType ScriptMethod -Name Save -Value {
        Write-StandInShortcut -Path $this.FullName -Shortcut $this
    }
    $shortcut
}

function New-StandInShell {
    $desktop = if ($script:Case.Desktop) { $script:Case.Desktop } else { Join-Path $script:CaseRoot 'Desktop' }
    $programs = if ($script:Case.Programs) {
        $script:Case.Programs
    } else {
        Join-Path $script:CaseRoot 'Start Menu/Programs'
    }
    $specialFolders = [pscustomobject]@{ Desktop = $desktop; Programs = $programs }
    $specialFolders | Add-Member -MemberType ScriptMethod -Name Item -Value {
        param([string]$Name)
        # Folders that the stand-in does not know are unavailable, for which the shell gives nothing.
        if ($Name -in 'Desktop', 'Programs') {
            $this.$Name
        }
    }
    $shell = [pscustomobject]@{ SpecialFolders = $specialFolders }
    $shell | Add-Member -MemberType ScriptMethod -Name CreateShortcut -Value {
        param([string]$PathName)
        New-StandInShortcut -Path $PathName
    }
    $shell
}

function New-Object {
    [CmdletBinding(DefaultParameterSetName = 'Net')]
    param(
        [Parameter(ParameterSetName = 'Net', Mandatory, Position = 0)][string]$TypeName,
        [Parameter(ParameterSetName = 'Net', Position = 1)][object[]]$ArgumentList,
        [Parameter(ParameterSetName = 'Com', Mandatory, Position = 0)][string]$ComObject,
        [Parameter(ParameterSetName = 'Com')][switch]$Strict,
        [System.Collections.IDictionary]$Property
    )
    if ($PSCmdlet.ParameterSetName -eq 'Net') {
        return Microsoft.PowerShell.Utility\New-Object @PSBoundParameters
    }
    if ($ComObject -ne 'WScript.Shell') {
        throw "The COM object '$ComObject' has no stand-in."
    }
    New-StandInShell
}

function ConvertTo-StandInKeyPath {
    # The key's path below HKEY_CURRENT_USER, or $null for a path outside the HKCU registry.
    param([string]$Path)
    if ($Path -match '^(?:Microsoft\.PowerShell\.Core\\)?(?:HKCU:|Registry::HKEY_CURRENT_USER)(?:[\\/](.*))?$') {
        return (@($Matches[1] -split '[\\/]+') | Where-Object { $_ }) -join '\'
    }
    $null
}

function Test-StandInKeyPath {
    param([string]$Parent, [string]$Child)
    $Child -like ($Parent + '\*')
}

function Find-StandInKey {
    param([object[]]$Keys, [string]$KeyPath)
    # Key names ignore letter case, as they do in the registry.
    $Keys | Where-Object { $_.Path -eq $KeyPath } | Select-Object -First 1
}

function Test-StandInKey {
    param([string]$KeyPath)
    $keys = @(Read-StandInRegistry -CaseRoot $script:CaseRoot)
    # A key counts as present when it or any key below it is stored; the root always exists.
    $stored = $keys | Where-Object { $_.Path -eq $KeyPath -or (Test-StandInKeyPath $KeyPath $_.Path) }
    ($KeyPath -eq '') -or [bool]$stored
}

function Test-Path {
    [CmdletBinding(DefaultParameterSetName = 'Path')]
    param(
        [Parameter(ParameterSetName = 'Path', Mandatory, Position = 0, ValueFromPipeline)][string[]]$Path,
        [Parameter(ParameterSetName = 'LiteralPath', Mandatory)][string[]]$LiteralPath,
        [Microsoft.PowerShell.Commands.TestPathType]$PathType = 'Any',
        [switch]$IsValid
    )
    process {
        $paths = if ($PSCmdlet.ParameterSetName -eq 'Path') { $Path } else { $LiteralPath }
        $keyPaths = @($paths | ForEach-Object { ConvertTo-StandInKeyPath $_ })
        if ($keyPaths -contains $null) {
            return Microsoft.PowerShell.Management\Test-Path @PSBoundParameters
        }
        foreach ($keyPath in $keyPaths) {
            # Registry keys are containers, never leaves.
            [bool]($PathType -ne 'Leaf' -and ($IsValid -or (Test-StandInKey $keyPath)))
        }
    }
}

function New-Item {
    [CmdletBinding()]
    param(
        [Parameter(Position = 0)][string[]]$Path,
        [string]$Name,
        [Alias('Type')][string]$ItemType,
        [object]$Value,
        [switch]$Force
    )
    $keyPath = if ($Path.Count -eq 1 -and -not $Name) { ConvertTo-StandInKeyPath $Path[0] }
    if ($null -eq $keyPath) {
        return Microsoft.PowerShell.Management\New-Item @PSBoundParameters
    }
    if (Test-StandInFault 'RegistryKeyCreate') {
        $exception = [System.Security.SecurityException]::new($script:RegistryDenied)
        return $PSCmdlet.WriteError((New-StandInError $exception 'StandIn,NewItem' $Path[0]))
    }
    $keys = @(Read-StandInRegistry -CaseRoot $script:CaseRoot)
    $existing = Find-StandInKey $keys $keyPath
    if ($existing -and -not $Force) {
        $exception = [System.IO.IOException]::new('A key at this path already exists.')
        return $PSCmdlet.WriteError((New-StandInError $exception 'StandIn,NewItem' $Path[0]))
    }
    # With -Force an existing key is replaced: its values and subkeys are gone.
    $kept = @($keys | Where-Object { $_.Path -ne $keyPath -and -not (Test-StandInKeyPath $keyPath $_.Path) })
    $kept += [pscustomobject]@{ Path = $keyPath; Values = @() }
    Write-StandInRegistry -CaseRoot $script:CaseRoot -Keys $kept
    [pscustomobject]@{ PSPath = "HKCU:\$keyPath"; Name = "HKEY_CURRENT_USER\$keyPath" }
}

function New-ItemProperty {
    [CmdletBinding(DefaultParameterSetName = 'Path')]
    param(
        [Parameter(ParameterSetName = 'Path', Mandatory, Position = 0)][string[]]$Path,
        [Parameter(ParameterSetName = 'LiteralPath', Mandatory)][string[]]$LiteralPath,
        [Parameter(Mandatory, Position = 1)][string]$Name,
        [string]$PropertyType,
        [object]$Value,
        [switch]$Force
    )
    $target = if ($PSCmdlet.ParameterSetName -eq 'Path') { $Path[0] } else { $LiteralPath[0] }
    $keyPath = ConvertTo-StandInKeyPath $target
    if ($null -eq $keyPath) {
        return Microsoft.PowerShell.Management\New-ItemProperty @PSBoundParameters
    }
    $keys = @(Read-StandInRegistry -CaseRoot $script:CaseRoot)
    $key = Find-StandInKey $keys $keyPath
    if (-not $key) {
        $exception = [System.Management.Automation.ItemNotFoundException]::new(
            "Cannot find path '$target' because it does not exist.")
        return $PSCmdlet.WriteError((New-StandInError $exception 'StandIn,NewItemProperty' $target))
    }
    if (Test-StandInFault 'RegistryValueWrite') {
        $exception = [System.Security.SecurityException]::new($script:RegistryDenied)
        return $PSCmdlet.WriteError((New-StandInError $exception 'StandIn,NewItemProperty' $target))
    }
    $existing = $key.Values | Where-Object { $_.Name -eq $Name }
    if ($existing -and -not $Force) {
        $exception = [System.IO.IOException]::new('The property already exists.')
        return $PSCmdlet.WriteError((New-StandInError $exception 'StandIn,NewItemProperty' $target))
    }
    # Without a type the registry picks one from the value, as RegistryKey.SetValue does.
    $kind = $PropertyType
    if (-not $kind) {
        $kind = switch ($Value) {
            { $_ -is [int] } { 'DWord'; break }
            { $_ -is [string[]] } { 'MultiString'; break }
            { $_ -is [byte[]] } { 'Binary'; break }
            default { 'String' }
        }
    }
    $kept = @($key.Values | Where-Object { $_.Name -ne $Name })
    $key.Values = $kept + [pscustomobject]@{ Name = $Name; Kind = $kind; Data = $Value }
    Write-StandInRegistry -CaseRoot $script:CaseRoot -Keys $keys
    [pscustomobject]@{ $Name = $Value; PSPath = "HKCU:\$keyPath" }
}

function Remove-Item {
    [CmdletBinding(DefaultParameterSetName = 'Path')]
    param(
        [Parameter(ParameterSetName = 'Path', Mandatory, Position = 0, ValueFromPipeline)][string[]]$Path,
        [Parameter(ParameterSetName = 'LiteralPath', Mandatory)][string[]]$LiteralPath,
        [switch]$Recurse,
        [switch]$Force
    )
    process {
        $paths = if ($PSCmdlet.ParameterSetName -eq 'Path') { $Path } else { $LiteralPath }
        $keyPaths = @($paths | ForEach-Object { ConvertTo-StandInKeyPath $_ })
        if ($keyPaths -contains $null) {
            return Microsoft.PowerShell.Management\Remove-Item @PSBoundParameters
        }
        foreach ($keyPath in $keyPaths) {
            $keys = @(Read-StandInRegistry -CaseRoot $script:CaseRoot)
            if (-not (Test-StandInKey $keyPath)) {
                $exception = [System.Management.Automation.ItemNotFoundException]::new(
                    "Cannot find path 'HKCU:\$keyPath' because it does not exist.")
                $PSCmdlet.WriteError((New-StandInError $exception 'StandIn,RemoveItem' $keyPath))
                continue
            }
            if (Test-StandInFault 'RegistryKeyRemove') {
                $exception = [System.Security.SecurityException]::new($script:RegistryDenied)
                $PSCmdlet.WriteError((New-StandInError $exception 'StandIn,RemoveItem' $keyPath))
                continue
            }
            $below = @($keys | Where-Object { Test-StandInKeyPath $keyPath $_.Path })
            if ($below -and -not $Recurse) {
                # The real command asks first, which a non-interactive host cannot do.
                $exception = [System.Management.Automation.PSInvalidOperationException]::new(
                    'PowerShell is in NonInteractive mode. Read and Prompt functionality is not available.')
                $PSCmdlet.WriteError((New-StandInError $exception 'StandIn,RemoveItem' $keyPath))
                continue
            }
            $kept = @($keys | Where-Object {
                    $_.Path -ne $keyPath -and -not (Test-StandInKeyPath $keyPath $_.Path) })
            Write-StandInRegistry -CaseRoot $script:CaseRoot -Keys $kept
        }
    }
}

function Copy-Item {
    [CmdletBinding()]
    param(
        [Parameter(Mandatory)][string[]]$LiteralPath,
        [Parameter(Mandatory)][string]$Destination,
        [switch]$Force
    )
    Microsoft.PowerShell.Management\Copy-Item @PSBoundParameters
    # Windows copies a file with CopyFile, which copies its alternate data streams too.
    foreach ($source in $LiteralPath) {
        $target = $Destination
        if ([IO.Directory]::Exists($Destination)) {
            $target = Join-Path $Destination ([IO.Path]::GetFileName($source))
        }
        if ([IO.File]::Exists($target)) {
            foreach ($stream in Get-StandInStream -Path $source) {
                [IO.File]::Copy("${source}:$stream", "${target}:$stream", $true)
            }
        }
    }
}

function Unblock-File {
    [CmdletBinding()]
    param([Parameter(Mandatory)][string[]]$LiteralPath)
    foreach ($path in $LiteralPath) {
        if (-not [IO.File]::Exists($path)) {
            $exception = [System.Management.Automation.ItemNotFoundException]::new(
                "Cannot find path '$path' because it does not exist.")
            $PSCmdlet.WriteError((New-StandInError $exception 'StandIn,UnblockFile' $path))
            continue
        }
        # A file without the stream is no error: deleting a missing file is none.
        [IO.File]::Delete("${path}:Zone.Identifier")
    }
}

function Start-Process {
    [CmdletBinding()]
    param(
        [Parameter(Mandatory, Position = 0)][Alias('PSPath', 'Path')][string]$FilePath,
        [Parameter(Position = 1)][Alias('Args')][string[]]$ArgumentList,
        [string]$WorkingDirectory,
        [switch]$PassThru,
        [switch]$Wait
    )
    if (-not [IO.File]::Exists($FilePath)) {
        $exception = [System.InvalidOperationException]::new(
            'This command cannot be run due to the error: The system cannot find the file specified.')
        return $PSCmdlet.WriteError((New-StandInError $exception 'StandIn,StartProcess' $FilePath))
    }
    # Recorded, never started.
    $record = [ordered]@{ FilePath = $FilePath; ArgumentList = @($ArgumentList); Wait = [bool]$Wait }
    Add-StandInRecord -CaseRoot $script:CaseRoot -Name processes -Record $record
}

Export-ModuleMember -Function Initialize-StandIn, Add-Type, New-Object, Test-Path, New-Item, New-ItemProperty,
    Remove-Item, Copy-Item, Unblock-File, Start-Process
