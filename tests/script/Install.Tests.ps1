# The install flow of the shipped scripts, run in pwsh on a throw-away machine per case.

BeforeDiscovery {
    Import-Module (Join-Path $PSScriptRoot 'SetupCase.psm1') -Force
    $deliverables = @(Get-SetupDeliverable | ForEach-Object { @{ Deliverable = $_ } })
    $sardenio = Get-SetupDeliverable -Slug VimraSardenio
    $tobul = Get-SetupDeliverable -Slug VimraTobul
}

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'SetupCase.psm1') -Force
}

Describe 'A fresh install of <Deliverable.Name>' -ForEach $deliverables {
    BeforeAll {
        $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
        $browser = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
        $result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes, Yes
    }

    It 'ends with exit status 0' {
        $result.ExitCode | Should -Be 0 -Because $result.Output
    }

    It 'asks to install, then offers to open the app, captioned with the display name' {
        $expected = @(
            Get-PromisedBox -Name installQuestion -Values @{ name = $Deliverable.Name }
            Get-PromisedBox -Name installed -Values @{ name = $Deliverable.Name }
        )
        Format-CaseDialog $result.Dialogs | Should -BeExactly (Format-CaseDialog $expected)
    }

    It 'lets go of the app''s lock before each box, so that another run can go on meanwhile' {
        $result.Dialogs.LockFree | Should -Be @($true, $true)
    }

    It 'writes the icon file with the bytes of the profile icon' {
        $case.Icon | Should -FileContentMatchExactly '.' -Because 'the icon must not be empty'
        [IO.File]::ReadAllBytes($case.Icon) | Should -Be ([IO.File]::ReadAllBytes($Deliverable.IconFile))
    }

    It 'keeps a copy of the setup as Uninstall.exe' {
        [IO.File]::ReadAllBytes($case.Uninstaller) | Should -Be ([IO.File]::ReadAllBytes($case.SetupPath))
    }

    It 'writes nothing else into the app folder' {
        $slug = $Deliverable.Slug
        Get-CaseItem $case.Maker | Should -Be (@($slug, "$slug/$slug.ico", "$slug/Uninstall.exe") | Sort-Object)
    }

    Context 'the <Place> shortcut' -ForEach @(@{ Place = 'Desktop' }, @{ Place = 'Programs' }) {
        BeforeAll {
            $shortcut = Get-CaseShortcut -Path (Get-CaseLink -Case $case -Place $Place)
            $promised = Get-PromisedShortcut -Deliverable $Deliverable
        }

        It 'is named after the display name' {
            Get-CaseItem $case.$Place | Should -Be $promised.File
        }

        It 'targets the browser' {
            $shortcut.TargetPath | Should -BeExactly $browser
        }

        It 'passes --app= and the URL' {
            $shortcut.Arguments | Should -BeExactly $promised.Arguments
        }

        It 'shows the app icon' {
            $shortcut.IconLocation | Should -BeExactly $case.Icon
        }

        It 'is described with the maker and the display name' {
            $shortcut.Description | Should -BeExactly $promised.Description
        }

        It 'works in the browser folder' {
            $shortcut.WorkingDirectory | Should -BeExactly (Split-Path -Path $browser -Parent)
        }
    }

    Context 'the registration' {
        BeforeAll {
            $key = Get-CaseRegistryKey -Case $case
            $promised = Get-PromisedRegistration -Case $case
        }

        It 'holds exactly the six values' {
            $key.Values.Name | Sort-Object | Should -Be @('DisplayIcon', 'DisplayName', 'DisplayVersion',
                'InstallLocation', 'Publisher', 'UninstallString')
            @($promised.Keys) | Sort-Object | Should -Be ($key.Values.Name | Sort-Object)
        }

        It 'sets <Name> as a plain string' -ForEach @(
            @{ Name = 'DisplayName' }, @{ Name = 'DisplayVersion' }, @{ Name = 'Publisher' }, @{ Name = 'DisplayIcon' }
            @{ Name = 'InstallLocation' }, @{ Name = 'UninstallString' }
        ) {
            $value = $key.Values | Where-Object Name -EQ $Name
            "$($value.Kind): $($value.Data)" | Should -BeExactly "String: $($promised[$Name])"
        }
    }

    It 'opens the app: the browser with the one argument --app= and the URL, not waited for' {
        $arguments = (Get-PromisedShortcut -Deliverable $Deliverable).Arguments
        $expected = [ordered]@{ FilePath = $browser; ArgumentList = @($arguments); Wait = $false }
        ConvertTo-Json -Compress -InputObject @($result.Processes) |
            Should -BeExactly (ConvertTo-Json -Compress -InputObject @($expected))
    }
}

Describe 'Browser search' {
    Context '<Name>' -ForEach @(
        @{ Name = 'Edge in ProgramFiles(x86) wins over Chrome there'; Deliverable = $sardenio
            Browsers = @(@('ProgramFilesX86', 'Chrome'), @('ProgramFilesX86', 'Edge')); Expected = 1 }
        @{ Name = 'Edge in ProgramFiles(x86) comes before Edge in ProgramFiles'; Deliverable = $tobul
            Browsers = @(@('ProgramFiles', 'Edge'), @('ProgramFilesX86', 'Edge')); Expected = 1 }
        @{ Name = 'a per-user Edge wins over Chrome in both program folders'; Deliverable = $sardenio
            Browsers = @(@('ProgramFilesX86', 'Chrome'), @('ProgramFiles', 'Chrome'), @('LocalAppData', 'Edge'))
            Expected = 2 }
        @{ Name = 'Chrome in ProgramFiles comes before a per-user Chrome'; Deliverable = $tobul
            Browsers = @(@('LocalAppData', 'Chrome'), @('ProgramFiles', 'Chrome')); Expected = 1 }
        @{ Name = 'only a per-user Chrome'; Deliverable = $sardenio
            Browsers = @(, @('LocalAppData', 'Chrome')); Expected = 0 }
        @{ Name = 'a folder named msedge.exe is passed over'; Deliverable = $tobul
            Browsers = @(@('ProgramFilesX86', 'Edge', 'AsDirectory'), @('ProgramFiles', 'Chrome')); Expected = 1 }
        @{ Name = 'an unset ProgramFiles(x86) is passed over'; Deliverable = $sardenio
            Environment = @{ 'ProgramFiles(x86)' = $null }
            Browsers = @(@('Root', 'Edge'), @('ProgramFiles', 'Chrome')); Expected = 1 }
        @{ Name = 'an empty ProgramFiles(x86) is passed over'; Deliverable = $tobul
            Environment = @{ 'ProgramFiles(x86)' = '' }
            Browsers = @(@('Root', 'Edge'), @('ProgramFiles', 'Chrome')); Expected = 1 }
    ) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
            # A browser at the bare relative path (in the host's working folder) would be taken if an
            # unset or empty root were joined in.
            $paths = foreach ($browser in $Browsers) {
                $asDirectory = $browser.Count -gt 2
                Add-CaseBrowser -Case $case -In $browser[0] -Browser $browser[1] -AsDirectory:$asDirectory
            }
            $hostEnvironment = if ($Environment) { $Environment } else { @{} }
            $result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes, No -Environment $hostEnvironment
            $shortcut = Get-CaseShortcut -Path (Get-CaseLink -Case $case -Place Desktop)
        }

        It 'installs' {
            $result.ExitCode | Should -Be 0 -Because $result.Output
        }

        It 'targets the first browser found' {
            $shortcut.TargetPath | Should -BeExactly @($paths)[$Expected]
        }

        It 'works in the folder of that browser' {
            $shortcut.WorkingDirectory | Should -BeExactly (Split-Path -Path @($paths)[$Expected] -Parent)
        }
    }
}

Describe 'Install with no browser on <Deliverable.Name>' -ForEach $deliverables {
    BeforeAll {
        $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
        $null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge -AsDirectory
        $null = Add-CaseBrowser -Case $case -In LocalAppData -Browser Chrome -AsDirectory
        $result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes
    }

    It 'shows the browser message in an error box' {
        Format-CaseDialog $result.Dialogs[-1] |
            Should -BeExactly (Format-CaseDialog (Get-PromisedBox -Name noBrowser -Values @{ name = $Deliverable.Name }))
    }

    It 'ends with exit status 1' {
        $result.ExitCode | Should -Be 1
    }

    It 'writes no folder' {
        $case.Maker | Should -Not -Exist
    }

    It 'makes no shortcut' {
        @(Get-CaseItem $case.Desktop) + @(Get-CaseItem $case.Programs) | Should -BeNullOrEmpty
    }

    It 'registers nothing' {
        Get-CaseRegistryKey -Case $case | Should -BeNullOrEmpty
    }
}

Describe 'A shortcut of the same name in the way' {
    Context '<Name>' -ForEach @(
        @{ Name = 'on the Desktop, another description'; Deliverable = $sardenio; Place = 'Desktop'
            Foreign = @{ Description = 'Vimra Sardenio lama'; Arguments = "--app=$($sardenio.Url)" } }
        @{ Name = 'in Programs, other arguments'; Deliverable = $tobul; Place = 'Programs'
            Foreign = @{ Description = 'Tirvanta - VimraTobul'; Arguments = '--app=https://example.org/' } }
        @{ Name = 'on the Desktop, the same browser and URL but no description'; Deliverable = $tobul
            Place = 'Desktop'; Foreign = @{ Arguments = "--app=$($tobul.Url)" } }
        @{ Name = 'in Programs, not a shortcut at all'; Deliverable = $sardenio; Place = 'Programs'
            Foreign = $null }
    ) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
            $null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
            $link = Get-CaseLink -Case $case -Place $Place
            if ($Foreign) {
                $Foreign.TargetPath = '/opt/other/browser'
                Set-CaseShortcut -Path $link -Property $Foreign
            } else {
                [IO.File]::WriteAllText($link, 'notes of the user')
            }
            $before = [IO.File]::ReadAllBytes($link)
            $result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes
        }

        It 'stops with the shortcut message naming that path' {
            $promised = Get-PromisedBox -Name shortcutInTheWay -Values @{ name = $Deliverable.Name; path = $link }
            Format-CaseDialog $result.Dialogs[-1] | Should -BeExactly (Format-CaseDialog $promised)
        }

        It 'ends with exit status 1' {
            $result.ExitCode | Should -Be 1
        }

        It 'leaves the shortcut as it was' {
            [IO.File]::ReadAllBytes($link) | Should -Be $before
        }

        It 'writes nothing before the test' {
            @(Get-CaseItem $case.Maker) + @(Get-CaseItem $case.Desktop) + @(Get-CaseItem $case.Programs) |
                Should -Be @(Split-Path -Path $link -Leaf)
        }

        It 'registers nothing' {
            Get-CaseRegistryKey -Case $case | Should -BeNullOrEmpty
        }
    }
}

Describe 'Install over what is there' {
    Context '<Name>' -ForEach @(
        # PowerShell variables ignore letter case: a row key must differ from every variable of the block
        # ($case), or the block's assignment overwrites the row's value.
        @{ Name = 'a complete older install with Chrome'; Deliverable = $tobul; Complete = $true
            LetterCase = 'Lower' }
        @{ Name = 'owned shortcuts that differ in letter case'; Deliverable = $sardenio; Complete = $true
            LetterCase = 'Upper' }
        @{ Name = 'a partial install: folder and icon only'; Deliverable = $sardenio; Complete = $false }
    ) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
            $chrome = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Chrome
            $edge = Add-CaseBrowser -Case $case -In LocalAppData -Browser Edge
            $null = New-Item -ItemType Directory -Path $case.Folder
            [IO.File]::WriteAllText($case.Icon, 'old icon')
            if ($Complete) {
                [IO.File]::WriteAllText($case.Uninstaller, 'old setup')
                $description = (Get-PromisedShortcut -Deliverable $Deliverable).Description
                $arguments = (Get-PromisedShortcut -Deliverable $Deliverable).Arguments
                if ($LetterCase -eq 'Upper') {
                    $description = $description.ToUpperInvariant()
                    $arguments = $arguments.ToUpperInvariant()
                }
                foreach ($ownedPlace in 'Desktop', 'Programs') {
                    Set-CaseShortcut -Path (Get-CaseLink -Case $case -Place $ownedPlace) -Property @{
                        TargetPath = $chrome; Arguments = $arguments; Description = $description }
                }
                Set-CaseRegistryKey -Case $case -Values ([ordered]@{
                        DisplayName = 'old'; DisplayVersion = '0.9.0'; NoModify = '1' })
            }
            $result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes, No
        }

        It 'installs' {
            $result.ExitCode | Should -Be 0 -Because $result.Output
        }

        It 'replaces the icon' {
            [IO.File]::ReadAllBytes($case.Icon) | Should -Be ([IO.File]::ReadAllBytes($Deliverable.IconFile))
        }

        It 'replaces Uninstall.exe' {
            [IO.File]::ReadAllBytes($case.Uninstaller) | Should -Be ([IO.File]::ReadAllBytes($case.SetupPath))
        }

        It 'points the <Place> shortcut at the browser found now' -ForEach @(
            @{ Place = 'Desktop' }, @{ Place = 'Programs' }) {
            $shortcut = Get-CaseShortcut -Path (Get-CaseLink -Case $case -Place $Place)
            $promised = Get-PromisedShortcut -Deliverable $Deliverable
            "$($shortcut.TargetPath) $($shortcut.Arguments) $($shortcut.Description)" |
                Should -BeExactly "$edge $($promised.Arguments) $($promised.Description)"
        }

        It 'replaces the registration key and its values' {
            $promised = Get-PromisedRegistration -Case $case
            (Get-CaseRegistryKey -Case $case).Values | ForEach-Object { "$($_.Name)=$($_.Data)" } | Sort-Object |
                Should -Be @($promised.Keys | ForEach-Object { "$_=$($promised[$_])" } | Sort-Object)
        }
    }
}

Describe 'Install started as the installed Uninstall.exe' {
    Context 'setup path <Name>' -ForEach @(
        @{ Name = 'exactly that of Uninstall.exe'; Deliverable = $sardenio; Spelling = 'Same' }
        @{ Name = 'that of Uninstall.exe in other letter case'; Deliverable = $tobul; Spelling = 'Upper' }
    ) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
            $null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
            Install-SetupCase -Case $case
            $before = [IO.File]::ReadAllBytes($case.Uninstaller)
            # Windows compares paths without regard to letter case; here the upper-case spelling names
            # no file, so a copy from it would fail.
            $setupPath = $case.Uninstaller
            if ($Spelling -eq 'Upper') {
                $setupPath = Join-Path $case.Folder 'UNINSTALL.EXE'
            }
            $result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes, No -SetupPath $setupPath
        }

        It 'installs again' {
            $result.ExitCode | Should -Be 0 -Because "$($result.Output) $(Format-CaseDialog $result.Dialogs)"
        }

        It 'leaves Uninstall.exe as it was' {
            [IO.File]::ReadAllBytes($case.Uninstaller) | Should -Be $before
        }
    }
}

# A setup copied from a disc, a write-protected stick or a share, or unpacked by an archiver that keeps
# attributes, is read-only; so was the Uninstall.exe that an older install copied from such a setup.
Describe 'Install from a read-only setup' {
    Context '<Name>' -ForEach @(
        @{ Name = 'a fresh install'; Deliverable = $sardenio; Older = 'None' }
        @{ Name = 'over an older read-only Uninstall.exe'; Deliverable = $tobul; Older = 'Copy' }
        @{ Name = 'started as the older read-only Uninstall.exe'; Deliverable = $sardenio; Older = 'Started' }
    ) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
            $null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
            $setupPath = Get-CaseStartedSetup -Case $case -Older $Older -Stage {
                param($older)
                [IO.File]::SetAttributes($older, 'ReadOnly')
            }
            [IO.File]::SetAttributes($case.SetupPath, 'ReadOnly')
            $expected = [IO.File]::ReadAllBytes($setupPath)
            $result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes, No -SetupPath $setupPath
        }

        It 'installs' {
            $result.ExitCode | Should -Be 0 -Because "$($result.Output) $(Format-CaseDialog $result.Dialogs)"
        }

        It 'keeps the setup as Uninstall.exe, no longer read-only' {
            [IO.File]::ReadAllBytes($case.Uninstaller) | Should -Be $expected
            (Get-Item -LiteralPath $case.Uninstaller).IsReadOnly | Should -BeFalse
        }

        It 'leaves the downloaded setup read-only' {
            (Get-Item -LiteralPath $case.SetupPath).IsReadOnly | Should -BeTrue
        }

        It 'is removed whole by the registered uninstaller' {
            $removal = Invoke-SetupCase -Case $case -Variant Uninstall -Answers Yes -SetupPath $case.Uninstaller
            $removal.ExitCode | Should -Be 0 -Because "$($removal.Output) $(Format-CaseDialog $removal.Dialogs)"
            Get-CaseInstalledPart -Case $case | Should -BeNullOrEmpty
        }
    }
}

# A browser marks what it downloads (the Zone.Identifier stream), and Windows' copy of a file takes its
# streams along: Uninstall.exe must not keep the mark, or Windows would check it as a download at every start.
Describe 'Install from a download marked by the browser' {
    Context '<Name>' -ForEach @(
        @{ Name = 'a fresh install'; Deliverable = $sardenio; Marked = $true; Older = 'None' }
        @{ Name = 'over an older marked Uninstall.exe'; Deliverable = $tobul; Marked = $true; Older = 'Copy' }
        @{ Name = 'started as the older marked Uninstall.exe'; Deliverable = $sardenio; Marked = $true
            Older = 'Started' }
        @{ Name = 'from an unmarked setup'; Deliverable = $tobul; Marked = $false; Older = 'None' }
    ) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
            $null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
            if ($Marked) {
                Set-CaseDownloadMark -Path $case.SetupPath
            }
            $setupPath = Get-CaseStartedSetup -Case $case -Older $Older -Stage {
                param($older)
                Set-CaseDownloadMark -Path $older
            }
            $expected = [IO.File]::ReadAllBytes($setupPath)
            $result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes, No -SetupPath $setupPath
        }

        It 'installs' {
            $result.ExitCode | Should -Be 0 -Because "$($result.Output) $(Format-CaseDialog $result.Dialogs)"
        }

        It 'keeps the setup as Uninstall.exe, without the mark' {
            [IO.File]::ReadAllBytes($case.Uninstaller) | Should -Be $expected
            Get-CaseDownloadMark -Path $case.Uninstaller | Should -BeNullOrEmpty
        }

        It 'leaves the downloaded setup as the browser left it' {
            $mark = Get-CaseDownloadMark -Path $case.SetupPath
            if ($Marked) {
                $mark | Should -Match 'ZoneId=3'
            } else {
                $mark | Should -BeNullOrEmpty
            }
        }
    }
}

Describe 'Answers to the install questions' {
    # Any result of the box but Yes counts as No.
    Context '<Answer> to the first question on <Deliverable.Name>' -ForEach @(
        @{ Deliverable = $sardenio; Answer = 'No' }
        @{ Deliverable = $tobul; Answer = 'No' }
        @{ Deliverable = $tobul; Answer = 'Cancel' }
    ) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
            $null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
            $result = Invoke-SetupCase -Case $case -Variant Install -Answers $Answer
        }

        It 'ends with exit status 0' {
            $result.ExitCode | Should -Be 0 -Because $result.Output
        }

        It 'asks nothing more' {
            $result.Dialogs.Count | Should -Be 1
        }

        It 'changes nothing' {
            @(Get-CaseItem $case.Maker) + @(Get-CaseItem $case.Desktop) + @(Get-CaseItem $case.Programs) |
                Should -BeNullOrEmpty
        }

        It 'registers nothing' {
            Get-CaseRegistryKey -Case $case | Should -BeNullOrEmpty
        }
    }

    Context 'No to the last question on <Deliverable.Name>' -ForEach $deliverables {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
            $null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
            $result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes, No
        }

        It 'ends with exit status 0' {
            $result.ExitCode | Should -Be 0 -Because $result.Output
        }

        It 'leaves the app installed' {
            Get-CaseRegistryKey -Case $case | Should -Not -BeNullOrEmpty
        }

        It 'starts no browser' {
            $result.Processes | Should -BeNullOrEmpty
        }
    }
}

Describe 'Desktop and Programs being one folder' -ForEach @(@{ Deliverable = $sardenio }) {
    BeforeAll {
        $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
        $case.Programs = $case.Desktop
        $null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
        $install = Invoke-SetupCase -Case $case -Variant Install -Answers Yes, No
        $installed = Get-CaseItem $case.Desktop
        $uninstall = Invoke-SetupCase -Case $case -Variant Uninstall -Answers Yes
    }

    It 'installs' {
        $install.ExitCode | Should -Be 0 -Because $install.Output
    }

    It 'makes one shortcut' {
        $installed | Should -Be 'Vimra Sardenio.lnk'
    }

    It 'uninstalls' {
        $uninstall.ExitCode | Should -Be 0 -Because $uninstall.Output
    }

    It 'removes that shortcut' {
        Get-CaseItem $case.Desktop | Should -BeNullOrEmpty
    }
}
