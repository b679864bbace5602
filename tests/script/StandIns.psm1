# Test-only stand-ins for what the setup script uses of Windows and Linux lacks: the message box, the shell's COM
# objects (with the ANSI code page and the short 8.3 paths of Windows), the code pages, the HKCU registry, a
# browser's start and a file's alternate data streams. Imported into the setup's own process before its script
# runs (SetupHost.psm1); everything else stays PowerShell's own, and a replaced command passes every use that is
# not Windows' on to PowerShell's own command of that name. A case's state lives in its folder (StandInState.psm1).

Import-Module (Join-Path $PSScriptRoot 'StandInState.psm1')

$script:CaseRoot = $null
$script:Case = $null
$script:FormsLoaded = $false
$script:AnswerIndex = 0
$script:RegistryDenied = 'Requested registry access is not allowed.'
$script:CodePageKey = 'HKLM:\SYSTEM\CurrentControlSet\Control\Nls\CodePage'

function Initialize-StandIn {
    param(
        [Parameter(Mandatory)][string]$CaseRoot,
        # The compiled stand-in sources (Get-StandInSource); compiled in memory when not given.
        [string]$AssemblyPath
    )
    $script:CaseRoot = $CaseRoot
    $script:Case = Get-StandInCase -CaseRoot $CaseRoot
    if ($AssemblyPath) {
        Microsoft.PowerShell.Utility\Add-Type -Path $AssemblyPath
    } else {
        Microsoft.PowerShell.Utility\Add-Type -Path (Get-StandInSource)
    }
    [Text.Encoding]::RegisterProvider([Tirvanta.StandIns.ProcessCodePage]::new((Get-StandInCodePage)))
    [System.Windows.Forms.MessageBox]::Handler = {
        param($text, $caption, $buttons, $icon)
        Show-StandInMessageBox -Text $text -Caption $caption -Buttons $buttons -Icon $icon
    }
    if (Test-StandInFault 'LockAbandoned') {
        Start-StandInLockHolder
    }
}

function Start-StandInLockHolder {
    # The other run: a script host of this run's session, as the lock is a mutex of the session ("Local").
    # Returns once it holds the lock.
    $pidFile = Join-Path $script:CaseRoot 'lock-holder.pid'
    $dialogs = Join-Path $script:CaseRoot 'dialogs.json'
    $quote = { param($text) "'" + ($text -replace "'", "''") + "'" }
    $holder = "`$lock = New-Object -TypeName Threading.Mutex -ArgumentList `$false, $(& $quote $script:Case.Lock)`n" +
        "`$null = `$lock.WaitOne()`n" +
        "[IO.File]::WriteAllText($(& $quote $pidFile), `"`$PID`")`n" +
        "`$deadline = [DateTime]::UtcNow.AddMinutes(5)`n" +
        "while (-not [IO.File]::Exists($(& $quote $dialogs)) -and [DateTime]::UtcNow -lt `$deadline) {`n" +
        "    Start-Sleep -Milliseconds 50`n}`n" +
        "Start-Sleep -Milliseconds 500`n" +
        "Stop-Process -Id `$PID -Force`n"
    $encoded = [Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes($holder))
    $null = Microsoft.PowerShell.Management\Start-Process -FilePath $script:Case.Pwsh `
        -ArgumentList '-NoLogo', '-NoProfile', '-NonInteractive', '-EncodedCommand', $encoded
    $deadline = [DateTime]::UtcNow.AddMinutes(2)
    while (-not [IO.File]::Exists($pidFile)) {
        if ([DateTime]::UtcNow -gt $deadline) {
            throw 'The run that holds the lock never took it.'
        }
        Start-Sleep -Milliseconds 50
    }
    # Kept open, so that the lock stays in being once its holder is gone, whenever this run opens it.
    $script:KeptLock = [System.Threading.Mutex]::OpenExisting($script:Case.Lock)
}

# Each case's case.json also gives the process's CodePage (1252 when not given), the RegistryCodePage (the
# process's when not given), whether the drive keeps short names (ShortNames, true when not given) and the name
# of the app's Lock, whose state each box records.
# Faults that can be switched on per case, by name in case.json:
#   RegistryKeyCreate  New-Item on a registry key is refused
#   RegistryValueWrite New-ItemProperty on a registry key is refused
#   RegistryKeyRemove  Remove-Item of a registry key is refused
#   FileSystemObjectMissing  "Scripting.FileSystemObject" is not registered, as after a hardening guide
#   ShortPathEmpty     the file system object gives an empty short path
#   ShortPathMissing   ... a short path that names no folder
#   ShortPathOtherFolder  ... the short path of another folder (the folder's parent)
#   LockDenied         the app's lock cannot be opened: a run "as administrator" made it
#   LockAbandoned      another run of the app holds its lock and is ended without letting go, as Task Manager
#                      or a crash ends a process, half a second after this run shows its first box; its
#                      process ID is in lock-holder.pid in the case folder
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
    # Another run could go on while this box is open only if the app's lock is free.
    if ($script:Case.Lock) {
        $record.LockFree = [Tirvanta.StandIns.LockProbe]::IsFree($script:Case.Lock)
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

function Get-StandInCodePage {
    # The ANSI code page of the setup's process, fixed when Windows started.
    if ($script:Case.CodePage) { [int]$script:Case.CodePage } else { 1252 }
}

function Get-StandInAnsiEncoding {
    [Text.Encoding]::GetEncoding((Get-StandInCodePage))
}

function ConvertTo-StandInAnsi {
    # A text as it comes back from the system's ANSI code page, where a letter outside it becomes '?' (or its
    # best fit); Lost tells whether a letter became '?'.
    param([AllowEmptyString()][string]$Text)
    $ansi = Get-StandInAnsiEncoding
    $converted = $ansi.GetString($ansi.GetBytes($Text))
    [pscustomobject]@{ Text = $converted; Lost = $converted.Split('?').Count -gt $Text.Split('?').Count }
}

function Get-StandInShortName {
    # The short 8.3 name that a drive with short names gives a file or folder name that is no 8.3 name of
    # its own: up to six of its ASCII letters and digits (a number from its name when it has none), "~1"
    # and up to three of its extension's.
    param([string]$Name)
    $base, $extension = $Name, ''
    if ($Name.LastIndexOf('.') -gt 0) {
        $base, $extension = $Name.Substring(0, $Name.LastIndexOf('.')), $Name.Substring($Name.LastIndexOf('.') + 1)
    }
    if ($Name -cmatch '^[A-Za-z0-9_\-]{1,8}(\.[A-Za-z0-9_\-]{1,3})?$') {
        return $Name
    }
    $letters = ($base.ToUpperInvariant().ToCharArray() | Where-Object { $_ -cmatch '[A-Z0-9]' }) -join ''
    if (-not $letters) {
        $letters = '{0:X4}' -f [int]([Text.Encoding]::UTF8.GetBytes($Name) | Measure-Object -Sum).Sum
    }
    $short = $letters.Substring(0, [Math]::Min(6, $letters.Length)) + '~1'
    $extensionLetters = ($extension.ToUpperInvariant().ToCharArray() | Where-Object { $_ -cmatch '[A-Z0-9]' }) -join ''
    if ($extensionLetters) {
        $short += '.' + $extensionLetters.Substring(0, [Math]::Min(3, $extensionLetters.Length))
    }
    $short
}

function Get-StandInShortPath {
    # The short form of an existing folder or file: each of its names in its short form, where the drive
    # keeps short names; without them, the path as it is. The short forms given out are kept in
    # shortnames.json, so that the shell object finds what they name as Windows does.
    param([string]$Path)
    if (-not ([IO.Directory]::Exists($Path) -or [IO.File]::Exists($Path))) {
        throw [System.IO.DirectoryNotFoundException]::new('Path not found')
    }
    if ($false -eq $script:Case.ShortNames) {
        return $Path
    }
    $short = [IO.Path]::GetPathRoot($Path)
    foreach ($name in $Path.Substring($short.Length) -split '[\\/]' | Where-Object { $_ }) {
        $short = Join-Path $short (Get-StandInShortName $name)
    }
    $names = Get-StandInShortNameTable -CaseRoot $script:CaseRoot
    $names[$short] = $Path
    Write-StandInJson -Path (Join-Path $script:CaseRoot 'shortnames.json') -InputObject $names
    $short
}

function New-StandInFileSystem {
    if (Test-StandInFault 'FileSystemObjectMissing') {
        # What New-Object says on Windows for a class that is not registered.
        throw [System.Runtime.InteropServices.COMException]::new('Retrieving the COM class factory for component ' +
            'with CLSID {00000000-0000-0000-0000-000000000000} failed due to the following error: 80040154 Class ' +
            'not registered (Exception from HRESULT: 0x80040154 (REGDB_E_CLASSNOTREG)).', 0x80040154)
    }
    $fileSystem = [pscustomobject]@{}
    $fileSystem | Add-Member -MemberType ScriptMethod -Name GetFolder -Value {
        param([string]$FolderSpec)
        $shortPath = Get-StandInShortPath $FolderSpec
        if (Test-StandInFault 'ShortPathEmpty') {
            $shortPath = ''
        } elseif (Test-StandInFault 'ShortPathMissing') {
            $shortPath = Join-Path (Split-Path -Path $shortPath -Parent) 'MISSIN~9'
        } elseif (Test-StandInFault 'ShortPathOtherFolder') {
            $shortPath = Get-StandInShortPath (Split-Path -Path $FolderSpec -Parent)
        }
        [pscustomobject]@{ Path = $FolderSpec; ShortPath = $shortPath }
    }
    $fileSystem
}

function New-StandInShellFolders {
    # Windows' shell finds a folder under its long path and under its short one, and names it by its long path;
    # for a path that names no folder, NameSpace gives nothing.
    $shellFolders = [pscustomobject]@{}
    $shellFolders | Add-Member -MemberType ScriptMethod -Name NameSpace -Value {
        param([string]$Folder)
        $long = Resolve-StandInShortPath -CaseRoot $script:CaseRoot -Path $Folder
        if ([IO.Directory]::Exists($long)) {
            [pscustomobject]@{ Self = [pscustomobject]@{ Path = [IO.Path]::TrimEndingDirectorySeparator($long) } }
        }
    }
    $shellFolders
}

function New-StandInShortcut {
    # Windows' shortcut object keeps the paths it is given in the ANSI code page: a TargetPath that loses a
    # letter is refused, the icon's path and the working directory keep '?' for it, and a shortcut whose own
    # path lost one cannot be saved.
    param([string]$Path)
    if ([IO.Path]::GetExtension($Path) -notin '.lnk') {
        throw 'The shortcut pathname must end with .lnk or .url.'
    }
    $fullName = (ConvertTo-StandInAnsi $Path).Text
    $fields = @{}
    # An existing shortcut file is loaded; a new one starts with empty properties.
    $loaded = Read-StandInShortcut -Path (Resolve-StandInShortPath -CaseRoot $script:CaseRoot -Path $fullName)
    foreach ($property in 'TargetPath', 'Arguments', 'IconLocation', 'Description', 'WorkingDirectory') {
        $fields[$property] = if ($loaded) { $loaded.$property } else { '' }
    }
    $shortcut = [pscustomobject]@{ FullName = $fullName; Fields = $fields }
    $shortcut | Add-Member -MemberType ScriptProperty -Name Arguments -Value { $this.Fields.Arguments } -SecondValue {
        param($value)
        $this.Fields.Arguments = [string]$value
    }
    $shortcut | Add-Member -MemberType ScriptProperty -Name Description -Value { $this.Fields.Description } -SecondValue {
        param($value)
        $this.Fields.Description = [string]$value
    }
    $shortcut | Add-Member -MemberType ScriptProperty -Name IconLocation -Value { $this.Fields.IconLocation } -SecondValue {
        param($value)
        $this.Fields.IconLocation = (ConvertTo-StandInAnsi $value).Text
    }
    $shortcut | Add-Member -MemberType ScriptProperty -Name WorkingDirectory -Value {
        $this.Fields.WorkingDirectory
    } -SecondValue {
        param($value)
        $this.Fields.WorkingDirectory = (ConvertTo-StandInAnsi $value).Text
    }
    $shortcut | Add-Member -MemberType ScriptProperty -Name TargetPath -Value { $this.Fields['TargetPath'] } -SecondValue {
        param($value)
        $converted = ConvertTo-StandInAnsi $value
        if ($converted.Lost) {
            throw [System.ArgumentException]::new('Value does not fall within the expected range.')
        }
        $this.Fields['TargetPath'] = $converted.Text
    }
    $shortcut | Add-Member -MemberType ScriptMethod -Name Save -Value {
        # A letter lost to the code page left a '?', which no file name holds.
        $file = Resolve-StandInShortPath -CaseRoot $script:CaseRoot -Path $this.FullName
        if ($this.FullName.Contains('?') -or -not [IO.Directory]::Exists([IO.Path]::GetDirectoryName($file))) {
            throw [System.Runtime.InteropServices.COMException]::new("Unable to save shortcut `"$($this.FullName)`".")
        }
        # A shortcut that would land outside the machine of the case (the root of the drive, for one) is the
        # fault a test looks for; it is refused, never written onto the machine that runs the tests.
        $caseFolder = [IO.Path]::TrimEndingDirectorySeparator($script:CaseRoot) + [IO.Path]::DirectorySeparatorChar
        if (-not [IO.Path]::GetFullPath($file).StartsWith($caseFolder, [StringComparison]::Ordinal)) {
            throw "The stand-in shell object saves no shortcut outside the case folder: $file"
        }
        Write-StandInShortcut -Path $file -Shortcut ([pscustomobject]$this.Fields)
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
        if ((Test-StandInFault 'LockDenied') -and $TypeName -in 'Threading.Mutex', 'System.Threading.Mutex') {
            # What Windows gives a user's run for a lock that a run "as administrator" made.
            throw [System.UnauthorizedAccessException]::new("Access to the path '$($ArgumentList[-1])' is denied.")
        }
        return Microsoft.PowerShell.Utility\New-Object @PSBoundParameters
    }
    switch ($ComObject) {
        'WScript.Shell' { return New-StandInShell }
        'Scripting.FileSystemObject' { return New-StandInFileSystem }
        'Shell.Application' { return New-StandInShellFolders }
    }
    throw "The COM object '$ComObject' has no stand-in."
}

function Get-ItemPropertyValue {
    [CmdletBinding()]
    param(
        [Parameter(Mandatory)][string[]]$LiteralPath,
        [Parameter(Mandatory, Position = 0)][string[]]$Name
    )
    if ($LiteralPath.Count -ne 1 -or $LiteralPath[0] -ne $script:CodePageKey -or $Name -ne 'ACP') {
        return Microsoft.PowerShell.Management\Get-ItemPropertyValue @PSBoundParameters
    }
    # The registry keeps the code page's number as text; it names a new one as soon as the system locale
    # changes, while every process keeps its own until Windows restarts.
    if ($script:Case.RegistryCodePage) { [string]$script:Case.RegistryCodePage } else { [string](Get-StandInCodePage) }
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
    Remove-Item, Copy-Item, Unblock-File, Start-Process, Get-ItemPropertyValue
