# The Tirvanta setups' test run on a Windows PC, in Windows PowerShell 5.1 as an ordinary user: each setup of
# the kit takes the roads a user's own Windows can stage without an administrator or a restart, every box read
# back, pictured and answered by its button's control ID, every item read back. It writes report.json and
# junit.xml with the pictures and run.log (what it printed), and leaves the machine as it found it.
#
#   powershell -NoProfile -ExecutionPolicy Bypass -File Test-Setups.ps1 [-Report DIR] [-ChangeShellFolders]
#
# -ChangeShellFolders also runs the roads that move the user's Desktop for a while (as OneDrive does, and onto
# the Start menu's programs folder); they are put back afterwards, also when a road fails or the run is stopped.
# Refuses to start, changing nothing, where an app of the kit is installed for this user: the run removes what
# it installs. Exit status 0 when every road passed, 1 when one failed, 2 when it did not start.
[CmdletBinding()]
param(
    [string]$Kit = $PSScriptRoot,
    [string]$Report,
    [switch]$ChangeShellFolders,
    [int]$BoxSeconds = 120
)

$ErrorActionPreference = 'Stop'
# The helpers write UTF-8; a console of its own decodes in its OEM code page otherwise.
try {
    [Console]::OutputEncoding = [Text.Encoding]::UTF8
} catch {
    Write-Verbose 'No console: the helpers'' output is read as it comes.'
}
$uninstallRoot = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall'
$explorerSubKey = 'Software\Microsoft\Windows\CurrentVersion\Explorer'
$helpers = Join-Path $Kit 'helpers'
$browserPaths = 'Microsoft\Edge\Application\msedge.exe', 'Google\Chrome\Application\chrome.exe'
# What a browser writes beside a download: the file came from the Internet zone.
$downloadMark = "[ZoneTransfer]`r`nZoneId=3`r`n"
$idOk = 1
$idYes = 6
$idNo = 7
$utf8 = New-Object -TypeName Text.UTF8Encoding -ArgumentList $false

function Write-Line {
    # To the console and to run.log, which a run without a console (a hosted runner, the engine) leaves too.
    param([string]$Text)
    Write-Host $Text
    [IO.File]::AppendAllText((Join-Path $script:Report 'run.log'), "$Text`r`n", $utf8)
}

function Get-KitApp {
    # Each setup of the kit with the values and icon that the inspector read out of it.
    foreach ($setup in Get-ChildItem -LiteralPath (Join-Path $Kit 'setups') -Filter '*Setup.exe' | Sort-Object Name) {
        $slug = $setup.BaseName.Substring(0, $setup.BaseName.Length - 'Setup'.Length)
        $described = [IO.File]::ReadAllText((Join-Path $Kit "setups\$slug\setup.json")) | ConvertFrom-Json
        $folder = Join-Path $env:LOCALAPPDATA "Tirvanta\$slug"
        [pscustomobject]@{
            Name = $described.name
            Slug = $slug
            Url = $described.url
            Setup = $setup.FullName
            IconFile = Join-Path $Kit "setups\$slug\$slug.ico"
            Folder = $folder
            Icon = Join-Path $folder "$slug.ico"
            Uninstaller = Join-Path $folder 'Uninstall.exe'
            Key = "$uninstallRoot\Tirvanta-$slug"
            Description = "Tirvanta - $($described.name)"
        }
    }
}

function Get-ShellFolder {
    # The shell object's folder; a Desktop that this run moved, as it set it: a process's shell may keep the
    # folder it found first.
    param([string]$Name)
    if ($Name -eq 'Desktop' -and $script:movedDesktop) {
        return $script:movedDesktop
    }
    (New-Object -ComObject WScript.Shell).SpecialFolders.Item($Name)
}

function Get-AppLink {
    # The app's shortcut files where this user's Desktop and Programs folders are now.
    param([object]$App)
    @((Join-Path (Get-ShellFolder 'Desktop') "$($App.Name).lnk"), (Join-Path (Get-ShellFolder 'Programs') "$($App.Name).lnk")) |
        Select-Object -Unique
}

function Read-Link {
    param([string]$Path)
    (New-Object -ComObject WScript.Shell).CreateShortcut($Path)
}

function Test-AppPresent {
    # Whether anything of the app is on this user's machine: its key, its folder or a shortcut it made.
    param([object]$App)
    if ((Test-Path -LiteralPath $App.Key) -or (Test-Path -LiteralPath $App.Folder)) {
        return $true
    }
    foreach ($link in Get-AppLink -App $App) {
        if ((Test-Path -LiteralPath $link) -and (Read-Link -Path $link).Description -eq $App.Description) {
            return $true
        }
    }
    $false
}

function Find-Browser {
    # Where the setups look, in their order.
    foreach ($browserPath in $browserPaths) {
        foreach ($root in ${env:ProgramFiles(x86)}, $env:ProgramFiles, $env:LOCALAPPDATA) {
            if ($root -and (Test-Path -LiteralPath (Join-Path $root $browserPath) -PathType Leaf)) {
                return Join-Path $root $browserPath
            }
        }
    }
}

function Get-BrowserStart {
    # The app windows started so far: the stand-in's records, or the real browser's processes in app mode.
    param([object]$App)
    if ($script:standIn) {
        $record = Join-Path (Split-Path -Path $script:browser -Parent) 'starts.txt'
        if (-not (Test-Path -LiteralPath $record)) {
            return 0
        }
        # Read while the stand-in may write: sharing writes, or a start that comes meanwhile could not record
        # itself. Whole records only: one being written ends with its "end" line.
        try {
            $stream = New-Object -TypeName IO.FileStream -ArgumentList $record, 'Open', 'Read', 'ReadWrite'
            $reader = New-Object -TypeName IO.StreamReader -ArgumentList $stream, $utf8
            $lines = $reader.ReadToEnd().Split("`n") | ForEach-Object { $_.TrimEnd("`r") }
            $reader.Dispose()
        } catch [IO.IOException] {
            return 0
        }
        $count = 0
        $opensApp = $false
        foreach ($line in $lines) {
            if ($line -eq 'start') {
                $opensApp = $false
            } elseif ($line -eq "argument: --app=$($App.Url)") {
                $opensApp = $true
            } elseif ($line -eq 'end' -and $opensApp) {
                $count++
            }
        }
        return $count
    }
    @(Get-CimInstance -ClassName Win32_Process -Filter "Name = '$(Split-Path -Path $script:browser -Leaf)'" |
        Where-Object { $_.CommandLine -like "*--app=$($App.Url)*" }).Count
}

function Close-AppWindow {
    # The real browser's app windows of the app, opened by a road, closed again.
    param([object]$App)
    if (-not $script:standIn) {
        Get-CimInstance -ClassName Win32_Process -Filter "Name = '$(Split-Path -Path $script:browser -Leaf)'" |
            Where-Object { $_.CommandLine -like "*--app=$($App.Url)*" } |
            ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction SilentlyContinue }
    }
}

function Wait-Until {
    param([scriptblock]$Condition, [int]$Seconds)
    $deadline = (Get-Date).AddSeconds($Seconds)
    while (-not (& $Condition)) {
        if ((Get-Date) -gt $deadline) {
            return $false
        }
        Start-Sleep -Milliseconds 100
    }
    $true
}

function Add-Difference {
    param([System.Collections.Generic.List[string]]$Differences, [string]$What, $Expected, $Actual)
    if ("$Expected" -cne "$Actual") {
        $Differences.Add("${What}: expected '$Expected', got '$Actual'")
    }
}

function Invoke-Box {
    # Waits for the app's next box, reads it back, pictures it and presses the button of that ID (OK where a
    # box has only OK). Returns what it read; throws when no box comes.
    param([object]$App, [int]$Button)
    $script:boxNumber++
    $picture = Join-Path $script:pictures ('{0:D3}-{1}-{2}.bmp' -f $script:boxNumber, $script:road, $App.Slug)
    # Its standard error goes to the console: Windows PowerShell 5.1 would stop at a redirected line of it.
    $output = & (Join-Path $helpers 'answer-box.exe') $App.Name $Button $picture $BoxSeconds
    $status = $LASTEXITCODE
    if ($status -eq 4 -and $Button -ne $idOk) {
        $output = & (Join-Path $helpers 'answer-box.exe') $App.Name $idOk $picture $BoxSeconds
        $status = $LASTEXITCODE
    }
    $box = [pscustomobject]@{ Owner = 0; Text = ''; Buttons = @(); Picture = $picture }
    foreach ($line in @($output | ForEach-Object { "$_" })) {
        if ($line.StartsWith('owner: ')) {
            $box.Owner = [int]$line.Substring(7)
        } elseif ($line.StartsWith('text: ')) {
            $box.Text = $line.Substring(6)
        } elseif ($line.StartsWith('button: ')) {
            $box.Buttons += [int]$line.Substring(8)
        }
    }
    if ($status -ne 0) {
        $reason = @{ 1 = "no box came within $BoxSeconds s"; 3 = 'the box never took input'
            4 = 'the box has no such button'; 5 = 'its picture could not be written' }[$status]
        throw "box $script:boxNumber of $($App.Name): $reason (answer-box ended with $status)"
    }
    $script:boxes.Add($box)
    $box
}

function Test-Box {
    param([System.Collections.Generic.List[string]]$Differences, [object]$Box, [string]$Text, [int[]]$Buttons)
    Add-Difference $Differences 'box text' $Text $Box.Text
    Add-Difference $Differences "buttons of '$Text'" ($Buttons -join ',') ($Box.Buttons -join ',')
}

function Start-Program {
    # As the shell starts a program, but without Windows' check of downloads, whose dialog no helper answers;
    # the path as it is, where Start-Process would read brackets as a wildcard.
    param([string]$Program, [string[]]$Arguments = @(), [string]$Folder)
    $start = New-Object -TypeName Diagnostics.ProcessStartInfo -ArgumentList $Program, ($Arguments -join ' ')
    $start.UseShellExecute = $false
    $start.WorkingDirectory = $Folder
    [Diagnostics.Process]::Start($start)
}

function Invoke-Run {
    # Starts a setup (or Uninstall.exe) as a user does, answers its boxes with these buttons in order and
    # returns its boxes and its script's exit status.
    param([object]$App, [string]$Program, [string[]]$Arguments = @(), [string]$Folder, [int[]]$Buttons)
    # The launcher ends at once; its script host shows the boxes.
    $launcher = Start-Program -Program $Program -Arguments $Arguments -Folder $Folder
    $launcher.WaitForExit()
    $boxes = @()
    $scriptHost = $null
    foreach ($button in $Buttons) {
        $box = Invoke-Box -App $App -Button $button
        if (-not $scriptHost) {
            # Opened while it runs, so that its exit status can be read once it has ended.
            $scriptHost = [Diagnostics.Process]::GetProcessById($box.Owner)
            $null = $scriptHost.Handle
        }
        $boxes += $box
    }
    if (-not $scriptHost.WaitForExit($BoxSeconds * 1000)) {
        throw "the script of $($App.Name) did not end after its last box"
    }
    [pscustomobject]@{ Boxes = $boxes; ExitCode = $scriptHost.ExitCode }
}

function Test-Installed {
    # Every item of an install read back: shortcuts, icon, Uninstall.exe, the key and its values.
    param([System.Collections.Generic.List[string]]$Differences, [object]$App, [string]$Download)
    foreach ($link in Get-AppLink -App $App) {
        if (-not (Test-Path -LiteralPath $link)) {
            $Differences.Add("no shortcut $link")
            continue
        }
        $read = Read-Link -Path $link
        Add-Difference $Differences "target of $link" $script:browser $read.TargetPath
        Add-Difference $Differences "arguments of $link" "--app=$($App.Url)" $read.Arguments
        Add-Difference $Differences "description of $link" $App.Description $read.Description
        # "path,index"; Wine's shell object writes a blank after the comma.
        Add-Difference $Differences "icon of $link" "$($App.Icon),0" ($read.IconLocation -replace ',\s+(\d+)$', ',$1')
        Add-Difference $Differences "working folder of $link" (Split-Path -Path $script:browser -Parent) $read.WorkingDirectory
    }
    if (-not (Test-Path -LiteralPath $App.Icon -PathType Leaf)) {
        $Differences.Add("no icon $($App.Icon)")
    } elseif ([Convert]::ToBase64String([IO.File]::ReadAllBytes($App.Icon)) -ne
        [Convert]::ToBase64String([IO.File]::ReadAllBytes($App.IconFile))) {
        $Differences.Add("the icon $($App.Icon) is not the setup's")
    }
    if (-not (Test-Path -LiteralPath $App.Uninstaller -PathType Leaf)) {
        $Differences.Add("no $($App.Uninstaller)")
    } else {
        if ((Get-FileHash -LiteralPath $App.Uninstaller).Hash -ne (Get-FileHash -LiteralPath $App.Setup).Hash) {
            $Differences.Add("$($App.Uninstaller) is not a copy of the setup")
        }
        if ((Get-Item -LiteralPath $App.Uninstaller).IsReadOnly) {
            $Differences.Add("$($App.Uninstaller) is read-only")
        }
        if (Get-Content -LiteralPath $App.Uninstaller -Stream 'Zone.Identifier' -ErrorAction SilentlyContinue) {
            $Differences.Add("$($App.Uninstaller) carries the download's mark")
        }
    }
    if ($Download -and -not (Get-Content -LiteralPath $Download -Stream 'Zone.Identifier' -ErrorAction SilentlyContinue)) {
        $Differences.Add("the download $Download lost its mark")
    }
    if (-not (Test-Path -LiteralPath $App.Key)) {
        $Differences.Add("not in the list of installed programs: no key $($App.Key)")
        return
    }
    $values = Get-ItemProperty -LiteralPath $App.Key
    $expected = [ordered]@{
        DisplayName = $App.Name; DisplayVersion = '1.0.0'; Publisher = 'Tirvanta'; DisplayIcon = $App.Icon
        InstallLocation = $App.Folder; UninstallString = """$($App.Uninstaller)"" --uninstall"
    }
    foreach ($name in $expected.Keys) {
        Add-Difference $Differences "registry value $name" $expected[$name] $values.$name
    }
}

function Test-Removed {
    param([System.Collections.Generic.List[string]]$Differences, [object]$App)
    foreach ($item in @($App.Key, $App.Folder) + @(Get-AppLink -App $App)) {
        if (Test-Path -LiteralPath $item) {
            $Differences.Add("left behind: $item")
        }
    }
}

function Restore-App {
    # Takes the app off the machine whatever a road left: a script still showing a box, its items.
    param([object]$App)
    foreach ($owner in @($script:boxes | ForEach-Object { $_.Owner } | Select-Object -Unique)) {
        Stop-Process -Id $owner -Force -ErrorAction SilentlyContinue
    }
    Close-AppWindow -App $App
    foreach ($link in Get-AppLink -App $App) {
        if ((Test-Path -LiteralPath $link) -and (Read-Link -Path $link).Description -eq $App.Description) {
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

function Copy-Download {
    # The setup as a browser saves it: in a folder of the scratch folder, with the download's mark.
    param([object]$App, [string]$Folder, [string]$Name, [switch]$ReadOnly)
    $path = Join-Path $Folder $Name
    $null = New-Item -ItemType Directory -Path $Folder -Force
    Copy-Item -LiteralPath $App.Setup -Destination $path -Force
    Set-Content -LiteralPath $path -Stream 'Zone.Identifier' -Value $downloadMark -NoNewline
    if ($ReadOnly) {
        Set-ItemProperty -LiteralPath $path -Name IsReadOnly -Value $true
    }
    $path
}

function Invoke-Road {
    # One road of one app: its differences from what a user must see; the app taken off the machine afterwards.
    param([string]$Name, [object]$App, [scriptblock]$Body)
    $script:road = $Name
    $script:skipped = $null
    $differences = New-Object -TypeName 'System.Collections.Generic.List[string]'
    $firstBox = $script:boxes.Count
    $started = Get-Date
    Write-Line "road $Name, $($App.Name) ..."
    try {
        & $Body $differences
    } catch {
        $differences.Add("stopped: $($_.Exception.Message)")
    } finally {
        Restore-App -App $App
    }
    $result = [pscustomobject]@{
        road = $Name
        app = $App.Name
        passed = $differences.Count -eq 0
        skipped = $script:skipped
        differences = @($differences)
        pictures = @($script:boxes | Select-Object -Skip $firstBox | ForEach-Object { Split-Path -Path $_.Picture -Leaf })
        seconds = [math]::Round(((Get-Date) - $started).TotalSeconds, 1)
    }
    $script:results.Add($result)
    $verdict = if (-not $result.passed) {
        'FAILED: ' + ($differences -join '; ')
    } elseif ($result.skipped) {
        "not run: $($result.skipped)"
    } else {
        'passed'
    }
    Write-Line "  $verdict"
}

function Get-ShellFolderValue {
    # The Desktop's values in both shell-folder keys as they are written, %USERPROFILE% unexpanded, with kind.
    foreach ($name in 'User Shell Folders', 'Shell Folders') {
        $key = [Microsoft.Win32.Registry]::CurrentUser.OpenSubKey("$explorerSubKey\$name")
        [pscustomobject]@{
            Key = $name
            Value = $key.GetValue('Desktop', $null, [Microsoft.Win32.RegistryValueOptions]::DoNotExpandEnvironmentNames)
            Kind = $key.GetValueKind('Desktop')
        }
        $key.Close()
    }
}

function Set-ShellFolderValue {
    param([object[]]$Values)
    foreach ($saved in $Values) {
        $key = [Microsoft.Win32.Registry]::CurrentUser.OpenSubKey("$explorerSubKey\$($saved.Key)", $true)
        $key.SetValue('Desktop', $saved.Value, $saved.Kind)
        $key.Close()
    }
}

function Set-Desktop {
    # Moves the user's Desktop as OneDrive or a policy does: both shell-folder keys.
    param([string]$Path)
    $null = New-Item -ItemType Directory -Path $Path -Force
    $script:movedDesktop = $Path
    Set-ShellFolderValue -Values @(
        [pscustomobject]@{ Key = 'User Shell Folders'; Value = $Path; Kind = [Microsoft.Win32.RegistryValueKind]::ExpandString }
        [pscustomobject]@{ Key = 'Shell Folders'; Value = $Path; Kind = [Microsoft.Win32.RegistryValueKind]::String })
}

function Invoke-PutBack {
    # A step of putting the machine back; what fails goes into the report, and the next steps still run.
    param([string]$What, [scriptblock]$Step)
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
    $script:notPutBack.Add("${What}: $problem")
    Write-Line "could not put back ${What}: $problem"
}

function Get-AntivirusState {
    try {
        $status = Get-MpComputerStatus
        $found = @(Get-MpThreatDetection -ErrorAction SilentlyContinue | Where-Object { $_.InitialDetectionTime -ge $script:runStarted })
        [ordered]@{
            product = 'Microsoft Defender'; realTimeProtection = $status.RealTimeProtectionEnabled
            signatures = $status.AntivirusSignatureVersion
            detectionsDuringRun = @($found | ForEach-Object { "$($_.ThreatID) $($_.Resources -join ' ')" })
        }
    } catch {
        # Windows lets an ordinary user read Defender's state on some editions and policies, and not on others.
        [ordered]@{ product = $null; note = "the antivirus' state cannot be read by this user here: $($_.Exception.Message)" }
    }
}

function Write-JUnit {
    param([string]$Path)
    $failed = @($script:results | Where-Object { -not $_.passed }).Count
    $lines = New-Object -TypeName 'System.Collections.Generic.List[string]'
    $lines.Add('<?xml version="1.0" encoding="UTF-8"?>')
    $lines.Add("<testsuite name=""tirvanta-windows-kit"" tests=""$($script:results.Count)"" failures=""$failed"">")
    foreach ($result in $script:results) {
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
    [IO.File]::WriteAllLines($Path, $lines, $utf8)
}

if (-not $Report) {
    $Report = Join-Path $Kit ('report-' + (Get-Date -Format 'yyyyMMdd-HHmmss'))
}
$null = New-Item -ItemType Directory -Path $Report -Force
$apps = @(Get-KitApp)
if (-not $apps) {
    Write-Line "Test-Setups: no setups in $(Join-Path $Kit 'setups')"
    exit 2
}
foreach ($app in $apps) {
    if (Test-AppPresent -App $app) {
        Write-Line ("Test-Setups: $($app.Name) is installed for this user; this run removes what it installs and " +
            'would remove it too. Remove it first (Settings, Apps), then run again. Nothing was changed.')
        exit 2
    }
}
$pictures = Join-Path $Report 'pictures'
$null = New-Item -ItemType Directory -Path $pictures -Force
$scratch = Join-Path $env:TEMP ('tirvanta-kit-' + [guid]::NewGuid().ToString('N').Substring(0, 8))
$null = New-Item -ItemType Directory -Path $scratch
$results = New-Object -TypeName 'System.Collections.Generic.List[object]'
$notPutBack = New-Object -TypeName 'System.Collections.Generic.List[string]'
$boxes = New-Object -TypeName 'System.Collections.Generic.List[object]'
$boxNumber = 0
$runStarted = Get-Date
$makerFolder = Join-Path $env:LOCALAPPDATA 'Tirvanta'
$makerFolderWasThere = Test-Path -LiteralPath $makerFolder
$savedDesktop = @(Get-ShellFolderValue)
$movedDesktop = $null

# A browser of the user's own, or the stand-in where none is: it records its starts and shows no window.
$browser = Find-Browser
$standIn = -not $browser
if ($standIn) {
    $browser = Join-Path $env:LOCALAPPDATA $browserPaths[0]
    # The first of its folders that is not there yet goes again at the end.
    $standInRoot = Join-Path $env:LOCALAPPDATA 'Microsoft'
    foreach ($part in 'Edge', 'Application') {
        if (Test-Path -LiteralPath $standInRoot) {
            $standInRoot = Join-Path $standInRoot $part
        }
    }
    $null = New-Item -ItemType Directory -Path (Split-Path -Path $browser -Parent) -Force
    Copy-Item -LiteralPath (Join-Path $helpers 'browser-stand-in.exe') -Destination $browser
}

try {
    foreach ($app in $apps) {
        Invoke-Road -Name 'install, open, remove through the list' -App $app -Body {
            param($differences)
            $download = Copy-Download -App $app -Folder (Join-Path $scratch 'Downloads') -Name "$($app.Slug)Setup.exe"
            $starts = Get-BrowserStart -App $app
            $run = Invoke-Run -App $app -Program $download -Folder (Split-Path -Path $download -Parent) -Buttons $idYes, $idYes
            Test-Box $differences $run.Boxes[0] "Pasang $($app.Name) dan buat pintasan di Desktop serta menu Start?" $idYes, $idNo
            Test-Box $differences $run.Boxes[1] "$($app.Name) sudah terpasang. Buka sekarang?" $idYes, $idNo
            Add-Difference $differences 'exit status of the install' 0 $run.ExitCode
            Test-Installed $differences $app $download
            if (-not (Wait-Until { (Get-BrowserStart -App $app) -gt $starts } $BoxSeconds)) {
                $differences.Add('the app did not open after "Buka sekarang?"')
            }
            Close-AppWindow -App $app
            $starts = Get-BrowserStart -App $app
            Start-Process -FilePath (Get-AppLink -App $app)[0]
            if (-not (Wait-Until { (Get-BrowserStart -App $app) -gt $starts } $BoxSeconds)) {
                $differences.Add('the app did not open from its Desktop shortcut')
            }
            Close-AppWindow -App $app
            # As Settings does: the registered command, a quoted path and its switch.
            $command = (Get-ItemProperty -LiteralPath $app.Key).UninstallString
            $program = $command.Substring(1, $command.IndexOf('"', 1) - 1)
            $run = Invoke-Run -App $app -Program $program -Arguments '--uninstall' -Folder $env:SystemRoot -Buttons $idYes, $idOk
            Test-Box $differences $run.Boxes[0] "Hapus $($app.Name) dari Windows? Akun dan data di Tirvanta tetap tersimpan." $idYes, $idNo
            Test-Box $differences $run.Boxes[1] "$($app.Name) sudah dihapus dari Windows." $idOk
            Add-Difference $differences 'exit status of the removal' 0 $run.ExitCode
            Test-Removed $differences $app
        }
    }

    $app = $apps[0]
    Invoke-Road -Name 'a shortcut of the user''s own in the way' -App $app -Body {
        param($differences)
        $link = (Get-AppLink -App $app)[0]
        $own = Read-Link -Path $link
        $own.TargetPath = Join-Path $env:SystemRoot 'notepad.exe'
        $own.Description = 'Pintasan saya'
        $own.Save()
        $before = [IO.File]::ReadAllBytes($link)
        try {
            $download = Copy-Download -App $app -Folder (Join-Path $scratch 'Downloads') -Name "$($app.Slug)Setup.exe"
            $run = Invoke-Run -App $app -Program $download -Folder (Split-Path -Path $download -Parent) -Buttons $idYes, $idOk
            Test-Box $differences $run.Boxes[1] ("Pintasan dengan nama yang sama sudah ada. Ubah nama pintasan lama di " +
                "$link, lalu coba lagi.") $idOk
            Add-Difference $differences 'exit status' 1 $run.ExitCode
            Add-Difference $differences 'the user''s shortcut' ([Convert]::ToBase64String($before)) ([Convert]::ToBase64String([IO.File]::ReadAllBytes($link)))
            foreach ($item in $app.Key, $app.Folder) {
                if (Test-Path -LiteralPath $item) {
                    $differences.Add("written although a shortcut was in the way: $item")
                }
            }
        } finally {
            Remove-Item -LiteralPath $link -Force
        }
    }

    Invoke-Road -Name 'started twice, removed as the setup with --uninstall' -App $app -Body {
        param($differences)
        $download = Copy-Download -App $app -Folder (Join-Path $scratch 'Downloads') -Name "$($app.Slug)Setup.exe"
        $result = Join-Path $scratch 'together.txt'
        foreach ($start in 1, 2) {
            $null = Start-Program -Program $download -Folder (Split-Path -Path $download -Parent)
        }
        & (Join-Path $helpers 'answer-together.exe') $app.Name 2 $result $idYes $idNo
        $statuses = @([IO.File]::ReadAllLines($result) | Where-Object { $_.StartsWith('exit-status: ') } |
            ForEach-Object { $_.Split(' ')[-1] })
        Add-Difference $differences 'exit statuses of the two runs' '0 0' ($statuses -join ' ')
        Test-Installed $differences $app $download
        $run = Invoke-Run -App $app -Program $download -Arguments '--uninstall' -Folder (Split-Path -Path $download -Parent) -Buttons $idYes, $idOk
        Add-Difference $differences 'exit status of the removal' 0 $run.ExitCode
        Test-Removed $differences $app
    }

    Invoke-Road -Name 'the app''s lock held by a run that is ended while this one waits' -App $app -Body {
        param($differences)
        # The other run: a script host that holds the app's lock and is ended as Task Manager ends it.
        $flag = Join-Path $scratch 'lock-held.txt'
        $lockName = "Local\Tirvanta-$($app.Slug)"
        $holding = "`$lock = New-Object -TypeName Threading.Mutex -ArgumentList `$false, '$lockName'; " +
            "`$null = `$lock.WaitOne(); [IO.File]::WriteAllText('$flag', 'held'); Start-Sleep -Seconds 600"
        $holder = Start-Process -FilePath (Get-Process -Id $PID).Path -PassThru -WindowStyle Hidden `
            -ArgumentList '-NoProfile', '-NonInteractive', '-EncodedCommand', (
                [Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes($holding)))
        try {
            if (-not (Wait-Until { Test-Path -LiteralPath $flag } $BoxSeconds)) {
                throw 'the other run never took the lock'
            }
            # A handle of this run's keeps the lock in being once its holder is gone.
            $kept = [Threading.Mutex]::OpenExisting($lockName)
            $download = Copy-Download -App $app -Folder (Join-Path $scratch 'Downloads') -Name "$($app.Slug)Setup.exe"
            $launcher = Start-Program -Program $download -Folder (Split-Path -Path $download -Parent)
            $launcher.WaitForExit()
            $question = Invoke-Box -App $app -Button $idYes
            $scriptHost = [Diagnostics.Process]::GetProcessById($question.Owner)
            $null = $scriptHost.Handle
            # It waits for the lock now; the other run ends without letting go.
            Start-Sleep -Seconds 2
            Stop-Process -Id $holder.Id -Force
            $last = Invoke-Box -App $app -Button $idNo
            Test-Box $differences $last "$($app.Name) sudah terpasang. Buka sekarang?" $idYes, $idNo
            if (-not $scriptHost.WaitForExit($BoxSeconds * 1000)) {
                throw 'the script did not end after its last box'
            }
            Add-Difference $differences 'exit status of the install' 0 $scriptHost.ExitCode
            Test-Installed $differences $app $download
            $kept.Dispose()
        } finally {
            Stop-Process -Id $holder.Id -Force -ErrorAction SilentlyContinue
        }
    }

    Invoke-Road -Name 'cut off at its first registry value, completed by the next run' -App $app -Body {
        param($differences)
        # As a power cut or Task Manager ends it: cut-off-at-call.exe attaches to the script host as a debugger
        # and ends it at the first call that would write a value of the app's key, before that value is written.
        $download = Copy-Download -App $app -Folder (Join-Path $scratch 'Downloads') -Name "$($app.Slug)Setup.exe"
        $result = Join-Path $scratch 'cut-off.txt'
        $launcher = Start-Program -Program $download -Folder (Split-Path -Path $download -Parent)
        $launcher.WaitForExit()
        # It attaches once the question is shown (status 1 before), and says "armed" when it may be answered.
        $deadline = (Get-Date).AddSeconds($BoxSeconds)
        do {
            $cutter = Start-Process -FilePath (Join-Path $helpers 'cut-off-at-call.exe') -PassThru -WindowStyle Hidden `
                -ArgumentList "`"$($app.Name)`"", 'NtSetValueKey', '""', "`"$result`""
            $null = $cutter.Handle
            $null = Wait-Until { (Test-Path -LiteralPath $result) -or $cutter.HasExited } $BoxSeconds
            if ($cutter.HasExited -and $cutter.ExitCode -eq 1) {
                Start-Sleep -Milliseconds 200
            }
        } while ($cutter.HasExited -and $cutter.ExitCode -eq 1 -and (Get-Date) -lt $deadline)
        if ($cutter.HasExited) {
            $script:skipped = "Windows did not let cut-off-at-call.exe attach to the script host (status $($cutter.ExitCode))"
            $null = Invoke-Box -App $app -Button $idNo
            return
        }
        $null = Invoke-Box -App $app -Button $idYes
        if (-not $cutter.WaitForExit($BoxSeconds * 1000)) {
            throw 'cut-off-at-call.exe did not end'
        }
        $lines = @([IO.File]::ReadAllLines($result))
        if (-not ($lines | Where-Object { $_.StartsWith('cut-off: ') })) {
            $differences.Add("the run was not cut off: $($lines -join ' ')")
        }
        # The next run completes the install.
        $run = Invoke-Run -App $app -Program $download -Folder (Split-Path -Path $download -Parent) -Buttons $idYes, $idNo
        Add-Difference $differences 'exit status of the run after the cut' 0 $run.ExitCode
        Test-Installed $differences $app $download
    }

    $app = $apps[-1]
    Invoke-Road -Name 'an odd, read-only download folder, removed from inside the app''s folder' -App $app -Body {
        param($differences)
        $folder = Join-Path $scratch "Downloads\Unduhan [lama] 100% Ma'ruf & Se$([char]0xF1)or"
        $download = Copy-Download -App $app -Folder $folder -Name "$($app.Slug)Setup (1).exe" -ReadOnly
        $run = Invoke-Run -App $app -Program $download -Folder $folder -Buttons $idYes, $idNo
        Add-Difference $differences 'exit status of the install' 0 $run.ExitCode
        Test-Installed $differences $app $download
        $run = Invoke-Run -App $app -Program $app.Uninstaller -Arguments '--uninstall' -Folder $app.Folder -Buttons $idYes, $idOk
        Add-Difference $differences 'exit status of the removal' 0 $run.ExitCode
        Test-Removed $differences $app
    }

    if ($ChangeShellFolders) {
        $places = [ordered]@{
            'the Desktop moved as OneDrive does' = Join-Path $env:USERPROFILE 'OneDrive - PT Maju & Jaya (Persero)\Desktop'
            'the Desktop and the Start menu''s programs the same folder' = Get-ShellFolder 'Programs'
        }
        foreach ($place in $places.Keys) {
            try {
                Set-Desktop -Path $places[$place]
                Invoke-Road -Name $place -App $app -Body {
                    param($differences)
                    $download = Copy-Download -App $app -Folder (Join-Path $scratch 'Downloads') -Name "$($app.Slug)Setup.exe"
                    $run = Invoke-Run -App $app -Program $download -Folder (Split-Path -Path $download -Parent) -Buttons $idYes, $idNo
                    Add-Difference $differences 'exit status of the install' 0 $run.ExitCode
                    Test-Installed $differences $app $download
                    Add-Difference $differences 'shortcuts' ((Get-AppLink -App $app) -join ', ') (
                        (@(Get-AppLink -App $app) | Where-Object { Test-Path -LiteralPath $_ }) -join ', ')
                    $run = Invoke-Run -App $app -Program $app.Uninstaller -Arguments '--uninstall' -Folder $scratch -Buttons $idYes, $idOk
                    Test-Removed $differences $app
                }
            } finally {
                Set-ShellFolderValue -Values $savedDesktop
                $script:movedDesktop = $null
            }
        }
    }
} catch {
    $notPutBack.Add("the run stopped at line $($_.InvocationInfo.ScriptLineNumber): $($_.Exception.Message)")
} finally {
    # Each step on its own: one that fails is reported, and the others still put the machine back.
    foreach ($app in $apps) {
        Invoke-PutBack "$($app.Name)'s items" { Restore-App -App $app }
    }
    Invoke-PutBack 'the Desktop''s shell folders' { Set-ShellFolderValue -Values $savedDesktop }
    if ($standIn) {
        Invoke-PutBack 'the stand-in browser' { Remove-Item -LiteralPath $standInRoot -Recurse -Force }
    }
    Invoke-PutBack 'the Tirvanta folder' {
        if (-not $makerFolderWasThere -and (Test-Path -LiteralPath $makerFolder) -and
            -not (Get-ChildItem -LiteralPath $makerFolder -Force)) {
            Remove-Item -LiteralPath $makerFolder
        }
    }
    Invoke-PutBack 'the scratch folder' {
        Get-ChildItem -LiteralPath $scratch -Recurse -File | ForEach-Object { $_.IsReadOnly = $false }
        Remove-Item -LiteralPath $scratch -Recurse -Force
    }
}

$version = Get-ItemProperty -LiteralPath 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion'
$summary = [ordered]@{
    windows = "$($version.ProductName) $($version.DisplayVersion) (build $($version.CurrentBuild))"
    powershell = "$($PSVersionTable.PSVersion) $($PSVersionTable.PSEdition)"
    browser = if ($standIn) { 'none installed: the stand-in recorded the starts' } else { $browser }
    antivirus = Get-AntivirusState
    passed = @($results | Where-Object { $_.passed -and -not $_.skipped }).Count
    notRun = @($results | Where-Object { $_.skipped }).Count
    notPutBack = @($notPutBack)
    failed = @($results | Where-Object { -not $_.passed }).Count
    roads = $results.ToArray()
}
[IO.File]::WriteAllText((Join-Path $Report 'report.json'), (ConvertTo-Json -InputObject $summary -Depth 6), $utf8)
Write-JUnit -Path (Join-Path $Report 'junit.xml')
Write-Line "$($summary.passed) roads passed, $($summary.failed) failed, $($summary.notRun) not run."
Write-Line "Report: $(Join-Path $Report 'report.json') and junit.xml; pictures of every box: $pictures"
foreach ($problem in $notPutBack) {
    Write-Line "NOT PUT BACK: $problem"
}
if ($summary.failed -or $notPutBack.Count) {
    exit 1
}
exit 0
