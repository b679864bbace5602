"""`make` refusing, in the publisher's copy of the source tree, as a publisher meets it: a setting at fault is
refused before anything is built, in one line that names the setting, its value and the rule; a profile at
fault is named once, with its field, in a line of its own however many setups are built side by side; and
the last line that the Makefile prints says what failed.

    make_refusals_test.py [--tree DIR] --work DIR
"""
import re
import shutil
import sys
import unittest

from tirvanta.publisher_tree import publisher_options, run

OPTIONS = publisher_options(__doc__, work=True)
TREE, WORK_DIR = OPTIONS.tree, OPTIONS.work
RULE = "a web origin is https:// and a host, with no path, no trailing '/', no blank and no quote"
NOT_CONFIGURED = ("make: the setups were not built: the configure step stopped (see the lines above and "
                  "build/configure.log)")
NOT_BUILT = "make: the setups were not built: see the lines above (the build's log: build/build.log)"


def state(*folders, pattern="*"):
    """Every file of the folders that `pattern` matches, with its size and time of change: what a refused make
    must leave as it was."""
    return {path: (path.stat().st_size, path.stat().st_mtime_ns)
            for folder in folders for path in sorted(folder.rglob(pattern)) if path.is_file()}


def released(tree):
    """The setups' images and the release: what a make that stops before the release must leave."""
    return {**state(tree / "build" / "setups", pattern="*Setup.exe"), **state(tree / "dist")}


def made_lines(made):
    """The lines the Makefile's recipes wrote to the standard error, make's own closing line about the recipe's
    status aside."""
    return [line for line in made.stderr.splitlines()
            if not re.fullmatch(r"make: \*\*\* \[Makefile:\d+: \w+\] Error \d+", line)]


class Refusals(unittest.TestCase):
    def setUp(self):
        # The origin the tree is built for, given back at the end: a refused origin stays in CMake's cache.
        self.origin = (TREE / "build" / "web-origin.txt").read_text().strip()
        self.addCleanup(self.build_again)
        self.built = state(TREE / "build" / "setups")
        self.released = released(TREE)

    def build_again(self):
        made = run(TREE, "make", f"CMAKE_OPTIONS=-DTIRVANTA_WEB_ORIGIN={self.origin}")
        self.assertEqual(0, made.returncode, made.stdout[-4000:] + made.stderr)

    def assert_nothing_built(self):
        """Not a file of the setups' build touched, nor of the release."""
        self.assertEqual(self.built, state(TREE / "build" / "setups"))
        self.assert_nothing_released()

    def assert_nothing_released(self):
        self.assertEqual(self.released, released(TREE))

    def test_a_web_origin_at_fault_is_refused_at_configure_in_one_line(self):
        # (the value as CMAKE_OPTIONS gives it to the shell, the origin, the fault)
        cases = [
            ("https://apps.example.com/", "https://apps.example.com/", "ends with '/'"),
            ("http://apps.example.com", "http://apps.example.com", "does not start with https://"),
            ("https://apps.example.com/kasir", "https://apps.example.com/kasir",
             "holds a path, a query or a fragment after its host"),
            ("'https://apps example.com'", "https://apps example.com", "holds a blank or a quote"),
            ("'https://apps.example.com\"'", "https://apps.example.com\"", "holds a blank or a quote"),
            ("https://", "https://", "has no host after https://"),
            ("", "", "is empty"),
        ]
        for given, origin, fault in cases:
            with self.subTest(origin=origin):
                made = run(TREE, "make", f"CMAKE_OPTIONS=-DTIRVANTA_WEB_ORIGIN={given}")
                self.assertEqual(2, made.returncode, made.stdout + made.stderr)
                refusal = f"TIRVANTA_WEB_ORIGIN '{origin}': {fault}; {RULE}"
                lines = [line.strip() for line in made_lines(made)]
                self.assertEqual(1, lines.count(refusal), made.stderr)
                self.assertEqual(NOT_CONFIGURED, lines[-1])
                self.assertNotIn("make-setup-payload", made.stdout + made.stderr)
                self.assert_nothing_built()
                self.assertEqual(self.origin, (TREE / "build" / "web-origin.txt").read_text().strip())

    def test_a_first_configure_refused_builds_nothing(self):
        build, dist = WORK_DIR / "refused-build", WORK_DIR / "refused-dist"
        shutil.rmtree(build, ignore_errors=True)
        made = run(TREE, "make", f"BUILD_DIR={build}", f"DIST_DIR={dist}",
                   "CMAKE_OPTIONS=-DTIRVANTA_WEB_ORIGIN=https://apps.example.com/")
        self.assertEqual(2, made.returncode, made.stdout + made.stderr)
        self.assertIn(f"TIRVANTA_WEB_ORIGIN 'https://apps.example.com/': ends with '/'; {RULE}", made.stderr)
        self.assertFalse((build / "setups").exists())
        self.assertFalse((build / "web-origin.txt").exists())
        self.assertFalse(dist.exists())

    def test_a_setting_of_make_at_fault_is_refused_in_one_line_before_any_step(self):
        (TREE / "docs" / "notes.txt").write_text("the publisher's own notes\n")
        self.addCleanup((TREE / "docs" / "notes.txt").unlink)
        docs = state(TREE / "docs")
        cases = [
            (["TESTING=maybe"], "TESTING='maybe': is none of: ON OFF"),
            (["DEPENDENCIES=everything"], "DEPENDENCIES='everything': is none of: build test"),
            (["FUZZ_SECONDS=ten"], "FUZZ_SECONDS='ten': is no whole number of seconds above 0"),
            (["BUILD_DIR=.."], "BUILD_DIR='..': is the source tree or holds it"),
            (["BUILD_DIR="], "BUILD_DIR='': is not the path of one folder without blanks"),
            (["DIST_DIR=."], "DIST_DIR='.': is the source tree or holds it"),
            (["DIST_DIR=docs"], "DIST_DIR='docs': holds files but no manifest.json; the release replaces DIST_DIR "
                                "whole, so it is a new or empty folder or a release"),
            (["DIST_DIR=build/dist"], "DIST_DIR='build/dist': is BUILD_DIR (build), inside it or holds it"),
            (["pictures", "APP=NoSuchApp"], "APP='NoSuchApp': is no app: APP is the slug of a folder of profiles/"),
            (["pictures", "APP=VimraTobul"], "OUT='': names no folder: the pictures of APP=VimraTobul go to OUT=DIR"),
        ]
        for arguments, refusal in cases:
            with self.subTest(arguments):
                made = run(TREE, "make", *arguments)
                self.assertEqual(2, made.returncode, made.stdout + made.stderr)
                self.assertEqual("", made.stdout)
                self.assertEqual(1, len(made.stderr.splitlines()), made.stderr)
                self.assertRegex(made.stderr, rf"^Makefile:\d+: \*\*\* {re.escape(refusal)}")
                self.assert_nothing_built()
                self.assertEqual(docs, state(TREE / "docs"))

    def add_profiles(self, profiles):
        """Profiles at fault ({slug: profile.txt}), with the logos of a shipped app, taken away at the end."""
        for slug, text in profiles.items():
            folder = TREE / "profiles" / slug
            shutil.copytree(TREE / "profiles" / "VimraTobul", folder)
            self.addCleanup(shutil.rmtree, folder)
            (folder / "profile.txt").write_text(text)

    def test_a_profile_at_fault_is_named_once_with_its_field(self):
        self.add_profiles({"KasirToko": "name=Kasir Toko\nslug=KasirToko\npath=/kasir toko\n"})
        made = run(TREE, "make")
        self.assertEqual(2, made.returncode, made.stdout + made.stderr)
        lines = made_lines(made)
        self.assertEqual(1, lines.count("make-setup-payload: profile KasirToko: path: holds a blank or a quote"),
                         made.stderr)
        self.assertEqual(1, sum("KasirToko" in line for line in lines if "make-setup-payload" in line), made.stderr)
        self.assertEqual(NOT_BUILT, lines[-1])
        self.assert_nothing_released()

    def test_the_refusals_of_setups_built_side_by_side_stay_whole_lines(self):
        faults = ["path=/kasir toko", "path=/kasir'toko", "name=Kasir: Toko", "path=kasir-toko", "name=CON",
                  "name=Kasir Toko."]
        refusals = ["path: holds a blank or a quote", "path: holds a blank or a quote",
                    "name: holds a character that Windows file names cannot hold", "path: does not start with '/'",
                    "name: is a Windows device name", "name: starts or ends with a blank, or ends with a dot"]
        profiles, expected = {}, {}
        for number in range(18):
            slug = f"Kasir{number:02}"
            values = {"name": f"Kasir {number:02}", "slug": slug, "path": f"/kasir-{number:02}"}
            key, value = faults[number % len(faults)].split("=", 1)
            values[key] = value
            profiles[slug] = "".join(f"{key}={value}\n" for key, value in values.items())
            expected[slug] = f"make-setup-payload: profile {slug}: {refusals[number % len(refusals)]}"
        self.add_profiles(profiles)
        made = run(TREE, "make")
        self.assertEqual(2, made.returncode, made.stdout + made.stderr)
        lines = made_lines(made)
        # Each refusal whole, in a line of its own; besides them only make's lines about what stopped.
        told = [line for line in lines if not re.match(r"g?make(\[\d+\])?: ", line)]
        self.assertEqual(sorted(expected.values()), sorted(told), made.stderr)
        self.assertEqual(NOT_BUILT, lines[-1])
        self.assert_nothing_released()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
