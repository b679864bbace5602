# Runs a script-host argument string the way Windows PowerShell would run it, in pwsh with the
# stand-ins for Windows (StandIns.psm1) loaded first. The Windows-only switches -STA and -WindowStyle
# are dropped; every other switch is passed on. The encoded script is decoded, the stand-ins' loading
# is put in front of it, and the whole is handed to pwsh as its -EncodedCommand, so that the script's
# "exit 1" and "return" become pwsh's exit status as they would become powershell.exe's.
#
# The case folder is the throw-away machine of one case, kept from run to run. Below it:
#   LocalAppData, ProgramFiles, ProgramFiles (x86)   what LOCALAPPDATA, ProgramFiles and
#                                                    ProgramFiles(x86) point at
#   Desktop, Start Menu/Programs                     the shell's special folders (unless moved)
#   case.json, registry.json, dialogs.json, processes.json   see StandInState.psm1; the records
#                                                    (dialogs, processes) tell of the last run only
#   host.log                                         what the script host wrote in the last run
# A browser is whatever file the caller puts at, for example,
# "<case>/ProgramFiles/Microsoft/Edge/Application/msedge.exe".

Import-Module (Join-Path $PSScriptRoot 'StandInState.psm1')

$script:CompiledAssembly = $null

# The script host's switches before the encoded script, as every setup starts it.
$script:HostSwitches = (Get-Content -LiteralPath (Join-Path $PSScriptRoot '..' '..' 'setups' 'promises.json') -Raw |
        ConvertFrom-Json).host.switches

function Split-SetupHostArgument {
    # The script host's switches and the encoded script; the Windows-only switches are left out.
    param([Parameter(Mandatory)][string]$ArgumentString)
    $tokens = @($ArgumentString.Trim([char[]]" `t`r`n`0") -split '[ \t]+')
    $switches = [System.Collections.Generic.List[string]]::new()
    $encoded = $null
    for ($index = 0; $index -lt $tokens.Count; $index++) {
        switch ($tokens[$index]) {
            '-STA' { break }
            '-WindowStyle' { $index++; break }
            '-EncodedCommand' { $index++; $encoded = $tokens[$index]; break }
            default { $switches.Add($_) }
        }
    }
    if (-not $encoded) {
        throw 'The argument string holds no -EncodedCommand.'
    }
    [pscustomobject]@{ Switches = $switches.ToArray(); EncodedCommand = $encoded }
}

function ConvertTo-SetupHostArgument {
    # The argument string with which the launcher starts the script host for a script text.
    param([Parameter(Mandatory)][string]$ScriptText)
    $encoded = [Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes($ScriptText))
    $script:HostSwitches + $encoded
}

function Get-StandInAssembly {
    param([Parameter(Mandatory)][string]$Pwsh, [Parameter(Mandatory)][string]$CaseRoot)
    if ($script:CompiledAssembly -and [IO.File]::Exists($script:CompiledAssembly)) {
        return $script:CompiledAssembly
    }
    # Compiled once in a process of its own, so that the caller's session never loads the stand-in type;
    # kept in SETUP_STANDIN_DIR for every case of a test run, else in the case folder.
    $folder = if ($env:SETUP_STANDIN_DIR) { $env:SETUP_STANDIN_DIR } else { Join-Path $CaseRoot '.standins' }
    $null = New-Item -ItemType Directory -Path $folder -Force
    $sources = Get-StandInSource
    # Named after the sources' hash, so that a build of older sources is never taken.
    $hash = -join ($sources | ForEach-Object { (Get-FileHash -LiteralPath $_).Hash.Substring(0, 8) })
    $assembly = Join-Path $folder "StandIns-$hash.dll"
    if (-not [IO.File]::Exists($assembly)) {
        # Compiled under a name of its own and then moved, as test files running side by side may
        # compile it at the same time.
        $compiled = Join-Path $folder "StandIns-$hash-$([guid]::NewGuid().ToString('N')).dll"
        $paths = ($sources | ForEach-Object { "'" + ($_ -replace "'", "''") + "'" }) -join ', '
        $command = "Add-Type -Path $paths -OutputAssembly '$($compiled -replace "'", "''")'"
        & $Pwsh -NoLogo -NoProfile -NonInteractive -Command $command
        if ($LASTEXITCODE -ne 0 -or -not [IO.File]::Exists($compiled)) {
            throw "Could not compile $($sources -join ', ')."
        }
        [IO.File]::Move($compiled, $assembly, $true)
    }
    $script:CompiledAssembly = $assembly
    $assembly
}

function Get-SetupHostPwsh {
    if ($env:SETUP_PWSH) {
        return $env:SETUP_PWSH
    }
    $command = Get-Command -Name pwsh -CommandType Application -ErrorAction SilentlyContinue |
        Select-Object -First 1
    if (-not $command) {
        throw 'No pwsh found: set SETUP_PWSH to its path.'
    }
    $command.Source
}

function Invoke-SetupHost {
    [CmdletBinding()]
    param(
        # The switches and the encoded script, as the launcher hands them to the script host.
        [Parameter(Mandatory)][string]$ArgumentString,
        [Parameter(Mandatory)][string]$CaseRoot,
        # Answers to the question boxes, in order; OK boxes need none.
        [string[]]$Answers = @(),
        # Stand-in operations that fail (see StandIns.psm1).
        [string[]]$Faults = @(),
        # The file that TIRVANTA_VIMRA_SETUP_PATH names; left as inherited when not given.
        [string]$SetupPath,
        # Where the shell's special folders point; below the case folder when not given.
        [string]$Desktop,
        [string]$Programs,
        # Further environment of the script host: a $null value removes the variable.
        [hashtable]$Environment = @{},
        # The ANSI code page of the script host's process (1252, as on an English or Indonesian Windows, when not
        # given), the one that the registry names (the process's when not given: they differ from a change of
        # the system locale until Windows restarts), and a drive without short 8.3 names.
        [int]$CodePage = 1252,
        [int]$RegistryCodePage = $CodePage,
        [switch]$NoShortNames,
        # The name of the app's lock, whose state each box records; none when not given.
        [string]$LockName,
        [string]$Pwsh = (Get-SetupHostPwsh)
    )
    $CaseRoot = [IO.Path]::GetFullPath($CaseRoot)
    $parts = Split-SetupHostArgument -ArgumentString $ArgumentString
    $scriptText = [Text.Encoding]::Unicode.GetString([Convert]::FromBase64String($parts.EncodedCommand))

    $layout = [ordered]@{
        LOCALAPPDATA = Join-Path $CaseRoot 'LocalAppData'
        ProgramFiles = Join-Path $CaseRoot 'ProgramFiles'
        'ProgramFiles(x86)' = Join-Path $CaseRoot 'ProgramFiles (x86)'
    }
    if (-not $Desktop) {
        $Desktop = Join-Path $CaseRoot 'Desktop'
        $null = New-Item -ItemType Directory -Path $Desktop -Force
    }
    if (-not $Programs) {
        $Programs = Join-Path $CaseRoot 'Start Menu/Programs'
        $null = New-Item -ItemType Directory -Path $Programs -Force
    }
    foreach ($folder in $layout.Values) {
        $null = New-Item -ItemType Directory -Path $folder -Force
    }
    # The records tell of this run only; the registry and the files stay from run to run.
    foreach ($record in 'dialogs.json', 'processes.json') {
        [IO.File]::Delete((Join-Path $CaseRoot $record))
    }
    $case = [ordered]@{ Answers = @($Answers); Faults = @($Faults); Desktop = $Desktop; Programs = $Programs
        CodePage = $CodePage; RegistryCodePage = $RegistryCodePage; ShortNames = -not $NoShortNames; Lock = $LockName
        Pwsh = $Pwsh }
    Write-StandInJson -Path (Join-Path $CaseRoot 'case.json') -InputObject $case

    $assembly = Get-StandInAssembly -Pwsh $Pwsh -CaseRoot $CaseRoot
    $quote = { param($text) "'" + ($text -replace "'", "''") + "'" }
    $prelude = "`$ProgressPreference = 'SilentlyContinue'; " +
        "Import-Module $(& $quote (Join-Path $PSScriptRoot 'StandIns.psm1')); " +
        "Initialize-StandIn -CaseRoot $(& $quote $CaseRoot) -AssemblyPath $(& $quote $assembly)"
    $command = [Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes($prelude + "`n" + $scriptText))

    # In a session of its own: the app's lock is a mutex of the session ("Local\"), and the runs of test files
    # side by side must not meet each other's.
    $start = [System.Diagnostics.ProcessStartInfo]::new('setsid')
    $start.ArgumentList.Add('--wait')
    $start.ArgumentList.Add($Pwsh)
    foreach ($option in $parts.Switches) {
        $start.ArgumentList.Add($option)
    }
    $start.ArgumentList.Add('-EncodedCommand')
    $start.ArgumentList.Add($command)
    $start.WorkingDirectory = $CaseRoot
    $start.UseShellExecute = $false
    $start.RedirectStandardOutput = $true
    $start.RedirectStandardError = $true
    foreach ($name in $layout.Keys) {
        $start.Environment[$name] = $layout[$name]
    }
    if ($SetupPath) {
        $start.Environment['TIRVANTA_VIMRA_SETUP_PATH'] = $SetupPath
    }
    foreach ($name in $Environment.Keys) {
        if ($null -eq $Environment[$name]) {
            $null = $start.Environment.Remove($name)
        } else {
            $start.Environment[$name] = $Environment[$name]
        }
    }
    $process = [System.Diagnostics.Process]::Start($start)
    $standardError = $process.StandardError.ReadToEndAsync()
    $standardOutput = $process.StandardOutput.ReadToEnd()
    $process.WaitForExit()
    $output = $standardOutput + $standardError.Result
    [IO.File]::WriteAllText((Join-Path $CaseRoot 'host.log'), $output)
    [pscustomobject]@{ ExitCode = $process.ExitCode; Output = $output }
}

Export-ModuleMember -Function Invoke-SetupHost, ConvertTo-SetupHostArgument, Split-SetupHostArgument
