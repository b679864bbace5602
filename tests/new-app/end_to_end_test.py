"""One new app from start to finish, in the copy of the source tree that
tests/publisher built with `make`: made by `make new-app` from an SVG, built
for an origin of its own, put into the release folder by
tools/make-release/make_release.py and read back by the inspector.

    end_to_end_test.py [--tree DIR] --work DIR
"""
import json
import shutil
import struct
import sys
import unittest

from tirvanta import publisher_tree

OPTIONS = publisher_tree.publisher_options(__doc__, work=True)
TREE, WORK_DIR = OPTIONS.tree, OPTIONS.work
ORIGIN = "https://kasir.example.net"
# A slug no publisher's app is likely to take: the copy holds the source tree's profiles, committed or not.
NAME, SLUG, URL_PATH = "Uji Kasir", "UjiKasir", "/uji-kasir"


def run(*command):
    return publisher_tree.run(TREE, *command)


def icon_images(icon):
    """The images of an ICO file, in its directory's order."""
    _, _, count = struct.unpack_from("<HHH", icon, 0)
    images = []
    for entry in range(count):
        size, offset = struct.unpack_from("<II", icon, 6 + 16 * entry + 8)
        images.append(icon[offset:offset + size])
    return images


class NewAppEndToEnd(unittest.TestCase):
    def test_a_new_app_is_made_built_released_and_read_back(self):
        # Wider than high, as a designer often hands a logo over.
        made = publisher_tree.new_app(TREE, NAME, SLUG, URL_PATH, publisher_tree.LOGO_SVG,
                                   f"CMAKE_OPTIONS=-DTIRVANTA_WEB_ORIGIN={ORIGIN}")
        self.assertEqual(0, made.returncode, made.stdout + made.stderr)
        self.assertIn(f"new-app: made profiles/{SLUG}/ for {NAME}, which opens {ORIGIN}{URL_PATH}", made.stdout)
        self.assertIn(f"build/inspect-setup dist/{SLUG}Setup.exe", made.stdout)
        self.assertRegex(made.stdout, rf"(?m)^LOGO=art/{SLUG}\.svg is 512 x 34\d pixels as drawn, not square: it was "
                                      r"centred on a transparent square, not stretched\.$")
        profile = TREE / "profiles" / SLUG

        # The build tree lists the new app already: a build of its own takes it in without a word of CMake's.
        built = run("cmake", "--build", "build")
        self.assertEqual(0, built.returncode, built.stdout[-4000:] + built.stderr)
        self.assertNotIn("GLOB mismatch", built.stdout + built.stderr)
        released = run("/usr/bin/python3", "tools/make-release/make_release.py", "build", "dist")
        self.assertEqual(0, released.returncode, released.stdout + released.stderr)
        self.assertIn(f"make-release: the setups are built for {ORIGIN}\n", released.stdout)
        self.assertNotIn("placeholder", released.stdout)

        setup = TREE / "dist" / f"{SLUG}Setup.exe"
        inspector = TREE / "build" / "inspect-setup"
        described = run(str(inspector), "--json", str(setup))
        self.assertEqual(0, described.returncode, described.stderr)
        entry = json.loads(described.stdout)[0]
        self.assertEqual({"name": NAME, "slug": SLUG, "url": ORIGIN + URL_PATH},
                         {key: entry[key] for key in ("name", "slug", "url")})
        shutil.rmtree(WORK_DIR / "extracted", ignore_errors=True)
        extracted = run(str(inspector), "--extract", str(WORK_DIR / "extracted"), str(setup))
        self.assertEqual(0, extracted.returncode, extracted.stderr)
        self.assertEqual([(profile / "logo-16.png").read_bytes(), (profile / "logo-32.png").read_bytes()],
                         icon_images((WORK_DIR / "extracted" / f"{SLUG}.ico").read_bytes()),
                         "the setup's icon is not the two logos made")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
