# Putting the machine back as the run found it: after each road, the app taken off the machine whatever the road
# left; at the end, every app, the Desktop's shell folders, the kit's test browser, the Tirvanta folder and the
# scratch folder. Each step with its own bounds; one that fails goes into the report, and the next still run.
# $Run is the run's state, shared by the kit's modules.
param([hashtable]$Run)

$ErrorActionPreference = 'Stop'

function Invoke-PutBack {
    # A step of putting the machine back, with its own bounds whatever the run's bound left; what fails goes
    # into the report, and the next steps still run.
    param([string]$What, [scriptblock]$Step)
    Invoke-WithOwnBound {
        for ($try = 1; $try -le 3; $try++) {
            try {
                & $Step
                return
            } catch {
                $problem = $_.Exception.Message
                # A process that a road started may still be ending and hold a file.
                Start-Sleep -Seconds 2
            }
        }
        $Run.NotPutBack.Add("${What}: $problem")
        Write-Line "could not put back ${What}: $problem"
    }
}

function Restore-App {
    # Takes the app off the machine whatever a road left: a script still showing a box, the windows the road
    # opened, the app's items.
    param([object]$App)
    foreach ($owner in @($Run.Boxes | ForEach-Object { $_.Owner } | Select-Object -Unique)) {
        Stop-Process -Id $owner -Force -ErrorAction SilentlyContinue
    }
    # A box that no helper read, as one that hung left it.
    $leftOpen = @(Get-TopWindow | Where-Object { $_.Title -eq $App.Name -and $_.Program -eq $Run.ScriptHost })
    foreach ($window in $leftOpen) {
        Stop-Process -Id $window.Owner -Force -ErrorAction SilentlyContinue
    }
    Close-RoadWindow -How 'by the road, closed after it'
    foreach ($link in Get-AppLink -App $App) {
        if (Test-AppLink -App $App -Link $link) {
            Remove-Item -LiteralPath $link -Force
        }
    }
    if (Test-Path -LiteralPath $App.Key) {
        Remove-Item -LiteralPath $App.Key -Recurse -Force
    }
    if (Test-Path -LiteralPath $App.Folder) {
        Remove-Item -LiteralPath $App.Folder -Recurse -Force
    }
}

function Restore-Machine {
    # Everything the run changed, each step on its own; Defender's state is read before the scratch folder goes,
    # through which it comes.
    param([object[]]$Apps)
    foreach ($app in $Apps) {
        Invoke-PutBack "$($app.Name)'s items" { Restore-App -App $app }
    }
    Invoke-PutBack 'the Desktop''s shell folders' { Restore-Desktop }
    if ($Run.StandIn) {
        Invoke-PutBack 'the kit''s test browser' { Remove-TestBrowser }
    }
    Invoke-PutBack 'the Tirvanta folder' {
        if (-not $Run.MakerFolderWasThere -and (Test-Path -LiteralPath $Run.MakerFolder) -and
            -not (Get-ChildItem -LiteralPath $Run.MakerFolder -Force)) {
            Remove-Item -LiteralPath $Run.MakerFolder
        }
    }
    $Run.Antivirus = Invoke-WithOwnBound { Get-AntivirusState }
    Invoke-PutBack 'the scratch folder' {
        Get-ChildItem -LiteralPath $Run.Scratch -Recurse -File | ForEach-Object { $_.IsReadOnly = $false }
        Remove-Item -LiteralPath $Run.Scratch -Recurse -Force
    }
}

Export-ModuleMember -Function Invoke-PutBack, Restore-App, Restore-Machine
