@echo off
rem The Tirvanta setups' test run; see README.txt.
powershell.exe -NoProfile -ExecutionPolicy Bypass -File "%~dp0Test-Setups.ps1" %*
pause
