# The files in which the stand-ins for Windows keep their state inside one case folder, shared by the
# stand-ins (run inside the setup's process) and by the tests (which prepare and read back a case).
#   case.json       settings of the case: Answers (scripted message-box answers), Faults (stand-in
#                   operations that fail on demand), Desktop and Programs (the shell's special folders),
#                   CodePage (the ANSI code page of the script host's process), RegistryCodePage (the one the
#                   registry names), ShortNames (whether the drive keeps short 8.3 names) and Lock (the name of
#                   the app's lock)
#   shortnames.json the short paths that the file system object gave out, each with the long path it names
#   registry.json   the HKCU registry: { "Keys": [ { "Path": "Software\\...", "Values": [
#                   { "Name": ..., "Kind": "String", "Data": ... } ] } ] }
#   dialogs.json    every message box shown, in order: Text, Caption, Buttons, Icon, Answer, and LockFree
#                   (whether another run could take the app's lock while the box was open)
#   processes.json  every Start-Process call, in order: FilePath, ArgumentList
#   shortcut files  JSON with the marker StandInShortcut and the five shortcut properties
#   NAME:STREAM     the alternate data stream STREAM of the file NAME, kept as a file of that name beside
#                   it (a Linux file name may hold a colon), so that "NAME:STREAM" names it as on Windows

$script:ShortcutProperties = 'TargetPath', 'Arguments', 'IconLocation', 'Description', 'WorkingDirectory'

function Get-StandInSource {
    # The C# sources of the stand-ins, compiled into one assembly: the message box, the process's code page and
    # the probe of the app's lock.
    'MessageBox.cs', 'ProcessCodePage.cs', 'LockProbe.cs' | ForEach-Object { Join-Path $PSScriptRoot $_ }
}

function Read-StandInJson {
    param([Parameter(Mandatory)][string]$Path)
    if (-not [IO.File]::Exists($Path)) {
        return $null
    }
    [IO.File]::ReadAllText($Path) | ConvertFrom-Json -NoEnumerate
}

function Write-StandInJson {
    param([Parameter(Mandatory)][string]$Path, [Parameter(Mandatory)][AllowNull()][object]$InputObject)
    [IO.File]::WriteAllText($Path, (ConvertTo-Json -InputObject $InputObject -Depth 6))
}

function Get-StandInCase {
    param([Parameter(Mandatory)][string]$CaseRoot)
    $case = Read-StandInJson -Path (Join-Path $CaseRoot 'case.json')
    if ($null -eq $case) {
        $case = [pscustomobject]@{}
    }
    $case
}

function Read-StandInShortcut {
    # A file that is not a stand-in shortcut gives $null.
    param([Parameter(Mandatory)][string]$Path)
    try {
        $data = Read-StandInJson -Path $Path
    } catch {
        return $null
    }
    if ($null -eq $data -or $data -isnot [pscustomobject] -or -not $data.StandInShortcut) {
        return $null
    }
    $shortcut = [ordered]@{}
    foreach ($property in $script:ShortcutProperties) {
        $shortcut[$property] = [string]$data.$property
    }
    [pscustomobject]$shortcut
}

function Write-StandInShortcut {
    param([Parameter(Mandatory)][string]$Path, [Parameter(Mandatory)][object]$Shortcut)
    $data = [ordered]@{ StandInShortcut = 1 }
    foreach ($property in $script:ShortcutProperties) {
        $data[$property] = [string]$Shortcut.$property
    }
    Write-StandInJson -Path $Path -InputObject $data
}

function Read-StandInRegistry {
    # The keys, each as { Path, Values }, Values a list of { Name, Kind, Data }.
    param([Parameter(Mandatory)][string]$CaseRoot)
    $state = Read-StandInJson -Path (Join-Path $CaseRoot 'registry.json')
    $keys = [System.Collections.Generic.List[object]]::new()
    if ($null -ne $state) {
        foreach ($key in $state.Keys) {
            $values = [System.Collections.Generic.List[object]]::new()
            foreach ($value in $key.Values) {
                $values.Add([pscustomobject]@{ Name = $value.Name; Kind = $value.Kind; Data = $value.Data })
            }
            $keys.Add([pscustomobject]@{ Path = $key.Path; Values = $values })
        }
    }
    $keys
}

function Write-StandInRegistry {
    param([Parameter(Mandatory)][string]$CaseRoot, [Parameter(Mandatory)][AllowEmptyCollection()][object[]]$Keys)
    Write-StandInJson -Path (Join-Path $CaseRoot 'registry.json') -InputObject @{ Keys = @($Keys) }
}

function Read-StandInRecord {
    param(
        [Parameter(Mandatory)][string]$CaseRoot,
        [Parameter(Mandatory)][ValidateSet('dialogs', 'processes')][string]$Name
    )
    $records = Read-StandInJson -Path (Join-Path $CaseRoot "$Name.json")
    if ($null -ne $records) {
        $records
    }
}

function Add-StandInRecord {
    param(
        [Parameter(Mandatory)][string]$CaseRoot,
        [Parameter(Mandatory)][ValidateSet('dialogs', 'processes')][string]$Name,
        [Parameter(Mandatory)][object]$Record
    )
    $records = [System.Collections.Generic.List[object]]::new()
    foreach ($existing in @(Read-StandInRecord -CaseRoot $CaseRoot -Name $Name)) {
        $records.Add($existing)
    }
    $records.Add($Record)
    Write-StandInJson -Path (Join-Path $CaseRoot "$Name.json") -InputObject $records.ToArray()
}

function Get-StandInStream {
    # The names of the alternate data streams of a file.
    param([Parameter(Mandatory)][string]$Path)
    $folder = [IO.Path]::GetDirectoryName([IO.Path]::GetFullPath($Path))
    $prefix = [IO.Path]::GetFileName($Path) + ':'
    foreach ($file in [IO.Directory]::EnumerateFiles($folder)) {
        $name = [IO.Path]::GetFileName($file)
        if ($name.StartsWith($prefix, [StringComparison]::Ordinal)) {
            $name.Substring($prefix.Length)
        }
    }
}

function Get-StandInShortNameTable {
    # { short path: the long path it names } of every short path that the file system object gave out.
    param([Parameter(Mandatory)][string]$CaseRoot)
    $table = @{}
    $stored = Read-StandInJson -Path (Join-Path $CaseRoot 'shortnames.json')
    if ($stored) {
        foreach ($entry in $stored.PSObject.Properties) {
            $table[$entry.Name] = $entry.Value
        }
    }
    $table
}

function Resolve-StandInShortPath {
    # The long path that a path with short names in it names, as Windows finds it; any other path as it is.
    param([Parameter(Mandatory)][string]$CaseRoot, [Parameter(Mandatory)][AllowEmptyString()][string]$Path)
    $names = Get-StandInShortNameTable -CaseRoot $CaseRoot
    foreach ($short in $names.Keys | Sort-Object -Property Length -Descending) {
        if ($Path -eq $short -or $Path.StartsWith("$short/", [StringComparison]::OrdinalIgnoreCase)) {
            return $names[$short] + $Path.Substring($short.Length)
        }
    }
    $Path
}

Export-ModuleMember -Function Get-StandInSource, Get-StandInShortNameTable, Resolve-StandInShortPath, Get-StandInStream, Get-StandInCase, Read-StandInShortcut, Write-StandInShortcut,
    Read-StandInRegistry, Write-StandInRegistry, Read-StandInRecord, Add-StandInRecord, Read-StandInJson,
    Write-StandInJson
