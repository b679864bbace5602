# The Tirvanta setups' test run on a Windows PC, in Windows PowerShell 5.1 as an ordinary user: each setup of
# the kit takes the roads a user's own Windows can stage without an administrator or a restart, every box read
# back, pictured and answered by its button's control ID, every item read back. It writes report.json and
# junit.xml with the pictures and run.log (what it printed), and leaves the machine as it found it.
#
#   powershell -NoProfile -ExecutionPolicy Bypass -File Test-Setups.ps1 [-Report DIR] [-ChangeShellFolders]
#       [-BoxSeconds 120] [-RunMinutes 60] [-DefenderSetup FILE]
#
# -ChangeShellFolders also runs the roads that move the user's Desktop for a while (as OneDrive does, and onto
# the Start menu's programs folder); they are put back afterwards, also when a road fails or the run is stopped.
# A road sees the app open by a new window of the browser, whichever process owns it (a browser already
# running takes over a new start), and closes only the windows it opened: the user's own windows and browser
# stay as they are. Every wait has a bound, -BoxSeconds for each box, and the whole run has -RunMinutes: a run
# that cannot go on reports why, puts the machine back and ends with status 1. Where the setups refuse this
# user's folders by design (letters that the ANSI code page cannot write, in a folder without an 8.3 short name
# that it can), the roads they stop are reported as not run, with the refusal's picture. -DefenderSetup names
# the JSON file in which a hosted runner's workflow said what of Microsoft Defender it switched on; the report
# carries it.
# Refuses to start, changing nothing, where an app of the kit is installed for this user: the run removes what
# it installs. Exit status 0 when no road failed, 1 when one failed or the run stopped, 2 when it did not start.
[CmdletBinding()]
param(
    [string]$Kit,
    [string]$Report,
    [switch]$ChangeShellFolders,
    [int]$BoxSeconds = 120,
    [int]$RunMinutes = 60,
    [string]$DefenderSetup
)

$ErrorActionPreference = 'Stop'
# Windows PowerShell 5.1 leaves $PSScriptRoot empty while it reads an advanced script's parameters under -File.
if (-not $Kit) {
    $Kit = $PSScriptRoot
}
# The helpers write UTF-8; a console of its own decodes in its OEM code page otherwise.
try {
    [Console]::OutputEncoding = [Text.Encoding]::UTF8
} catch {
    Write-Verbose 'No console: the helpers'' output is read as it comes.'
}
$runStarted = Get-Date
$runDeadline = $runStarted.AddMinutes($RunMinutes)
$runBoundReached = "the run's bound of $RunMinutes minute$(if ($RunMinutes -ne 1) { 's' }) was reached"
$stopped = $null
$puttingBack = $false
$uninstallRoot = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall'
$explorerSubKey = 'Software\Microsoft\Windows\CurrentVersion\Explorer'
$helpers = Join-Path $Kit 'helpers'
$browserPaths = 'Microsoft\Edge\Application\msedge.exe', 'Google\Chrome\Application\chrome.exe'
# The script host that the setups start, whose boxes a road may leave open.
$scriptHost = Join-Path $env:SystemRoot 'System32\WindowsPowerShell\v1.0\powershell.exe'
# What a browser writes beside a download: the file came from the Internet zone.
$downloadMark = "[ZoneTransfer]`r`nZoneId=3`r`n"
$idOk = 1
$idYes = 6
$idNo = 7
$utf8 = New-Object -TypeName Text.UTF8Encoding -ArgumentList $false
# Windows' own bound for a helper that answers a box: it waits for the box, then up to half a minute for it to
# take input and as long again for it to go.
$answerSeconds = 90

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
    # A shortcut through the shell object, by the form of its path that the object takes.
    param([string]$Path)
    $shellPath = (ConvertTo-ShellPath $Path).Path
    if (-not $shellPath) {
        $shellPath = $Path
    }
    (New-Object -ComObject WScript.Shell).CreateShortcut($shellPath)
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

function Get-Bound {
    # A wait's bound in seconds: its own, or what is left of the whole run's, whichever ends first. Putting the
    # machine back keeps its own bounds, whatever the run's left.
    param([int]$Seconds)
    if ($script:puttingBack) {
        return $Seconds
    }
    $left = [int][math]::Floor(($script:runDeadline - (Get-Date)).TotalSeconds)
    if ($left -le 0) {
        $script:stopped = $runBoundReached
        throw $script:stopped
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
    param([string]$Program, [string[]]$Arguments = @(), [string]$Folder = $script:scratch)
    $start = New-Object -TypeName Diagnostics.ProcessStartInfo -ArgumentList $Program, (ConvertTo-CommandLine $Arguments)
    $start.UseShellExecute = $false
    $start.WorkingDirectory = $Folder
    $start
}

function Start-Program {
    param([string]$Program, [string[]]$Arguments = @(), [string]$Folder)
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
    $start = New-ProcessStart -Program (Join-Path $helpers $Name) -Arguments $Arguments
    $start.CreateNoWindow = $true
    $start.RedirectStandardOutput = $true
    $start.RedirectStandardError = $true
    $start.StandardOutputEncoding = $utf8
    $start.StandardErrorEncoding = $utf8
    $bound = Get-Bound $Seconds
    $process = [Diagnostics.Process]::Start($start)
    $output = $process.StandardOutput.ReadToEndAsync()
    $errors = $process.StandardError.ReadToEndAsync()
    if (-not $process.WaitForExit($bound * 1000)) {
        Stop-Quietly -Process $process
        $ended = "$Name did not end within $bound s, and was ended"
        if ($bound -lt $Seconds) {
            $script:stopped = $runBoundReached
            $ended += ": $runBoundReached"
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
    $start = New-ProcessStart -Program (Get-Process -Id $PID).Path -Arguments '-NoLogo', '-NoProfile', '-NonInteractive',
        '-WindowStyle', 'Hidden', '-EncodedCommand', $encoded
    $start.CreateNoWindow = $true
    foreach ($name in $Environment.Keys) {
        $start.EnvironmentVariables[$name] = $Environment[$name]
    }
    [Diagnostics.Process]::Start($start)
}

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
    @(Get-TopWindow | Where-Object { $_.Program -eq $script:browser -and $script:windowsBefore -notcontains $_.Handle })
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
        $script:roadWindows.Add([pscustomobject]@{
                opened = $How; title = $window.Title; owner = "$($window.Program) (process $($window.Owner))" })
    }
    $closed = Invoke-Helper -Name 'app-windows.exe' -Arguments (@('close', '30') + @($opened | ForEach-Object { $_.Handle })) -Seconds 60
    if ($closed.Status -ne 0) {
        throw "windows that the road opened did not close: $(@($closed.Lines | Where-Object { $_.StartsWith('open: ') }) -join ', ')"
    }
}

function Wait-AppWindow {
    # Whether the app opened: a new window of the browser came, whichever process owns it. The road's windows
    # are then reported and closed, a fresh browser's welcome windows with the app's.
    param([System.Collections.Generic.List[string]]$Differences, [object]$App, [string]$How)
    if (-not (Wait-Until { @(Get-RoadWindow).Count -gt 0 } $BoxSeconds)) {
        $Differences.Add("the app did not open $How")
        return
    }
    # A browser's first-run windows come with its first window or just after it.
    Start-Sleep -Seconds 2
    $first = $script:roadWindows.Count
    Close-RoadWindow -How $How
    # The kit's test browser names what it shows; a real one shows the page's own title.
    if ($script:standIn -and -not @($script:roadWindows | Select-Object -Skip $first |
                Where-Object { $_.title.StartsWith("$($App.Url) - app") })) {
        $Differences.Add("no app window of $($App.Url) opened $How")
    }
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
    $seconds = Get-Bound $BoxSeconds
    $answered = Invoke-Helper -Name 'answer-box.exe' -Arguments $App.Name, "$Button", $picture, "$seconds" -Seconds ($seconds + $answerSeconds)
    if ($answered.Status -eq 4 -and $Button -ne $idOk) {
        $answered = Invoke-Helper -Name 'answer-box.exe' -Arguments $App.Name, "$idOk", $picture, "$seconds" -Seconds ($seconds + $answerSeconds)
    }
    $box = [pscustomobject]@{ Owner = 0; Text = ''; Buttons = @(); Picture = $picture }
    foreach ($line in $answered.Lines) {
        if ($line.StartsWith('owner: ')) {
            $box.Owner = [int]$line.Substring(7)
        } elseif ($line.StartsWith('text: ')) {
            $box.Text = $line.Substring(6)
        } elseif ($line.StartsWith('button: ')) {
            $box.Buttons += [int]$line.Substring(8)
        }
    }
    if ($answered.Status -ne 0) {
        $reason = @{ 1 = "no box came within $seconds s"; 3 = 'the box never took input'
            4 = 'the box has no such button'; 5 = 'its picture could not be written' }[$answered.Status]
        throw "box $script:boxNumber of $($App.Name): $reason (answer-box ended with $($answered.Status))"
    }
    $script:boxes.Add($box)
    $box
}

function Test-Box {
    param([System.Collections.Generic.List[string]]$Differences, [object]$Box, [string]$Text, [int[]]$Buttons)
    Add-Difference $Differences 'box text' $Text $Box.Text
    Add-Difference $Differences "buttons of '$Text'" ($Buttons -join ',') ($Box.Buttons -join ',')
}

function Wait-ScriptEnd {
    # The exit status of a setup's script host, once it has ended after its last box.
    param([Diagnostics.Process]$Process)
    if (-not $Process.WaitForExit((Get-Bound $BoxSeconds) * 1000)) {
        throw 'the script did not end after its last box'
    }
    $Process.ExitCode
}

function Invoke-Run {
    # Starts a setup (or Uninstall.exe) as a user does, answers its boxes with these buttons in order and
    # returns its boxes and its script's exit status.
    param([object]$App, [string]$Program, [string[]]$Arguments = @(), [string]$Folder, [int[]]$Buttons)
    # The launcher ends at once; its script host shows the boxes.
    $launcher = Start-Program -Program $Program -Arguments $Arguments -Folder $Folder
    if (-not $launcher.WaitForExit((Get-Bound $BoxSeconds) * 1000)) {
        throw "the launcher $Program did not end"
    }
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

function Test-Installed {
    # Every item of an install read back: shortcuts, icon, Uninstall.exe, the key and its values.
    param([System.Collections.Generic.List[string]]$Differences, [object]$App, [string]$Download)
    foreach ($link in Get-AppLink -App $App) {
        if (-not (Test-Path -LiteralPath $link)) {
            $Differences.Add("no shortcut $link")
            continue
        }
        $read = Read-Link -Path $link
        Add-PathDifference $Differences "target of $link" $script:browser $read.TargetPath
        Add-Difference $Differences "arguments of $link" "--app=$($App.Url)" $read.Arguments
        Add-Difference $Differences "description of $link" $App.Description $read.Description
        # "path,index"; Wine's shell object writes a blank after the comma.
        $iconPath, $iconIndex = $read.IconLocation -split ',\s*(?=\d+$)'
        Add-PathDifference $Differences "icon of $link" $App.Icon $iconPath
        Add-Difference $Differences "icon index of $link" '0' $iconIndex
        Add-PathDifference $Differences "working folder of $link" (Split-Path -Path $script:browser -Parent) $read.WorkingDirectory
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

function ConvertTo-ShellPath {
    # The form in which Windows' shell object takes a path, as the setups give it: the object takes a shortcut's
    # paths in the ANSI code page of its process, so a path with letters that the code page cannot write goes
    # through the short 8.3 form of its deepest folder, which must be there, name the same folder to the shell
    # and be written by the code page. Path is $null where there is no such form, and Why says what is missing.
    param([string]$Path)
    $ansi = [Text.Encoding]::GetEncoding(0)
    if ($ansi.GetString($ansi.GetBytes($Path)) -ceq $Path) {
        return [pscustomobject]@{ Path = $Path; Why = $null }
    }
    $folder = $Path
    while (-not (Test-Path -LiteralPath $folder -PathType Container)) {
        $folder = Split-Path -Path $folder -Parent
    }
    $short = $null
    try {
        $short = (New-Object -ComObject Scripting.FileSystemObject).GetFolder($folder).ShortPath
    } catch {
        Write-Verbose "no file system object, or no short path of ${folder}: $($_.Exception.Message)"
    }
    $shellPath = "$short" + $Path.Substring($folder.Length)
    $shell = New-Object -ComObject Shell.Application
    $found = $null
    if ($short) {
        $found = $shell.NameSpace($short)
    }
    $why = if (-not $short) {
        'has no short 8.3 name'
    } elseif (-not $found -or $found.Self.Path -ne $shell.NameSpace($folder).Self.Path) {
        "has the short name $short, under which the shell finds another folder or none"
    } elseif ($ansi.GetString($ansi.GetBytes($shellPath)) -cne $shellPath) {
        "has the short name $short, which the code page cannot write either"
    }
    if ($why) {
        return [pscustomobject]@{
            Path = $null
            Why = "$Path holds letters that this Windows' code page $($ansi.CodePage) cannot write, and its folder $folder $why"
        }
    }
    [pscustomobject]@{ Path = $shellPath; Why = $null }
}

function Get-ShortForm {
    # The short 8.3 form of the path of a file or folder that is there, in which two forms of one path agree;
    # $null where there is none.
    param([string]$Path)
    try {
        $fileSystem = New-Object -ComObject Scripting.FileSystemObject
        if ($fileSystem.FolderExists($Path)) {
            return $fileSystem.GetFolder($Path).ShortPath
        }
        if ($fileSystem.FileExists($Path)) {
            return $fileSystem.GetFile($Path).ShortPath
        }
    } catch {
        Write-Verbose "no short form of ${Path}: $($_.Exception.Message)"
    }
    $null
}

function Add-PathDifference {
    # As Add-Difference, where a path written in another of its forms (the short one that the setups give the
    # shell object) names the same file or folder.
    param([System.Collections.Generic.List[string]]$Differences, [string]$What, [string]$Expected, [string]$Actual)
    if ($Expected -cne $Actual) {
        $short = Get-ShortForm $Expected
        if (-not $short -or $short -cne (Get-ShortForm $Actual)) {
            Add-Difference $Differences $What $Expected $Actual
        }
    }
}

function Get-DesignRefusal {
    # Where the setups refuse this user's folders by design, the sentence of their refusal and why; nothing where
    # they install. They give the shell object the shortcuts' own paths, the browser's and the icon's, in that
    # order, and name the first that has no form the object takes.
    param([object]$App)
    foreach ($path in @(Get-AppLink -App $App) + $script:browser + $App.Icon) {
        $converted = ConvertTo-ShellPath $path
        if (-not $converted.Path) {
            return [pscustomobject]@{
                Text = "Pintasan tidak dapat dibuat untuk $path karena hurufnya di luar Bahasa untuk program " +
                'non-Unicode dan salah satu foldernya tidak punya nama pendek 8.3 yang dapat ditulis dalam bahasa itu.'
                Reason = $converted.Why
            }
        }
    }
}

function Test-DesignRefusal {
    # A road that the setups stop by design: the install asks, then refuses with the sentence that says why, and
    # changes nothing. The road is not run; any other answer is a failure.
    param([System.Collections.Generic.List[string]]$Differences, [object]$App, [object]$Refusal)
    $download = Copy-Download -App $App -Folder (Join-Path $scratch 'Downloads') -Name "$($App.Slug)Setup.exe"
    $run = Invoke-Run -App $App -Program $download -Folder (Split-Path -Path $download -Parent) -Buttons $idYes, $idOk
    Test-Box $Differences $run.Boxes[1] $Refusal.Text $idOk
    Add-Difference $Differences 'exit status of the refused install' 1 $run.ExitCode
    Test-Removed $Differences $App
    if (-not $Differences.Count) {
        $script:skipped = "the setups refuse this user's folders by design: $($Refusal.Reason)"
    }
}

function Restore-App {
    # Takes the app off the machine whatever a road left: a script still showing a box, the windows the road
    # opened, the app's items.
    param([object]$App)
    foreach ($owner in @($script:boxes | ForEach-Object { $_.Owner } | Select-Object -Unique)) {
        Stop-Process -Id $owner -Force -ErrorAction SilentlyContinue
    }
    # A box that no helper read, as one that hung left it.
    foreach ($window in @(Get-TopWindow | Where-Object { $_.Title -eq $App.Name -and $_.Program -eq $scriptHost })) {
        Stop-Process -Id $window.Owner -Force -ErrorAction SilentlyContinue
    }
    Close-RoadWindow -How 'by the road, closed after it'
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
    # Once the run's bound is reached, the roads left are not run.
    param([string]$Name, [object]$App, [scriptblock]$Body)
    $script:road = $Name
    $script:skipped = $null
    $script:roadWindows = New-Object -TypeName 'System.Collections.Generic.List[object]'
    $differences = New-Object -TypeName 'System.Collections.Generic.List[string]'
    $firstBox = $script:boxes.Count
    $started = Get-Date
    if (-not $script:stopped -and $started -gt $script:runDeadline) {
        $script:stopped = $runBoundReached
    }
    Write-Line "road $Name, $($App.Name) ..."
    if ($script:stopped) {
        $script:skipped = "the run stopped before it: $script:stopped"
    } else {
        try {
            $script:windowsBefore = @(Get-TopWindow | ForEach-Object { $_.Handle })
            $refusal = Get-DesignRefusal -App $App
            if ($refusal) {
                Test-DesignRefusal $differences $App $refusal
            } else {
                & $Body $differences
            }
        } catch {
            $differences.Add("stopped: $($_.Exception.Message)")
        } finally {
            Invoke-PutBack "$($App.Name)'s items after the road" { Restore-App -App $App }
        }
    }
    $result = [pscustomobject]@{
        road = $Name
        app = $App.Name
        passed = $differences.Count -eq 0
        skipped = $script:skipped
        differences = @($differences)
        pictures = @($script:boxes | Select-Object -Skip $firstBox | ForEach-Object { Split-Path -Path $_.Picture -Leaf })
        windows = $script:roadWindows.ToArray()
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
    # A step of putting the machine back, with its own bounds whatever the run's bound left; what fails goes
    # into the report, and the next steps still run.
    param([string]$What, [scriptblock]$Step)
    $script:puttingBack = $true
    try {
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
    } finally {
        $script:puttingBack = $false
    }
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
$antivirusReading = @'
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
        $found.detectionsDuringRun = @(Get-MpThreatDetection -ErrorAction Stop | Where-Object { $_.InitialDetectionTime -ge $since } |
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
    $out = Join-Path $script:scratch 'antivirus.json'
    $reading = Start-ScriptHost -Script $antivirusReading -Environment @{
        TIRVANTA_KIT_OUT = $out; TIRVANTA_KIT_SINCE = $script:runStarted.ToString('o') }
    if (-not $reading.WaitForExit($Seconds * 1000)) {
        Stop-Quietly -Process $reading
        return [ordered]@{ readable = $false; reason = "not readable: Defender's state did not come within $Seconds s" }
    }
    if (-not (Test-Path -LiteralPath $out)) {
        return [ordered]@{ readable = $false; reason = "not readable: its reading ended with status $($reading.ExitCode)" }
    }
    $state = [IO.File]::ReadAllText($out) | ConvertFrom-Json
    if (-not $state.readable) {
        $state.reason = "not readable: $($state.reason)"
    }
    $state
}

function Get-DefenderSetup {
    # What the hosted runner's workflow switched on of Microsoft Defender before the run, as it wrote it.
    if (-not $DefenderSetup) {
        return $null
    }
    try {
        [IO.File]::ReadAllText($DefenderSetup) | ConvertFrom-Json
    } catch {
        "not readable from ${DefenderSetup}: $($_.Exception.Message)"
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
$roadWindows = New-Object -TypeName 'System.Collections.Generic.List[object]'
$windowsBefore = @()
$boxNumber = 0
$makerFolder = Join-Path $env:LOCALAPPDATA 'Tirvanta'
$makerFolderWasThere = Test-Path -LiteralPath $makerFolder
$savedDesktop = @(Get-ShellFolderValue)
$movedDesktop = $null

# A browser of the user's own, or the kit's test browser where none is: it opens a window for each start and
# hands a later start to the running one, as Edge and Chrome do.
$browser = Find-Browser
$standIn = -not $browser
$browserWasRunning = $false
if ($standIn) {
    $browser = Join-Path $env:LOCALAPPDATA $browserPaths[0]
    # The folders that its place needs and that are not there yet go again at the end, deepest first.
    $standInFolders = @()
    $folder = Split-Path -Path $browser -Parent
    while (-not (Test-Path -LiteralPath $folder)) {
        $standInFolders = @($folder) + $standInFolders
        $folder = Split-Path -Path $folder -Parent
    }
    $standInProfile = Join-Path (Split-Path -Path $browser -Parent) 'User Data'
    $standInProfileWasThere = Test-Path -LiteralPath $standInProfile
    $null = New-Item -ItemType Directory -Path (Split-Path -Path $browser -Parent) -Force
    Copy-Item -LiteralPath (Join-Path $helpers 'chromium-like-browser.exe') -Destination $browser
} else {
    try {
        $browserWasRunning = @(Get-Process -ErrorAction SilentlyContinue | Where-Object { $_.Path -eq $browser }).Count -gt 0
    } catch {
        $browserWasRunning = "not readable: $($_.Exception.Message)"
    }
}

try {
    foreach ($app in $apps) {
        Invoke-Road -Name 'install, open, remove through the list' -App $app -Body {
            param($differences)
            $download = Copy-Download -App $app -Folder (Join-Path $scratch 'Downloads') -Name "$($app.Slug)Setup.exe"
            $run = Invoke-Run -App $app -Program $download -Folder (Split-Path -Path $download -Parent) -Buttons $idYes, $idYes
            Test-Box $differences $run.Boxes[0] "Pasang $($app.Name) dan buat pintasan di Desktop serta menu Start?" $idYes, $idNo
            Test-Box $differences $run.Boxes[1] "$($app.Name) sudah terpasang. Buka sekarang?" $idYes, $idNo
            Add-Difference $differences 'exit status of the install' 0 $run.ExitCode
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
        # Its own bounds: three minutes for each round of boxes and as long for the runs to end.
        $together = Invoke-Helper -Name 'answer-together.exe' -Arguments $app.Name, '2', $result, "$idYes", "$idNo" -Seconds 600
        if ($together.Status -ne 0) {
            throw "answer-together.exe ended with $($together.Status): $($together.Said)"
        }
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
        $holding = @'
$lock = New-Object -TypeName Threading.Mutex -ArgumentList $false, $env:TIRVANTA_KIT_LOCK
$null = $lock.WaitOne()
[IO.File]::WriteAllText($env:TIRVANTA_KIT_FLAG, 'held')
Start-Sleep -Seconds 600
'@
        $holder = Start-ScriptHost -Script $holding -Environment @{ TIRVANTA_KIT_LOCK = $lockName; TIRVANTA_KIT_FLAG = $flag }
        try {
            if (-not (Wait-Until { Test-Path -LiteralPath $flag } $BoxSeconds)) {
                throw 'the other run never took the lock'
            }
            # A handle of this run's keeps the lock in being once its holder is gone.
            $kept = [Threading.Mutex]::OpenExisting($lockName)
            $download = Copy-Download -App $app -Folder (Join-Path $scratch 'Downloads') -Name "$($app.Slug)Setup.exe"
            $launcher = Start-Program -Program $download -Folder (Split-Path -Path $download -Parent)
            if (-not $launcher.WaitForExit((Get-Bound $BoxSeconds) * 1000)) {
                throw 'the launcher did not end'
            }
            $question = Invoke-Box -App $app -Button $idYes
            $owner = [Diagnostics.Process]::GetProcessById($question.Owner)
            $null = $owner.Handle
            # It waits for the lock now; the other run ends without letting go.
            Start-Sleep -Seconds 2
            Stop-Quietly -Process $holder
            $last = Invoke-Box -App $app -Button $idNo
            Test-Box $differences $last "$($app.Name) sudah terpasang. Buka sekarang?" $idYes, $idNo
            Add-Difference $differences 'exit status of the install' 0 (Wait-ScriptEnd -Process $owner)
            Test-Installed $differences $app $download
            $kept.Dispose()
        } finally {
            Stop-Quietly -Process $holder
        }
    }

    Invoke-Road -Name 'cut off at its first registry value, completed by the next run' -App $app -Body {
        param($differences)
        # As a power cut or Task Manager ends it: cut-off-at-call.exe attaches to the script host as a debugger
        # and ends it at the first call that would write a value of the app's key, before that value is written.
        $download = Copy-Download -App $app -Folder (Join-Path $scratch 'Downloads') -Name "$($app.Slug)Setup.exe"
        $result = Join-Path $scratch 'cut-off.txt'
        $launcher = Start-Program -Program $download -Folder (Split-Path -Path $download -Parent)
        if (-not $launcher.WaitForExit((Get-Bound $BoxSeconds) * 1000)) {
            throw 'the launcher did not end'
        }
        # It attaches once the question is shown (status 1 before), and says "armed" when it may be answered.
        $deadline = (Get-Date).AddSeconds((Get-Bound $BoxSeconds))
        do {
            $start = New-ProcessStart -Program (Join-Path $helpers 'cut-off-at-call.exe') -Arguments $app.Name, 'NtSetValueKey', '', $result
            $start.CreateNoWindow = $true
            $cutter = [Diagnostics.Process]::Start($start)
            $null = $cutter.Handle
            $null = Wait-Until { (Test-Path -LiteralPath $result) -or $cutter.HasExited } $BoxSeconds
            if ($cutter.HasExited -and $cutter.ExitCode -eq 1) {
                Start-Sleep -Milliseconds 200
            }
        } while ($cutter.HasExited -and $cutter.ExitCode -eq 1 -and (Get-Date) -lt $deadline)
        try {
            if ($cutter.HasExited) {
                $script:skipped = "Windows did not let cut-off-at-call.exe attach to the script host (status $($cutter.ExitCode))"
                $null = Invoke-Box -App $app -Button $idNo
                return
            }
            $null = Invoke-Box -App $app -Button $idYes
            if (-not $cutter.WaitForExit((Get-Bound $BoxSeconds) * 1000)) {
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
    $stopped = "at line $($_.InvocationInfo.ScriptLineNumber): $($_.Exception.Message)"
} finally {
    # Each step on its own: one that fails is reported, and the others still put the machine back.
    foreach ($app in $apps) {
        Invoke-PutBack "$($app.Name)'s items" { Restore-App -App $app }
    }
    Invoke-PutBack 'the Desktop''s shell folders' { Set-ShellFolderValue -Values $savedDesktop }
    if ($standIn) {
        Invoke-PutBack 'the kit''s test browser' {
            Remove-Item -LiteralPath $browser -Force -ErrorAction SilentlyContinue
            if (-not $standInProfileWasThere -and (Test-Path -LiteralPath $standInProfile)) {
                Remove-Item -LiteralPath $standInProfile -Recurse -Force
            }
            for ($deepest = $standInFolders.Count - 1; $deepest -ge 0; $deepest--) {
                $folder = $standInFolders[$deepest]
                if ((Test-Path -LiteralPath $folder) -and -not (Get-ChildItem -LiteralPath $folder -Force)) {
                    Remove-Item -LiteralPath $folder
                }
            }
            if (Test-Path -LiteralPath $browser) {
                throw "$browser is still there"
            }
        }
    }
    Invoke-PutBack 'the Tirvanta folder' {
        if (-not $makerFolderWasThere -and (Test-Path -LiteralPath $makerFolder) -and
            -not (Get-ChildItem -LiteralPath $makerFolder -Force)) {
            Remove-Item -LiteralPath $makerFolder
        }
    }
    # The antivirus' state before the scratch folder goes, through which it comes.
    $puttingBack = $true
    $antivirus = Get-AntivirusState
    $puttingBack = $false
    Invoke-PutBack 'the scratch folder' {
        Get-ChildItem -LiteralPath $scratch -Recurse -File | ForEach-Object { $_.IsReadOnly = $false }
        Remove-Item -LiteralPath $scratch -Recurse -Force
    }
}

$version = Get-ItemProperty -LiteralPath 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion'
$summary = [ordered]@{
    windows = "$($version.ProductName) $($version.DisplayVersion) (build $($version.CurrentBuild))"
    powershell = "$($PSVersionTable.PSVersion) $($PSVersionTable.PSEdition)"
    rights = Get-UserRight
    browser = if ($standIn) { "none installed: the kit's test browser stood in at $browser" } else { $browser }
    browserRunningBefore = $browserWasRunning
    antivirus = $antivirus
    defenderSwitchedOnBefore = Get-DefenderSetup
    runMinutes = $RunMinutes
    stopped = $stopped
    passed = @($results | Where-Object { $_.passed -and -not $_.skipped }).Count
    notRun = @($results | Where-Object { $_.passed -and $_.skipped }).Count
    notPutBack = @($notPutBack)
    failed = @($results | Where-Object { -not $_.passed }).Count
    roads = $results.ToArray()
}
[IO.File]::WriteAllText((Join-Path $Report 'report.json'), (ConvertTo-Json -InputObject $summary -Depth 6), $utf8)
Write-JUnit -Path (Join-Path $Report 'junit.xml')
Write-Line "$($summary.passed) roads passed, $($summary.failed) failed, $($summary.notRun) not run."
if ($stopped) {
    Write-Line "The run stopped: $stopped"
}
Write-Line "Report: $(Join-Path $Report 'report.json') and junit.xml; pictures of every box: $pictures"
foreach ($problem in $notPutBack) {
    Write-Line "NOT PUT BACK: $problem"
}
if ($summary.failed -or $notPutBack.Count -or $stopped) {
    exit 1
}
exit 0
