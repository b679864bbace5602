"""`make windows-kit` in the publisher's copy of the source tree, as the
README gives it: one zip in the build folder with the run, its helpers and
each built setup with its values, the same bytes when made again.

    windows_kit_test.py TREE
"""
import json
import sys
import unittest
import zipfile
from pathlib import Path

from copied_tree import run

TREE = Path(sys.argv[1]).resolve()
TOP = "tirvanta-windows-kit"


class MakeWindowsKit(unittest.TestCase):
    def test_make_windows_kit_zips_the_run_and_the_built_setups(self):
        made = run(TREE, "make", "windows-kit")
        self.assertEqual(0, made.returncode, made.stdout[-4000:] + made.stderr)
        kit_path = TREE / "build" / "windows-kit.zip"
        self.assertIn(f"make-kit: build/windows-kit.zip: unzip it on a Windows PC and run {TOP}\\Run-Tests.cmd",
                      made.stdout)
        first = kit_path.read_bytes()
        with zipfile.ZipFile(kit_path) as kit:
            names = kit.namelist()
            for name in ("Test-Setups.ps1", "Run-Tests.cmd", "README.txt", "helpers/answer-box.exe",
                         "helpers/answer-together.exe", "helpers/app-windows.exe", "helpers/chromium-like-browser.exe",
                         "helpers/cut-off-at-call.exe"):
                self.assertIn(f"{TOP}/{name}", names)
            for setup in sorted((TREE / "build" / "setups").glob("*Setup.exe")):
                slug = setup.name.removesuffix("Setup.exe")
                self.assertEqual(setup.read_bytes(), kit.read(f"{TOP}/setups/{setup.name}"))
                self.assertEqual(slug, json.loads(kit.read(f"{TOP}/setups/{slug}/setup.json"))["slug"])
                self.assertIn(f"{TOP}/setups/{slug}/{slug}.ico", names)
        again = run(TREE, "make", "windows-kit")
        self.assertEqual(0, again.returncode, again.stdout[-4000:] + again.stderr)
        self.assertEqual(first, kit_path.read_bytes(), "the kit differs from one make to the next")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
