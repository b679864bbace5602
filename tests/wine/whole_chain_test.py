"""The whole chain of one setup, from the download to the removal: the built
setup runs under Wine and hands over to the script host; what it handed over
runs in PowerShell 7 with the stand-ins for Windows; the uninstall command that
the install registered is started under Wine as Windows would start it, and
what that hands over runs again. Afterwards only the app's empty parent folder
is left: no shortcut, no registration, no copy of the setup.

    whole_chain_test.py RIG_DIR SETUP_EXE TEST_PROGRAM_DIR PWSH SCRIPT_TEST_DIR
"""
import json
import re
import subprocess
import sys
import unittest
from pathlib import Path, PureWindowsPath

from wine_rig import POWERSHELL, Rig, stop, wait_until

RIG = Rig(sys.argv[1])
SETUP = Path(sys.argv[2]).resolve()
PROGRAMS = Path(sys.argv[3]).resolve()
PWSH = sys.argv[4]
SETUP_HOST = Path(sys.argv[5]).resolve() / "Invoke-SetupHost.ps1"

SLUG = SETUP.stem.removesuffix("Setup")
BASE = PureWindowsPath(r"C:\tirvanta-tests") / f"whole-chain-{SLUG}"
DOWNLOADED = BASE / "Downloads" / SETUP.name
# The stand-ins' machine lives on drive C:, so that what the install writes there is
# also a file that Wine can start.
MACHINE = BASE / "machine"
REGISTRATION = rf"Software\Microsoft\Windows\CurrentVersion\Uninstall\Tirvanta-{SLUG}"
HOST_PREFIX = f'"{POWERSHELL}" '
# The script's run in pwsh takes a few seconds, most of it the start of PowerShell.
SCRIPT_SECONDS = 180


class WholeChainTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        RIG.place_script_host(PROGRAMS / "script-host-recorder.exe")
        RIG.fresh_folder(BASE)
        RIG.unix_path(DOWNLOADED).parent.mkdir(parents=True)
        RIG.unix_path(DOWNLOADED).write_bytes(SETUP.read_bytes())
        browser = RIG.unix_path(MACHINE / "ProgramFiles" / "Microsoft" / "Edge" / "Application" / "msedge.exe")
        browser.parent.mkdir(parents=True)
        browser.write_bytes(b"")

    def test_installs_and_removes_the_app(self):
        # The install: the downloaded setup, as Windows Explorer starts it.
        arguments, setup_path = self.hand_over("install", f'"{DOWNLOADED}"')
        self.assertEqual(DOWNLOADED, setup_path)
        self.run_script("install", arguments, setup_path, answers="Yes,No")

        uninstaller = RIG.unix_path(MACHINE / "LocalAppData" / "Tirvanta" / SLUG / "Uninstall.exe")
        self.assertEqual(SETUP.read_bytes(), uninstaller.read_bytes(), "Uninstall.exe is a copy of the setup")
        self.assertEqual(2, len(self.shortcuts()), "a Desktop and a Start-menu shortcut")
        registered = (self.registration() or {}).get("UninstallString")
        self.assertIsNotNone(registered, f"no UninstallString under {REGISTRATION}")

        # The removal: the registered command, with the stand-ins' path of Uninstall.exe
        # turned into the Windows path of the same file.
        match = re.fullmatch(r'"([^"]+)"( --uninstall)', registered)
        self.assertIsNotNone(match, f"registered uninstall command: {registered}")
        self.assertEqual(uninstaller, Path(match[1]))
        windows_uninstaller = PureWindowsPath("C:\\", *uninstaller.relative_to(RIG.drive_c).parts)
        arguments, setup_path = self.hand_over("uninstall", f'"{windows_uninstaller}"{match[2]}')
        self.assertEqual(windows_uninstaller, setup_path)
        self.run_script("uninstall", arguments, setup_path, answers="Yes")

        self.assertEqual([], self.shortcuts(), "shortcuts left")
        self.assertIsNone(self.registration(), "registration left")
        local_app_data = RIG.unix_path(MACHINE / "LocalAppData")
        self.assertEqual([local_app_data / "Tirvanta"], sorted(local_app_data.rglob("*")), "files left")

    def hand_over(self, name, command_line):
        """Starts the command line under Wine with the recording script host; returns the
        argument string it got and the setup path it was given."""
        record_dir = BASE / f"record {name}"
        record = RIG.fresh_folder(record_dir)
        line_file = BASE / f"{name} command line.txt"
        RIG.unix_path(line_file).write_bytes(command_line.encode("utf-8"))
        launcher = RIG.start(["wine", PROGRAMS / "start-command-line.exe", line_file],
                             cwd=RIG.unix_path(BASE), env={"TIRVANTA_TEST_RECORD_DIR": str(record_dir)})
        try:
            wait_until(lambda: (record / "ready").exists() or launcher.poll() not in (None, 0))
            self.assertTrue((record / "ready").exists(),
                            f"{name}: the script host was not started (exit status: {launcher.poll()})")
            self.assertTrue(wait_until(lambda: launcher.poll() is not None), f"{name}: the launcher did not end")
            self.assertEqual(0, launcher.returncode, f"{name}: exit status of the launcher")
        finally:
            (record / "release").touch()
            stop(launcher)
        host_command_line = (record / "command-line").read_bytes().decode("utf-16-le")
        self.assertTrue(host_command_line.startswith(HOST_PREFIX), f"{name}: {host_command_line[:120]}")
        setup_path = PureWindowsPath((record / "setup-path").read_bytes().decode("utf-16-le"))
        return host_command_line[len(HOST_PREFIX):], setup_path

    def run_script(self, name, arguments, setup_path, answers):
        argument_file = RIG.unix_path(BASE / f"{name} arguments.txt")
        argument_file.write_text(arguments, encoding="utf-8")
        process = subprocess.run(
            [PWSH, "-NoLogo", "-NoProfile", "-NonInteractive", "-File", SETUP_HOST,
             "-ArgumentFile", argument_file, "-CaseRoot", RIG.unix_path(MACHINE),
             "-Answers", answers, "-SetupPath", RIG.unix_path(setup_path)],
            env={**RIG.env, "SETUP_PWSH": PWSH}, stdin=subprocess.DEVNULL, capture_output=True, text=True,
            timeout=SCRIPT_SECONDS)
        dialogs = RIG.unix_path(MACHINE / "dialogs.json")
        self.assertEqual(0, process.returncode,
                         f"{name}: exit status of the script\n{process.stdout}{process.stderr}"
                         f"\nmessage boxes: {dialogs.read_text() if dialogs.exists() else 'none'}")

    def shortcuts(self):
        machine = RIG.unix_path(MACHINE)
        return sorted(path for folder in ("Desktop", "Start Menu") for path in (machine / folder).rglob("*.lnk"))

    def registration(self):
        """The values of the app's registry key by name; None without the key."""
        state = RIG.unix_path(MACHINE / "registry.json")
        keys = json.loads(state.read_text())["Keys"] if state.exists() else []
        for key in keys:
            if key["Path"].lower() == REGISTRATION.lower():
                return {value["Name"]: value["Data"] for value in key["Values"] or []}
        return None


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
