"""The publisher's tests from a source archive (a release tarball, a host's "Download ZIP"): a tree without git's
data, holding the build outputs that a build there left. Its copy of itself holds the files that a git checkout
lists, no build output; the publisher's `make` and `make new-app` tests pass run from it, and the fresh Debian's
tree goes in whole.

    source_archive_test.py --work DIR
"""
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

from tirvanta import source_tree
from tirvanta.publisher_tree import publisher_options

OPTIONS = publisher_options(__doc__, work=True)
SOURCE_DIR, WORK_DIR = OPTIONS.source, OPTIONS.work
ARCHIVE = WORK_DIR / "archive"
# What a build in the unpacked archive leaves, each in a place that .gitignore names.
BUILD_OUTPUTS = ["build/CMakeCache.txt", "dist/manifest.json", ".tools/nuget/pester/5.0/pester.psd1",
                 "tools/new-app/__pycache__/new_app.cpython-311.pyc", ".dist.new-1234/VimraTobulSetup.exe"]
BUILD_OUTPUT_TEXT = "a build's output in the archive\n"


def from_archive(tree):
    """The environment of a program run from the archive `tree`: its own library on the path, as its make gives
    its tools."""
    return dict(os.environ, PYTHONPATH=str(Path(tree) / "pylib"))


def archive_files(tree):
    """The files that the archive's own copy of the tree takes: its tools run from it, without git."""
    listed = subprocess.run(["/usr/bin/python3", "-c", "from tirvanta import source_tree; "
                             "print('\\n'.join(map(str, source_tree.source_files('.'))))"],
                            cwd=tree, env=from_archive(tree), capture_output=True, text=True, check=True)
    return sorted(listed.stdout.splitlines())


class SourceArchive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        source_tree.copy_source_tree(SOURCE_DIR, ARCHIVE)
        for output in BUILD_OUTPUTS:
            (ARCHIVE / output).parent.mkdir(parents=True, exist_ok=True)
            (ARCHIVE / output).write_text(BUILD_OUTPUT_TEXT)

    def test_the_archive_copies_the_files_of_a_checkout_and_no_build_output(self):
        self.assertFalse((ARCHIVE / ".git").exists())
        # The working tree's files as git lists them, less those deleted but not yet committed.
        checkout = sorted(str(name) for name in source_tree.source_files(SOURCE_DIR) if (SOURCE_DIR / name).is_file())
        self.assertEqual(checkout, archive_files(ARCHIVE))

    def test_the_publishers_make_and_new_app_tests_pass_from_the_archive(self):
        tree = WORK_DIR / "tree"
        for test in [["tests/publisher/make_test.py", "--source", ARCHIVE, "--tree", tree],
                     ["tests/new-app/end_to_end_test.py", "--tree", tree, "--work", WORK_DIR / "new-app"]]:
            with self.subTest(test[0]):
                (WORK_DIR / "new-app").mkdir(exist_ok=True)
                ran = subprocess.run(["/usr/bin/python3", ARCHIVE / test[0], *test[1:]], cwd=ARCHIVE,
                                     env=from_archive(ARCHIVE), capture_output=True, text=True, timeout=1500,
                                     stdin=subprocess.DEVNULL)
                self.assertEqual(0, ran.returncode, ran.stdout[-4000:] + ran.stderr[-4000:])
        # The build's own outputs, none of those that the archive held.
        self.assertEqual([], [output for output in BUILD_OUTPUTS
                              if (tree / output).is_file() and (tree / output).read_text() == BUILD_OUTPUT_TEXT])

    def test_the_fresh_debians_tree_from_the_archive_holds_the_archives_files(self):
        root = WORK_DIR / "root"
        shutil.rmtree(root, ignore_errors=True)
        # The copy that tools/fresh-debian makes of its own tree, made by the archive's own library.
        tree = root / "tirvanta"
        subprocess.run(["/usr/bin/python3", "-c", "import pathlib; from tirvanta import source_tree; "
                        f"source_tree.checkout_copy(pathlib.Path('.'), pathlib.Path({str(tree)!r}))"],
                       cwd=ARCHIVE, env=from_archive(ARCHIVE), check=True, capture_output=True)
        committed = subprocess.run(["git", "-C", tree, "ls-files", "-z"],
                                   capture_output=True, text=True, check=True).stdout
        self.assertEqual(archive_files(ARCHIVE), sorted(filter(None, committed.split("\0"))))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
