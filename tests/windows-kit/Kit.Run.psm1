# The run: its refusals to start (a kit that lacks a file, an app of the kit installed for this user, folders too
# deep for Windows' paths), the browser it opens the apps in, its roads, the machine put back and its report.
# A refusal is thrown, and the entry reports it with status 2. $Run is the run's state, shared by the kit's
# modules.
param([hashtable]$Run)

$ErrorActionPreference = 'Stop'

$Helpers = 'answer-box.exe', 'answer-together.exe', 'app-windows.exe', 'chromium-like-browser.exe',
    'cut-off-at-call.exe'
# Windows' own limit of a path (MAX_PATH, 260 with the closing null), on which the helpers' file calls fail.
$LongestPath = 259
# The run's bound where -RunMinutes does not name one: an hour, or a minute for each app where the run takes
# more than sixty, far beyond the ten seconds that an app's own road takes and the half minute of the shared ones.
$BaseRunMinutes = 60
$MinutesPerApp = 1

function Select-RunApp {
    # The kit's apps that the run takes: those that -Apps names, in the kit's order, or every one.
    param([object[]]$Apps, [string[]]$Slugs)
    if (-not $Slugs) {
        return $Apps
    }
    $unknown = @($Slugs | Where-Object { @($Apps | ForEach-Object { $_.Slug }) -notcontains $_ })
    if ($unknown) {
        $held = @($Apps | ForEach-Object { $_.Slug }) -join ', '
        throw "-Apps names no app of the kit: $($unknown -join ', '); the kit holds $held"
    }
    @($Apps | Where-Object { $Slugs -contains $_.Slug })
}

function Get-DefaultRunMinutes {
    param([int]$AppCount)
    [math]::Max($BaseRunMinutes, $MinutesPerApp * $AppCount)
}

function Assert-PathRoom {
    # Refuses a run whose longest path under the report or scratch folder would pass Windows' limit, naming the
    # folder to move the kit to (or a shorter -Report), before any road.
    param([object[]]$Apps)
    $longest = Get-LongestWrite -Apps $Apps
    $scratchPath = Join-Path $Run.Scratch $longest.Scratch
    if ($scratchPath.Length -gt $LongestPath) {
        throw ("the scratch folder $($Run.Scratch) is too deep: the run would write $scratchPath, " +
            "$($scratchPath.Length) characters, and Windows' limit is $LongestPath; set TEMP to a shorter folder, " +
            'such as C:\Temp, and run again')
    }
    $reportPath = Join-Path $Run.Report $longest.Report
    if ($reportPath.Length -le $LongestPath) {
        return
    }
    $what = "the report folder $($Run.Report) is too deep: the run would write $reportPath, $($reportPath.Length) " +
        "characters, and Windows' limit is $LongestPath"
    if ($Run.ReportNamed) {
        throw "$what; give -Report a shorter folder and run again"
    }
    # The kit's report folder keeps its name under the folder suggested.
    $reportName = Split-Path -Path $Run.Report -Leaf
    $suggested = @((Join-Path $env:USERPROFILE 'tirvanta-kit'), (Join-Path $env:SystemDrive 'tirvanta-kit')) |
        Where-Object { (Join-Path (Join-Path $_ $reportName) $longest.Report).Length -le $LongestPath } |
        Select-Object -First 1
    throw "$what; move the kit's folder $($Run.Kit) to a shorter one, such as $suggested, and run it there"
}

function Assert-KitComplete {
    # Every helper of the kit and its list of setups are there; a kit unzipped in part cannot run its roads.
    $needed = @($Helpers | ForEach-Object { "helpers\$_" }) + 'setups\setups.json'
    $missing = @($needed | Where-Object { -not (Test-Path -LiteralPath (Join-Path $Run.Kit $_) -PathType Leaf) })
    if ($missing) {
        throw "the kit lacks $($missing -join ', '): unzip the whole kit again"
    }
}

function Initialize-Run {
    # The run's state before its first road.
    $Run.Utf8 = New-Object -TypeName Text.UTF8Encoding -ArgumentList $false
    # The helpers write UTF-8; a console of its own decodes in its OEM code page otherwise.
    try {
        [Console]::OutputEncoding = [Text.Encoding]::UTF8
    } catch {
        Write-Verbose 'No console: the helpers'' output is read as it comes.'
    }
    $Run.Helpers = Join-Path $Run.Kit 'helpers'
    $Run.Scratch = Join-Path $env:TEMP ('tirvanta-kit-' + [guid]::NewGuid().ToString('N').Substring(0, 8))
    # The script host that the setups start, whose boxes a road may leave open.
    $Run.ScriptHost = Join-Path $env:SystemRoot 'System32\WindowsPowerShell\v1.0\powershell.exe'
    $Run.Pictures = Join-Path $Run.Report 'pictures'
    $Run.Results = New-Object -TypeName 'System.Collections.Generic.List[object]'
    $Run.NotPutBack = New-Object -TypeName 'System.Collections.Generic.List[string]'
    $Run.Boxes = New-Object -TypeName 'System.Collections.Generic.List[object]'
    $Run.RoadWindows = New-Object -TypeName 'System.Collections.Generic.List[object]'
    $Run.WindowsBefore = @()
    $Run.BoxNumber = 0
    $Run.Planned = @()
    $Run.Stopped = $null
    $Run.PuttingBack = $false
    $Run.MovedDesktop = $null
    $Run.StandIn = $false
    $Run.StandInFolders = @()
    $Run.StandInProfile = $null
    $Run.BrowserWasRunning = $false
    $Run.Antivirus = $null
    $Run.MakerFolder = Join-Path $env:LOCALAPPDATA 'Tirvanta'
}

function Set-RunBound {
    # The whole run's bound, from the moment it started.
    param([int]$AppCount)
    if (-not $Run.RunMinutes) {
        $Run.RunMinutes = Get-DefaultRunMinutes -AppCount $AppCount
    }
    $Run.Deadline = $Run.Started.AddMinutes($Run.RunMinutes)
    $Run.BoundReached = "the run's bound of $($Run.RunMinutes) minute$(if ($Run.RunMinutes -ne 1) { 's' }) was reached"
}

function Use-Browser {
    # A browser of the user's own, or the kit's test browser where none is: it opens a window for each start and
    # hands a later start to the running one, as Edge and Chrome do.
    $Run.Browser = Find-Browser
    $Run.StandIn = -not $Run.Browser
    if ($Run.StandIn) {
        $Run.Browser = Get-TestBrowserPlace
        Install-TestBrowser
        return
    }
    try {
        $running = @(Get-Process -ErrorAction SilentlyContinue | Where-Object { $_.Path -eq $Run.Browser })
        $Run.BrowserWasRunning = $running.Count -gt 0
    } catch {
        $Run.BrowserWasRunning = "not readable: $($_.Exception.Message)"
    }
}

function Invoke-KitRun {
    # The whole run, after the entry made the report folder; its exit status goes into $Run.Status.
    Initialize-Run
    Assert-KitComplete
    $kitApps = @(Get-KitApp)
    if (-not $kitApps) {
        throw "no setups in $(Join-Path $Run.Kit 'setups')"
    }
    $apps = @(Select-RunApp -Apps $kitApps -Slugs $Run.AppSlugs)
    $roadIds = @(Get-RoadTable | ForEach-Object { $_.Id })
    $unknown = @($Run.RoadIds | Where-Object { $roadIds -notcontains $_ })
    if ($unknown) {
        throw "-Roads names no road of the kit: $($unknown -join ', '); its roads are $($roadIds -join ', ')"
    }
    Set-RunBound -AppCount $apps.Count
    foreach ($app in $kitApps) {
        if (Test-AppPresent -App $app) {
            throw ("$($app.Name) is installed for this user; this run removes what it installs and would remove it " +
                'too. Remove it first (Settings, Apps), then run again. Nothing was changed.')
        }
    }
    $plan = @(Get-RoadPlan -Apps $apps -Roads $Run.RoadIds -ChangeShellFolders:$Run.ChangeShellFolders)
    $Run.Planned = @($plan | ForEach-Object { [ordered]@{ id = $_.Road.Id; road = $_.Road.Name; app = $_.App.Name } })
    if (-not $plan) {
        throw '-Roads names only roads that move the Desktop, which run with -ChangeShellFolders'
    }
    Assert-PathRoom -Apps $apps
    $null = New-Item -ItemType Directory -Path $Run.Pictures -Force
    $null = New-Item -ItemType Directory -Path $Run.Scratch
    $Run.MakerFolderWasThere = Test-Path -LiteralPath $Run.MakerFolder
    $Run.SavedDesktop = @(Get-ShellFolderValue)
    $Run.RoadsBegun = $true
    try {
        Use-Browser
        foreach ($step in $plan) {
            $null = Invoke-Road -Road $step.Road -App $step.App
        }
    } catch {
        $where = "line $($_.InvocationInfo.ScriptLineNumber) of $($_.InvocationInfo.ScriptName)"
        $Run.Stopped = "at ${where}: $($_.Exception.Message)"
    } finally {
        $null = Restore-Machine -Apps $apps
    }
    Write-KitReport -Apps $apps
}

Export-ModuleMember -Function Invoke-KitRun
