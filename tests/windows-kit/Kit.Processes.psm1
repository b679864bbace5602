# Starting the kit's helpers, the setups and other script hosts, each waited for within a bound: its own, or
# what is left of the whole run's, whichever ends first. $Run is the run's state, shared by the kit's modules.
param([hashtable]$Run)

$ErrorActionPreference = 'Stop'

function Get-Bound {
    # A wait's bound in seconds: its own, or what is left of the whole run's, whichever ends first. Putting the
    # machine back keeps its own bounds, whatever the run's left.
    param([int]$Seconds)
    if ($Run.PuttingBack) {
        return $Seconds
    }
    $left = [int][math]::Floor(($Run.Deadline - (Get-Date)).TotalSeconds)
    if ($left -le 0) {
        $Run.Stopped = $Run.BoundReached
        throw $Run.Stopped
    }
    [math]::Min($Seconds, $left)
}

function Wait-Until {
    param([scriptblock]$Condition, [int]$Seconds)
    $deadline = (Get-Date).AddSeconds((Get-Bound $Seconds))
    while (-not (& $Condition)) {
        if ((Get-Date) -gt $deadline) {
            # Where the run's bound cut the wait short, that is the reason.
            $null = Get-Bound 1
            return $false
        }
        Start-Sleep -Milliseconds 100
    }
    $true
}

function Invoke-WithOwnBound {
    # Runs a step with its own bounds whatever the run's bound left, as putting the machine back does.
    param([scriptblock]$Step)
    $Run.PuttingBack = $true
    try {
        & $Step
    } finally {
        $Run.PuttingBack = $false
    }
}

function ConvertTo-CommandLine {
    # Arguments as one command line that Windows' own parsing (CommandLineToArgvW) splits back into them, so that
    # no name or path is read as more than one argument, or as part of another.
    param([string[]]$Arguments)
    $quoted = foreach ($argument in $Arguments) {
        if ($argument -and $argument -notmatch '[\s"]') {
            $argument
        } else {
            '"' + ($argument -replace '(\\*)"', '$1$1\"' -replace '(\\+)$', '$1$1') + '"'
        }
    }
    $quoted -join ' '
}

function New-ProcessStart {
    # A program started as the shell starts it, but without Windows' check of downloads, whose dialog no helper
    # answers; the path as it is, where Start-Process would read brackets as a wildcard.
    param([string]$Program, [string[]]$Arguments = @(), [string]$Folder = $Run.Scratch)
    $commandLine = ConvertTo-CommandLine $Arguments
    $start = New-Object -TypeName Diagnostics.ProcessStartInfo -ArgumentList $Program, $commandLine
    $start.UseShellExecute = $false
    $start.WorkingDirectory = $Folder
    $start
}

function Start-Program {
    param([string]$Program, [string[]]$Arguments = @(), [string]$Folder = $Run.Scratch)
    [Diagnostics.Process]::Start((New-ProcessStart -Program $Program -Arguments $Arguments -Folder $Folder))
}

function Stop-Quietly {
    # Ends a process that this run started, if it still runs.
    param([Diagnostics.Process]$Process)
    try {
        if (-not $Process.HasExited) {
            $Process.Kill()
            $null = $Process.WaitForExit(10000)
        }
    } catch {
        Write-Verbose "process $($Process.Id) had already ended: $($_.Exception.Message)"
    }
}

function Invoke-Helper {
    # Runs a helper of the kit to its end; gives its exit status, the lines it wrote and what it said of an
    # error. One that has not ended within its bound is ended, and the road stops with that.
    param([string]$Name, [string[]]$Arguments, [int]$Seconds)
    $start = New-ProcessStart -Program (Join-Path $Run.Helpers $Name) -Arguments $Arguments
    $start.CreateNoWindow = $true
    $start.RedirectStandardOutput = $true
    $start.RedirectStandardError = $true
    $start.StandardOutputEncoding = $Run.Utf8
    $start.StandardErrorEncoding = $Run.Utf8
    $bound = Get-Bound $Seconds
    $process = [Diagnostics.Process]::Start($start)
    $output = $process.StandardOutput.ReadToEndAsync()
    $errors = $process.StandardError.ReadToEndAsync()
    if (-not $process.WaitForExit($bound * 1000)) {
        Stop-Quietly -Process $process
        $ended = "$Name did not end within $bound s, and was ended"
        if ($bound -lt $Seconds) {
            $Run.Stopped = $Run.BoundReached
            $ended += ": $($Run.BoundReached)"
        }
        throw $ended
    }
    $process.WaitForExit()
    [pscustomobject]@{
        Status = $process.ExitCode
        Lines = @($output.Result -split "`r?`n" | Where-Object { $_ })
        Said = $errors.Result.Trim()
    }
}

function Start-ScriptHost {
    # Another Windows PowerShell, hidden, running a script of the kit's own text: names and paths reach it
    # through its environment, never as part of its text.
    param([string]$Script, [hashtable]$Environment)
    $encoded = [Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes($Script))
    $arguments = '-NoLogo', '-NoProfile', '-NonInteractive', '-WindowStyle', 'Hidden', '-EncodedCommand', $encoded
    $start = New-ProcessStart -Program (Get-Process -Id $PID).Path -Arguments $arguments
    $start.CreateNoWindow = $true
    foreach ($name in $Environment.Keys) {
        $start.EnvironmentVariables[$name] = $Environment[$name]
    }
    [Diagnostics.Process]::Start($start)
}

Export-ModuleMember -Function Get-Bound, Wait-Until, Invoke-WithOwnBound, ConvertTo-CommandLine, New-ProcessStart,
    Start-Program, Stop-Quietly, Invoke-Helper, Start-ScriptHost
