"""`make windows-kit` in the publisher's copy of the source tree, as the
README gives it: one zip in the build folder with the run and its modules, its
helpers and each setup that the build lists with its values, a README that
names them and the web origin they were built for, the same bytes when made
again.

    windows_kit_test.py [--tree DIR]
"""
import json
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

from tirvanta.publisher_tree import publisher_options, run

TREE = publisher_options(__doc__).tree
TOP = "tirvanta-windows-kit"


class MakeWindowsKit(unittest.TestCase):
    def test_make_windows_kit_zips_the_run_and_the_built_setups(self):
        made = run(TREE, "make", "windows-kit")
        self.assertEqual(0, made.returncode, made.stdout[-4000:] + made.stderr)
        kit_path = TREE / "build" / "windows-kit.zip"
        self.assertIn(f"make-kit: build/windows-kit.zip: unzip it on a Windows PC and run {TOP}\\Run-Tests.cmd",
                      made.stdout)
        first = kit_path.read_bytes()
        listed = json.loads((TREE / "build" / "setups" / "setups.json").read_text(encoding="utf-8"))
        origin = (TREE / "build" / "web-origin.txt").read_text(encoding="utf-8").strip()
        modules = [path.name for path in (TREE / "tests" / "windows-kit").glob("*.psm1")]
        with zipfile.ZipFile(kit_path) as kit:
            names = kit.namelist()
            for name in ("Test-Setups.ps1", "Run-Tests.cmd", "README.txt", "helpers/answer-box.exe",
                         "helpers/answer-together.exe", "helpers/app-windows.exe", "helpers/chromium-like-browser.exe",
                         "helpers/cut-off-at-call.exe", "setups/setups.json", "setups/promises.json", *modules):
                self.assertIn(f"{TOP}/{name}", names)
            self.assertTrue(modules)
            self.assertEqual(listed, json.loads(kit.read(f"{TOP}/setups/setups.json")))
            readme = kit.read(f"{TOP}/README.txt").decode("ascii")
            self.assertIn(f"The kit holds {len(listed)} setups, built for the web origin {origin}", readme)
            self.assertNotIn("\n", readme.replace("\r\n", ""), "README.txt with a line end that is not CRLF")
            for entry in listed:
                slug, setup = entry["slug"], TREE / "build" / "setups" / entry["file"]
                self.assertEqual(setup.read_bytes(), kit.read(f"{TOP}/setups/{setup.name}"))
                described = json.loads(kit.read(f"{TOP}/setups/{slug}/setup.json"))
                self.assertEqual(slug, described["slug"])
                self.assertRegex(readme, rf"\r\n    {re.escape(described['name'])} +setups\\{re.escape(setup.name)}\r\n")
                self.assertIn(f"{TOP}/setups/{slug}/{slug}.ico", names)
                self.assertIn(f"{TOP}/setups/{slug}/install.ps1", names)
        again = run(TREE, "make", "windows-kit")
        self.assertEqual(0, again.returncode, again.stdout[-4000:] + again.stderr)
        self.assertEqual(first, kit_path.read_bytes(), "the kit differs from one make to the next")

    def test_the_released_setups_make_a_kit_of_their_own(self):
        # As the README's make leaves dist/, signed or not: the kit of what is released, with the kit's own
        # programs that make windows-kit builds.
        built = run(TREE, "make", "windows-kit")
        self.assertEqual(0, built.returncode, built.stdout[-4000:] + built.stderr)
        dist = TREE / "dist"
        with tempfile.TemporaryDirectory() as scratch:
            out = Path(scratch) / "kit.zip"
            made = subprocess.run([sys.executable, TREE / "tools" / "windows-kit" / "make_kit.py", TREE / "build",
                                   "--setups", dist, "--out", out], capture_output=True, text=True, timeout=300)
            self.assertEqual(0, made.returncode, made.stderr)
            with zipfile.ZipFile(out) as kit:
                listed = json.loads(kit.read(f"{TOP}/setups/setups.json"))
                released = sorted(dist.glob("*Setup.exe"))
                self.assertEqual([setup.name for setup in released], [entry["file"] for entry in listed])
                for setup in released:
                    self.assertEqual(setup.read_bytes(), kit.read(f"{TOP}/setups/{setup.name}"))

    def test_a_kit_file_that_windows_would_read_wrong_is_refused_and_no_zip_left(self):
        # Windows PowerShell 5.1 reads a script without a byte-order mark in the ANSI code page, cmd.exe and
        # Notepad want CRLF; the README's list of setups has its one place.
        cases = [
            ("a module with a letter outside ASCII", "Kit.Roads.psm1", lambda text: text + b"# Se\xc3\xb1or\r\n",
             "tests/windows-kit/Kit.Roads.psm1 holds a character outside ASCII"),
            ("README.txt with a line end without CR", "README.txt", lambda text: text + b"one more line\n",
             "tests/windows-kit/README.txt has a line end without CR; cmd.exe and Notepad need CRLF"),
            ("Run-Tests.cmd with a line end without CR", "Run-Tests.cmd", lambda text: text.replace(b"\r\n", b"\n", 1),
             "tests/windows-kit/Run-Tests.cmd has a line end without CR; cmd.exe and Notepad need CRLF"),
            ("README.txt without the place of the list", "README.txt",
             lambda text: text.replace(b"[the setups of this kit]", b""),
             "tests/windows-kit/README.txt lacks the line [the setups of this kit]"),
        ]
        for name, damaged, damage, refusal in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                copy = Path(scratch) / "tree"
                for folder in "tools/windows-kit", "tools/make-release", "tests/windows-kit":
                    shutil.copytree(TREE / folder, copy / folder)
                target = copy / "tests" / "windows-kit" / damaged
                target.write_bytes(damage(target.read_bytes()))
                out = Path(scratch) / "kit.zip"
                made = subprocess.run([sys.executable, copy / "tools" / "windows-kit" / "make_kit.py", TREE / "build",
                                       "--out", out], capture_output=True, text=True, timeout=300)
                self.assertEqual((1, f"make-kit: {refusal}\n"), (made.returncode, made.stderr))
                self.assertEqual([], list(Path(scratch).glob("kit.zip*")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
