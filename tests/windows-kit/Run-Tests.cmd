@echo off
rem The Tirvanta setups' test run; see README.txt.
rem The kit's folder reaches PowerShell through the environment, never inside a command's text: it may hold ' or %.
set "TIRVANTA_KIT=%~dp0"
rem First the download's mark comes off the kit's scripts, which Explorer gives every file it unzips from a
rem download, so that an execution policy that checks marked scripts (RemoteSigned) lets the run start; a
rem -Command run is no script file that the policy checks. Where Group Policy sets AllSigned or Restricted, which
rem refuse the kit's unsigned scripts whatever the command line says, it writes the report that says so instead.
powershell.exe -NoLogo -NoProfile -ExecutionPolicy Bypass -Command ^
    "$kit = $env:TIRVANTA_KIT.TrimEnd('\');" ^
    "$scripts = @(Get-ChildItem -LiteralPath $kit -File | Where-Object { '.ps1', '.psm1' -contains $_.Extension });" ^
    "$marked = @($scripts | Where-Object { Get-Content -LiteralPath $_.FullName -Stream 'Zone.Identifier' -ErrorAction SilentlyContinue });" ^
    "foreach ($script in $marked) { Unblock-File -LiteralPath $script.FullName };" ^
    "Set-Content -LiteralPath (Join-Path $kit 'download-marks.txt') -Value @($marked | ForEach-Object { $_.Name }) -Encoding Ascii;" ^
    "$policy = Get-ExecutionPolicy;" ^
    "if ('AllSigned', 'Restricted' -notcontains $policy) { exit 0 };" ^
    "$scope = (Get-ExecutionPolicy -List | Where-Object { $_.ExecutionPolicy -eq $policy } | Select-Object -First 1).Scope;" ^
    "$reason = 'the execution policy in force is ' + $policy + ', set by ' + $scope + ' (Group Policy), which refuses the kit''s unsigned scripts whatever the command line says. Ask the PC''s administrator to run the kit elsewhere or to allow it. Nothing was changed.';" ^
    "$said = 'Test-Setups did not start: ' + $reason;" ^
    "$report = Join-Path $kit ('report-' + (Get-Date -Format 'yyyyMMdd-HHmmss'));" ^
    "$null = New-Item -ItemType Directory -Path $report -Force;" ^
    "Set-Content -LiteralPath (Join-Path $report 'run.log') -Value $said -Encoding UTF8;" ^
    "$summary = @{ status = 2; stopped = $reason; roads = @(); powershell = [string]$PSVersionTable.PSVersion + ' ' + $PSVersionTable.PSEdition; languageMode = [string]$ExecutionContext.SessionState.LanguageMode; executionPolicy = @{ inForce = [string]$policy; scope = [string]$scope } };" ^
    "ConvertTo-Json -InputObject $summary -Depth 4 | Set-Content -LiteralPath (Join-Path $report 'report.json') -Encoding UTF8;" ^
    "Write-Host $said; Write-Host ('Report: ' + (Join-Path $report 'report.json') + ' and run.log');" ^
    "exit 2"
if not errorlevel 2 powershell.exe -NoLogo -NoProfile -ExecutionPolicy Bypass -File "%~dp0Test-Setups.ps1" %*
pause
