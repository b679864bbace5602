# Runs the decoded scripts of one built setup on the script tests' stand-ins for Windows, in every
# situation in which the script shows a message box, and writes each box that the run recorded as
# JSON: File (the picture's name), Caption, Buttons, Icon and Text, in the order of the user guide.
# The boxes are recorded from the runs, never read out of the script, so they are what the setup shows.
#
#   pwsh -NoProfile -File Get-SetupDialogs.ps1 -ScriptsDir <folder> -Slug <slug> -ScriptTests <tests/script>
#       -CaseRoot <folder> -Output <file.json>
#
#   -ScriptsDir   folder holding what inspect-setup --extract wrote into <slug>/
#   -ScriptTests  the folder of SetupCase.psm1 and the stand-ins
#   -CaseRoot     where the throw-away machines of the runs go (emptied first)
# The pwsh that runs the scripts is SETUP_PWSH, else the pwsh on PATH.
param(
    [Parameter(Mandatory)][string]$ScriptsDir,
    [Parameter(Mandatory)][string]$Slug,
    [Parameter(Mandatory)][string]$ScriptTests,
    [Parameter(Mandatory)][string]$CaseRoot,
    [Parameter(Mandatory)][string]$Output
)

$ErrorActionPreference = 'Stop'
$env:SETUP_SCRIPTS_DIR = (Resolve-Path -LiteralPath $ScriptsDir).Path
$CaseRoot = [IO.Path]::GetFullPath($CaseRoot, $PWD.Path)
$Output = [IO.Path]::GetFullPath($Output, $PWD.Path)
Import-Module (Join-Path (Resolve-Path -LiteralPath $ScriptTests).Path 'SetupCase.psm1')

# Where a user's Desktop usually is; the shortcut message names the path of the case's own Desktop,
# which differs from run to run, so it is shown with this one instead.
$sampleDesktop = 'C:\Users\Dewi\Desktop'

$folder = Join-Path $env:SETUP_SCRIPTS_DIR $Slug
$install = Join-Path $folder 'install.ps1'
# The deliverable as SetupCase.psm1 knows it, from the inspector's description of the setup.
$shipped = Get-Content -LiteralPath (Join-Path $folder 'setup.json') -Raw | ConvertFrom-Json
$deliverable = [pscustomobject]@{
    Name = $shipped.name
    Slug = $shipped.slug
    Url = $shipped.url
    InstallScript = $install
    UninstallScript = Join-Path $folder 'uninstall.ps1'
    IconFile = Join-Path $folder "$Slug.ico"
}
if ($deliverable.Slug -ne $Slug) {
    throw "$install is the script of $($deliverable.Slug), not of $Slug."
}

if (Test-Path -LiteralPath $CaseRoot) {
    Remove-Item -LiteralPath $CaseRoot -Recurse -Force
}
$null = New-Item -ItemType Directory -Path $CaseRoot

function Get-RunDialog {
    # The boxes of one run, named in order; a run that shows more or fewer boxes than named has changed.
    param([object]$Result, [string[]]$Files, [int]$ExitCode, [string]$Situation)
    if ($Result.ExitCode -ne $ExitCode -or $Result.Dialogs.Count -ne $Files.Count) {
        throw "$Situation`: exit status $($Result.ExitCode) and $($Result.Dialogs.Count) boxes, " +
            "expected $ExitCode and $($Files.Count). $($Result.Output) $($Result.Dialogs | ConvertTo-Json)"
    }
    for ($index = 0; $index -lt $Files.Count; $index++) {
        $box = $Result.Dialogs[$index]
        [ordered]@{ File = $Files[$index]; Caption = $box.Caption; Buttons = $box.Buttons; Icon = $box.Icon
            Text = $box.Text }
    }
}

$dialogs = [Collections.Generic.List[object]]::new()

# Install with a browser, both questions answered Yes.
$case = New-SetupCase -Deliverable $deliverable -Root $CaseRoot
$null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
$result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes, Yes
$dialogs.AddRange(@(Get-RunDialog $result 'install-question.png', 'open-now-question.png' 0 'install'))

# Removal of that install from the registered Uninstall.exe, answered Yes.
$result = Invoke-SetupCase -Case $case -Variant Uninstall -Answers Yes -SetupPath $case.Uninstaller
$dialogs.AddRange(@(Get-RunDialog $result 'remove-question.png', 'removed.png' 0 'uninstall'))

# Install with no browser on the machine.
$case = New-SetupCase -Deliverable $deliverable -Root $CaseRoot
$result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes
$dialogs.AddRange(@(Get-RunDialog $result 'install-question.png', 'browser-error.png' 1 'no browser' |
    Select-Object -Skip 1))

# Install with a shortcut of someone else's under the app's name on the Desktop.
$case = New-SetupCase -Deliverable $deliverable -Root $CaseRoot
$null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
$link = Get-CaseLink -Case $case -Place Desktop
Set-CaseShortcut -Path $link -Property @{ TargetPath = 'C:\Tools\other.exe'; Description = 'Pintasan lain' }
$result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes
$box = Get-RunDialog $result 'install-question.png', 'shortcut-error.png' 1 'foreign shortcut' |
    Select-Object -Skip 1
if (-not $box.Text.Contains($link)) {
    throw "The shortcut message does not name $link`: $($box.Text)"
}
$box.Text = $box.Text.Replace($link, "$sampleDesktop\$($deliverable.Name).lnk")
$dialogs.Add($box)

Remove-Item -LiteralPath $CaseRoot -Recurse -Force
[IO.File]::WriteAllText($Output, (ConvertTo-Json -InputObject $dialogs.ToArray() -Depth 3))
