# The scripts that Windows runs: the shipped script texts, readable by Windows PowerShell 5.1, naming only what
# its cmdlets and .NET Framework 4.8 hold, and using only the setup's facilities; and every file of the Windows
# test kit, as 5.1, cmd.exe and Notepad read it.

BeforeDiscovery {
    Import-Module (Join-Path $PSScriptRoot 'SetupCase.psm1') -Force
    # The install script's header has five lines, the uninstall script's four: no icon.
    $scripts = foreach ($deliverable in Get-SetupDeliverable) {
        @{ Name = "$($deliverable.Slug)/install.ps1"; Path = $deliverable.InstallScript; HeaderLines = 5 }
        @{ Name = "$($deliverable.Slug)/uninstall.ps1"; Path = $deliverable.UninstallScript; HeaderLines = 4 }
    }
    Import-Module (Join-Path $PSScriptRoot 'ScriptSyntax.psm1') -Force
    $kitFiles = @(Get-KitFile -Folder (Join-Path $PSScriptRoot '..' 'windows-kit') | ForEach-Object {
            @{ Name = $_.Name; Path = $_.Path; IsScript = $_.IsScript; IsCrLf = $_.IsCrLf } })
}

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'ScriptSyntax.psm1') -Force
    # Throws, and so fails every test of this file, when the reference assemblies are missing.
    $framework = Get-FrameworkReference -Path $env:SETUP_REFERENCE_ASSEMBLIES
    # Throws, and so fails every test of this file, when the table is missing or cannot be read.
    $cmdlets = Get-CmdletTable -Path (Join-Path $PSScriptRoot 'WindowsPowerShell51Cmdlets.json')
    $sourcePath = Join-Path $PSScriptRoot '..' '..' 'script' 'setup.ps1'
    $source = [IO.File]::ReadAllText($sourcePath)
}

Describe 'The shipped script <Name>' -ForEach $scripts {
    BeforeAll {
        $bytes = [IO.File]::ReadAllBytes($Path)
        $text = [Text.Encoding]::ASCII.GetString($bytes)
        $lines = $text.Split("`n")
    }

    It 'parses and keeps to Windows PowerShell 5.1 and the setup''s facilities' {
        Find-ScriptViolation -Text $text -Framework $framework -Cmdlets $cmdlets | Should -BeNullOrEmpty
    }

    It 'is plain ASCII' {
        $bytes | Where-Object { $_ -gt 127 -or ($_ -lt 32 -and $_ -ne 10) } | Should -BeNullOrEmpty
    }

    It 'ends every line with a line feed, the last one included' {
        $text | Should -Match '\n\z'
        $text | Should -Not -Match '\n\n\z'
    }

    It 'indents with blanks in steps of four' {
        $lines | Where-Object { ($_ -replace '^( *).*$', '$1').Length % 4 -ne 0 } | Should -BeNullOrEmpty
    }

    It 'carries no comment line' {
        $lines | Where-Object { $_ -match '^\s*#' } | Should -BeNullOrEmpty
    }

    It 'carries the body with the source''s tokens, comments aside' {
        $body = ($lines | Select-Object -Skip $HeaderLines) -join "`n"
        $source | Should -Not -BeNullOrEmpty
        (Get-CodeToken -Text $body) -join "`n" | Should -BeExactly ((Get-CodeToken -Text $source) -join "`n")
    }
}

Describe 'The Windows test run of the kit' {
    # It runs in the same Windows PowerShell 5.1 as the setups, with any of its cmdlets and the kit's functions.
    BeforeAll {
        $withPowerShell = Get-FrameworkReference -Path $env:SETUP_REFERENCE_ASSEMBLIES `
            -PowerShell $env:SETUP_POWERSHELL_REFERENCE
        $listed = @(Get-KitFile -Folder (Join-Path $PSScriptRoot '..' 'windows-kit'))
        # A function of any file of the kit may be called from any other, as its modules export them.
        $kitFunctions = foreach ($file in $listed | Where-Object IsScript) {
            Get-FunctionName -Text ([IO.File]::ReadAllText($file.Path))
        }
    }

    It 'holds its run, its command file and its README' {
        $listed.Name | Should -Contain 'Test-Setups.ps1'
        $listed.Name | Should -Contain 'Run-Tests.cmd'
        $listed.Name | Should -Contain 'README.txt'
    }

    Context 'its file <Name>' -ForEach $kitFiles {
        It 'is plain ASCII, as Windows PowerShell 5.1 reads a file without a byte-order mark in the ANSI code page' {
            Find-TextViolation -Bytes ([IO.File]::ReadAllBytes($Path)) | Should -BeNullOrEmpty
        }
    }

    Context 'its file <Name>, which cmd.exe and Notepad read' -ForEach @($kitFiles | Where-Object { $_.IsCrLf }) {
        It 'ends every line with CR LF' {
            Find-TextViolation -Bytes ([IO.File]::ReadAllBytes($Path)) -CrLf | Should -BeNullOrEmpty
        }
    }

    Context 'its script <Name>' -ForEach @($kitFiles | Where-Object { $_.IsScript }) {
        It 'parses and keeps to Windows PowerShell 5.1, its own types and .NET Framework 4.8' {
            $text = [IO.File]::ReadAllText($Path)
            Find-ScriptViolation -Text $text -Framework $withPowerShell -Cmdlets $cmdlets -Kit `
                -KnownFunction $kitFunctions | Should -BeNullOrEmpty
        }
    }

    It 'is held to the types of .NET Framework 4.8 and PowerShell 5.1, not those of PowerShell 7' {
        $text = "`$version = [System.Management.Automation.SemanticVersion]'1.0.0'"
        $found = Find-ScriptViolation -Text $text -Framework $withPowerShell -Cmdlets $cmdlets -Kit
        $found -join "`n" | Should -Match 'type System.Management.Automation.SemanticVersion not in'
    }
}

Describe 'The token comparison' {
    # Leaving out comment lines must not change what these scripts do; the comparison has to see it.
    It 'tells apart <Name> and the same without its # line' -ForEach @(
        @{ Name = 'a here-string'; Text = "`$a = @'`n# data`n'@`n" }
        @{ Name = 'a string over lines'; Text = "`$a = 'one`n# data`ntwo'`n" }
        @{ Name = 'a continued line'; Text = "Write-Output one ```n# note`nTwo`n" }
    ) {
        $stripped = ($Text -split "`n" | Where-Object { $_ -notmatch '^\s*#' }) -join "`n"
        (Get-CodeToken -Text $stripped) -join "`n" | Should -Not -BeExactly ((Get-CodeToken -Text $Text) -join "`n")
    }

    It 'finds the same tokens in <Name> without its comment lines' -ForEach @(
        @{ Name = 'a script with comments before, between and after statements'
            Text = "# why`n`$a = 1`nif (`$a) {`n    # because`n    `$b = 2 # kept`n}`n# end`n" }
    ) {
        $stripped = ($Text -split "`n" | Where-Object { $_ -notmatch '^\s*#' }) -join "`n"
        (Get-CodeToken -Text $stripped) -join "`n" | Should -BeExactly ((Get-CodeToken -Text $Text) -join "`n")
    }
}

Describe 'The syntax check' {
    # The check must itself find what Windows PowerShell 5.1 cannot run or the setup must not call.
    It 'finds <Name>' -ForEach @(
        @{ Name = 'a ternary operator'; Text = '$a = $true ? 1 : 2' }
        @{ Name = 'a null-coalescing operator'; Text = '$a = $b ?? 1' }
        @{ Name = 'a null-coalescing assignment'; Text = '$a ??= 1' }
        @{ Name = 'a pipeline chain'; Text = 'Test-Path -LiteralPath a && Test-Path -LiteralPath b' }
        @{ Name = 'null-conditional access'; Text = '${a}?.Length' }
        @{ Name = 'a clean block'; Text = 'function Test-OwnedLink { process { } clean { } }' }
        @{ Name = 'a parse error'; Text = 'if ($a { }' }
        @{ Name = 'a command outside the facilities'; Text = 'Set-Content -Path a -Value b' }
        @{ Name = 'an alias'; Text = 'ni -Path a -ItemType Directory' }
        @{ Name = 'an abbreviated parameter'; Text = 'Remove-Item -Literal a' }
        @{ Name = 'a method outside the facilities'; Text = '$shell.Run("cmd")' }
        @{ Name = 'a type of New-Object that is not written out'; Text = 'New-Object -TypeName $kind' }
        @{ Name = 'a static call on a type held in a variable'; Text = '$type::Exists("a")' }
    ) {
        Find-ScriptViolation -Text $Text -Framework $framework -Cmdlets $cmdlets | Should -Not -BeNullOrEmpty
    }

    # Each of these runs on the test engines' .NET but not on .NET Framework 4.8.
    It 'names <Name>' -ForEach @(
        @{
            Name = 'a static method missing in 4.8'; Text = "[IO.Path]::Join('a', 'b')"
            Finding = 'static member System.IO.Path::Join not in .NET Framework 4.8'
        }
        @{
            Name = 'a static property missing in 4.8'; Text = '$self = [Environment]::ProcessPath'
            Finding = 'static member System.Environment::ProcessPath not in .NET Framework 4.8'
        }
        @{
            Name = 'an instance method called as static'; Text = "[string]::Contains('a')"
            Finding = 'static member System.String::Contains not in .NET Framework 4.8'
        }
        @{
            Name = 'a wrong number of arguments'; Text = "[Convert]::FromBase64String('a', 'b')"
            Finding = 'no overload of System.Convert::FromBase64String with 2 arguments in .NET Framework 4.8'
        }
        @{
            Name = 'arguments that no one overload takes'
            Text = "[Windows.Forms.MessageBox]::Show('a', 'b', 'Question', 'YesNo')"
            Finding = 'no overload of System.Windows.Forms.MessageBox::Show takes these 4 arguments'
        }
        @{
            Name = 'a type missing in 4.8, with a member'
            Text = '[System.Text.Json.JsonSerializer]::Serialize($a)'
            Finding = 'type System.Text.Json.JsonSerializer not in .NET Framework 4.8'
        }
        @{
            Name = 'a type missing in 4.8'; Text = '$kind = [System.Range]'
            Finding = 'type System.Range not in .NET Framework 4.8'
        }
        @{
            Name = 'a missing type written without System.'; Text = '$kind = [Range]'
            Finding = 'type Range not in .NET Framework 4.8'
        }
        @{
            Name = 'a parameter of a type missing in 4.8'
            Text = 'function Test-Index { param([System.Index]$At) }'
            Finding = 'type System.Index not in .NET Framework 4.8'
        }
        @{
            Name = 'a missing type argument of a generic type'
            Text = '$ranges = [System.Collections.Generic.List[System.Range]]::new()'
            Finding = 'type System.Collections.Generic.List[System.Range] not in .NET Framework 4.8'
        }
        @{
            Name = 'an accelerator of a type that 4.8 lacks'; Text = "`$version = [semver]'1.0.0'"
            Finding = 'type semver (System.Management.Automation.SemanticVersion) not in .NET Framework 4.8'
        }
        @{
            Name = 'an enumeration value missing in 4.8'
            Text = "[Windows.Forms.MessageBox]::Show('a', 'b', 'YesNo', 'Questions')"
            Finding = "enum value 'Questions' for argument 4 of System.Windows.Forms.MessageBox::Show not in"
        }
        @{
            Name = 'an enumeration value that only newer .NET has'
            Text = "[Text.RegularExpressions.Regex]::Match(`$text, 'a', 'NonBacktracking')"
            Finding = "enum value 'NonBacktracking' for argument 3 of System.Text.RegularExpressions.Regex::Match"
        }
        @{
            Name = 'a flags value with one name missing'; Text = "[IO.File]::SetAttributes(`$a, 'Normal, Hiden')"
            Finding = "enum value 'Normal, Hiden' for argument 2 of System.IO.File::SetAttributes not in"
        }
        @{
            Name = 'a result compared with a missing value'
            Text = "if ([Windows.Forms.MessageBox]::Show('a', 'b', 'YesNo', 'Question') -ne 'Yess') { }"
            Finding = "enum value 'Yess' not in .NET Framework 4.8 (System.Windows.Forms.MessageBox::Show gives " +
            'System.Windows.Forms.DialogResult)'
        }
        @{
            Name = 'a missing value compared with a result in parentheses'
            Text = "if ('Yess' -eq ([Windows.Forms.MessageBox]::Show('a', 'b'))) { }"
            Finding = "enum value 'Yess' not in .NET Framework 4.8 (System.Windows.Forms.MessageBox::Show"
        }
        @{
            Name = 'a type of New-Object missing in 4.8'; Text = 'New-Object -TypeName Threading.Lock'
            Finding = 'type Threading.Lock not in .NET Framework 4.8'
        }
        @{
            Name = 'a positional argument too many for 5.1'; Text = "Join-Path `$folder 'Tirvanta' `$slug"
            Finding = 'Join-Path takes at most 2 positional arguments with these parameters in Windows ' +
            'PowerShell 5.1, here 3'
        }
        @{
            Name = 'a positional argument beside the named parameters that take the positions'
            Text = "Join-Path -Path `$folder -ChildPath 'Tirvanta' `$slug"
            Finding = 'Join-Path takes at most 0 positional arguments with these parameters in Windows ' +
            'PowerShell 5.1, here 1'
        }
        @{
            Name = 'a default that 5.1 leaves empty'
            Text = "[CmdletBinding()]`nparam(`n    [string]`$Folder = (Join-Path `$PSScriptRoot 'app')`n)"
            Finding = 'default of $Folder reads $PSScriptRoot in the parameters of an advanced script, which ' +
            'Windows PowerShell 5.1 leaves empty there under -File; set it in the body at line 3'
        }
    ) {
        $found = Find-ScriptViolation -Text $Text -Framework $framework -Cmdlets $cmdlets
        $found -join "`n" | Should -Match ([regex]::Escape($Finding))
    }

    It 'accepts <Name>' -ForEach @(
        @{ Name = 'an enumeration value'; Text = "[IO.File]::SetAttributes(`$uninstaller, 'Normal')" }
        @{ Name = 'a flags value of two names'; Text = "[IO.File]::SetAttributes(`$a, 'ReadOnly, Hidden')" }
        @{ Name = 'a message box with two arguments'; Text = "[Windows.Forms.MessageBox]::Show('a', 'b')" }
        @{
            Name = 'a message box with four arguments and its answer'
            Text = "if ([Windows.Forms.MessageBox]::Show(`$text, `$name, 'YesNo', 'Question') -ne 'Yes') { }"
        }
        @{
            Name = 'values in other letter case'
            Text = "if ([Windows.Forms.MessageBox]::Show('a', 'b', 'yesno', 'information') -eq 'yes') { }"
        }
        @{ Name = 'a params array'; Text = "[string]::Format('{0}{1}{2}{3}', 'a', 'b', 'c', 'd')" }
        @{ Name = 'a static property of a base type'; Text = '$encoding = [Text.UTF8Encoding]::UTF8' }
        @{ Name = 'a static call without arguments'; Text = '$id = [guid]::NewGuid()' }
        @{ Name = 'a value of a nested enumeration'; Text = '$place = [Environment+SpecialFolder]::Desktop' }
        @{ Name = 'a constructor'; Text = '$names = [System.Collections.Generic.List[string]]::new(4)' }
        @{
            Name = 'a type of New-Object that 4.8 holds'
            Text = "New-Object -TypeName Threading.Mutex -ArgumentList `$false, 'Local\a'"
        }
        @{
            Name = 'parameters of accelerated, array and generic types'
            Text = 'function Test-Link { param([string]$Path, [int[]]$Size, [Collections.Generic.List[int]]$All) }'
        }
    ) {
        Find-ScriptViolation -Text $Text -Framework $framework -Cmdlets $cmdlets | Should -BeNullOrEmpty
    }

    # The kit's scripts may call any cmdlet of 5.1 and the kit's own functions, but only as 5.1 takes them.
    It 'finds in a kit script <Name>' -ForEach @(
        @{
            Name = 'a positional argument too many'; Text = "Join-Path `$Kit 'setups' `$slug"
            Finding = 'Join-Path takes at most 2 positional arguments with these parameters in Windows ' +
            'PowerShell 5.1, here 3'
        }
        @{
            Name = 'positional arguments of no one parameter set'; Text = "Get-ChildItem `$Kit '*.exe' 'setups'"
            Finding = 'Get-ChildItem takes at most 2 positional arguments with these parameters'
        }
        @{
            Name = 'a parameter 5.1 lacks'
            Text = "`$state = Get-Content -LiteralPath `$out -Raw | ConvertFrom-Json -AsHashtable"
            Finding = '-AsHashtable is no parameter of ConvertFrom-Json in Windows PowerShell 5.1 nor an alias of one'
        }
        @{
            Name = 'a parallel ForEach-Object'; Text = '$apps | ForEach-Object -Parallel { $_.Name }'
            Finding = '-Parallel is no parameter of ForEach-Object in Windows PowerShell 5.1'
        }
        @{
            Name = 'bytes read as 7 reads them'; Text = 'Get-Content -LiteralPath $icon -AsByteStream'
            Finding = '-AsByteStream is no parameter of Get-Content in Windows PowerShell 5.1'
        }
        @{
            Name = 'an alias 5.1 does not know'; Text = 'Test-Path -lp $App.Key'
            Finding = '-lp is no parameter of Test-Path in Windows PowerShell 5.1 nor an alias of one'
        }
        @{
            Name = 'an abbreviated parameter'; Text = 'Remove-Item -Literal $App.Folder -Recurse'
            Finding = '-Literal is no parameter of Remove-Item in Windows PowerShell 5.1 nor an alias of one ' +
            '(write -LiteralPath out)'
        }
        @{
            Name = 'a cmdlet 5.1 lacks (Test-Json)'; Text = 'if (Test-Json -Json $text) { }'
            Finding = 'Test-Json is no cmdlet of Windows PowerShell 5.1'
        }
        @{
            Name = 'a cmdlet 5.1 lacks (Get-Error)'; Text = 'Get-Error'
            Finding = 'Get-Error is no cmdlet of Windows PowerShell 5.1'
        }
        @{
            Name = 'a cmdlet 5.1 lacks (Join-String)'; Text = '$apps | Join-String -Property Name -Separator ", "'
            Finding = 'Join-String is no cmdlet of Windows PowerShell 5.1'
        }
        @{
            Name = 'a cmdlet 5.1 lacks (Remove-Alias)'; Text = 'Remove-Alias -Name curl'
            Finding = 'Remove-Alias is no cmdlet of Windows PowerShell 5.1'
        }
        @{
            Name = 'a command alias'; Text = 'gci -LiteralPath $Kit'
            Finding = 'gci is no cmdlet of Windows PowerShell 5.1 (its table has no such name; a command alias is ' +
            'not taken)'
        }
        @{
            Name = 'a cmdlet named with a module that does not hold it'
            Text = "Microsoft.PowerShell.Core\Write-Host 'a'"
            Finding = 'Microsoft.PowerShell.Core\Write-Host is no cmdlet of Windows PowerShell 5.1'
        }
        @{
            Name = 'an encoding 5.1 lacks'; Text = 'Set-Content -LiteralPath $path -Value $text -Encoding utf8NoBOM'
            Finding = '-Encoding utf8NoBOM of Set-Content is not a value that Windows PowerShell 5.1 takes ' +
            '(Unknown, String, Unicode, Byte, BigEndianUnicode, UTF8, UTF7, UTF32, Ascii, Default, Oem, ' +
            'BigEndianUTF32)'
        }
        @{
            Name = 'an encoding 5.1 lacks, after a colon'
            Text = 'Add-Content -LiteralPath $path -Value $text -Encoding:utf8BOM'
            Finding = '-Encoding utf8BOM of Add-Content is not a value that Windows PowerShell 5.1 takes'
        }
        @{
            Name = 'an encoding as a code page'; Text = 'Get-Content -LiteralPath $path -Encoding 65001'
            Finding = '-Encoding 65001 of Get-Content is not a value that Windows PowerShell 5.1 takes'
        }
        @{
            Name = 'an encoding that the file cmdlets take but Out-File does not'
            Text = '$lines | Out-File -FilePath $path -Encoding Byte'
            Finding = '-Encoding Byte of Out-File is not a value that Windows PowerShell 5.1 takes ' +
            '(Unknown, String, Unicode, BigEndianUnicode, UTF8, UTF7, UTF32, ASCII, Default, OEM)'
        }
        @{
            Name = 'an error action 5.1 lacks'; Text = 'Stop-Process -Id $owner -ErrorAction Break'
            Finding = '-ErrorAction Break of Stop-Process is not a value that Windows PowerShell 5.1 takes'
        }
        @{
            Name = 'parameters of two parameter sets'; Text = 'Get-ChildItem -Path $Kit -LiteralPath $Kit'
            Finding = 'no parameter set of Get-ChildItem in Windows PowerShell 5.1 takes -LiteralPath with -Path'
        }
        @{
            Name = 'a $PSScriptRoot default of an advanced script'
            Text = "[CmdletBinding()]`nparam(`n    [string]`$Kit = `$PSScriptRoot,`n    [string]`$Report`n)"
            Finding = 'default of $Kit reads $PSScriptRoot in the parameters of an advanced script, which Windows ' +
            'PowerShell 5.1 leaves empty there under -File; set it in the body at line 3: [string]$Kit = $PSScriptRoot'
        }
        @{
            Name = 'a $PSCommandPath default of a function with a Parameter attribute'
            Text = "function Get-Report {`n    param([Parameter()][string]`$Folder = " +
            "(Split-Path -Path `$PSCommandPath -Parent))`n}"
            Finding = 'default of $Folder reads $PSCommandPath in the parameters of an advanced function'
        }
        @{
            Name = 'a $MyInvocation default of a function written with its parameters'
            Text = 'function Get-Here([Parameter(Mandatory)][string]$Path = $MyInvocation.MyCommand.Path) { $Path }'
            Finding = 'default of $Path reads $MyInvocation in the parameters of an advanced function'
        }
        @{
            Name = 'a $PSScriptRoot default of a script with a Parameter attribute, read with its scope'
            Text = 'param([Parameter()][string]$Kit = $script:PSScriptRoot)'
            Finding = 'default of $Kit reads $script:PSScriptRoot in the parameters of an advanced script, which'
        }
        @{
            Name = 'a cmdlet 5.1 lacks, in a script text for another host, at its line in the file'
            Text = "`$started = Get-Date`n`$reading = @'`n`$found = @{ readable = `$false }`nGet-Error`n'@`n"
            Finding = 'Get-Error is no cmdlet of Windows PowerShell 5.1 (its table has no such name; a command ' +
            'alias is not taken) nor a function of the script or the kit at line 4: Get-Error'
        }
        @{
            Name = 'newer syntax in a script text for another host, at its line in the file'
            Text = "`$reading = @'`n`$found = `$null`n`$found ??= 1`n'@`n"
            Finding = 'null-coalescing assignment at line 3'
        }
        @{
            Name = 'a parse error in a script text for another host, at its line in the file'
            Text = "`n`$reading = @'`nif (`$a { }`n'@`n"
            Finding = 'parse error at line 3'
        }
        @{
            Name = 'a function of the kit in a script text for another host, which has none of them'
            Text = "`$holding = @'`nInvoke-Helper -Name 'app-windows.exe'`n'@"; KnownFunction = 'Invoke-Helper'
            Finding = 'Invoke-Helper is no cmdlet of Windows PowerShell 5.1'
        }
        @{
            Name = 'a double-quoted here-string'; Text = "`$holding = @`"`nStart-Sleep -Seconds `$seconds`n`"@"
            Finding = 'double-quoted here-string in the kit, whose here-strings are single-quoted script texts ' +
            'at line 1'
        }
        @{
            Name = 'a cmdlet of Defender that changes its settings, in a script text for another host'
            Text = "`$switching = @'`nSet-MpPreference -DisableRealtimeMonitoring `$false`n'@"
            Finding = "Set-MpPreference changes Microsoft Defender's settings, which needs an administrator; its " +
            'parameters are not in the table, so the check refuses it, at line 2'
        }
        @{
            Name = 'a parameter that Defender''s documentation does not give'; Text = 'Get-MpComputerStatus -Detailed'
            Finding = '-Detailed is no parameter of Get-MpComputerStatus in Windows PowerShell 5.1'
        }
        @{
            Name = 'a pipe at the start of a line'; Text = "`$apps = Get-KitApp`n    | Sort-Object -Property Name"
            Finding = 'pipe at the start of a line (PowerShell 7) at line 2'
        }
        @{ Name = 'an escape of 7'; Text = '$bold = "`e[1m"'; Finding = 'escape `e of PowerShell 7 at line 1' }
        @{ Name = 'a unicode escape'; Text = '$dash = "`u{2014}"'; Finding = 'escape `u{ of PowerShell 7 at line 1' }
        @{ Name = 'a number suffix of 7'; Text = '$byte = 7uy'; Finding = 'number form of PowerShell 7 at line 1' }
        @{ Name = 'a binary number'; Text = '$mask = 0b0101'; Finding = 'number form of PowerShell 7 at line 1' }
        @{
            Name = 'an enumeration with an underlying type'; Text = 'enum Road : byte { Install }'
            Finding = 'underlying type of an enum (PowerShell 7)'
        }
        @{
            Name = 'a replacement by a script block'; Text = "`$name -replace '\s', { '_' }"
            Finding = "-replace with a script block (PowerShell 7; 5.1 inserts the block's text)"
        }
        @{ Name = 'a range of letters'; Text = "`$drives = 'C'..'Z'"; Finding = 'range of characters (PowerShell 7)' }
        @{
            Name = 'an automatic variable of 7'; Text = 'if ($IsWindows) { $root = $env:LOCALAPPDATA }'
            Finding = 'automatic variable $IsWindows of PowerShell 7, empty in Windows PowerShell 5.1'
        }
    ) {
        $known = if ($KnownFunction) { $KnownFunction } else { @() }
        $found = Find-ScriptViolation -Text $Text -Framework $framework -Cmdlets $cmdlets -Kit -KnownFunction $known
        $found -join "`n" | Should -Match ([regex]::Escape($Finding))
    }

    It 'accepts in a kit script <Name>' -ForEach @(
        @{
            Name = 'positional arguments that fit'
            Text = "Join-Path `$Kit 'setups'; Split-Path `$path -Parent; Start-Sleep 1"
        }
        @{ Name = 'positional arguments of another parameter set'; Text = "Where-Object Name -EQ 'a'" }
        @{
            Name = 'aliases that 5.1 has'
            Text = 'Get-ChildItem -LiteralPath $Kit -s -ea SilentlyContinue; ' +
            'New-Object -TypeName Text.UTF8Encoding -Args $false'
        }
        @{ Name = 'the remaining arguments of Write-Host'; Text = "Write-Host 'road' `$name 'passed'" }
        @{ Name = 'the remaining arguments of Write-Output'; Text = 'Write-Output 1 2 3' }
        @{ Name = 'the remaining script blocks of ForEach-Object'; Text = '$apps | ForEach-Object { 0 } { $_ } { 1 }' }
        @{
            Name = 'the remaining arguments of a method called by ForEach-Object'
            Text = "`$lines | ForEach-Object Split ',' 2"
        }
        @{
            Name = 'encodings and error actions of 5.1 in any letter case'
            Text = 'Set-Content -LiteralPath $a -Value $b -Encoding utf8; ' +
            'Out-File -FilePath $a -Encoding OEM -ErrorAction stop'
        }
        @{
            Name = 'a function of another file of the kit'; Text = 'Invoke-Helper -Name $Name'
            KnownFunction = 'Invoke-Helper'
        }
        @{ Name = 'a function of the script itself'; Text = "function Get-KitApp { }`nGet-KitApp -Kit `$Kit" }
        @{ Name = 'a program of Windows'; Text = 'icacls.exe $scratch /grant "${env:USERNAME}:(OI)(CI)F"' }
        @{ Name = 'a command run through a variable'; Text = '& $Body $differences' }
        @{ Name = 'arguments splatted'; Text = 'Get-ChildItem @query; Write-Host @parts' }
        @{
            Name = 'the readings of Defender'
            Text = "`$reading = @'`nGet-MpComputerStatus -ErrorAction Stop`nGet-MpThreatDetection -ThreatID 5`n'@"
        }
        @{ Name = 'a $PSScriptRoot default of a script not advanced'; Text = 'param([string]$Kit = $PSScriptRoot)' }
        @{
            Name = 'an advanced script that reads $PSScriptRoot in its body'
            Text = "[CmdletBinding()]`nparam([string]`$Kit)`nif (-not `$Kit) { `$Kit = `$PSScriptRoot }"
        }
        @{
            Name = 'a script text for another host that keeps to 5.1'
            Text = "`$holding = @'`nStart-Sleep -Seconds 600`n'@"
        }
        @{
            Name = 'a pipe at the end of a line'
            Text = "Get-ChildItem -LiteralPath `$Kit |`n    Sort-Object -Property Name"
        }
        @{ Name = 'numbers and ranges of 5.1'; Text = '$sizes = 0x1F + 1kb + 2L + 3d + 1.5e3; $steps = 1..5' }
        @{ Name = 'an escaped backtick before an e'; Text = '$text = "``e"' }
        @{ Name = 'letters after a backtick in single quotes'; Text = "`$text = '``e ``u{2014}'" }
    ) {
        $known = if ($KnownFunction) { $KnownFunction } else { @() }
        Find-ScriptViolation -Text $Text -Framework $framework -Cmdlets $cmdlets -Kit -KnownFunction $known |
            Should -BeNullOrEmpty
    }
}

Describe 'The .NET Framework 4.8 reference' {
    # A missing folder must fail the syntax tests, never let them pass unchecked.
    It 'is refused from <Name>' -ForEach @(
        @{ Name = 'no folder'; Child = $null }
        @{ Name = 'a folder that does not exist'; Child = 'missing' }
        @{ Name = 'a folder without mscorlib.dll'; Child = 'empty' }
    ) {
        $path = if ($Child) { Join-Path $TestDrive $Child } else { '' }
        $null = New-Item -ItemType Directory -Path (Join-Path $TestDrive 'empty') -Force
        { Get-FrameworkReference -Path $path } |
            Should -Throw "No .NET Framework 4.8 reference assemblies (mscorlib.dll) in '$path'*"
    }
}

Describe 'The table of Windows PowerShell 5.1''s cmdlets' {
    # A table that is not there or cannot be read must fail the syntax tests, never let every call pass.
    It 'is refused from <Name>' -ForEach @(
        @{ Name = 'no path'; File = $null; Content = $null }
        @{ Name = 'a file that does not exist'; File = 'missing.json'; Content = $null }
        @{ Name = 'an empty file'; File = 'empty.json'; Content = '' }
        @{ Name = 'a file that is not JSON'; File = 'cut.json'; Content = '{"cmdlets": {"Join-Path": ' }
        @{ Name = 'a table without cmdlets'; File = 'none.json'
            Content = '{"cmdlets": {}, "commonParameters": {}, "enumerations": {}, "notHeld": {}}' }
        @{ Name = 'a list instead of a table'; File = 'list.json'; Content = '[]' }
    ) {
        $path = if ($File) { Join-Path $TestDrive $File } else { '' }
        if ($null -ne $Content) {
            [IO.File]::WriteAllText($path, $Content)
        }
        { Get-CmdletTable -Path $path } | Should -Throw "*Windows PowerShell 5.1's cmdlets at '$path'*"
    }

    It 'stops the check at a cmdlet that it cannot read' {
        $read = [IO.File]::ReadAllText((Join-Path $PSScriptRoot 'WindowsPowerShell51Cmdlets.json')) |
            ConvertFrom-Json -AsHashtable
        $read['cmdlets']['Join-Path'] = @{ module = 'Microsoft.PowerShell.Management' }
        $path = Join-Path $TestDrive 'broken.json'
        [IO.File]::WriteAllText($path, (ConvertTo-Json -InputObject $read -Depth 10 -Compress))
        $broken = Get-CmdletTable -Path $path
        { Find-ScriptViolation -Text "Join-Path `$Kit 'setups'" -Framework $framework -Cmdlets $broken -Kit } |
            Should -Throw "Cannot read the cmdlet Join-Path in the table at '$path'"
    }
}

Describe 'The check of a file''s bytes as Windows reads them' {
    It 'finds <Name>' -ForEach @(
        @{
            Name = 'a letter outside ASCII in UTF-8'; Bytes = [byte[]](0x61, 0x0A, 0x53, 0x65, 0xC3, 0xB1, 0x0A)
            CrLf = $false; Finding = 'line 2 holds byte 0xC3, which is not printable ASCII'
        }
        @{
            Name = 'a dash outside ASCII'; Bytes = [byte[]](0x61, 0x20, 0xE2, 0x80, 0x94, 0x20, 0x62, 0x0A)
            CrLf = $false; Finding = 'line 1 holds byte 0xE2, which is not printable ASCII'
        }
        @{
            Name = 'a byte-order mark'; Bytes = [byte[]](0xEF, 0xBB, 0xBF, 0x61, 0x0A); CrLf = $false
            Finding = 'line 1 holds byte 0xEF'
        }
        @{
            Name = 'text in UTF-16'; Bytes = [Text.Encoding]::Unicode.GetBytes("a`n"); CrLf = $false
            Finding = 'line 1 holds byte 0x00'
        }
        @{
            Name = 'a line feed alone in a command file'
            Bytes = [Text.Encoding]::ASCII.GetBytes("@echo off`r`npause`n")
            CrLf = $true; Finding = 'line 2 ends in a line feed without a carriage return'
        }
        @{
            Name = 'a carriage return alone in a command file'
            Bytes = [Text.Encoding]::ASCII.GetBytes("@echo off`rpause`r`n")
            CrLf = $true; Finding = 'line 1 holds a carriage return without a line feed'
        }
    ) {
        (Find-TextViolation -Bytes $Bytes -CrLf:$CrLf) -join "`n" | Should -Match ([regex]::Escape($Finding))
    }

    It 'says how many more there are than the ten it names' {
        $found = @(Find-TextViolation -Bytes ([Text.Encoding]::ASCII.GetBytes("a`n" * 12)) -CrLf)
        $found.Count | Should -Be 11
        $found[-1] | Should -Be 'and 2 more'
    }

    It 'accepts <Name>' -ForEach @(
        @{ Name = 'ASCII with CR LF in a command file'; Text = "@echo off`r`n`tpause`r`n"; CrLf = $true }
        @{ Name = 'ASCII with line feeds in a script'; Text = "`$a = 1`n`tWrite-Host `$a`n"; CrLf = $false }
        @{ Name = 'ASCII with CR LF in a script'; Text = "`$a = 1`r`n"; CrLf = $false }
    ) {
        Find-TextViolation -Bytes ([Text.Encoding]::ASCII.GetBytes($Text)) -CrLf:$CrLf | Should -BeNullOrEmpty
    }
}

Describe 'The list of the kit''s files' {
    # Found by listing the folder, so that a module added to the kit is held as the run is.
    It 'holds every script, command file and text file under the folder, and nothing else' {
        $kit = Join-Path $TestDrive 'kit'
        $names = 'Test-Setups.ps1', 'Kit.psm1', 'Kit.psd1', 'roads/Roads.psm1', 'Run-Tests.cmd', 'README.txt',
        'helpers/answer-box.exe', 'setups/setup.json'
        foreach ($name in $names) {
            $null = New-Item -ItemType File -Path (Join-Path $kit $name) -Force
        }
        $listed = Get-KitFile -Folder $kit | ForEach-Object {
            "$($_.Name -replace '\\', '/') script $($_.IsScript) CR LF $($_.IsCrLf)"
        }
        $listed | Sort-Object | Should -Be (@(
                'Kit.psd1 script True CR LF False', 'Kit.psm1 script True CR LF False',
                'README.txt script False CR LF True', 'roads/Roads.psm1 script True CR LF False',
                'Run-Tests.cmd script False CR LF True', 'Test-Setups.ps1 script True CR LF False') | Sort-Object)
    }
}
