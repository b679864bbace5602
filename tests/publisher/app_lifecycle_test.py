"""An app added, renamed and removed in the publisher's copy of the source tree, each as the README gives it
and each followed by `make`: added with `make new-app`, renamed by renaming its folder and its slug=, removed by
deleting its folder. After each, the release (its setups, SHA256SUMS and manifest.json) and the zip of
`make windows-kit` hold exactly the apps of profiles/: never one that was renamed or removed.

    app_lifecycle_test.py [--tree DIR]
"""
import shutil
import subprocess
import sys
import unittest

from tirvanta.publisher_tree import LOGO_SVG, kit_apps, new_app, profile_slugs, publisher_options, released_apps, run

TREE = publisher_options(__doc__).tree
NAME, SLUG, RENAMED = "Uji Siklus", "UjiSiklus", "UjiSiklusBaru"


class AppLifecycle(unittest.TestCase):
    def make_and_check(self, step, apps):
        """`make`, then `make windows-kit`: both as a publisher types them, and each holding `apps` exactly."""
        self.assertEqual(sorted(apps), profile_slugs(TREE), step)
        made = run(TREE, "make")
        self.assertEqual(0, made.returncode, f"{step}: " + made.stdout[-4000:] + made.stderr)
        for part, slugs in released_apps(TREE).items():
            self.assertEqual(set(apps), slugs, f"{step}: dist/'s {part}")
        checked = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=TREE / "dist",
                                 capture_output=True, text=True)
        self.assertEqual(0, checked.returncode, f"{step}: " + checked.stdout + checked.stderr)
        kit = run(TREE, "make", "windows-kit")
        self.assertEqual(0, kit.returncode, f"{step}: " + kit.stdout[-4000:] + kit.stderr)
        for part, slugs in kit_apps(TREE / "build" / "windows-kit.zip").items():
            self.assertEqual(set(apps), slugs, f"{step}: the kit's {part}")

    def test_an_app_added_renamed_and_removed_is_released_exactly_as_profiles_holds_it(self):
        before = profile_slugs(TREE)
        for slug in SLUG, RENAMED:
            self.addCleanup(shutil.rmtree, TREE / "profiles" / slug, ignore_errors=True)

        made = new_app(TREE, NAME, SLUG, "/uji-siklus", LOGO_SVG)
        self.assertEqual(0, made.returncode, made.stdout + made.stderr)
        self.make_and_check("added", before + [SLUG])

        folder = TREE / "profiles" / RENAMED
        (TREE / "profiles" / SLUG).rename(folder)
        profile = folder / "profile.txt"
        profile.write_text(profile.read_text().replace(f"slug={SLUG}\n", f"slug={RENAMED}\n"))
        self.make_and_check("renamed", before + [RENAMED])

        shutil.rmtree(folder)
        self.make_and_check("removed", before)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
