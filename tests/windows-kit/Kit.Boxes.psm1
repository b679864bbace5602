# The setups' boxes and the app's windows: each box read back, pictured and answered by its button's control ID
# (answer-box.exe), a setup run with its boxes answered in order, and the browser's windows that a road opened,
# seen and closed (app-windows.exe). $Run is the run's state, shared by the kit's modules.
param([hashtable]$Run)

$ErrorActionPreference = 'Stop'

# The control IDs of a box's buttons; Windows' button words follow its language, their IDs do not.
$ButtonIds = @{ OK = 1; Yes = 6; No = 7 }
# Windows' own bound for a helper that answers a box: it waits for the box, then up to half a minute for it to
# take input (brought forward where it did not come to the front by itself) and as long again for it to go.
$AnswerSeconds = 90
# What answer-box.exe's exit status says; 6 is Windows' refusal, not the setup's fault.
$AnswerFaults = @{ 1 = 'no box came within {0} s'; 3 = 'the box never took input'; 4 = 'the box has no such button'
    5 = 'its picture could not be written' }
$BoxLeftBehind = 6

function Get-TopWindow {
    # The visible top-level windows now, each with the program of the process that owns it.
    $listed = Invoke-Helper -Name 'app-windows.exe' -Arguments 'list' -Seconds 60
    if ($listed.Status -ne 0) {
        throw "app-windows.exe list ended with $($listed.Status): $($listed.Said)"
    }
    foreach ($line in $listed.Lines) {
        $fields = $line.Split([char[]]"`t", 4)
        [pscustomobject]@{ Handle = $fields[0]; Owner = [int]$fields[1]; Program = $fields[2]; Title = $fields[3] }
    }
}

function Get-RoadWindow {
    # The browser's windows that this road opened: there now and not when it began.
    @(Get-TopWindow | Where-Object { $_.Program -eq $Run.Browser -and $Run.WindowsBefore -notcontains $_.Handle })
}

function Close-RoadWindow {
    # Closes the browser's windows that this road opened, as their close buttons do, and reports each one; never a
    # window that was there before the road, nor a process.
    param([string]$How)
    $opened = @(Get-RoadWindow)
    if (-not $opened) {
        return
    }
    foreach ($window in $opened) {
        $Run.RoadWindows.Add([pscustomobject]@{
                opened = $How; title = $window.Title; owner = "$($window.Program) (process $($window.Owner))" })
    }
    $handles = @($opened | ForEach-Object { $_.Handle })
    $closed = Invoke-Helper -Name 'app-windows.exe' -Arguments (@('close', '30') + $handles) -Seconds 60
    if ($closed.Status -ne 0) {
        $open = @($closed.Lines | Where-Object { $_.StartsWith('open: ') })
        throw "windows that the road opened did not close: $($open -join ', ')"
    }
}

function Wait-AppWindow {
    # Whether the app opened: a new window of the browser came, whichever process owns it. The road's windows
    # are then reported and closed, a fresh browser's welcome windows with the app's.
    param([System.Collections.Generic.List[string]]$Differences, [object]$App, [string]$How)
    if (-not (Wait-Until { @(Get-RoadWindow).Count -gt 0 } $Run.BoxSeconds)) {
        $Differences.Add("the app did not open $How")
        return
    }
    # A browser's first-run windows come with its first window or just after it.
    Start-Sleep -Seconds 2
    $first = $Run.RoadWindows.Count
    Close-RoadWindow -How $How
    # The kit's test browser names what it shows; a real one shows the page's own title.
    $appWindows = @($Run.RoadWindows | Select-Object -Skip $first |
            Where-Object { $_.title.StartsWith("$($App.Url) - app") })
    if ($Run.StandIn -and -not $appWindows) {
        $Differences.Add("no app window of $($App.Url) opened $How")
    }
}

function Invoke-AnswerBox {
    param([object]$App, [string]$Button, [string]$Picture, [int]$Seconds)
    Invoke-Helper -Name 'answer-box.exe' -Arguments $App.Name, "$($ButtonIds[$Button])", $Picture, "$Seconds" -Seconds (
        $Seconds + $AnswerSeconds)
}

function Invoke-Box {
    # Waits for the app's next box, brings it forward where Windows left it behind, reads it back, pictures it
    # and presses the button of that name (OK where a box has only OK). Returns what it read; throws when no box
    # comes. A box that Windows does not let come forward leaves the road not run, with that reason.
    param([object]$App, [string]$Button)
    $Run.BoxNumber++
    # Short: the road's own name stays in the report beside its pictures.
    $picture = Join-Path $Run.Pictures ('{0:D3}-{1}-{2}.bmp' -f $Run.BoxNumber, $Run.RoadId, $App.Slug)
    $seconds = Get-Bound $Run.BoxSeconds
    $answered = Invoke-AnswerBox -App $App -Button $Button -Picture $picture -Seconds $seconds
    if ($answered.Status -eq 4 -and $Button -ne 'OK') {
        $answered = Invoke-AnswerBox -App $App -Button 'OK' -Picture $picture -Seconds $seconds
    }
    $box = [pscustomobject]@{ Owner = 0; Text = ''; Buttons = @(); Picture = $picture; Foreground = $null }
    foreach ($line in $answered.Lines) {
        if ($line.StartsWith('owner: ')) {
            $box.Owner = [int]$line.Substring(7)
        } elseif ($line.StartsWith('text: ')) {
            $box.Text = $line.Substring(6)
        } elseif ($line.StartsWith('button: ')) {
            $box.Buttons += [int]$line.Substring(8)
        } elseif ($line.StartsWith('foreground: ')) {
            $box.Foreground = $line.Substring(12)
        }
    }
    if ($answered.Status -eq $BoxLeftBehind) {
        $Run.Skipped = "Windows kept box $($Run.BoxNumber) of $($App.Name) behind other windows, and did not let " +
            'answer-box.exe bring it forward'
        $Run.Boxes.Add($box)
        throw $Run.Skipped
    }
    if ($answered.Status -ne 0) {
        $reason = "answer-box.exe failed: $($answered.Said)"
        if ($AnswerFaults.ContainsKey($answered.Status)) {
            $reason = $AnswerFaults[$answered.Status] -f $seconds
        }
        throw "box $($Run.BoxNumber) of $($App.Name): $reason (answer-box ended with $($answered.Status))"
    }
    $Run.Boxes.Add($box)
    $box
}

function Get-ButtonId {
    # The control IDs of buttons named OK, Yes or No, as a box read back gives them.
    param([string[]]$Buttons)
    @($Buttons | ForEach-Object { $ButtonIds[$_] })
}

function Wait-ScriptEnd {
    # The exit status of a setup's script host, once it has ended after its last box.
    param([Diagnostics.Process]$Process)
    if (-not $Process.WaitForExit((Get-Bound $Run.BoxSeconds) * 1000)) {
        throw 'the script did not end after its last box'
    }
    $Process.ExitCode
}

function Wait-Launcher {
    # The launcher ends at once; its script host shows the boxes.
    param([Diagnostics.Process]$Launcher, [string]$Program)
    if (-not $Launcher.WaitForExit((Get-Bound $Run.BoxSeconds) * 1000)) {
        throw "the launcher $Program did not end"
    }
}

function Invoke-Run {
    # Starts a setup (or Uninstall.exe) as a user does, from its own folder unless another is named, answers its
    # boxes with these buttons in order and returns its boxes and its script's exit status.
    param([object]$App, [string]$Program, [string[]]$Arguments = @(),
        [string]$Folder = (Split-Path -Path $Program -Parent), [string[]]$Buttons)
    Wait-Launcher -Launcher (Start-Program -Program $Program -Arguments $Arguments -Folder $Folder) -Program $Program
    $boxes = @()
    $owner = $null
    foreach ($button in $Buttons) {
        $box = Invoke-Box -App $App -Button $button
        if (-not $owner) {
            # Opened while it runs, so that its exit status can be read once it has ended.
            $owner = [Diagnostics.Process]::GetProcessById($box.Owner)
            $null = $owner.Handle
        }
        $boxes += $box
    }
    [pscustomobject]@{ Boxes = $boxes; ExitCode = Wait-ScriptEnd -Process $owner }
}

Export-ModuleMember -Function Get-TopWindow, Get-RoadWindow, Close-RoadWindow, Wait-AppWindow, Invoke-Box, Get-ButtonId,
    Wait-ScriptEnd, Wait-Launcher, Invoke-Run
