# What a road checks, each difference from what a user must see in one sentence: a box's text and buttons,
# every item of an install read back (shortcut fields through the shell object, the icon's bytes, Uninstall.exe
# and its mark, the registry values), nothing left after a removal, and whether the setups refuse this user's
# folders by design. $Run is the run's state, shared by the kit's modules.
param([hashtable]$Run)

$ErrorActionPreference = 'Stop'

function Add-Difference {
    param([System.Collections.Generic.List[string]]$Differences, [string]$What, $Expected, $Actual)
    if ("$Expected" -cne "$Actual") {
        $Differences.Add("${What}: expected '$Expected', got '$Actual'")
    }
}

function Add-PathDifference {
    # As Add-Difference, where a path written in another of its forms (the short one that the setups give the
    # shell object) names the same file or folder.
    param([System.Collections.Generic.List[string]]$Differences, [string]$What, [string]$Expected, [string]$Actual)
    if ($Expected -cne $Actual) {
        $short = Get-ShortForm $Expected
        if (-not $short -or $short -cne (Get-ShortForm $Actual)) {
            Add-Difference $Differences $What $Expected $Actual
        }
    }
}

function Test-Box {
    # A box read back against the one the setups promise (Get-PromisedBox): its text and its buttons.
    param([System.Collections.Generic.List[string]]$Differences, [object]$Box, [object]$Promised)
    Add-Difference $Differences 'box text' $Promised.Text $Box.Text
    Add-Difference $Differences "buttons of '$($Promised.Text)'" ((Get-ButtonId $Promised.Buttons) -join ',') (
        $Box.Buttons -join ',')
}

function Test-SameBytes {
    param([string]$Path, [string]$Other)
    $bytes = [Convert]::ToBase64String([IO.File]::ReadAllBytes($Path))
    $bytes -ceq [Convert]::ToBase64String([IO.File]::ReadAllBytes($Other))
}

function Test-Installed {
    # Every item of an install read back: shortcuts, icon, Uninstall.exe, the key and its values.
    param([System.Collections.Generic.List[string]]$Differences, [object]$App, [string]$Download)
    foreach ($link in Get-AppLink -App $App) {
        if (-not (Test-Path -LiteralPath $link)) {
            $Differences.Add("no shortcut $link")
            continue
        }
        $read = Read-Link -Path $link
        Add-PathDifference $Differences "target of $link" $Run.Browser $read.TargetPath
        Add-Difference $Differences "arguments of $link" $App.Arguments $read.Arguments
        Add-Difference $Differences "description of $link" $App.Description $read.Description
        # "path,index"; Wine's shell object writes a blank after the comma.
        $iconPath, $iconIndex = $read.IconLocation -split ',\s*(?=\d+$)'
        Add-PathDifference $Differences "icon of $link" $App.Icon $iconPath
        Add-Difference $Differences "icon index of $link" '0' $iconIndex
        $browserFolder = Split-Path -Path $Run.Browser -Parent
        Add-PathDifference $Differences "working folder of $link" $browserFolder $read.WorkingDirectory
    }
    if (-not (Test-Path -LiteralPath $App.Icon -PathType Leaf)) {
        $Differences.Add("no icon $($App.Icon)")
    } elseif (-not (Test-SameBytes -Path $App.Icon -Other $App.IconFile)) {
        $Differences.Add("the icon $($App.Icon) is not the setup's")
    }
    if (-not (Test-Path -LiteralPath $App.Uninstaller -PathType Leaf)) {
        $Differences.Add("no $($App.Uninstaller)")
    } else {
        if ((Get-FileHash -LiteralPath $App.Uninstaller).Hash -ne (Get-FileHash -LiteralPath $App.Setup).Hash) {
            $Differences.Add("$($App.Uninstaller) is not a copy of the setup")
        }
        if ((Get-Item -LiteralPath $App.Uninstaller).IsReadOnly) {
            $Differences.Add("$($App.Uninstaller) is read-only")
        }
        if (Get-DownloadMark -Path $App.Uninstaller) {
            $Differences.Add("$($App.Uninstaller) carries the download's mark")
        }
    }
    if ($Download -and -not (Get-DownloadMark -Path $Download)) {
        $Differences.Add("the download $Download lost its mark")
    }
    if (-not (Test-Path -LiteralPath $App.Key)) {
        $Differences.Add("not in the list of installed programs: no key $($App.Key)")
        return
    }
    $values = Get-ItemProperty -LiteralPath $App.Key
    $expected = Get-PromisedRegistration -App $App
    foreach ($name in $expected.Keys) {
        Add-Difference $Differences "registry value $name" $expected[$name] $values.$name
    }
}

function Test-Removed {
    param([System.Collections.Generic.List[string]]$Differences, [object]$App)
    foreach ($item in @($App.Key, $App.Folder) + @(Get-AppLink -App $App)) {
        if (Test-Path -LiteralPath $item) {
            $Differences.Add("left behind: $item")
        }
    }
}

function Get-DesignRefusal {
    # Where the setups refuse this user's folders by design, the sentence of their refusal and why; nothing where
    # they install. They give the shell object the shortcuts' own paths, the browser's and the icon's, in that
    # order, and refuse the first that has no form the object takes, by their own rule (ConvertTo-ShellPath).
    param([object]$App)
    foreach ($path in @(Get-AppLink -App $App) + $Run.Browser + $App.Icon) {
        $converted = ConvertTo-ShellPath $path
        if (-not $converted.Path) {
            return [pscustomobject]@{
                Text = (Get-PromisedBox -Name outsideCodePage -Values @{ path = $path }).Text
                Reason = $converted.Why
            }
        }
    }
}

Export-ModuleMember -Function Add-Difference, Add-PathDifference, Test-Box, Test-SameBytes, Test-Installed,
    Test-Removed, Get-DesignRefusal
