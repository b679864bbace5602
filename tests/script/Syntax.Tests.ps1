# The shipped script texts: readable by Windows PowerShell 5.1 and using only the setup's facilities.

BeforeDiscovery {
    Import-Module (Join-Path $PSScriptRoot 'SetupCase.psm1') -Force
    $scripts = foreach ($deliverable in Get-SetupDeliverable) {
        @{ Name = "$($deliverable.Slug)/install.ps1"; Path = $deliverable.InstallScript }
        @{ Name = "$($deliverable.Slug)/uninstall.ps1"; Path = $deliverable.UninstallScript }
    }
}

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'ScriptSyntax.psm1') -Force
}

Describe 'The shipped script <Name>' -ForEach $scripts {
    BeforeAll {
        $bytes = [IO.File]::ReadAllBytes($Path)
        $text = [Text.Encoding]::ASCII.GetString($bytes)
        $lines = $text.Split("`n")
    }

    It 'parses and keeps to Windows PowerShell 5.1 and the setup''s facilities' {
        Find-ScriptViolation -Text $text | Should -BeNullOrEmpty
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
        @{ Name = 'a static member outside the facilities'; Text = '[IO.File]::Delete("a")' }
        @{ Name = 'a method outside the facilities'; Text = '$shell.Run("cmd")' }
    ) {
        Find-ScriptViolation -Text $Text | Should -Not -BeNullOrEmpty
    }
}
