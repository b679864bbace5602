"""The README's `make` on a fresh, minimal Debian of one release (tools/fresh-debian/): a publisher's checkout
without history, nothing on the machine but make, run as root in a sandbox. The setups it builds are
the images the launcher must be, and carry the same argument strings as this machine's own build.

    fresh_debian_test.py --release RELEASE --build-dir DIR

It runs the command as the README gives it, `make fresh-debian RELEASE=... RUN=make`, in this source tree
with BUILD_DIR=DIR, whose run goes to DIR/fresh-debian/RELEASE.
"""
import argparse
import subprocess
import sys
import unittest
from pathlib import Path

from tirvanta import inspected_setup
from tirvanta.publisher_tree import run
from tirvanta.test_paths import BUILD

parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
parser.add_argument("--release", required=True, choices=["bookworm", "trixie"])
parser.add_argument("--build-dir", required=True, type=Path)
OPTIONS = parser.parse_args()
ROOT, RELEASE, BUILD_DIR = BUILD.source, OPTIONS.release, OPTIONS.build_dir.resolve()
WORK_DIR = BUILD_DIR / "fresh-debian" / RELEASE
INSPECT_SETUP, SETUPS_DIR, PROFILES_DIR = BUILD.inspector, BUILD.setups, BUILD.profiles
TREE = "root/tirvanta"


class FreshDebian(unittest.TestCase):
    def test_make_builds_the_same_setups_as_this_machine(self):
        made = run(ROOT, "make", "fresh-debian", f"RELEASE={RELEASE}", "RUN=make", f"BUILD_DIR={BUILD_DIR}",
                   timeout=2400)
        self.assertEqual(0, made.returncode, made.stdout[-4000:] + made.stderr)
        self.assertEqual(1, made.stdout.count("the setups are not signed"), made.stdout[-4000:])
        # What it installs in one line, apt's own output in the log it names; then the release's lines alone.
        lines = [line for line in made.stdout.splitlines() if not line.startswith("fresh-debian: ")]
        self.assertRegex(lines[0], r"^Installing Debian packages \(apt's output in build/install-deps\.log\): ")
        self.assertEqual([], [line for line in lines[1:] if not line.startswith("make-release: ")], made.stdout)
        self.assertIn("Setting up cmake", (WORK_DIR / "root" / TREE / "build" / "install-deps.log").read_text())
        built = WORK_DIR / "root" / TREE / "build" / "setups"
        checked = subprocess.run([sys.executable, ROOT / "tests" / "image" / "check_setup_images.py", "--setups",
                                  built], capture_output=True, text=True, timeout=300)
        self.assertEqual(0, checked.returncode, checked.stdout + checked.stderr)
        for slug in inspected_setup.profile_slugs(PROFILES_DIR):
            with self.subTest(slug):
                theirs = inspected_setup.extract(INSPECT_SETUP, built / f"{slug}Setup.exe")
                ours = inspected_setup.extract(INSPECT_SETUP, SETUPS_DIR / f"{slug}Setup.exe")
                self.assertEqual(ours.arguments, theirs.arguments)
                self.assertEqual(ours.icon, theirs.icon)
                self.assertTrue((WORK_DIR / "root" / TREE / "dist" / f"{slug}Setup.exe").is_file())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
