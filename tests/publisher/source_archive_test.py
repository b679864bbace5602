"""The publisher's tests from a source archive (a release tarball, a host's "Download ZIP"): a tree without git's
data, holding the build outputs that a build there left. Its copy of itself holds the files that a git checkout
lists, no build output; the publisher's `make` and `make new-app` tests pass run from it, and the fresh Debian's
tree goes in whole.

    source_archive_test.py SOURCE_DIR WORK_DIR
"""
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "fresh-debian"))
import fresh_debian  # noqa: E402

SOURCE_DIR, WORK_DIR = (Path(a).resolve() for a in sys.argv[1:3])
ARCHIVE = WORK_DIR / "archive"
# What a build in the unpacked archive leaves, each in a place that .gitignore names.
BUILD_OUTPUTS = ["build/CMakeCache.txt", "dist/manifest.json", ".tools/nuget/pester/5.0/pester.psd1",
                 "tools/new-app/__pycache__/new_app.cpython-311.pyc", ".dist.new-1234/VimraTobulSetup.exe"]
BUILD_OUTPUT_TEXT = "a build's output in the archive\n"


def archive_files(tree):
    """The files that the archive's own copy of the tree takes: its tools run from it, without git."""
    listed = subprocess.run(["/usr/bin/python3", "-c", "import sys; sys.path.insert(0, 'tools/fresh-debian'); "
                             "import fresh_debian; print('\\n'.join(map(str, fresh_debian.source_files('.'))))"],
                            cwd=tree, capture_output=True, text=True, check=True)
    return sorted(listed.stdout.splitlines())


class SourceArchive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        fresh_debian.copy_source_tree(SOURCE_DIR, ARCHIVE)
        for output in BUILD_OUTPUTS:
            (ARCHIVE / output).parent.mkdir(parents=True, exist_ok=True)
            (ARCHIVE / output).write_text(BUILD_OUTPUT_TEXT)

    def test_the_archive_copies_the_files_of_a_checkout_and_no_build_output(self):
        self.assertFalse((ARCHIVE / ".git").exists())
        # The working tree's files as git lists them, less those deleted but not yet committed.
        checkout = sorted(str(name) for name in fresh_debian.source_files(SOURCE_DIR) if (SOURCE_DIR / name).is_file())
        self.assertEqual(checkout, archive_files(ARCHIVE))

    def test_the_publishers_make_and_new_app_tests_pass_from_the_archive(self):
        tree = WORK_DIR / "tree"
        for test in [["tests/publisher/make_test.py", ARCHIVE, tree],
                     ["tests/new-app/end_to_end_test.py", tree, WORK_DIR / "new-app"]]:
            with self.subTest(test[0]):
                (WORK_DIR / "new-app").mkdir(exist_ok=True)
                ran = subprocess.run(["/usr/bin/python3", ARCHIVE / test[0], *test[1:]], cwd=ARCHIVE,
                                     capture_output=True, text=True, timeout=1500, stdin=subprocess.DEVNULL)
                self.assertEqual(0, ran.returncode, ran.stdout[-4000:] + ran.stderr[-4000:])
        # The build's own outputs, none of those that the archive held.
        self.assertEqual([], [output for output in BUILD_OUTPUTS
                              if (tree / output).is_file() and (tree / output).read_text() == BUILD_OUTPUT_TEXT])

    def test_the_fresh_debians_tree_from_the_archive_holds_the_archives_files(self):
        root = WORK_DIR / "root"
        shutil.rmtree(root, ignore_errors=True)
        subprocess.run(["/usr/bin/python3", "-c", "import sys; sys.path.insert(0, 'tools/fresh-debian'); "
                        f"import fresh_debian, pathlib; fresh_debian.copy_tree(pathlib.Path({str(root)!r}))"],
                       cwd=ARCHIVE, check=True, capture_output=True)
        committed = subprocess.run(["git", "-C", root / fresh_debian.TREE_IN_ROOT.lstrip("/"), "ls-files", "-z"],
                                   capture_output=True, text=True, check=True).stdout
        self.assertEqual(archive_files(ARCHIVE), sorted(filter(None, committed.split("\0"))))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
