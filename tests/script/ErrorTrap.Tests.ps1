# The error trap of the shipped scripts: a failure in a writing step is shown in an error box with the
# script host's own message, once the run has let go of the app's lock, the run ends with exit status 1,
# what was done stays, and a second run completes the work. A lock that cannot be had ends in an error box
# too.

BeforeDiscovery {
    Import-Module (Join-Path $PSScriptRoot 'SetupCase.psm1') -Force
    $sardenio = Get-SetupDeliverable -Slug VimraSardenio
    $tobul = Get-SetupDeliverable -Slug VimraTobul
}

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'SetupCase.psm1') -Force
}

Describe 'A failing install step' {
    # Arrange makes the step fail and names what the message must mention; Repair takes the cause away.
    Context '<Name>' -ForEach @(
        @{ Name = 'the folder cannot be made: a file named Tirvanta'; Deliverable = $sardenio
            # New-Item -Force reports nothing when a file is in the way (PowerShell issue 5290), so the
            # icon write that follows is the step that fails.
            Arrange = { [IO.File]::WriteAllText($case.Maker, 'file'); $case.Icon }
            Repair = { Remove-Item -LiteralPath $case.Maker }
            Done = @(); NotDone = @('Icon', 'Desktop') }
        @{ Name = 'the icon cannot be written: a folder in its place'; Deliverable = $tobul
            Arrange = { $null = New-Item -ItemType Directory -Path $case.Icon; $case.Icon }
            Repair = { Remove-Item -LiteralPath $case.Icon }
            Done = @('Folder'); NotDone = @('Uninstaller', 'Desktop') }
        @{ Name = 'Uninstall.exe cannot be copied: the setup file is gone'; Deliverable = $sardenio
            Arrange = { Remove-Item -LiteralPath $case.SetupPath; $case.SetupPath }
            Repair = { [IO.File]::WriteAllText($case.SetupPath, 'MZ setup') }
            Done = @('Icon'); NotDone = @('Uninstaller', 'Desktop') }
        @{ Name = 'a shortcut cannot be saved: no Programs folder'; Deliverable = $tobul
            Arrange = { Remove-Item -LiteralPath $case.Programs; Get-CaseLink -Case $case -Place Programs }
            Repair = { $null = New-Item -ItemType Directory -Path $case.Programs }
            Done = @('Uninstaller', 'Desktop'); NotDone = @('Programs', 'Key') }
        @{ Name = 'the registry refuses the key'; Deliverable = $sardenio; Faults = 'RegistryKeyCreate'
            Arrange = { 'Requested registry access is not allowed.' }
            Done = @('Desktop', 'Programs'); NotDone = @('Key') }
        @{ Name = 'the registry refuses a value'; Deliverable = $tobul; Faults = 'RegistryValueWrite'
            Arrange = { 'Requested registry access is not allowed.' }
            Done = @('Key'); NotDone = @('DisplayName') }
    ) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
            $null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
            $mentioned = & $Arrange
            $faultNames = if ($Faults) { @($Faults) } else { @() }
            $result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes, Yes -Faults $faultNames
            $present = @(Get-CaseInstalledPart -Case $case)
        }

        It 'shows the host''s message in an error box captioned with the display name' {
            $box = $result.Dialogs[-1]
            "$($box.Caption) | $($box.Buttons) | $($box.Icon)" |
                Should -BeExactly "$($Deliverable.Name) | OK | Error"
            $box.Text | Should -BeLike "*$mentioned*"
        }

        It 'ends with exit status 1' {
            $result.ExitCode | Should -Be 1
        }

        It 'lets go of the app''s lock before the error box: another run goes on while it is open' {
            $result.Dialogs[-1].LockFree | Should -BeTrue
        }

        It 'keeps what was done before the failure' {
            $Done | Where-Object { $_ -notin $present } | Should -BeNullOrEmpty
        }

        It 'does nothing after the failure' {
            $NotDone | Where-Object { $_ -in $present } | Should -BeNullOrEmpty
        }

        It 'starts no browser' {
            $result.Processes | Should -BeNullOrEmpty
        }

        It 'completes the install when run again' {
            if ($Repair) {
                & $Repair
            }
            $again = Invoke-SetupCase -Case $case -Variant Install -Answers Yes, No
            $again.ExitCode | Should -Be 0 -Because $again.Output
            (Get-CaseRegistryKey -Case $case).Values.Count | Should -Be 6
        }
    }
}

Describe 'A failing uninstall step' {
    Context '<Name>' -ForEach @(
        @{ Name = 'the registry refuses to delete the key'; Deliverable = $tobul; Faults = 'RegistryKeyRemove'
            Arrange = { 'Requested registry access is not allowed.' }
            Done = @('Desktop', 'Programs'); NotDone = @('Key', 'Icon', 'Uninstaller') }
        @{ Name = 'the icon cannot be deleted: a folder with content in its place'; Deliverable = $sardenio
            Arrange = {
                Remove-Item -LiteralPath $case.Icon
                $null = New-Item -ItemType Directory -Path $case.Icon
                [IO.File]::WriteAllText((Join-Path $case.Icon 'inside'), 'x')
                'NonInteractive'
            }
            Repair = { Remove-Item -LiteralPath $case.Icon -Recurse }
            Done = @('Desktop', 'Programs', 'Key'); NotDone = @('Uninstaller') }
    ) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
            $null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
            Install-SetupCase -Case $case
            $mentioned = & $Arrange
            $faultNames = if ($Faults) { @($Faults) } else { @() }
            $result = Invoke-SetupCase -Case $case -Variant Uninstall -Answers Yes -Faults $faultNames
            # Done lists what is removed before the failure, NotDone what is still there after it.
            $present = @(Get-CaseInstalledPart -Case $case)
        }

        It 'shows the host''s message in an error box captioned with the display name' {
            $box = $result.Dialogs[-1]
            "$($box.Caption) | $($box.Buttons) | $($box.Icon)" |
                Should -BeExactly "$($Deliverable.Name) | OK | Error"
            $box.Text | Should -BeLike "*$mentioned*"
        }

        It 'ends with exit status 1' {
            $result.ExitCode | Should -Be 1
        }

        It 'lets go of the app''s lock before the error box: another run goes on while it is open' {
            $result.Dialogs[-1].LockFree | Should -BeTrue
        }

        It 'keeps deleted what was deleted before the failure' {
            $Done | Where-Object { $_ -in $present } | Should -BeNullOrEmpty
        }

        It 'leaves the rest in place' {
            $NotDone | Where-Object { $_ -notin $present } | Should -BeNullOrEmpty
        }

        It 'completes the uninstall when run again' {
            if ($Repair) {
                & $Repair
            }
            $again = Invoke-SetupCase -Case $case -Variant Uninstall -Answers Yes
            $again.ExitCode | Should -Be 0 -Because $again.Output
            $case.Folder | Should -Not -Exist
        }
    }
}

Describe 'A failure before the guarded section' -ForEach @(@{ Deliverable = $tobul }) {
    BeforeAll {
        $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
        $null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
        $result = Invoke-SetupCase -Case $case -Variant Install -Answers Yes -Environment @{ LOCALAPPDATA = $null }
    }

    It 'ends with a failure status' {
        $result.ExitCode | Should -Not -Be 0
    }

    It 'shows no box, as the host window is hidden' {
        $result.Dialogs | Should -BeNullOrEmpty
    }
}

Describe 'A lock that cannot be opened' {
    # Windows refuses the user's own run a lock that a run "as administrator" made while that run goes on.
    Context '<Variant> of <Deliverable.Name>' -ForEach @(
        @{ Variant = 'Install'; Deliverable = $sardenio; Installed = $false; Question = 'installQuestion' }
        @{ Variant = 'Uninstall'; Deliverable = $tobul; Installed = $true; Question = 'removeQuestion' }
    ) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
            $null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
            if ($Installed) {
                Install-SetupCase -Case $case
            }
            $before = @(Get-CaseInstalledPart -Case $case)
            $result = Invoke-SetupCase -Case $case -Variant $Variant -Answers Yes -Faults LockDenied
        }

        It 'says why in an error box after the question, never ending unseen' {
            $expected = @(
                Get-PromisedBox -Name $Question -Values @{ name = $Deliverable.Name }
                Get-PromisedBox -Name lockRefused -Values @{ name = $Deliverable.Name }
            )
            Format-CaseDialog $result.Dialogs | Should -BeExactly (Format-CaseDialog $expected)
            $result.ExitCode | Should -Be 1
        }

        It 'changes nothing' {
            @(Get-CaseInstalledPart -Case $case) | Should -Be $before
        }
    }
}

Describe 'A lock whose holder was ended while this run waits' {
    # Task Manager or a crash ends another run that holds the app's lock; the lock is left abandoned, and the
    # run that waits for it takes it over and completes.
    Context '<Variant> of <Deliverable.Name>' -ForEach @(
        @{ Variant = 'Install'; Deliverable = $sardenio; Installed = $false; Answers = 'Yes', 'No'
            Question = 'installQuestion'; Last = 'installed'
            After = 'Folder', 'Icon', 'Uninstaller', 'Desktop', 'Programs', 'Key', 'DisplayName' }
        @{ Variant = 'Uninstall'; Deliverable = $tobul; Installed = $true; Answers = 'Yes'
            Question = 'removeQuestion'; Last = 'removed'
            After = @() }
    ) {
        BeforeAll {
            $case = New-SetupCase -Deliverable $Deliverable -Root $TestDrive
            $null = Add-CaseBrowser -Case $case -In ProgramFiles -Browser Edge
            if ($Installed) {
                Install-SetupCase -Case $case
            }
            $result = Invoke-SetupCase -Case $case -Variant $Variant -Answers $Answers -Faults LockAbandoned
            $holder = [int][IO.File]::ReadAllText((Join-Path $case.Root 'lock-holder.pid'))
        }

        AfterAll {
            if ($holder) {
                Stop-Process -Id $holder -Force -ErrorAction SilentlyContinue
            }
        }

        It 'waits while the other run holds the lock, then takes it over and completes without an error box' {
            $expected = @(
                Get-PromisedBox -Name $Question -Values @{ name = $Deliverable.Name }
                Get-PromisedBox -Name $Last -Values @{ name = $Deliverable.Name }
            )
            Format-CaseDialog $result.Dialogs | Should -BeExactly (Format-CaseDialog $expected)
            $result.ExitCode | Should -Be 0 -Because $result.Output
        }

        It 'found the lock held at its question, and free at its last box' {
            $result.Dialogs.LockFree | Should -Be @($false, $true)
        }

        It 'outlived the other run' {
            Get-Process -Id $holder -ErrorAction SilentlyContinue | Should -BeNullOrEmpty
        }

        It 'leaves the app <Variant>ed whole' {
            @(Get-CaseInstalledPart -Case $case) | Should -Be @($After)
        }
    }
}
