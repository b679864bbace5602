"""What a built setup hands over to the script host under Wine: the exact
command line, its own path in TIRVANTA_VIMRA_SETUP_PATH and the system
directory as current directory, whatever folder the setup was started from,
and that it exits with 0 while the script host still runs.

    hand_over_test.py --rig RIG --setup SLUG [--from PRODUCT]

The setup is the build's, or that of a product of the tests (signed-setups).
"""
import argparse
import sys
import unittest
from pathlib import PureWindowsPath

from tirvanta import inspected_setup
from tirvanta.promises import PROMISES
from tirvanta.test_paths import BUILD
from tirvanta.wine_rig import POWERSHELL, Rig, stop, wait_until

parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
parser.add_argument("--rig", required=True)
parser.add_argument("--setup", required=True, metavar="SLUG")
parser.add_argument("--from", dest="product")
OPTIONS = parser.parse_args()
RIG = Rig(BUILD.rig(OPTIONS.rig))
SETUP = BUILD.setup(OPTIONS.setup, OPTIONS.product)
PROGRAMS = BUILD.test_programs
RECORDER = PROGRAMS / "script-host-recorder.exe"
START_COMMAND_LINE = PROGRAMS / "start-command-line.exe"
INSPECT_SETUP = BUILD.inspector

SLUG = SETUP.stem.removesuffix("Setup")
BASE = PureWindowsPath(r"C:\tirvanta-tests") / f"hand-over-{SLUG}"
# The folder the launcher is started in; the script host must not stand in it.
CURRENT_DIRECTORY = BASE / "current directory"
SYSTEM_DIRECTORY = PureWindowsPath(r"C:\windows\system32")
DOWNLOADED = BASE / "Downloads" / SETUP.name
UNINSTALLER = BASE / "installed app" / "Uninstall.exe"

# How each copy is started: None runs it the way Wine runs a program given to
# it, otherwise the exact command line goes to CreateProcessW.
CASES = [
    # name, program, command line, argument string expected
    ("setup started without arguments", DOWNLOADED, None, "install"),
    ("Uninstall.exe started with --uninstall", UNINSTALLER, f'"{UNINSTALLER}" {PROMISES["uninstallSwitch"]}',
     "uninstall"),
    ("Uninstall.exe started without arguments", UNINSTALLER, f'"{UNINSTALLER}"', "install"),
]


def utf16(text):
    return str(text).encode("utf-16-le")


class HandOverTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.argument_strings = inspected_setup.extract(INSPECT_SETUP, SETUP).arguments
        RIG.place_script_host(RECORDER)
        RIG.fresh_folder(BASE)
        RIG.fresh_folder(CURRENT_DIRECTORY)
        for program in (DOWNLOADED, UNINSTALLER):
            RIG.unix_path(program).parent.mkdir(parents=True, exist_ok=True)
            RIG.unix_path(program).write_bytes(SETUP.read_bytes())

    def test_hands_over_to_the_script_host_and_exits_at_once(self):
        for number, (name, program, command_line, variant) in enumerate(CASES):
            with self.subTest(f"{SLUG}: {name}"):
                record = self.start_and_record(number, program, command_line)
                self.assertEqual(utf16(f'"{POWERSHELL}" ') + utf16(self.argument_strings[variant]),
                                 record["command-line"], f"command line (expected the {variant} argument string)")
                self.assertEqual(utf16(program), record["setup-path"], PROMISES["setupPathVariable"])
                self.assertEqual(utf16(SYSTEM_DIRECTORY), record["current-directory"], "current directory")

    def start_and_record(self, number, program, command_line):
        """Starts the launcher, holds the stand-in until the launcher has ended, and returns what it recorded."""
        record_dir = BASE / f"record {number}"
        record = RIG.fresh_folder(record_dir)
        if command_line is None:
            arguments = ["wine", program]
        else:
            line_file = BASE / f"command line {number}.txt"
            RIG.unix_path(line_file).write_bytes(command_line.encode("utf-8"))
            arguments = ["wine", START_COMMAND_LINE, line_file]
        launcher = RIG.start(arguments, cwd=RIG.unix_path(CURRENT_DIRECTORY),
                             # The launcher must replace whatever value it inherits.
                             env={"TIRVANTA_TEST_RECORD_DIR": str(record_dir),
                                  PROMISES["setupPathVariable"]: r"C:\stale\value.exe"})
        try:
            wait_until(lambda: (record / "ready").exists() or launcher.poll() not in (None, 0))
            self.assertTrue((record / "ready").exists(),
                            f"the script host was not started (launcher exit status: {launcher.poll()})")
            self.assertTrue(wait_until(lambda: launcher.poll() is not None),
                            "the launcher is still running while the script host runs: it waits for its child")
            self.assertEqual(0, launcher.returncode, "exit status of the launcher")
            self.assertTrue((record / "alive").exists(), "the script host ended before the launcher did")
        finally:
            (record / "release").touch()
            stop(launcher)
            stand_in_ended = wait_until(lambda: not (record / "alive").exists())
        self.assertTrue(stand_in_ended, "the stand-in did not end when released")
        return {part: (record / part).read_bytes() if (record / part).exists() else None
                for part in ("command-line", "setup-path", "current-directory")}


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
