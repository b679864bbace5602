# The shipped script texts: readable by Windows PowerShell 5.1, naming only what .NET Framework 4.8 holds,
# and using only the setup's facilities.

BeforeDiscovery {
    Import-Module (Join-Path $PSScriptRoot 'SetupCase.psm1') -Force
    # The install script's header has five lines, the uninstall script's four: no icon.
    $scripts = foreach ($deliverable in Get-SetupDeliverable) {
        @{ Name = "$($deliverable.Slug)/install.ps1"; Path = $deliverable.InstallScript; HeaderLines = 5 }
        @{ Name = "$($deliverable.Slug)/uninstall.ps1"; Path = $deliverable.UninstallScript; HeaderLines = 4 }
    }
}

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'ScriptSyntax.psm1') -Force
    # Throws, and so fails every test of this file, when the reference assemblies are missing.
    $framework = Get-FrameworkReference -Path $env:SETUP_REFERENCE_ASSEMBLIES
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
        Find-ScriptViolation -Text $text -Framework $framework | Should -BeNullOrEmpty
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
    # It runs in the same Windows PowerShell 5.1 as the setups, with any command it needs.
    BeforeAll {
        $withPowerShell = Get-FrameworkReference -Path $env:SETUP_REFERENCE_ASSEMBLIES `
            -PowerShell $env:SETUP_POWERSHELL_REFERENCE
    }

    It 'parses and keeps to Windows PowerShell 5.1, its own types and .NET Framework 4.8' {
        $driver = [IO.File]::ReadAllText((Join-Path $PSScriptRoot '..' 'windows-kit' 'Test-Setups.ps1'))
        Find-ScriptViolation -Text $driver -Framework $withPowerShell -AnyFacility | Should -BeNullOrEmpty
    }

    It 'is held to the types of .NET Framework 4.8 and PowerShell 5.1, not those of PowerShell 7' {
        $text = "`$version = [System.Management.Automation.SemanticVersion]'1.0.0'"
        $found = Find-ScriptViolation -Text $text -Framework $withPowerShell -AnyFacility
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
        Find-ScriptViolation -Text $Text -Framework $framework | Should -Not -BeNullOrEmpty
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
    ) {
        $found = Find-ScriptViolation -Text $Text -Framework $framework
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
        Find-ScriptViolation -Text $Text -Framework $framework | Should -BeNullOrEmpty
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
