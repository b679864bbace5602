# The kit's apps and the places of their items on this user's machine: the shell folders (moved as OneDrive
# does, and put back), the app's shortcuts read through the shell object in the form of their paths that it
# takes, the browser the setups choose or the kit's test browser in its place, and a setup saved as a browser
# saves a download. $Run is the run's state, shared by the kit's modules.
param([hashtable]$Run)

$ErrorActionPreference = 'Stop'

$ExplorerSubKey = 'Software\Microsoft\Windows\CurrentVersion\Explorer'
# What every setup shows and leaves, as the build wrote it into the kit: the texts, names and places that the
# roads expect.
$Promises = ConvertFrom-Json -InputObject ([IO.File]::ReadAllText((Join-Path $Run.Kit 'setups\promises.json')))
# Where the setups look for a browser, in their order, under each of the roots of Find-Browser.
$BrowserPaths = @($Promises.browsers.paths)
# The code page in which the setups' rule for a path (ConvertTo-ShellPath, below) writes it, as in the setups.
$ansi = [Text.Encoding]::GetEncoding(0)
# What a browser writes beside a download: the file came from the Internet zone.
$DownloadMark = "[ZoneTransfer]`r`nZoneId=3`r`n"

function Get-PromisedBox {
    # The text and the buttons (OK; Yes, No) of one of the setups' boxes.
    param([string]$Name, [hashtable]$Values)
    $box = $Promises.boxes.$Name
    [pscustomobject]@{
        Text = Format-Promise -Template $box.text -Values $Values
        Buttons = @{ OK = @('OK'); YesNo = @('Yes', 'No') }[$box.buttons]
    }
}

function Get-PromisedRegistration {
    # The six values of the app's registration key, by name.
    param([object]$App)
    $values = @{ name = $App.Name; icon = $App.Icon; folder = $App.Folder; uninstaller = $App.Uninstaller }
    $registration = [ordered]@{}
    foreach ($value in $Promises.registration.values.PSObject.Properties) {
        $registration[$value.Name] = Format-Promise -Template $value.Value -Values $values
    }
    $registration
}

function Get-KitApp {
    # Each setup of the kit, as the build listed them, with the values and icon that the inspector read out of
    # it and the places of its items that the setups promise.
    $setups = Join-Path $Run.Kit 'setups'
    $listed = ConvertFrom-Json -InputObject ([IO.File]::ReadAllText((Join-Path $setups 'setups.json')))
    foreach ($entry in $listed) {
        $slug = $entry.slug
        $described = ConvertFrom-Json -InputObject ([IO.File]::ReadAllText((Join-Path $setups "$slug\setup.json")))
        $values = @{ name = $described.name; slug = $slug; url = $described.url; localAppData = $env:LOCALAPPDATA }
        $values.folder = Format-Promise -Template $Promises.folders.app -Values $values
        # The script host's path of the key under HKEY_CURRENT_USER.
        $key = (Format-Promise -Template $Promises.registration.key -Values $values) -replace '^HKCU\\', 'HKCU:\'
        [pscustomobject]@{
            Name = $described.name
            Slug = $slug
            Url = $described.url
            Setup = Join-Path $setups $entry.file
            Script = Join-Path $setups "$slug\install.ps1"
            IconFile = Join-Path $setups "$slug\$slug.ico"
            Folder = $values.folder
            Icon = Format-Promise -Template $Promises.folders.icon -Values $values
            Uninstaller = Format-Promise -Template $Promises.folders.uninstaller -Values $values
            Key = $key
            LinkName = Format-Promise -Template $Promises.shortcut.file -Values $values
            Arguments = Format-Promise -Template $Promises.shortcut.arguments -Values $values
            Description = Format-Promise -Template $Promises.shortcut.description -Values $values
            Lock = Format-Promise -Template $Promises.lock -Values $values
        }
    }
}

function Get-ShellFolder {
    # The shell object's folder; a Desktop that this run moved, as it set it: a process's shell may keep the
    # folder it found first.
    param([string]$Name)
    if ($Name -eq 'Desktop' -and $Run.MovedDesktop) {
        return $Run.MovedDesktop
    }
    (New-Object -ComObject WScript.Shell).SpecialFolders.Item($Name)
}

function Get-AppLink {
    # The app's shortcut files where this user's Desktop and Programs folders are now.
    param([object]$App)
    $desktop = Join-Path (Get-ShellFolder 'Desktop') $App.LinkName
    $programs = Join-Path (Get-ShellFolder 'Programs') $App.LinkName
    @($desktop, $programs) | Select-Object -Unique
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

function Test-AppLink {
    # Whether a shortcut there is one that the app made, not one of the user's own of the same name.
    param([object]$App, [string]$Link)
    (Test-Path -LiteralPath $Link) -and (Read-Link -Path $Link).Description -eq $App.Description
}

function Test-AppPresent {
    # Whether anything of the app is on this user's machine: its key, its folder or a shortcut it made.
    param([object]$App)
    if ((Test-Path -LiteralPath $App.Key) -or (Test-Path -LiteralPath $App.Folder)) {
        return $true
    }
    @(Get-AppLink -App $App | Where-Object { Test-AppLink -App $App -Link $_ }).Count -gt 0
}

function Find-Browser {
    # Where the setups look, in their order.
    foreach ($browserPath in $BrowserPaths) {
        foreach ($root in ${env:ProgramFiles(x86)}, $env:ProgramFiles, $env:LOCALAPPDATA) {
            if ($root -and (Test-Path -LiteralPath (Join-Path $root $browserPath) -PathType Leaf)) {
                return Join-Path $root $browserPath
            }
        }
    }
}

function Get-DownloadMark {
    # The download's mark of a file (its Zone.Identifier stream); nothing where it carries none.
    param([string]$Path)
    Get-Content -LiteralPath $Path -Stream 'Zone.Identifier' -ErrorAction SilentlyContinue
}

function Get-TestBrowserPlace {
    # Edge's per-user place, where the setups find the kit's test browser.
    Join-Path $env:LOCALAPPDATA $BrowserPaths[0]
}

function Install-TestBrowser {
    # The kit's test browser at its place ($Run.Browser), without the download's mark that a copy of a marked
    # file keeps on Windows: the setups start it through the shell, whose check of downloads would wait on a
    # prompt nobody answers. The folders it needs that were not there go again afterwards (Remove-TestBrowser).
    $browser = $Run.Browser
    $Run.StandInFolders = @()
    $folder = Split-Path -Path $browser -Parent
    while (-not (Test-Path -LiteralPath $folder)) {
        $Run.StandInFolders = @($folder) + $Run.StandInFolders
        $folder = Split-Path -Path $folder -Parent
    }
    $Run.StandInProfile = Join-Path (Split-Path -Path $browser -Parent) 'User Data'
    $Run.StandInProfileWasThere = Test-Path -LiteralPath $Run.StandInProfile
    $null = New-Item -ItemType Directory -Path (Split-Path -Path $browser -Parent) -Force
    Copy-Item -LiteralPath (Join-Path $Run.Helpers 'chromium-like-browser.exe') -Destination $browser
    $Run.Marks.testBrowserCopyMarkedBefore = [bool](Get-DownloadMark -Path $browser)
    Unblock-File -LiteralPath $browser
    $Run.Marks.testBrowserCopyMarked = [bool](Get-DownloadMark -Path $browser)
}

function Remove-TestBrowser {
    # The kit's test browser and the folders that its place needed, deepest first.
    Remove-Item -LiteralPath $Run.Browser -Force -ErrorAction SilentlyContinue
    if ($Run.StandInProfile -and -not $Run.StandInProfileWasThere -and (Test-Path -LiteralPath $Run.StandInProfile)) {
        Remove-Item -LiteralPath $Run.StandInProfile -Recurse -Force
    }
    for ($deepest = $Run.StandInFolders.Count - 1; $deepest -ge 0; $deepest--) {
        $folder = $Run.StandInFolders[$deepest]
        if ((Test-Path -LiteralPath $folder) -and -not (Get-ChildItem -LiteralPath $folder -Force)) {
            Remove-Item -LiteralPath $folder
        }
    }
    if (Test-Path -LiteralPath $Run.Browser) {
        throw "$($Run.Browser) is still there"
    }
}

function Copy-Download {
    # The setup as a browser saves it: in a folder of the scratch folder, with the download's mark.
    param([object]$App, [string]$Folder = (Join-Path $Run.Scratch 'Downloads'), [string]$Name = "$($App.Slug)Setup.exe",
        [switch]$ReadOnly)
    $path = Join-Path $Folder $Name
    $null = New-Item -ItemType Directory -Path $Folder -Force
    Copy-Item -LiteralPath $App.Setup -Destination $path -Force
    Set-Content -LiteralPath $path -Stream 'Zone.Identifier' -Value $DownloadMark -NoNewline
    if ($ReadOnly) {
        Set-ItemProperty -LiteralPath $path -Name IsReadOnly -Value $true
    }
    $path
}

function ConvertTo-ShellPath {
    # The form in which Windows' shell object takes a path, by the setups' own rule: their script's
    # ConvertTo-ShellPath, read out of a setup's script once, never worked out again here. Path is $null where
    # the setups refuse the path by design, and Why is then their refusal.
    param([string]$Path)
    if (-not $script:SetupShellPath) {
        $apps = @(Get-KitApp)
        $parsed = [System.Management.Automation.Language.Parser]::ParseFile($apps[0].Script, [ref]$null, [ref]$null)
        $rule = $parsed.Find({
                param($node)
                $node -is [System.Management.Automation.Language.FunctionDefinitionAst] -and
                $node.Name -eq 'ConvertTo-ShellPath'
            }, $true)
        if (-not $rule) {
            throw "$($apps[0].Script) holds no ConvertTo-ShellPath"
        }
        $script:SetupShellPath = $rule.Body.GetScriptBlock()
    }
    try {
        [pscustomobject]@{ Path = & $script:SetupShellPath $Path; Why = $null }
    } catch {
        [pscustomobject]@{
            Path = $null
            Why = "$($_.Exception.Message) (this Windows' ANSI code page is $($ansi.CodePage))"
        }
    }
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

function Get-ShellFolderValue {
    # The Desktop's values in both shell-folder keys as they are written, %USERPROFILE% unexpanded, with kind.
    foreach ($name in 'User Shell Folders', 'Shell Folders') {
        $key = [Microsoft.Win32.Registry]::CurrentUser.OpenSubKey("$ExplorerSubKey\$name")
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
        $key = [Microsoft.Win32.Registry]::CurrentUser.OpenSubKey("$ExplorerSubKey\$($saved.Key)", $true)
        $key.SetValue('Desktop', $saved.Value, $saved.Kind)
        $key.Close()
    }
}

function Set-Desktop {
    # Moves the user's Desktop as OneDrive or a policy does: both shell-folder keys.
    param([string]$Path)
    $null = New-Item -ItemType Directory -Path $Path -Force
    $Run.MovedDesktop = $Path
    Set-ShellFolderValue -Values @(
        [pscustomobject]@{
            Key = 'User Shell Folders'; Value = $Path; Kind = [Microsoft.Win32.RegistryValueKind]::ExpandString }
        [pscustomobject]@{ Key = 'Shell Folders'; Value = $Path; Kind = [Microsoft.Win32.RegistryValueKind]::String })
}

function Restore-Desktop {
    # The Desktop's shell-folder values as the run found them.
    Set-ShellFolderValue -Values $Run.SavedDesktop
    $Run.MovedDesktop = $null
}

Export-ModuleMember -Function Get-PromisedBox, Get-PromisedRegistration, Get-KitApp, Get-ShellFolder, Get-AppLink, Read-Link, Test-AppLink, Test-AppPresent,
    Find-Browser, Get-DownloadMark, Get-TestBrowserPlace, Install-TestBrowser, Remove-TestBrowser, Copy-Download,
    ConvertTo-ShellPath, Get-ShortForm, Get-ShellFolderValue, Set-ShellFolderValue, Set-Desktop, Restore-Desktop
