$ErrorActionPreference = 'Stop'
Add-Type -AssemblyName System.Windows.Forms
$folder = Join-Path $env:LOCALAPPDATA "Tirvanta\$slug"
$icon = Join-Path $folder "$slug.ico"
$uninstaller = Join-Path $folder 'Uninstall.exe'
$registration = "HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tirvanta-$slug"
$shell = New-Object -ComObject WScript.Shell
$linkPaths = @(
    (Join-Path $shell.SpecialFolders.Item('Desktop') "$name.lnk")
    (Join-Path $shell.SpecialFolders.Item('Programs') "$name.lnk")
) | Select-Object -Unique
$browserArguments = "--app=$url"
$linkDescription = "Tirvanta - $name"

function Test-OwnedLink {
    param([string]$Path)
    $link = $shell.CreateShortcut($Path)
    $link.Description -eq $linkDescription -and $link.Arguments -eq $browserArguments
}

try {
    if ($remove) {
        $text = "Hapus $name dari Windows? Akun dan data di Tirvanta tetap tersimpan."
        if ([Windows.Forms.MessageBox]::Show($text, $name, 'YesNo', 'Question') -ne 'Yes') {
            return
        }
        foreach ($path in $linkPaths) {
            if ((Test-Path -LiteralPath $path) -and (Test-OwnedLink $path)) {
                Remove-Item -LiteralPath $path
            }
        }
        if (Test-Path -LiteralPath $registration) {
            Remove-Item -LiteralPath $registration
        }
        # The app's own files go even when read-only, as an older install left a read-only setup's copy.
        foreach ($path in $icon, $uninstaller) {
            if (Test-Path -LiteralPath $path) {
                Remove-Item -LiteralPath $path -Force
            }
        }
        # Anything left in the folder belongs to the user, so the folder stays.
        if ((Test-Path -LiteralPath $folder) -and -not (Get-ChildItem -LiteralPath $folder -Force)) {
            Remove-Item -LiteralPath $folder
        }
        $null = [Windows.Forms.MessageBox]::Show("$name sudah dihapus dari Windows.", $name)
        return
    }

    $text = "Pasang $name dan buat pintasan di Desktop serta menu Start?"
    if ([Windows.Forms.MessageBox]::Show($text, $name, 'YesNo', 'Question') -ne 'Yes') {
        return
    }
    $browserPaths = 'Microsoft\Edge\Application\msedge.exe', 'Google\Chrome\Application\chrome.exe'
    $candidates = foreach ($browserPath in $browserPaths) {
        foreach ($root in ${env:ProgramFiles(x86)}, $env:ProgramFiles, $env:LOCALAPPDATA) {
            if ($root) {
                Join-Path $root $browserPath
            }
        }
    }
    $browser = $candidates | Where-Object { Test-Path -LiteralPath $_ -PathType Leaf } | Select-Object -First 1
    if (-not $browser) {
        throw 'Pasang Microsoft Edge atau Google Chrome, lalu jalankan installer lagi.'
    }
    # All tests come before the first change: a foreign shortcut must stop the flow with nothing written.
    foreach ($path in $linkPaths) {
        if ((Test-Path -LiteralPath $path) -and -not (Test-OwnedLink $path)) {
            throw "Pintasan dengan nama yang sama sudah ada. Ubah nama pintasan lama di $path, lalu coba lagi."
        }
    }

    $null = New-Item -ItemType Directory -Path $folder -Force
    [IO.File]::WriteAllBytes($icon, [Convert]::FromBase64String($iconBytes))
    # Started as the installed Uninstall.exe, the setup would copy itself onto itself.
    if ($env:TIRVANTA_VIMRA_SETUP_PATH -ne $uninstaller) {
        Copy-Item -LiteralPath $env:TIRVANTA_VIMRA_SETUP_PATH -Destination $uninstaller -Force
    }
    # A copy keeps the attributes of its source, and a setup from a disc, a share or an archive may be
    # read-only; Uninstall.exe must stay removable.
    [IO.File]::SetAttributes($uninstaller, 'Normal')
    # It also keeps the download's mark (Zone.Identifier), and Windows would check Uninstall.exe as a download.
    Unblock-File -LiteralPath $uninstaller
    foreach ($path in $linkPaths) {
        $link = $shell.CreateShortcut($path)
        $link.TargetPath = $browser
        $link.Arguments = $browserArguments
        $link.IconLocation = $icon
        $link.Description = $linkDescription
        $link.WorkingDirectory = Split-Path -Path $browser -Parent
        $link.Save()
    }
    $null = New-Item -Path $registration -Force
    $values = @{
        DisplayName = $name
        DisplayVersion = '1.0.0'
        Publisher = 'Tirvanta'
        DisplayIcon = $icon
        InstallLocation = $folder
        UninstallString = """$uninstaller"" --uninstall"
    }
    foreach ($entry in $values.Keys) {
        $data = $values[$entry]
        $null = New-ItemProperty -LiteralPath $registration -Name $entry -Value $data -PropertyType String -Force
    }

    $text = "$name sudah terpasang. Buka sekarang?"
    if ([Windows.Forms.MessageBox]::Show($text, $name, 'YesNo', 'Information') -eq 'Yes') {
        Start-Process -FilePath $browser -ArgumentList $browserArguments
    }
} catch {
    $null = [Windows.Forms.MessageBox]::Show($_.Exception.Message, $name, 'OK', 'Error')
    exit 1
}
