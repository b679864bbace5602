# Folders whose names the ANSI code page of the script host's process cannot write. Windows' shell object takes
# its paths in that code page, so such a path must reach it in its short 8.3 form, a short form that names the
# same folder, and without one the install must stop before its first change.

BeforeDiscovery {
    Import-Module (Join-Path $PSScriptRoot 'SetupCase.psm1') -Force
    $sardenio = Get-SetupDeliverable -Slug VimraSardenio
    $tobul = Get-SetupDeliverable -Slug VimraTobul
}

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'SetupCase.psm1') -Force
    # Two Chinese letters, outside code page 1252 and inside 936.
    $chinese = [string]::new([char[]](0x674e, 0x660e))

    function Get-NoShortNameText {
        # The refusal for a path that the code page cannot write, when no short form of it can stand in.
        param([string]$Path)
        # The caption is the app's, which the text does not name.
        (Get-PromisedBox -Name outsideCodePage -Values @{ name = ''; path = $Path }).Text
    }

    function Test-InCodePage {
        param([string]$Text, [int]$CodePage)
        $ansi = [Text.Encoding]::GetEncoding($CodePage)
        $ansi.GetString($ansi.GetBytes($Text)) -ceq $Text
    }
}

Describe 'A user named in letters outside the code page, on <Deliverable.Name>' -ForEach @(@{ Deliverable = $sardenio }) {
    BeforeAll {
        # The whole profile below a folder of the user's name, as C:\Users\<name> is.
        $case = New-SetupCase -Deliverable $Deliverable -Root (Join-Path $TestDrive $chinese)
        $browser = Add-CaseBrowser -Case $case -In LocalAppData -Browser Edge
        $install = Invoke-SetupCase -Case $case -Variant Install -Answers Yes, No -CodePage 1252
        $links = 'Desktop', 'Programs' | ForEach-Object { Get-CaseLink -Case $case -Place $_ }
        $shortcuts = $links | ForEach-Object { Get-CaseShortcut -Path $_ }
    }

    It 'installs as anywhere else' {
        $install.ExitCode | Should -Be 0 -Because $install.Output
        $install.Dialogs.Text | Should -Be @(
            (Get-PromisedBox -Name installQuestion -Values @{ name = $Deliverable.Name }).Text
            (Get-PromisedBox -Name installed -Values @{ name = $Deliverable.Name }).Text)
        Get-CaseInstalledPart -Case $case | Should -Be 'Folder', 'Icon', 'Uninstaller', 'Desktop', 'Programs', 'Key',
            'DisplayName'
    }

    It 'gives each shortcut its paths in the code page, naming the browser, its folder and the icon' {
        foreach ($shortcut in $shortcuts) {
            foreach ($field in 'TargetPath', 'IconLocation', 'WorkingDirectory') {
                Test-InCodePage -Text $shortcut.$field -CodePage 1252 | Should -BeTrue -Because "$field $($shortcut.$field)"
            }
            Resolve-CaseShortPath -Case $case -Path $shortcut.TargetPath | Should -BeExactly $browser
            Resolve-CaseShortPath -Case $case -Path $shortcut.WorkingDirectory |
                Should -BeExactly (Split-Path -Path $browser -Parent)
            Resolve-CaseShortPath -Case $case -Path $shortcut.IconLocation | Should -BeExactly $case.Icon
            $shortcut.Arguments | Should -BeExactly (Get-PromisedShortcut -Deliverable $Deliverable).Arguments
        }
    }

    It 'registers the app with its paths as they are: the registry writes every letter' {
        $values = @{}
        (Get-CaseRegistryKey -Case $case).Values | ForEach-Object { $values[$_.Name] = $_.Data }
        $values.DisplayIcon | Should -BeExactly $case.Icon
        $values.InstallLocation | Should -BeExactly $case.Folder
        $values.UninstallString | Should -BeExactly ('"' + $case.Uninstaller + '" --uninstall')
    }

    It 'installs again over its own shortcuts, which it reads through the same short paths' {
        $again = Invoke-SetupCase -Case $case -Variant Install -Answers Yes, No -CodePage 1252
        $again.ExitCode | Should -Be 0 -Because (Format-CaseDialog $again.Dialogs)
    }

    It 'removes every item, the shortcuts among them' {
        $removal = Invoke-SetupCase -Case $case -Variant Uninstall -Answers Yes -CodePage 1252
        $removal.ExitCode | Should -Be 0 -Because (Format-CaseDialog $removal.Dialogs)
        Get-CaseInstalledPart -Case $case | Should -BeNullOrEmpty
    }
}

Describe 'Paths that the code page writes stay as they are' {
    Context '<Name>' -ForEach @(
        @{ Name = 'the same user on a Chinese Windows (code page 936)'; CodePage = 936; Deliverable = $sardenio
            Folder = { $chinese } }
        @{ Name = 'a user with accents on code page 1252'; CodePage = 1252; Deliverable = $tobul
            Folder = { [string]::new([char[]](0x52, 0x65, 0x6e, 0xe9, 0x65)) } }
    ) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root (Join-Path $TestDrive (& $Folder))
            $browser = Add-CaseBrowser -Case $case -In LocalAppData -Browser Chrome
            $result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes, No -CodePage $CodePage
        }

        It 'gives the shell object every path unchanged, asking for no short path' {
            $result.ExitCode | Should -Be 0 -Because $result.Output
            foreach ($place in 'Desktop', 'Programs') {
                $shortcut = Get-CaseShortcut -Path (Get-CaseLink -Case $case -Place $place)
                $shortcut.TargetPath | Should -BeExactly $browser
                $shortcut.WorkingDirectory | Should -BeExactly (Split-Path -Path $browser -Parent)
                $shortcut.IconLocation | Should -BeExactly $case.Icon
            }
            Join-Path $case.Root 'shortnames.json' | Should -Not -Exist
        }
    }
}

Describe 'A Desktop moved into a folder named in letters outside the code page' -ForEach @(@{ Deliverable = $tobul }) {
    BeforeAll {
        $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
        $case.Desktop = Join-Path $case.Root "OneDrive - $chinese" 'Desktop'
        $null = New-Item -ItemType Directory -Path $case.Desktop -Force
        $browser = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
        $result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes, No -CodePage 1252
    }

    It 'saves the Desktop shortcut under its own name through the short path of its folder' {
        $result.ExitCode | Should -Be 0 -Because $result.Output
        Get-CaseItem $case.Desktop | Should -Be "$($Deliverable.Name).lnk"
    }

    It 'keeps every other path as it is' {
        foreach ($place in 'Desktop', 'Programs') {
            $shortcut = Get-CaseShortcut -Path (Get-CaseLink -Case $case -Place $place)
            $shortcut.TargetPath | Should -BeExactly $browser
            $shortcut.IconLocation | Should -BeExactly $case.Icon
        }
    }
}

Describe 'A drive without short names' -ForEach @(@{ Deliverable = $sardenio }) {
    BeforeAll {
        $case = New-SetupCase -Deliverable $Deliverable -Root (Join-Path $TestDrive $chinese)
        $null = Add-CaseBrowser -Case $case -In LocalAppData -Browser Edge
        $result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes -CodePage 1252 -NoShortNames
        $link = Get-CaseLink -Case $case -Place Desktop
    }

    It 'stops at its tests with one sentence that says why, naming the first path' {
        $result.ExitCode | Should -Be 1
        Format-CaseDialog ($result.Dialogs | Select-Object -Skip 1) | Should -BeExactly (
            "$($Deliverable.Name) | OK | Error | $(Get-NoShortNameText $link)")
    }

    It 'writes nothing' {
        Get-CaseInstalledPart -Case $case | Should -BeNullOrEmpty
        $case.Maker | Should -Not -Exist
    }
}

Describe 'The code page of the process, not the one the registry names' {
    # The registry names a new code page as soon as the user changes the system locale; every process keeps the
    # one Windows started with until the restart, the shell object's among them.
    Context '<Name>' -ForEach @(
        @{ Name = 'a Chinese system locale chosen on an Indonesian Windows, before the restart'
            Deliverable = $sardenio; CodePage = 1252; RegistryCodePage = 936; NoShortNames = $false; Short = $true }
        @{ Name = 'the UTF-8 option ticked on an Indonesian Windows, before the restart'
            Deliverable = $tobul; CodePage = 1252; RegistryCodePage = 65001; NoShortNames = $false; Short = $true }
        @{ Name = 'an English system locale chosen on a Chinese Windows without short names, before the restart'
            Deliverable = $sardenio; CodePage = 936; RegistryCodePage = 1252; NoShortNames = $true
            Short = $false }
    ) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root (Join-Path $TestDrive $chinese)
            $browser = Add-CaseBrowser -Case $case -In LocalAppData -Browser Edge
            $machine = @{ CodePage = $CodePage; RegistryCodePage = $RegistryCodePage; NoShortNames = $NoShortNames }
            $install = Invoke-SetupCase -Case $case -Variant Install -Answers Yes, No @machine
        }

        It 'installs' {
            $install.ExitCode | Should -Be 0 -Because (Format-CaseDialog $install.Dialogs)
            Get-CaseInstalledPart -Case $case |
                Should -Be 'Folder', 'Icon', 'Uninstaller', 'Desktop', 'Programs', 'Key', 'DisplayName'
        }

        It 'gives the shell object paths in the process''s code page that name the right files' {
            foreach ($place in 'Desktop', 'Programs') {
                $shortcut = Get-CaseShortcut -Path (Get-CaseLink -Case $case -Place $place)
                foreach ($field in 'TargetPath', 'IconLocation', 'WorkingDirectory') {
                    Test-InCodePage -Text $shortcut.$field -CodePage $CodePage |
                        Should -BeTrue -Because "$field $($shortcut.$field)"
                }
                Resolve-CaseShortPath -Case $case -Path $shortcut.TargetPath | Should -BeExactly $browser
                Resolve-CaseShortPath -Case $case -Path $shortcut.IconLocation | Should -BeExactly $case.Icon
            }
        }

        It 'asks for short paths only where the process''s code page cannot write the paths' {
            Test-Path -LiteralPath (Join-Path $case.Root 'shortnames.json') | Should -Be $Short
        }
    }
}

Describe 'Letters that the code page writes as other letters' {
    # Code page 1252 writes Ł as L and ā as a (its best fit): a path through it names another file, so it goes
    # through its short form as a path with lost letters does.
    Context 'the user <Folder>' -ForEach @(
        @{ Folder = [string]::new([char[]](0x141, 0x75, 0x63, 0x6a, 0x61)); Deliverable = $sardenio }
        @{ Folder = [string]::new([char[]](0x52, 0x101, 0x68, 0x75, 0x6c)); Deliverable = $tobul }
    ) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root (Join-Path $TestDrive $Folder)
            $browser = Add-CaseBrowser -Case $case -In LocalAppData -Browser Chrome
            $install = Invoke-SetupCase -Case $case -Variant Install -Answers Yes, No -CodePage 1252
        }

        It 'installs, each shortcut in its own folder' {
            $install.ExitCode | Should -Be 0 -Because (Format-CaseDialog $install.Dialogs)
            Get-CaseItem $case.Desktop | Should -Be "$($Deliverable.Name).lnk"
            Get-CaseItem $case.Programs | Should -Be "$($Deliverable.Name).lnk"
        }

        It 'gives the shell object the short forms, which name the browser and the icon' {
            $shortcut = Get-CaseShortcut -Path (Get-CaseLink -Case $case -Place Desktop)
            $shortcut.TargetPath | Should -Not -BeExactly $browser
            Resolve-CaseShortPath -Case $case -Path $shortcut.TargetPath | Should -BeExactly $browser
            Resolve-CaseShortPath -Case $case -Path $shortcut.IconLocation | Should -BeExactly $case.Icon
        }
    }
}

Describe 'A short form that is not the folder''s' {
    # The file system object's short path is used only once the shell finds the same folder under it.
    Context '<Name>' -ForEach @(
        @{ Name = 'an empty short path, as Wine''s own file system object gives'; Fault = 'ShortPathEmpty'
            Deliverable = $sardenio }
        @{ Name = 'a short path that names no folder'; Fault = 'ShortPathMissing'; Deliverable = $tobul }
        @{ Name = 'a short path that names another folder'; Fault = 'ShortPathOtherFolder'
            Deliverable = $sardenio }
    ) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root (Join-Path $TestDrive $chinese)
            $null = Add-CaseBrowser -Case $case -In LocalAppData -Browser Edge
            $before = @(Get-CaseItem $case.Root)
            $result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes -Faults $Fault
        }

        It 'stops at its tests with the sentence that says why, naming the first path' {
            $result.ExitCode | Should -Be 1
            $link = Get-CaseLink -Case $case -Place Desktop
            Format-CaseDialog ($result.Dialogs | Select-Object -Skip 1) |
                Should -BeExactly "$($Deliverable.Name) | OK | Error | $(Get-NoShortNameText $link)"
        }

        It 'writes nothing, there or anywhere else' {
            Get-CaseInstalledPart -Case $case | Should -BeNullOrEmpty
            $written = @(Get-CaseItem $case.Root | Where-Object { $_ -notin $before -and $_ -notlike '*.json' })
            $written | Should -Be @('host.log')
        }
    }
}

Describe 'A machine without the file system object' {
    # Some hardening guides unregister scrrun.dll: only a path that needs a short form asks for it.
    BeforeAll {
        function Invoke-WithoutFileSystemObject {
            param([object]$Case)
            $null = Add-CaseBrowser -Case $Case -In LocalAppData -Browser Edge
            Invoke-SetupCase -Case $Case -Variant Install -Answers Yes, No -Faults 'FileSystemObjectMissing'
        }
    }

    Context 'a user whose paths the code page writes' -ForEach @(@{ Deliverable = $tobul }) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root (Join-Path $TestDrive 'Dewi')
            $result = Invoke-WithoutFileSystemObject $case
        }

        It 'installs as anywhere else' {
            $result.ExitCode | Should -Be 0 -Because (Format-CaseDialog $result.Dialogs)
            Get-CaseInstalledPart -Case $case |
                Should -Be 'Folder', 'Icon', 'Uninstaller', 'Desktop', 'Programs', 'Key', 'DisplayName'
        }
    }

    Context 'a user whose paths it does not write' -ForEach @(@{ Deliverable = $sardenio }) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root (Join-Path $TestDrive $chinese)
            $result = Invoke-WithoutFileSystemObject $case
        }

        It 'shows the host''s message in the error box' {
            $result.ExitCode | Should -Be 1
            Format-CaseDialog ($result.Dialogs | Select-Object -Skip 1) |
                Should -BeLike "$($Deliverable.Name) | OK | Error | Retrieving the COM class factory*not registered*"
        }

        It 'writes nothing' {
            Get-CaseInstalledPart -Case $case | Should -BeNullOrEmpty
            $case.Maker | Should -Not -Exist
        }
    }
}
