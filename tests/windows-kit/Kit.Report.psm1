# The run's report: run.log as it goes, and at the end report.json and junit.xml with each road, the user's
# rights, Microsoft Defender's state and what it detected, and the parameter sets of the cmdlets that the
# setups and the kit call as this PC's PowerShell has them. $Run is the run's state, shared by the kit's
# modules; what the entry found before any module loaded (Windows and its build, PowerShell, its language mode
# and execution policy, the download's mark) is in $Run.Facts.
param([hashtable]$Run)

$ErrorActionPreference = 'Stop'

# Every cmdlet has these; the report leaves them out of each parameter set.
$CommonParameters = 'Verbose', 'Debug', 'ErrorAction', 'WarningAction', 'InformationAction', 'ErrorVariable',
    'WarningVariable', 'InformationVariable', 'OutVariable', 'OutBuffer', 'PipelineVariable', 'WhatIf', 'Confirm'

function Write-Line {
    # To the console and to run.log, which a run without a console (a hosted runner, the engine) leaves too.
    param([string]$Text)
    Write-Host $Text
    [IO.File]::AppendAllText((Join-Path $Run.Report 'run.log'), "$Text`r`n", $Run.Utf8)
}

function Get-UserRight {
    # Whether this user is an administrator of the PC (the Administrators group in the token, used only to deny
    # where Windows' User Account Control filters it) and whether this run is elevated; what cannot be read says
    # why.
    $rights = [ordered]@{}
    $identity = [Security.Principal.WindowsIdentity]::GetCurrent()
    $administrators = 'S-1-5-32-544'
    try {
        # The token's groups leave out those used only to deny; its claims name them too.
        $rights.administrator = @($identity.Groups | Where-Object { $_.Value -eq $administrators }).Count -gt 0 -or
        @($identity.Claims | Where-Object { $_.Value -eq $administrators }).Count -gt 0
    } catch {
        $rights.administrator = "not readable: $($_.Exception.Message)"
    }
    try {
        $principal = New-Object -TypeName Security.Principal.WindowsPrincipal -ArgumentList $identity
        $rights.elevated = $principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)
    } catch {
        $rights.elevated = "not readable: $($_.Exception.Message)"
    }
    $rights
}

# Read by another script host, so that a Windows whose Defender or WMI does not answer cannot hang the run.
$AntivirusReading = @'
$found = [ordered]@{ readable = $false }
try {
    $status = Get-MpComputerStatus -ErrorAction Stop
    $found = [ordered]@{
        readable = $true; product = 'Microsoft Defender'; runningMode = "$($status.AMRunningMode)"
        antivirus = $status.AntivirusEnabled; realTimeProtection = $status.RealTimeProtectionEnabled
        behaviourMonitoring = $status.BehaviorMonitorEnabled; downloadsScanned = $status.IoavProtectionEnabled
        signatures = $status.AntivirusSignatureVersion
    }
    $since = [datetime]::Parse($env:TIRVANTA_KIT_SINCE, [Globalization.CultureInfo]::InvariantCulture,
        [Globalization.DateTimeStyles]::RoundtripKind)
    try {
        $found.detectionsDuringRun = @(Get-MpThreatDetection -ErrorAction Stop |
                Where-Object { $_.InitialDetectionTime -ge $since } |
                ForEach-Object { "$($_.ThreatID) $($_.Resources -join ' ')" })
    } catch {
        $found.detectionsDuringRun = "not readable: $($_.Exception.Message)"
    }
} catch {
    $found.reason = $_.Exception.Message
}
[IO.File]::WriteAllText($env:TIRVANTA_KIT_OUT, (ConvertTo-Json -InputObject $found -Depth 4))
'@

function Get-AntivirusState {
    # Microsoft Defender's state and what it found during the run, within a few seconds, or why not.
    param([int]$Seconds = 15)
    $out = Join-Path $Run.Scratch 'antivirus.json'
    $reading = Start-ScriptHost -Script $AntivirusReading -Environment @{
        TIRVANTA_KIT_OUT = $out; TIRVANTA_KIT_SINCE = $Run.Started.ToString('o') }
    if (-not $reading.WaitForExit($Seconds * 1000)) {
        Stop-Quietly -Process $reading
        return [ordered]@{ readable = $false; reason = "not readable: Defender's state did not come within $Seconds s" }
    }
    if (-not (Test-Path -LiteralPath $out)) {
        $reason = "not readable: its reading ended with status $($reading.ExitCode)"
        return [ordered]@{ readable = $false; reason = $reason }
    }
    $state = ConvertFrom-Json -InputObject ([IO.File]::ReadAllText($out))
    if (-not $state.readable) {
        $state.reason = "not readable: $($state.reason)"
    }
    $state
}

function Get-DefenderSetup {
    # What the hosted runner's workflow switched on of Microsoft Defender before the run, as it wrote it.
    if (-not $Run.DefenderSetup) {
        return $null
    }
    try {
        ConvertFrom-Json -InputObject ([IO.File]::ReadAllText($Run.DefenderSetup))
    } catch {
        "not readable from $($Run.DefenderSetup): $($_.Exception.Message)"
    }
}

function Get-CalledCommand {
    # The names of the commands that these scripts call, a script text that the kit hands to another host (a
    # single-quoted here-string) included, read by this PC's own parser; the functions they define are left out.
    param([string[]]$Texts)
    $called = New-Object -TypeName 'System.Collections.Generic.List[string]'
    $defined = New-Object -TypeName 'System.Collections.Generic.List[string]'
    $pending = New-Object -TypeName 'System.Collections.Generic.Queue[string]'
    foreach ($text in $Texts) {
        $pending.Enqueue($text)
    }
    while ($pending.Count) {
        $tokens = $null
        $errors = $null
        $text = $pending.Dequeue()
        $ast = [System.Management.Automation.Language.Parser]::ParseInput($text, [ref]$tokens, [ref]$errors)
        foreach ($node in $ast.FindAll({ param($node) $true }, $true)) {
            if ($node -is [System.Management.Automation.Language.CommandAst] -and $node.GetCommandName()) {
                $called.Add($node.GetCommandName())
            } elseif ($node -is [System.Management.Automation.Language.FunctionDefinitionAst]) {
                $defined.Add($node.Name)
            } elseif ($node -is [System.Management.Automation.Language.StringConstantExpressionAst] -and
                "$($node.StringConstantType)" -eq 'SingleQuotedHereString') {
                $pending.Enqueue($node.Value)
            }
        }
    }
    @($called | Where-Object { $defined -notcontains $_ } | Sort-Object -Unique)
}

function Get-CommandShape {
    # Each command as Get-Command gives it on this PC: its module and version, and each parameter set with its
    # parameters' names, positions, whether they are mandatory, their aliases and types; a command this PC does
    # not have, so named.
    param([string[]]$Names)
    foreach ($name in $Names) {
        $command = Get-Command -Name $name -ErrorAction SilentlyContinue | Select-Object -First 1
        if (-not $command) {
            [ordered]@{ name = $name; found = $false }
            continue
        }
        if ($command.CommandType -eq [System.Management.Automation.CommandTypes]::Application) {
            continue
        }
        $sets = foreach ($set in $command.ParameterSets) {
            $own = @($set.Parameters | Where-Object { $CommonParameters -notcontains $_.Name })
            $parameters = foreach ($parameter in $own) {
                [ordered]@{
                    name = $parameter.Name
                    position = if ($parameter.Position -ge 0) { $parameter.Position } else { $null }
                    mandatory = $parameter.IsMandatory
                    aliases = @($parameter.Aliases)
                    type = $parameter.ParameterType.FullName
                }
            }
            [ordered]@{ name = $set.Name; isDefault = $set.IsDefault; parameters = @($parameters) }
        }
        [ordered]@{
            name = $command.Name
            found = $true
            commandType = "$($command.CommandType)"
            module = $command.ModuleName
            version = "$($command.Version)"
            parameterSets = @($sets)
        }
    }
}

function Get-KitCommandShape {
    # The cmdlets of the setups' scripts (one reading of each distinct script) and of the kit's own files.
    param([object[]]$Apps)
    try {
        $files = @(Get-ChildItem -LiteralPath $Run.Kit -File | Where-Object { '.ps1', '.psm1' -contains $_.Extension } |
                ForEach-Object { $_.FullName }) + @($Apps | ForEach-Object { $_.Script })
        $texts = @($files | Where-Object { Test-Path -LiteralPath $_ } | ForEach-Object { [IO.File]::ReadAllText($_) } |
                Select-Object -Unique)
        @(Get-CommandShape -Names (Get-CalledCommand -Texts $texts))
    } catch {
        "not readable: $($_.Exception.Message)"
    }
}

function Get-FirstBox {
    # Each setup's first box of the run, and whether Windows put it in front by itself.
    $seen = @{}
    foreach ($result in $Run.Results) {
        if (-not $seen.ContainsKey($result.app) -and $result.boxes.Count) {
            $seen[$result.app] = $true
            [ordered]@{ app = $result.app; road = $result.road; picture = $result.boxes[0].picture
                foreground = $result.boxes[0].foreground }
        }
    }
}

function Write-JUnit {
    param([string]$Path)
    $failed = @($Run.Results | Where-Object { -not $_.passed }).Count
    $lines = New-Object -TypeName 'System.Collections.Generic.List[string]'
    $lines.Add('<?xml version="1.0" encoding="UTF-8"?>')
    $lines.Add("<testsuite name=""tirvanta-windows-kit"" tests=""$($Run.Results.Count)"" failures=""$failed"">")
    foreach ($result in $Run.Results) {
        $name = [Security.SecurityElement]::Escape("$($result.road) $($result.app)")
        $lines.Add("  <testcase classname=""windows-kit"" name=""$name"" time=""$($result.seconds)"">")
        if (-not $result.passed) {
            $message = [Security.SecurityElement]::Escape(($result.differences -join "`n"))
            $lines.Add("    <failure message=""road failed"">$message</failure>")
        } elseif ($result.skipped) {
            $lines.Add("    <skipped message=""$([Security.SecurityElement]::Escape($result.skipped))"" />")
        }
        $lines.Add('  </testcase>')
    }
    $lines.Add('</testsuite>')
    [IO.File]::WriteAllLines($Path, $lines, $Run.Utf8)
}

function Write-KitReport {
    # report.json and junit.xml of a run that started, and its exit status ($Run.Status): 0 when no road failed,
    # 1 when one failed, a step of putting the machine back failed or the run stopped.
    param([object[]]$Apps)
    $summary = [ordered]@{}
    foreach ($fact in $Run.Facts.Keys) {
        $summary[$fact] = $Run.Facts[$fact]
    }
    $summary.rights = Get-UserRight
    $summary.browser = $Run.Browser
    if ($Run.StandIn) {
        $summary.browser = "none installed: the kit's test browser stood in at $($Run.Browser)"
    }
    $summary.browserRunningBefore = $Run.BrowserWasRunning
    $summary.antivirus = $Run.Antivirus
    $summary.defenderSwitchedOnBefore = Get-DefenderSetup
    $summary.runMinutes = $Run.RunMinutes
    $summary.stopped = $Run.Stopped
    $summary.passed = @($Run.Results | Where-Object { $_.passed -and -not $_.skipped }).Count
    $summary.notRun = @($Run.Results | Where-Object { $_.passed -and $_.skipped }).Count
    $summary.notPutBack = @($Run.NotPutBack)
    $summary.failed = @($Run.Results | Where-Object { -not $_.passed }).Count
    $summary.roadTable = @(Get-RoadTable | ForEach-Object {
            [ordered]@{ id = $_.Id; name = $_.Name; for = $_.For; movesDesktop = [bool]$_.Desktop } })
    $summary.planned = @($Run.Planned)
    $summary.firstBoxes = @(Get-FirstBox)
    $summary.roads = $Run.Results.ToArray()
    $summary.commands = Get-KitCommandShape -Apps $Apps
    $summary.status = if ($summary.failed -or $Run.NotPutBack.Count -or $Run.Stopped) { 1 } else { 0 }
    $text = ConvertTo-Json -InputObject $summary -Depth 10
    [IO.File]::WriteAllText((Join-Path $Run.Report 'report.json'), $text, $Run.Utf8)
    Write-JUnit -Path (Join-Path $Run.Report 'junit.xml')
    Write-Line "$($summary.passed) roads passed, $($summary.failed) failed, $($summary.notRun) not run."
    if ($Run.Stopped) {
        Write-Line "The run stopped: $($Run.Stopped)"
    }
    Write-Line "Report: $(Join-Path $Run.Report 'report.json') and junit.xml; pictures of every box: $($Run.Pictures)"
    foreach ($problem in $Run.NotPutBack) {
        Write-Line "NOT PUT BACK: $problem"
    }
    $Run.Status = $summary.status
}

Export-ModuleMember -Function Write-Line, Get-UserRight, Get-AntivirusState, Get-DefenderSetup,
    Get-CalledCommand, Get-CommandShape, Get-KitCommandShape, Write-JUnit, Write-KitReport
