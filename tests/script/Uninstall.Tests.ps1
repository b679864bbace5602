# The uninstall flow of the shipped scripts, run in pwsh on a throw-away machine per case.

BeforeDiscovery {
    Import-Module (Join-Path $PSScriptRoot 'SetupCase.psm1') -Force
    $deliverables = @(Get-SetupDeliverable | ForEach-Object { @{ Deliverable = $_ } })
    $sardenio = Get-SetupDeliverable -Slug VimraSardenio
    $tobul = Get-SetupDeliverable -Slug VimraTobul
}

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'SetupCase.psm1') -Force
}

Describe 'Uninstall of an installed <Deliverable.Name>' -ForEach $deliverables {
    BeforeAll {
        $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
        $null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Chrome
        Install-SetupCase -Case $case
        $result = Invoke-SetupCase -Case $case -Variant Uninstall -Answers Yes -SetupPath $case.Uninstaller
    }

    It 'ends with exit status 0' {
        $result.ExitCode | Should -Be 0 -Because $result.Output
    }

    It 'asks first and confirms the removal, captioned with the display name' {
        $expected = @(
            Get-PromisedBox -Name removeQuestion -Values @{ name = $Deliverable.Name }
            Get-PromisedBox -Name removed -Values @{ name = $Deliverable.Name }
        )
        Format-CaseDialog $result.Dialogs | Should -BeExactly (Format-CaseDialog $expected)
    }

    It 'lets go of the app''s lock before each box, so that another run can go on meanwhile' {
        $result.Dialogs.LockFree | Should -Be @($true, $true)
    }

    It 'removes the <Place> shortcut' -ForEach @(@{ Place = 'Desktop' }, @{ Place = 'Programs' }) {
        Get-CaseLink -Case $case -Place $Place | Should -Not -Exist
    }

    It 'removes the registration key' {
        Get-CaseRegistryKey -Case $case | Should -BeNullOrEmpty
    }

    It 'removes the app folder with the icon and Uninstall.exe' {
        $case.Folder | Should -Not -Exist
    }

    It 'keeps the maker folder Tirvanta' {
        $case.Maker | Should -Exist
    }

    It 'starts nothing' {
        $result.Processes | Should -BeNullOrEmpty
    }
}

Describe 'Uninstall leaves what is not the app''s' {
    Context '<Name>' -ForEach @(
        @{ Name = 'a Desktop shortcut that the user replaced'; Deliverable = $sardenio; Foreign = 'Shortcut' }
        @{ Name = 'a file of the user in the app folder'; Deliverable = $tobul; Foreign = 'File' }
        @{ Name = 'a hidden file of the user in the app folder'; Deliverable = $sardenio; Foreign = 'HiddenFile' }
        @{ Name = 'a read-only file of the user in the app folder'; Deliverable = $tobul; Foreign = 'ReadOnlyFile' }
        @{ Name = 'the other app of the maker'; Deliverable = $tobul; Foreign = 'OtherApp' }
    ) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
            $null = Add-CaseBrowser -Case $case -In ProgramFilesX86 -Browser Edge
            Install-SetupCase -Case $case
            $kept = switch ($Foreign) {
                'Shortcut' {
                    $link = Get-CaseLink -Case $case -Place Desktop
                    Set-CaseShortcut -Path $link -Property @{ TargetPath = '/opt/other'; Description = 'Punya saya'
                        Arguments = (Get-PromisedShortcut -Deliverable $Deliverable).Arguments }
                    $link
                }
                'File' {
                    $file = Join-Path $case.Folder 'catatan.txt'
                    [IO.File]::WriteAllText($file, 'mine')
                    $file
                }
                'HiddenFile' {
                    $file = Join-Path $case.Folder '.catatan'
                    [IO.File]::WriteAllText($file, 'mine')
                    $file
                }
                'ReadOnlyFile' {
                    $file = Join-Path $case.Folder 'catatan.txt'
                    [IO.File]::WriteAllText($file, 'mine')
                    [IO.File]::SetAttributes($file, 'ReadOnly')
                    $file
                }
                'OtherApp' {
                    $sardenio = Get-SetupDeliverable | Where-Object Slug -EQ 'VimraSardenio'
                    $other = New-SetupCase -Deliverable $sardenio -Beside $case
                    Install-SetupCase -Case $other
                    $other.Icon
                    $other.Uninstaller
                    Get-CaseLink -Case $other -Place Programs
                }
            }
            $result = Invoke-SetupCase -Case $case -Variant Uninstall -Answers Yes -SetupPath $case.Uninstaller
        }

        It 'ends with exit status 0' {
            $result.ExitCode | Should -Be 0 -Because $result.Output
        }

        It 'keeps what is not the app''s' {
            $kept | Should -Exist
        }

        It 'removes the icon and Uninstall.exe' {
            @($case.Icon, $case.Uninstaller) | Where-Object { Test-Path -LiteralPath $_ } | Should -BeNullOrEmpty
        }

        It 'removes the registration key' {
            Get-CaseRegistryKey -Case $case | Should -BeNullOrEmpty
        }

        It 'removes the owned Programs shortcut' {
            Get-CaseLink -Case $case -Place Programs | Should -Not -Exist
        }
    }
}

# An older install copied a read-only setup as a read-only Uninstall.exe; the icon may be read-only too.
Describe 'Uninstall of an older install whose own files are read-only' -ForEach $deliverables {
    BeforeAll {
        $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
        $null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
        Install-SetupCase -Case $case
        foreach ($file in $case.Icon, $case.Uninstaller) {
            [IO.File]::SetAttributes($file, 'ReadOnly')
        }
        $result = Invoke-SetupCase -Case $case -Variant Uninstall -Answers Yes -SetupPath $case.Uninstaller
    }

    It 'ends with exit status 0 and confirms the removal' {
        $result.ExitCode | Should -Be 0 -Because $result.Output
        Format-CaseDialog $result.Dialogs[-1] |
            Should -BeExactly (Format-CaseDialog (Get-PromisedBox -Name removed -Values @{ name = $Deliverable.Name }))
    }

    It 'removes every part of the app' {
        Get-CaseInstalledPart -Case $case | Should -BeNullOrEmpty
    }
}

Describe 'Uninstall with nothing installed' -ForEach $deliverables {
    BeforeAll {
        $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
        $null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
        Install-SetupCase -Case $case
        $null = Invoke-SetupCase -Case $case -Variant Uninstall -Answers Yes
        $result = Invoke-SetupCase -Case $case -Variant Uninstall -Answers Yes
    }

    It 'still confirms the removal' {
        Format-CaseDialog $result.Dialogs[-1] |
            Should -BeExactly (Format-CaseDialog (Get-PromisedBox -Name removed -Values @{ name = $Deliverable.Name }))
    }

    It 'ends with exit status 0' {
        $result.ExitCode | Should -Be 0 -Because $result.Output
    }
}

# Any result of the box but Yes counts as No; None is the result of a box that gave no answer.
Describe 'Uninstall answered <Answer> on <Deliverable.Name>' -ForEach @(
    @{ Deliverable = $sardenio; Answer = 'No' }
    @{ Deliverable = $tobul; Answer = 'No' }
    @{ Deliverable = $sardenio; Answer = 'None' }
) {
    BeforeAll {
        $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
        $null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
        Install-SetupCase -Case $case
        $before = Get-CaseItem $case.Root | Where-Object { $_ -notlike '*.json' -and $_ -ne 'host.log' }
        $registry = Get-CaseRegistryKey -Case $case | ConvertTo-Json -Depth 4
        $result = Invoke-SetupCase -Case $case -Variant Uninstall -Answers $Answer
    }

    It 'ends with exit status 0' {
        $result.ExitCode | Should -Be 0 -Because $result.Output
    }

    It 'asks nothing more' {
        $result.Dialogs.Count | Should -Be 1
    }

    It 'leaves every file in place' {
        Get-CaseItem $case.Root | Where-Object { $_ -notlike '*.json' -and $_ -ne 'host.log' } | Should -Be $before
    }

    It 'leaves the registration key in place' {
        Get-CaseRegistryKey -Case $case | ConvertTo-Json -Depth 4 | Should -BeExactly $registry
    }
}
