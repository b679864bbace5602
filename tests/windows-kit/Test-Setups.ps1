# The Tirvanta setups' test run on a Windows PC, in Windows PowerShell 5.1 as an ordinary user: each setup of
# the kit takes the roads a user's own Windows can stage without an administrator or a restart, every box read
# back, pictured and answered by its button's control ID, every item read back. It writes report.json and
# junit.xml with the pictures and run.log (what it printed), and leaves the machine as it found it.
#
#   powershell -NoProfile -ExecutionPolicy Bypass -File Test-Setups.ps1 [-Report DIR] [-ChangeShellFolders]
#       [-BoxSeconds 120] [-RunMinutes N] [-Apps SLUG,...] [-Roads ID,...] [-DefenderSetup FILE]
#
# -ChangeShellFolders also runs the roads that move the user's Desktop for a while (as OneDrive does, and onto
# the Start menu's programs folder); they are put back afterwards, also when a road fails or the run is stopped.
# -Apps takes only these apps' roads, -Roads only these roads (their IDs, in the report). Every wait has a
# bound, -BoxSeconds for each box, and the whole run has -RunMinutes (an hour, or a minute for each app where
# the run takes more than sixty): a run that cannot go on reports why, puts the machine back and ends with
# status 1.
# -DefenderSetup names the JSON file in which a hosted runner's workflow said what of Microsoft Defender it
# switched on; the report carries it. Exit status 0 when no road failed, 1 when one failed or the run stopped,
# 2 when it did not start (an app of the kit installed for this user, a kit unzipped in part or too deep for
# Windows' paths, a language mode that refuses the kit), each with report.json and run.log saying why.
#
# This entry takes the download's mark off the kit's files before any of them runs, and reports whatever stops
# the run outside its roads, with cmdlets that every language mode allows; the run is in the Kit.*.psm1 modules.
[CmdletBinding()]
param(
    [string]$Report,
    [switch]$ChangeShellFolders,
    [int]$BoxSeconds = 120,
    [int]$RunMinutes = 0,
    [string]$DefenderSetup,
    [string[]]$Apps,
    [string[]]$Roads
)

# The kit's folder, read here: Windows PowerShell 5.1 leaves $PSScriptRoot empty in an advanced script's
# parameter defaults under -File.
$kitFolder = $PSScriptRoot
$ErrorActionPreference = 'Stop'
$modules = 'Kit.Promises', 'Kit.Processes', 'Kit.Machine', 'Kit.Boxes', 'Kit.Checks', 'Kit.PutBack', 'Kit.Report',
    'Kit.Roads', 'Kit.Run'
# What Run-Tests.cmd found marked and unblocked before this script ran.
$marksOfRunTests = 'download-marks.txt'

function Get-HostFact {
    # This Windows, its build with the update revision (CurrentBuild.UBR), this PowerShell, its language mode and
    # the execution policy in force with the scope that sets it: the first of Get-ExecutionPolicy -List, in its
    # order of precedence, that is not Undefined.
    $version = Get-ItemProperty -LiteralPath 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion'
    $scopes = @{}
    $scope = $null
    foreach ($entry in Get-ExecutionPolicy -List) {
        $scopes["$($entry.Scope)"] = "$($entry.ExecutionPolicy)"
        if (-not $scope -and "$($entry.ExecutionPolicy)" -ne 'Undefined') {
            $scope = "$($entry.Scope)"
        }
    }
    if (-not $scope) {
        $scope = "none: this Windows' default"
    }
    @{
        windows = "$($version.ProductName) $($version.DisplayVersion) (build $($version.CurrentBuild))"
        windowsBuild = @{ currentBuild = "$($version.CurrentBuild)"; ubr = $version.UBR }
        powershell = "$($PSVersionTable.PSVersion) $($PSVersionTable.PSEdition)"
        languageMode = "$($ExecutionContext.SessionState.LanguageMode)"
        executionPolicy = @{ inForce = "$(Get-ExecutionPolicy)"; scope = $scope; scopes = $scopes }
    }
}

function Test-DownloadMark {
    # Whether a file carries the mark: a Zone.Identifier stream that can be read.
    param([string]$Path)
    try {
        [bool](Get-Content -LiteralPath $Path -Stream 'Zone.Identifier' -ErrorAction SilentlyContinue)
    } catch {
        $false
    }
}

function Unblock-KitFile {
    # Takes the download's mark (Zone.Identifier) off the kit's own files, which Explorer gives every file it
    # unzips from a download: a policy that checks marked scripts would refuse the modules, and Windows' check of
    # downloads would stop a helper with a prompt. Says which carried it, and which still do.
    $files = @(Get-ChildItem -LiteralPath $kitFolder -File)
    foreach ($folder in 'helpers', 'setups') {
        $path = Join-Path $kitFolder $folder
        if (Test-Path -LiteralPath $path) {
            $files += @(Get-ChildItem -LiteralPath $path -File -Recurse)
        }
    }
    # No name on Windows holds a colon; Wine lists a file's stream as a file named NAME:STREAM beside it.
    $files = @($files | Where-Object { $_.Name -notlike '*:*' })
    $marked = @($files | Where-Object { Test-DownloadMark -Path $_.FullName })
    foreach ($file in $marked) {
        Unblock-File -LiteralPath $file.FullName
    }
    $marks = @{
        carried = @($marked | ForEach-Object { $_.FullName.Substring($kitFolder.Length + 1) })
        stillMarked = @($marked | Where-Object { Test-DownloadMark -Path $_.FullName } |
                ForEach-Object { $_.FullName.Substring($kitFolder.Length + 1) })
        unblockedByRunTests = $null
    }
    $before = Join-Path $kitFolder $marksOfRunTests
    if ($env:TIRVANTA_KIT -and (Test-Path -LiteralPath $before)) {
        $marks.unblockedByRunTests = @(Get-Content -LiteralPath $before | Where-Object { $_ })
        Remove-Item -LiteralPath $before
    }
    $marks.carriedMark = $marks.carried.Count -gt 0 -or $marks.unblockedByRunTests.Count -gt 0
    $marks
}

function Write-StopReport {
    # report.json and run.log of a run that did not start, or stopped outside its roads, and the line in the window
    # that says where they are; into the system's temporary folder where the report folder cannot be written.
    param([string]$Reason, [string]$Place, [int]$Status)
    $summary = @{}
    foreach ($fact in $run.Facts.Keys) {
        $summary[$fact] = $run.Facts[$fact]
    }
    $summary.stopped = $Reason
    $summary.at = $Place
    $summary.status = $Status
    # Whatever the run had come to; an empty list where it had not.
    $summary.planned = @($run.Planned | Where-Object { $_ })
    $summary.roads = @($run.Results | Where-Object { $_ })
    $summary.notPutBack = @($run.NotPutBack | Where-Object { $_ })
    $lines = @("Test-Setups did not start: $Reason", "(at $Place)")
    if ($run.RoadsBegun) {
        $lines = @("The run stopped: $Reason", "(at $Place)")
    }
    $fallback = Join-Path $env:TEMP ('tirvanta-kit-report-' + (Get-Date -Date $run.Started -Format 'yyyyMMdd-HHmmss'))
    foreach ($folder in @($run.Report, $fallback) | Where-Object { $_ }) {
        try {
            $null = New-Item -ItemType Directory -Path $folder -Force
            Add-Content -LiteralPath (Join-Path $folder 'run.log') -Value $lines -Encoding UTF8
            ConvertTo-Json -InputObject $summary -Depth 8 |
                Set-Content -LiteralPath (Join-Path $folder 'report.json') -Encoding UTF8
            Write-Host ($lines -join "`r`n")
            Write-Host "Report: $(Join-Path $folder 'report.json') and run.log"
            return
        } catch {
            Write-Host "The report could not be written into ${folder}: $($_.Exception.Message)"
        }
    }
    Write-Host ($lines -join "`r`n")
}

$run = @{
    Kit = $kitFolder; Started = Get-Date; Report = $Report; ReportNamed = -not -not $Report; Facts = @{}
    ChangeShellFolders = $ChangeShellFolders.IsPresent; BoxSeconds = $BoxSeconds; RunMinutes = $RunMinutes
    DefenderSetup = $DefenderSetup; RoadsBegun = $false
    # -File hands "A,B" over as one argument.
    AppSlugs = @($Apps | ForEach-Object { $_ -split ',' } | Where-Object { $_ })
    RoadIds = @($Roads | ForEach-Object { $_ -split ',' } | Where-Object { $_ })
}
$status = 2
try {
    if (-not $run.Report) {
        $run.Report = Join-Path $kitFolder ('report-' + (Get-Date -Date $run.Started -Format 'yyyyMMdd-HHmmss'))
    }
    $run.Facts = Get-HostFact
    $run.Marks = Unblock-KitFile
    $run.Facts.downloadMark = $run.Marks
    $null = New-Item -ItemType Directory -Path $run.Report -Force
    if ($run.Facts.languageMode -ne 'FullLanguage') {
        throw ("PowerShell runs here in $($run.Facts.languageMode) mode, as an application-control policy " +
            '(AppLocker, App Control for Business) has it: the kit cannot start its helpers there, and the setups ' +
            'show nothing there either, as that mode refuses their dialog library. Nothing was changed.')
    }
    foreach ($module in $modules) {
        Import-Module -Name (Join-Path $kitFolder "$module.psm1") -ArgumentList $run -Force
    }
    $null = Invoke-KitRun
    $status = $run.Status
} catch {
    if ($run.RoadsBegun) {
        $status = 1
    }
    Write-StopReport -Reason $_.Exception.Message -Status $status -Place (
        "line $($_.InvocationInfo.ScriptLineNumber) of $($_.InvocationInfo.ScriptName)")
}
exit $status
