# The roads a user takes with a setup, as a table: each with a short ID (its pictures' names and -Roads), its
# name in the report, the apps it runs for (each app, or the first or last of the run's apps) and its body; the
# run's plan is made from the table, and every road of the plan is run or reported as not run with the reason.
# $Run is the run's state, shared by the kit's modules.
param([hashtable]$Run)

$ErrorActionPreference = 'Stop'

function New-Road {
    param([string]$Id, [string]$Name, [string]$For, [scriptblock]$Body, [scriptblock]$Desktop)
    [pscustomobject]@{ Id = $Id; Name = $Name; For = $For; Body = $Body; Desktop = $Desktop }
}

# The download folder of the read-only road, and the Desktop that OneDrive gives a company's user; the longest
# paths that the run writes under its scratch folder and the user's profile.
$OddDownloadFolder = "Downloads\Unduhan [lama] 100% Ma'ruf & Se$([char]0xF1)or"
$OneDriveDesktop = 'OneDrive - PT Maju & Jaya (Persero)\Desktop'

# The other run of the lock's road, in another script host: it takes the app's lock, says so and waits.
$LockHolding = @'
$lock = New-Object -TypeName Threading.Mutex -ArgumentList $false, $env:TIRVANTA_KIT_LOCK
$null = $lock.WaitOne()
[IO.File]::WriteAllText($env:TIRVANTA_KIT_FLAG, 'held')
Start-Sleep -Seconds 600
'@

$RoadTable = @(
    New-Road -Id 'install' -Name 'install, open, remove through the list' -For 'each' -Body {
        param($differences, $app)
        $download = Copy-Download -App $app
        $setupRun = Invoke-Run -App $app -Program $download -Buttons Yes, Yes
        Test-Box $differences $setupRun.Boxes[0] (Get-PromisedBox -Name installQuestion -Values @{ name = $app.Name })
        Test-Box $differences $setupRun.Boxes[1] (Get-PromisedBox -Name installed -Values @{ name = $app.Name })
        Add-Difference $differences 'exit status of the install' 0 $setupRun.ExitCode
        Test-Installed $differences $app $download
        Wait-AppWindow $differences $app 'after "Buka sekarang?"'
        # As a double click on it does: the shell opens the shortcut.
        $opened = Invoke-Helper -Name 'app-windows.exe' -Arguments 'open', (Get-AppLink -App $app)[0] -Seconds 60
        if ($opened.Status -ne 0) {
            $differences.Add("the shell did not open the Desktop shortcut: $($opened.Said)")
        } else {
            Wait-AppWindow $differences $app 'from its Desktop shortcut'
        }
        # As Settings does: the registered command, a quoted path and its switch.
        $command = (Get-ItemProperty -LiteralPath $app.Key).UninstallString
        $program = $command.Substring(1, $command.IndexOf('"', 1) - 1)
        $setupRun = Invoke-Run -App $app -Program $program -Arguments '--uninstall' -Folder $env:SystemRoot -Buttons (
            'Yes', 'OK')
        Test-Box $differences $setupRun.Boxes[0] (Get-PromisedBox -Name removeQuestion -Values @{ name = $app.Name })
        Test-Box $differences $setupRun.Boxes[1] (Get-PromisedBox -Name removed -Values @{ name = $app.Name })
        Add-Difference $differences 'exit status of the removal' 0 $setupRun.ExitCode
        Test-Removed $differences $app
    }

    New-Road -Id 'own-shortcut' -Name 'a shortcut of the user''s own in the way' -For 'first' -Body {
        param($differences, $app)
        $link = (Get-AppLink -App $app)[0]
        $own = Read-Link -Path $link
        $own.TargetPath = Join-Path $env:SystemRoot 'notepad.exe'
        $own.Description = 'Pintasan saya'
        $own.Save()
        $before = [Convert]::ToBase64String([IO.File]::ReadAllBytes($link))
        try {
            $download = Copy-Download -App $app
            $setupRun = Invoke-Run -App $app -Program $download -Buttons Yes, OK
            Test-Box $differences $setupRun.Boxes[1] (Get-PromisedBox -Name shortcutInTheWay -Values @{ path = $link })
            Add-Difference $differences 'exit status' 1 $setupRun.ExitCode
            $after = [Convert]::ToBase64String([IO.File]::ReadAllBytes($link))
            Add-Difference $differences 'the user''s shortcut' $before $after
            foreach ($item in $app.Key, $app.Folder) {
                if (Test-Path -LiteralPath $item) {
                    $differences.Add("written although a shortcut was in the way: $item")
                }
            }
        } finally {
            Remove-Item -LiteralPath $link -Force
        }
    }

    New-Road -Id 'twice' -Name 'started twice, removed as the setup with --uninstall' -For 'first' -Body {
        param($differences, $app)
        $download = Copy-Download -App $app
        $folder = Split-Path -Path $download -Parent
        $result = Join-Path $Run.Scratch 'together.txt'
        foreach ($start in 1, 2) {
            $null = Start-Program -Program $download -Folder $folder
        }
        # Its own bounds: three minutes for each round of boxes and as long for the runs to end.
        $arguments = $app.Name, '2', $result, "$(Get-ButtonId Yes)", "$(Get-ButtonId No)"
        $together = Invoke-Helper -Name 'answer-together.exe' -Arguments $arguments -Seconds 600
        if ($together.Status -ne 0) {
            throw "answer-together.exe ended with $($together.Status): $($together.Said)"
        }
        $statuses = @([IO.File]::ReadAllLines($result) | Where-Object { $_.StartsWith('exit-status: ') } |
            ForEach-Object { $_.Split(' ')[-1] })
        Add-Difference $differences 'exit statuses of the two runs' '0 0' ($statuses -join ' ')
        Test-Installed $differences $app $download
        $setupRun = Invoke-Run -App $app -Program $download -Arguments '--uninstall' -Folder $folder -Buttons Yes, OK
        Add-Difference $differences 'exit status of the removal' 0 $setupRun.ExitCode
        Test-Removed $differences $app
    }

    New-Road -Id 'lock' -Name 'the app''s lock held by a run that is ended while this one waits' -For 'first' -Body {
        param($differences, $app)
        # The other run: a script host that holds the app's lock and is ended as Task Manager ends it.
        $flag = Join-Path $Run.Scratch 'lock-held.txt'
        $lockName = $app.Lock
        $holder = Start-ScriptHost -Script $LockHolding -Environment @{
            TIRVANTA_KIT_LOCK = $lockName; TIRVANTA_KIT_FLAG = $flag }
        try {
            if (-not (Wait-Until { Test-Path -LiteralPath $flag } $Run.BoxSeconds)) {
                throw 'the other run never took the lock'
            }
            # A handle of this run's keeps the lock in being once its holder is gone.
            $kept = [Threading.Mutex]::OpenExisting($lockName)
            $download = Copy-Download -App $app
            $launcher = Start-Program -Program $download -Folder (Split-Path -Path $download -Parent)
            Wait-Launcher -Launcher $launcher -Program $download
            $question = Invoke-Box -App $app -Button Yes
            $owner = [Diagnostics.Process]::GetProcessById($question.Owner)
            $null = $owner.Handle
            # It waits for the lock now; the other run ends without letting go.
            Start-Sleep -Seconds 2
            Stop-Quietly -Process $holder
            $last = Invoke-Box -App $app -Button No
            Test-Box $differences $last (Get-PromisedBox -Name installed -Values @{ name = $app.Name })
            Add-Difference $differences 'exit status of the install' 0 (Wait-ScriptEnd -Process $owner)
            Test-Installed $differences $app $download
            $kept.Dispose()
        } finally {
            Stop-Quietly -Process $holder
        }
    }

    New-Road -Id 'cut-off' -Name 'cut off at its first registry value, completed by the next run' -For 'first' -Body {
        param($differences, $app)
        # As a power cut or Task Manager ends it: cut-off-at-call.exe attaches to the script host as a debugger
        # and ends it at the first call that would write a value of the app's key, before that value is written.
        $download = Copy-Download -App $app
        $folder = Split-Path -Path $download -Parent
        $result = Join-Path $Run.Scratch 'cut-off.txt'
        Wait-Launcher -Launcher (Start-Program -Program $download -Folder $folder) -Program $download
        # It attaches once the question is shown (status 1 before), and says "armed" when it may be answered.
        $deadline = (Get-Date).AddSeconds((Get-Bound $Run.BoxSeconds))
        do {
            $start = New-ProcessStart -Program (Join-Path $Run.Helpers 'cut-off-at-call.exe') -Arguments (
                $app.Name, 'NtSetValueKey', '', $result)
            $start.CreateNoWindow = $true
            $cutter = [Diagnostics.Process]::Start($start)
            $null = $cutter.Handle
            $null = Wait-Until { (Test-Path -LiteralPath $result) -or $cutter.HasExited } $Run.BoxSeconds
            if ($cutter.HasExited -and $cutter.ExitCode -eq 1) {
                Start-Sleep -Milliseconds 200
            }
        } while ($cutter.HasExited -and $cutter.ExitCode -eq 1 -and (Get-Date) -lt $deadline)
        try {
            if ($cutter.HasExited) {
                $Run.Skipped = 'Windows did not let cut-off-at-call.exe attach to the script host ' +
                "(status $($cutter.ExitCode))"
                $null = Invoke-Box -App $app -Button No
                return
            }
            $null = Invoke-Box -App $app -Button Yes
            if (-not $cutter.WaitForExit((Get-Bound $Run.BoxSeconds) * 1000)) {
                throw 'cut-off-at-call.exe did not end'
            }
        } finally {
            Stop-Quietly -Process $cutter
        }
        $lines = @([IO.File]::ReadAllLines($result))
        if (-not ($lines | Where-Object { $_.StartsWith('cut-off: ') })) {
            $differences.Add("the run was not cut off: $($lines -join ' ')")
        }
        # The next run completes the install.
        $setupRun = Invoke-Run -App $app -Program $download -Folder $folder -Buttons Yes, No
        Add-Difference $differences 'exit status of the run after the cut' 0 $setupRun.ExitCode
        Test-Installed $differences $app $download
    }

    New-Road -Id 'read-only' -For 'last' -Name (
        'an odd, read-only download folder, removed from inside the app''s folder') -Body {
        param($differences, $app)
        $folder = Join-Path $Run.Scratch $OddDownloadFolder
        $download = Copy-Download -App $app -Folder $folder -Name "$($app.Slug)Setup (1).exe" -ReadOnly
        $setupRun = Invoke-Run -App $app -Program $download -Folder $folder -Buttons Yes, No
        Add-Difference $differences 'exit status of the install' 0 $setupRun.ExitCode
        Test-Installed $differences $app $download
        $setupRun = Invoke-Run -App $app -Program $app.Uninstaller -Arguments '--uninstall' -Buttons Yes, OK
        Add-Difference $differences 'exit status of the removal' 0 $setupRun.ExitCode
        Test-Removed $differences $app
    }

    # Only with -ChangeShellFolders: the Desktop is moved before the road and put back after it, also when it fails.
    New-Road -Id 'onedrive' -For 'last' -Name 'the Desktop moved as OneDrive does' -Desktop {
        Join-Path $env:USERPROFILE $OneDriveDesktop
    } -Body {
        param($differences, $app)
        Test-MovedDesktop $differences $app
    }

    New-Road -Id 'desktop-programs' -For 'last' -Name (
        'the Desktop and the Start menu''s programs the same folder') -Desktop {
        Get-ShellFolder 'Programs'
    } -Body {
        param($differences, $app)
        Test-MovedDesktop $differences $app
    }
)

function Test-MovedDesktop {
    # Installed where the moved Desktop is, then removed as Uninstall.exe with --uninstall.
    param([System.Collections.Generic.List[string]]$Differences, [object]$App)
    $download = Copy-Download -App $App
    $setupRun = Invoke-Run -App $App -Program $download -Buttons Yes, No
    Add-Difference $Differences 'exit status of the install' 0 $setupRun.ExitCode
    Test-Installed $Differences $App $download
    $links = @(Get-AppLink -App $App)
    $there = @($links | Where-Object { Test-Path -LiteralPath $_ })
    Add-Difference $Differences 'shortcuts' ($links -join ', ') ($there -join ', ')
    $null = Invoke-Run -App $App -Program $App.Uninstaller -Arguments '--uninstall' -Folder $Run.Scratch -Buttons (
        'Yes', 'OK')
    Test-Removed $Differences $App
}

function Test-DesignRefusal {
    # A road that the setups stop by design: the install asks, then refuses with the sentence that says why, and
    # changes nothing. The road is not run; any other answer is a failure.
    param([System.Collections.Generic.List[string]]$Differences, [object]$App, [object]$Refusal)
    $download = Copy-Download -App $App
    $setupRun = Invoke-Run -App $App -Program $download -Buttons Yes, OK
    Test-Box $Differences $setupRun.Boxes[1] ([pscustomobject]@{ Text = $Refusal.Text; Buttons = @('OK') })
    Add-Difference $Differences 'exit status of the refused install' 1 $setupRun.ExitCode
    Test-Removed $Differences $App
    if (-not $Differences.Count) {
        $Run.Skipped = "the setups refuse this user's folders by design: $($Refusal.Reason)"
    }
}

function Get-RoadTable {
    # The roads: ID, name, the apps they run for, and whether they move the Desktop.
    $RoadTable
}

function Get-RoadPlan {
    # The roads this run takes, in order, each with its app: the roads of the table that -Roads names (all of
    # them by default, those that move the Desktop only with -ChangeShellFolders), each for every app of the run,
    # or for its first or last app.
    param([object[]]$Apps, [string[]]$Roads, [switch]$ChangeShellFolders)
    foreach ($road in $RoadTable) {
        if (($Roads -and $Roads -notcontains $road.Id) -or ($road.Desktop -and -not $ChangeShellFolders)) {
            continue
        }
        $forApps = switch ($road.For) {
            'each' { $Apps }
            'first' { $Apps[0] }
            'last' { $Apps[-1] }
        }
        foreach ($app in $forApps) {
            [pscustomobject]@{ Road = $road; App = $app }
        }
    }
}

function Get-LongestWrite {
    # The longest paths that the run's roads write for these apps, relative to the report folder (a box's picture)
    # and to the scratch folder (a download in the odd folder, with its mark's stream).
    param([object[]]$Apps)
    $slug = @($Apps | ForEach-Object { $_.Slug } | Sort-Object -Property Length -Descending)[0]
    $id = @($RoadTable | ForEach-Object { $_.Id } | Sort-Object -Property Length -Descending)[0]
    [pscustomobject]@{
        # Boxes are numbered in three digits, in four after the 999th.
        Report = "pictures\9999-$id-$slug.bmp"
        Scratch = "$OddDownloadFolder\${slug}Setup (1).exe:Zone.Identifier"
    }
}

function Invoke-Road {
    # One road of one app: its differences from what a user must see; the app taken off the machine afterwards.
    # Once the run's bound is reached, the roads left are not run.
    param([object]$Road, [object]$App)
    $Run.RoadId = $Road.Id
    $Run.Skipped = $null
    $Run.RoadWindows = New-Object -TypeName 'System.Collections.Generic.List[object]'
    $differences = New-Object -TypeName 'System.Collections.Generic.List[string]'
    $firstBox = $Run.Boxes.Count
    $started = Get-Date
    if (-not $Run.Stopped -and $started -gt $Run.Deadline) {
        $Run.Stopped = $Run.BoundReached
    }
    Write-Line "road $($Road.Name), $($App.Name) ..."
    if ($Run.Stopped) {
        $Run.Skipped = "the run stopped before it: $($Run.Stopped)"
    } else {
        try {
            $Run.WindowsBefore = @(Get-TopWindow | ForEach-Object { $_.Handle })
            if ($Road.Desktop) {
                Set-Desktop -Path (& $Road.Desktop)
            }
            $refusal = Get-DesignRefusal -App $App
            if ($refusal) {
                Test-DesignRefusal $differences $App $refusal
            } else {
                $null = & $Road.Body $differences $App
            }
        } catch {
            # A road that Windows stopped for a reason that is not the setup's is not run, with that reason.
            if ($_.Exception.Message -cne $Run.Skipped) {
                $differences.Add("stopped: $($_.Exception.Message)")
            }
        } finally {
            Invoke-PutBack "$($App.Name)'s items after the road" { Restore-App -App $App }
            if ($Road.Desktop) {
                Invoke-PutBack 'the Desktop''s shell folders' { Restore-Desktop }
            }
        }
    }
    $boxes = @($Run.Boxes | Select-Object -Skip $firstBox)
    $result = [pscustomobject]@{
        road = $Road.Name
        id = $Road.Id
        app = $App.Name
        passed = $differences.Count -eq 0
        skipped = $Run.Skipped
        differences = @($differences)
        pictures = @($boxes | ForEach-Object { Split-Path -Path $_.Picture -Leaf })
        boxes = @($boxes | ForEach-Object {
                [ordered]@{ picture = Split-Path -Path $_.Picture -Leaf; foreground = $_.Foreground } })
        windows = $Run.RoadWindows.ToArray()
        seconds = [math]::Round(((Get-Date) - $started).TotalSeconds, 1)
    }
    $Run.Results.Add($result)
    $verdict = if (-not $result.passed) {
        'FAILED: ' + ($differences -join '; ')
    } elseif ($result.skipped) {
        "not run: $($result.skipped)"
    } else {
        'passed'
    }
    Write-Line "  $verdict"
}

Export-ModuleMember -Function Get-RoadTable, Get-RoadPlan, Get-LongestWrite, Invoke-Road
