# Runs one script-host argument string in pwsh with the stand-ins for Windows, like powershell.exe
# would run it on Windows, and exits with the script's exit status.
#
#   pwsh -NoProfile -File Invoke-SetupHost.ps1 -ArgumentFile <file> -CaseRoot <folder>
#       [-Answers Yes,No] [-SetupPath <file>] [-Faults RegistryKeyCreate,...]
#
#   -ArgumentFile  a file holding the argument string as UTF-8 or ASCII text: "-NoLogo -NoProfile
#                  -NonInteractive -STA -WindowStyle Hidden -EncodedCommand <base64 of UTF-16LE>"
#                  (-STA and -WindowStyle are dropped; a trailing NUL or line end is ignored)
#   -CaseRoot      the case folder, made when missing and kept between runs (the same folder for an
#                  install and the uninstall that follows); its layout is described in SetupHost.psm1.
#                  For an install, put a browser there first, e.g.
#                  "<case>/ProgramFiles/Microsoft/Edge/Application/msedge.exe".
#   -Answers       results of the question boxes in order (DialogResult names: Yes, No, Cancel, None, ...);
#                  OK boxes need none
#   -SetupPath     the file that TIRVANTA_VIMRA_SETUP_PATH names; without it the variable is inherited
#   -Faults        stand-in operations that fail on demand (see StandIns.psm1)
# The pwsh that runs the script is SETUP_PWSH, else the pwsh on PATH. Afterwards the registry is in
# <case>/registry.json (the UninstallString of the app among the values of its key), the message boxes
# in <case>/dialogs.json, the browser starts in <case>/processes.json, the host's output in <case>/host.log.
param(
    [Parameter(Mandatory)][string]$ArgumentFile,
    [Parameter(Mandatory)][string]$CaseRoot,
    [string[]]$Answers = @(),
    [string]$SetupPath,
    [string[]]$Faults = @()
)

$ErrorActionPreference = 'Stop'
Import-Module (Join-Path $PSScriptRoot 'SetupHost.psm1')
$null = New-Item -ItemType Directory -Path $CaseRoot -Force
$parameters = @{
    ArgumentString = [IO.File]::ReadAllText((Resolve-Path -LiteralPath $ArgumentFile))
    CaseRoot = $CaseRoot
    # pwsh -File hands "Yes,No" over as one text.
    Answers = @($Answers -split ',' | Where-Object { $_ })
    Faults = @($Faults -split ',' | Where-Object { $_ })
}
if ($SetupPath) {
    $parameters.SetupPath = $SetupPath
}
$result = Invoke-SetupHost @parameters
Write-Output $result.Output
exit $result.ExitCode
