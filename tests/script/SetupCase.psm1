# Helpers of the script tests: the deliverables as shipped, one throw-away machine per case, a run of
# the shipped script on it, and reading back what the run left.

Import-Module (Join-Path $PSScriptRoot 'StandInState.psm1')
Import-Module (Join-Path $PSScriptRoot 'SetupHost.psm1')
# Filling in the promises' placeholders, as the kit does.
Import-Module (Join-Path $PSScriptRoot '..' 'windows-kit' 'Kit.Promises.psm1')

# What every setup shows and leaves, written once for the tests of every layer.
$script:Promises = Get-Content -LiteralPath (Join-Path $PSScriptRoot '..' '..' 'setups' 'promises.json') -Raw |
    ConvertFrom-Json

function Get-SetupPromise {
    # The promises as read from setups/promises.json.
    $script:Promises
}

function Get-PromisedPath {
    # One of the app's places ("maker", "app", "icon", "uninstaller") on a case's machine.
    param([Parameter(Mandatory)][string]$Name, [hashtable]$Values = @{})
    (Format-Promise -Template $script:Promises.folders.$Name -Values $Values) -replace '\\',
    [IO.Path]::DirectorySeparatorChar
}

function Get-PromisedShortcut {
    # The fields of the app's shortcuts that a case can know: file, arguments, description.
    param([Parameter(Mandatory)][object]$Deliverable)
    $values = @{ name = $Deliverable.Name; url = $Deliverable.Url }
    [pscustomobject]@{
        File = Format-Promise -Template $script:Promises.shortcut.file -Values $values
        Arguments = Format-Promise -Template $script:Promises.shortcut.arguments -Values $values
        Description = Format-Promise -Template $script:Promises.shortcut.description -Values $values
    }
}

function Get-PromisedRegistration {
    # The six values of the case's registration key, by name, in the promises' order.
    param([Parameter(Mandatory)][object]$Case)
    $values = @{ name = $Case.Deliverable.Name; icon = $Case.Icon; folder = $Case.Folder
        uninstaller = $Case.Uninstaller }
    $registration = [ordered]@{}
    foreach ($value in $script:Promises.registration.values.PSObject.Properties) {
        $registration[$value.Name] = Format-Promise -Template $value.Value -Values $values
    }
    $registration
}

function Get-PromisedBox {
    # One of the setups' boxes, as the cases record the boxes a run showed: caption, buttons, icon and text.
    param([Parameter(Mandatory)][string]$Name, [hashtable]$Values = @{})
    $box = $script:Promises.boxes.$Name
    if (-not $box) {
        throw "No box $Name in the promises."
    }
    [pscustomobject]@{
        Caption = Format-Promise -Template $box.caption -Values $Values
        Buttons = $box.buttons
        Icon = $box.icon
        Text = Format-Promise -Template $box.text -Values $Values
    }
}

function Get-ShippedScriptFolder {
    if (-not $env:SETUP_SCRIPTS_DIR) {
        throw 'SETUP_SCRIPTS_DIR names no folder of shipped setup scripts.'
    }
    $env:SETUP_SCRIPTS_DIR
}

function Get-SetupDeliverable {
    # The deliverables as shipped, each with the values that its setup carries, as the inspector read them;
    # with -Slug only that one.
    param([string]$Slug)
    foreach ($folder in Get-ChildItem -LiteralPath (Get-ShippedScriptFolder) -Directory | Sort-Object Name) {
        $shipped = Get-Content -LiteralPath (Join-Path $folder.FullName 'setup.json') -Raw | ConvertFrom-Json
        if ($Slug -and $shipped.slug -cne $Slug) {
            continue
        }
        [pscustomobject]@{
            Name = $shipped.name
            Slug = $shipped.slug
            Url = $shipped.url
            InstallScript = Join-Path $folder.FullName 'install.ps1'
            UninstallScript = Join-Path $folder.FullName 'uninstall.ps1'
            IconFile = Join-Path $folder.FullName "$($shipped.slug).ico"
        }
    }
}

function New-SetupCase {
    # A throw-away machine below Root: the user's folders, a downloaded setup executable, no browser.
    # With -Beside, the deliverable goes onto the machine of another case instead.
    param([Parameter(Mandatory)][object]$Deliverable, [string]$Root, [object]$Beside)
    $caseRoot = if ($Beside) {
        $Beside.Root
    } else {
        Join-Path $Root ([guid]::NewGuid().ToString('N').Substring(0, 12))
    }
    $localAppData = Join-Path $caseRoot 'LocalAppData'
    $folder = Get-PromisedPath -Name app -Values @{ localAppData = $localAppData; slug = $Deliverable.Slug }
    $case = [pscustomobject]@{
        Deliverable = $Deliverable
        Root = $caseRoot
        LocalAppData = $localAppData
        ProgramFiles = Join-Path $caseRoot 'ProgramFiles'
        ProgramFilesX86 = Join-Path $caseRoot 'ProgramFiles (x86)'
        Desktop = Join-Path $caseRoot 'Desktop'
        Programs = Join-Path $caseRoot 'Start Menu/Programs'
        SetupPath = Join-Path $caseRoot 'Downloads' "$($Deliverable.Slug)Setup.exe"
        Maker = Get-PromisedPath -Name maker -Values @{ localAppData = $localAppData }
        Folder = $folder
        Icon = Get-PromisedPath -Name icon -Values @{ folder = $folder; slug = $Deliverable.Slug }
        Uninstaller = Get-PromisedPath -Name uninstaller -Values @{ folder = $folder }
        KeyPath = (Format-Promise -Template $script:Promises.registration.key -Values @{ slug = $Deliverable.Slug }) -replace
        '^HKCU\\', ''
    }
    foreach ($path in $case.LocalAppData, $case.ProgramFiles, $case.ProgramFilesX86, $case.Desktop, $case.Programs,
        (Split-Path -Path $case.SetupPath -Parent)) {
        $null = New-Item -ItemType Directory -Path $path -Force
    }
    [IO.File]::WriteAllBytes($case.SetupPath, [Text.Encoding]::ASCII.GetBytes("MZ setup of $($Deliverable.Slug)"))
    $case
}

function Get-CaseLink {
    # The shortcut path in the Desktop or the Programs folder of the case.
    param(
        [Parameter(Mandatory)][object]$Case,
        [Parameter(Mandatory)][ValidateSet('Desktop', 'Programs')][string]$Place
    )
    Join-Path $Case.$Place (Format-Promise -Template $script:Promises.shortcut.file -Values @{ name = $Case.Deliverable.Name })
}

function Add-CaseBrowser {
    # A browser executable (or, with -AsDirectory, a folder of that name) below one of the case's roots.
    param(
        [Parameter(Mandatory)][object]$Case,
        [Parameter(Mandatory)][ValidateSet('ProgramFilesX86', 'ProgramFiles', 'LocalAppData', 'Root')][string]$In,
        [Parameter(Mandatory)][ValidateSet('Edge', 'Chrome')][string]$Browser,
        [switch]$AsDirectory
    )
    # The setups look for Edge first, then Chrome.
    $relative = @{ Edge = $script:Promises.browsers.paths[0]; Chrome = $script:Promises.browsers.paths[1] }
    $path = Join-Path $Case.$In ($relative[$Browser] -replace '\\', '/')
    if ($AsDirectory) {
        $null = New-Item -ItemType Directory -Path $path -Force
    } else {
        $null = New-Item -ItemType Directory -Path (Split-Path -Path $path -Parent) -Force
        [IO.File]::WriteAllText($path, "$Browser")
    }
    $path
}

function Invoke-SetupCase {
    # Runs the shipped install or uninstall script of the case's deliverable on the case's machine.
    param(
        [Parameter(Mandatory)][object]$Case,
        [Parameter(Mandatory)][ValidateSet('Install', 'Uninstall')][string]$Variant,
        [string[]]$Answers = @(),
        [string[]]$Faults = @(),
        [string]$SetupPath = $Case.SetupPath,
        [hashtable]$Environment = @{},
        [int]$CodePage = 1252,
        [int]$RegistryCodePage = $CodePage,
        [switch]$NoShortNames
    )
    $scriptPath = $Case.Deliverable."${Variant}Script"
    $parameters = @{
        ArgumentString = ConvertTo-SetupHostArgument -ScriptText ([IO.File]::ReadAllText($scriptPath))
        CaseRoot = $Case.Root
        Answers = $Answers
        Faults = $Faults
        SetupPath = $SetupPath
        Desktop = $Case.Desktop
        Programs = $Case.Programs
        Environment = $Environment
        CodePage = $CodePage
        RegistryCodePage = $RegistryCodePage
        NoShortNames = $NoShortNames
        LockName = "Local\Tirvanta-$($Case.Deliverable.Slug)"
    }
    $result = Invoke-SetupHost @parameters
    [pscustomobject]@{
        ExitCode = $result.ExitCode
        Output = $result.Output
        Dialogs = @(Read-StandInRecord -CaseRoot $Case.Root -Name dialogs)
        Processes = @(Read-StandInRecord -CaseRoot $Case.Root -Name processes)
    }
}

function Install-SetupCase {
    # A complete install, the last question answered No; fails loudly when the install does not succeed.
    param([Parameter(Mandatory)][object]$Case)
    $result = Invoke-SetupCase -Case $Case -Variant Install -Answers Yes, No
    if ($result.ExitCode -ne 0) {
        throw "The install of the case failed: $($result.Output) $($result.Dialogs | ConvertTo-Json)"
    }
}

function Get-CaseShortcut {
    param([Parameter(Mandatory)][string]$Path)
    Read-StandInShortcut -Path $Path
}

function Resolve-CaseShortPath {
    # The long path that a short path the case's file system object gave out names; any other path as it is.
    param([Parameter(Mandatory)][object]$Case, [Parameter(Mandatory)][AllowEmptyString()][string]$Path)
    Resolve-StandInShortPath -CaseRoot $Case.Root -Path $Path
}

function Set-CaseShortcut {
    # A shortcut file as the shell would have saved it; properties not given stay empty.
    param([Parameter(Mandatory)][string]$Path, [Parameter(Mandatory)][hashtable]$Property)
    Write-StandInShortcut -Path $Path -Shortcut ([pscustomobject]$Property)
}

function Get-CaseRegistryKey {
    # The app's registration key as { Path, Values }, or $null when there is none.
    param([Parameter(Mandatory)][object]$Case)
    Read-StandInRegistry -CaseRoot $Case.Root | Where-Object { $_.Path -eq $Case.KeyPath } | Select-Object -First 1
}

function Set-CaseRegistryKey {
    # Stores the app's registration key with the given string values, next to any other key.
    param([Parameter(Mandatory)][object]$Case, [Parameter(Mandatory)][System.Collections.IDictionary]$Values)
    $keys = @(Read-StandInRegistry -CaseRoot $Case.Root | Where-Object { $_.Path -ne $Case.KeyPath })
    $entries = foreach ($name in $Values.Keys) {
        [pscustomobject]@{ Name = $name; Kind = 'String'; Data = $Values[$name] }
    }
    $keys += [pscustomobject]@{ Path = $Case.KeyPath; Values = @($entries) }
    Write-StandInRegistry -CaseRoot $Case.Root -Keys $keys
}

function Get-CaseItem {
    # The relative paths of every file and folder below a folder of the case, sorted.
    param([Parameter(Mandatory)][string]$Path)
    if (Test-Path -LiteralPath $Path) {
        Get-ChildItem -LiteralPath $Path -Recurse -Force | ForEach-Object {
            [IO.Path]::GetRelativePath($Path, $_.FullName)
        } | Sort-Object
    }
}

function Get-CaseStartedSetup {
    # The file that an install case starts: with -Older None the downloaded setup. Otherwise an older install
    # first leaves its Uninstall.exe in the app's folder, which -Stage gets to make ready (read-only, marked);
    # with -Older Started that Uninstall.exe is the file started.
    param([Parameter(Mandatory)][object]$Case,
          [Parameter(Mandatory)][ValidateSet('None', 'Copy', 'Started')][string]$Older,
          [scriptblock]$Stage = {})
    if ($Older -eq 'None') {
        return $Case.SetupPath
    }
    $null = New-Item -ItemType Directory -Path $Case.Folder -Force
    [IO.File]::WriteAllText($Case.Uninstaller, 'older setup')
    & $Stage $Case.Uninstaller
    if ($Older -eq 'Started') { $Case.Uninstaller } else { $Case.SetupPath }
}

# The mark with which a browser tags what it downloads from the internet (zone 3).
$script:DownloadMark = "[ZoneTransfer]`r`nZoneId=3`r`n"

function Set-CaseDownloadMark {
    # Marks a file as a browser marks a download: its Zone.Identifier stream.
    param([Parameter(Mandatory)][string]$Path)
    [IO.File]::WriteAllText("${Path}:Zone.Identifier", $script:DownloadMark)
}

function Get-CaseDownloadMark {
    # The text of a file's Zone.Identifier stream; $null when it has none.
    param([Parameter(Mandatory)][string]$Path)
    if ((Get-StandInStream -Path $Path) -contains 'Zone.Identifier') {
        [IO.File]::ReadAllText("${Path}:Zone.Identifier")
    }
}

function Get-CaseInstalledPart {
    # Which parts of the app are on the case's machine, by name: Folder, Icon, Uninstaller, Desktop,
    # Programs (the two shortcuts), Key and DisplayName (the key and its first value).
    param([Parameter(Mandatory)][object]$Case)
    $key = Get-CaseRegistryKey -Case $Case
    $parts = [ordered]@{
        Folder = Test-Path -LiteralPath $Case.Folder -PathType Container
        Icon = Test-Path -LiteralPath $Case.Icon -PathType Leaf
        Uninstaller = Test-Path -LiteralPath $Case.Uninstaller -PathType Leaf
        Desktop = Test-Path -LiteralPath (Get-CaseLink -Case $Case -Place Desktop)
        Programs = Test-Path -LiteralPath (Get-CaseLink -Case $Case -Place Programs)
        Key = $null -ne $key
        DisplayName = $null -ne $key -and $key.Values.Name -contains 'DisplayName'
    }
    $parts.Keys | Where-Object { $parts[$_] }
}

Export-ModuleMember -Function Get-SetupPromise, Format-Promise, Get-PromisedBox, Get-PromisedShortcut,
    Get-PromisedRegistration, Get-SetupDeliverable, New-SetupCase, Get-CaseLink, Add-CaseBrowser, Invoke-SetupCase,
    Install-SetupCase, Get-CaseShortcut, Resolve-CaseShortPath, Set-CaseShortcut, Get-CaseRegistryKey, Set-CaseRegistryKey, Get-CaseItem,
    Get-CaseInstalledPart, Get-ShippedScriptFolder, Get-CaseStartedSetup, Set-CaseDownloadMark,
    Get-CaseDownloadMark

function Format-CaseDialog {
    # The message boxes of a run, one line each: caption, buttons, icon and text.
    param([AllowEmptyCollection()][object[]]$Dialog)
    ($Dialog | ForEach-Object { "$($_.Caption) | $($_.Buttons) | $($_.Icon) | $($_.Text)" }) -join "`n"
}

Export-ModuleMember -Function Format-CaseDialog
