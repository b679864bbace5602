"""`make` in a copy of the source tree, as a publisher first runs it: both
setups built and released unsigned into dist/, said so in one line; then a
`make` with nothing to do, which prints the release's lines alone. The copy
and its build stay for the tests of the publisher's later commands.

    make_test.py [--source DIR] [--tree DIR]
"""
import json
import subprocess
import sys
import unittest

from tirvanta.publisher_tree import copy_source_tree, publisher_options, run

OPTIONS = publisher_options(__doc__)
SOURCE_DIR, TREE = OPTIONS.source, OPTIONS.tree


class Make(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        copy_source_tree(SOURCE_DIR, TREE)
        cls.first = run(TREE, "make")

    def test_make_builds_and_releases_the_setups_unsigned(self):
        made = self.first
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

    def test_then_make_with_nothing_to_do_prints_the_release_alone(self):
        self.assertEqual(0, self.first.returncode, self.first.stderr)
        again = run(TREE, "make")
        self.assertEqual((0, ""), (again.returncode, again.stderr), again.stdout)
        lines = again.stdout.splitlines()
        print("".join(f"the second make: {line}\n" for line in lines))
        dist = TREE / "dist"
        released = sorted(path.name for path in dist.iterdir())
        # The origin, the signing, then each file released: no line of the build's own.
        self.assertEqual(2 + len(released), len(lines), again.stdout)
        self.assertIn("the setups are built for ", lines[0])
        self.assertIn("the setups are not signed", lines[1])
        self.assertEqual(sorted(f"make-release: {dist / name} (" for name in released),
                         sorted(line[:line.index("(") + 1] for line in lines[2:]))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
