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
# The shell object takes paths in its process's ANSI code page (GetACP), fixed at start-up: code page 0, in
# Windows PowerShell 5.1 and 7. The registry names a new one at once when the system locale changes.
$ansi = [Text.Encoding]::GetEncoding(0)

function ConvertTo-ShellPath {
    param([string]$Path)
    if ($ansi.GetString($ansi.GetBytes($Path)) -ceq $Path) {
        return $Path
    }
    # The app's names below its deepest folder are ASCII.
    $folder = $Path
    while (-not (Test-Path -LiteralPath $folder -PathType Container)) {
        $folder = Split-Path -Path $folder -Parent
    }
    # Made only here: a machine may lack them, and most paths never need them.
    if (-not $fileSystem) {
        $script:fileSystem = New-Object -ComObject Scripting.FileSystemObject
        $script:shellFolders = New-Object -ComObject Shell.Application
    }
    $short = $fileSystem.GetFolder($folder).ShortPath
    $shellPath = "$short" + $Path.Substring($folder.Length)
    # Only a short path under which the shell finds the same folder: it may be empty, or name another or none.
    $found = if ($short) { $shellFolders.NameSpace($short) }
    if (-not $found -or $found.Self.Path -ne $shellFolders.NameSpace($folder).Self.Path -or
        $ansi.GetString($ansi.GetBytes($shellPath)) -cne $shellPath) {
        throw "Pintasan tidak dapat dibuat untuk $Path karena hurufnya di luar Bahasa untuk program " +
        'non-Unicode dan salah satu foldernya tidak punya nama pendek 8.3 yang dapat ditulis dalam bahasa itu.'
    }
    $shellPath
}

function Wait-Turn {
    # One run at a time changes the app. Made here, in the guarded section: a lock that a run "as
    # administrator" made refuses the user's runs.
    try {
        $script:turn = New-Object -TypeName Threading.Mutex -ArgumentList $false, "Local\Tirvanta-$slug"
        try {
            $null = $turn.WaitOne()
        } catch [Threading.AbandonedMutexException] {
            # Its last holder ended without letting go; the lock is this run's now.
        }
    } catch {
        throw "$name tidak dapat menunggu installer lain yang sedang memasang atau menghapusnya, misalnya yang " +
        'dijalankan sebagai administrator; tutup installer itu, lalu coba lagi.'
    }
    $script:turnTaken = $true
}

function Complete-Turn {
    # Before every box, as a run waiting for the lock has no window; closed, so no later run meets a kept one.
    if ($turnTaken) {
        $script:turnTaken = $false
        $turn.ReleaseMutex()
        $turn.Dispose()
    }
}

function Test-OwnedLink {
    param([string]$Path)
    $link = $shell.CreateShortcut((ConvertTo-ShellPath $Path))
    $link.Description -eq $linkDescription -and $link.Arguments -eq $browserArguments
}

try {
    if ($remove) {
        $text = "Hapus $name dari Windows? Akun dan data di Tirvanta tetap tersimpan."
        if ([Windows.Forms.MessageBox]::Show($text, $name, 'YesNo', 'Question') -ne 'Yes') {
            return
        }
        Wait-Turn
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
        Complete-Turn
        $null = [Windows.Forms.MessageBox]::Show("$name sudah dihapus dari Windows.", $name)
        return
    }

    $text = "Pasang $name dan buat pintasan di Desktop serta menu Start?"
    if ([Windows.Forms.MessageBox]::Show($text, $name, 'YesNo', 'Question') -ne 'Yes') {
        return
    }
    Wait-Turn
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
    $shellPaths = @{}
    foreach ($path in @($linkPaths) + $browser + $icon) {
        $shellPaths[$path] = ConvertTo-ShellPath $path
    }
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
    # A copy also keeps the browser's mark of a download (the Zone.Identifier stream), with which every
    # later start of Uninstall.exe would meet Windows' check of downloaded programs again.
    Unblock-File -LiteralPath $uninstaller
    foreach ($path in $linkPaths) {
        $link = $shell.CreateShortcut($shellPaths[$path])
        $link.TargetPath = $shellPaths[$browser]
        $link.Arguments = $browserArguments
        $link.IconLocation = $shellPaths[$icon]
        $link.Description = $linkDescription
        $link.WorkingDirectory = Split-Path -Path $shellPaths[$browser] -Parent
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
    Complete-Turn

    $text = "$name sudah terpasang. Buka sekarang?"
    if ([Windows.Forms.MessageBox]::Show($text, $name, 'YesNo', 'Information') -eq 'Yes') {
        Start-Process -FilePath $browser -ArgumentList $browserArguments
    }
} catch {
    $message = $_.Exception.Message
    Complete-Turn
    $null = [Windows.Forms.MessageBox]::Show($message, $name, 'OK', 'Error')
    exit 1
}
