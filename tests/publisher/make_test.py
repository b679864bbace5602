"""`make` in a copy of the source tree, as a publisher first runs it: both
setups built and released unsigned into dist/, said so in one line. The copy
and its build stay for the tests of the publisher's later commands.

    make_test.py SOURCE_DIR TREE
"""
import json
import subprocess
import sys
import unittest
from pathlib import Path

from copied_tree import copy_source_tree, run

SOURCE_DIR, TREE = (Path(a).resolve() for a in sys.argv[1:3])


class Make(unittest.TestCase):
    def test_make_builds_and_releases_the_setups_unsigned(self):
        copy_source_tree(SOURCE_DIR, TREE)
        made = run(TREE, "make")
        self.assertEqual(0, made.returncode, made.stdout[-4000:] + made.stderr)
        self.assertEqual(1, made.stdout.count("the setups are not signed"), made.stdout)
        dist = TREE / "dist"
        manifest = json.loads((dist / "manifest.json").read_text())
        setups = sorted(path.name for path in (TREE / "build" / "setups").glob("*Setup.exe"))
        self.assertEqual(setups, [entry["file"] for entry in manifest])
        self.assertEqual([False] * len(setups), [entry["signed"] for entry in manifest])
        checked = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=dist, capture_output=True,
                                 text=True)
        self.assertEqual(0, checked.returncode, checked.stdout + checked.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
