# Runs Pester test files of the setup script and exits with status 1 when any test fails or cannot
# run, so that CTest sees the failure; the output is plain text, one line per test.
#
#   pwsh -NoProfile -File Invoke-ScriptTests.ps1 -Pester <Pester.psd1> -ScriptsDir <folder>
#       [-Pwsh <pwsh>] [-StandInDir <folder>] [-ReferenceAssemblies <folder>] [-Path <file.Tests.ps1>,...]
#
#   -ScriptsDir  the shipped scripts: <slug>/install.ps1, <slug>/uninstall.ps1 and <slug>/<slug>.ico
#   -Pwsh        the pwsh that runs each case; this process's own pwsh on PATH when not given
#   -StandInDir  where the compiled message-box stand-in is kept for every case; each case's own
#                folder when not given
#   -ReferenceAssemblies  the reference assemblies of .NET Framework 4.8 (mscorlib.dll, ...) that the
#                syntax tests check the scripts against; those tests fail without them
#   -PowerShellReference  PowerShell Standard 5.1's System.Management.Automation.dll, for the check of the
#                Windows test run, which uses PowerShell's own types
#   -Path        the test files; every *.Tests.ps1 beside this file when not given
param(
    [Parameter(Mandatory)][string]$Pester,
    [Parameter(Mandatory)][string]$ScriptsDir,
    [string]$Pwsh,
    [string]$StandInDir,
    [string]$ReferenceAssemblies,
    [string]$PowerShellReference,
    [string[]]$Path = @(Join-Path $PSScriptRoot '*.Tests.ps1')
)

$ErrorActionPreference = 'Stop'
$PSStyle.OutputRendering = 'PlainText'
$env:SETUP_SCRIPTS_DIR = (Resolve-Path -LiteralPath $ScriptsDir).Path
if ($Pwsh) {
    $env:SETUP_PWSH = $Pwsh
}
if ($StandInDir) {
    $env:SETUP_STANDIN_DIR = [IO.Path]::GetFullPath($StandInDir)
}
# Not resolved here: a missing folder fails the syntax tests, not every test file.
if ($ReferenceAssemblies) {
    $env:SETUP_REFERENCE_ASSEMBLIES = [IO.Path]::GetFullPath($ReferenceAssemblies)
}
if ($PowerShellReference) {
    $env:SETUP_POWERSHELL_REFERENCE = [IO.Path]::GetFullPath($PowerShellReference)
}
Import-Module $Pester
$configuration = New-PesterConfiguration
$configuration.Run.Path = $Path
$configuration.Run.PassThru = $true
$configuration.Output.Verbosity = 'Detailed'
$configuration.Output.RenderMode = 'Plaintext'
$result = Invoke-Pester -Configuration $configuration
if ($result.Result -ne 'Passed' -or $result.FailedCount -gt 0 -or $result.FailedBlocksCount -gt 0) {
    exit 1
}
exit 0
