"""The tests that hold for every app, run for an app that `make new-app` added to a copy of the source tree, as
README's "Publishing a new app" promises: its image, the inspector, the Wine hand-over (unsigned and signed),
the signed release and the Windows test kit's run on the engine. The copy is configured with the tests, as
`make check` configures it, and CTest runs these tests alone; their times are printed.

    added_app_test.py [--source DIR] --work DIR   (the copy of its own is WORK)
"""
import re
import sys
import unittest

from tirvanta.publisher_tree import LOGO_SVG, copy_source_tree, link_test_tools, new_app, publisher_options, run

OPTIONS = publisher_options(__doc__, work=True)
SOURCE_DIR, TREE = OPTIONS.source, OPTIONS.work
NAME, SLUG = "Uji Setiap", "UjiSetiap"
# The tests that every app's setup meets, and those among them named after the app.
EVERY_APPS_TESTS = ("^(setup-images|setup-images-signed|decode-.+|reproducible-build|inspect-setup|release-signing|"
                    "wine-hand-over-.+|wine-failure-box-.+|wine-hand-over-signed-.+|engine-windows-kit)$")
APPS_OWN_TESTS = [f"decode-{SLUG}", f"wine-hand-over-{SLUG}", f"wine-failure-box-{SLUG}",
                  f"wine-hand-over-signed-{SLUG}"]
# Two at a time beside the suite that runs this test; the Wine tests take turns anyway.
PARALLEL = 2


class AddedApp(unittest.TestCase):
    def test_the_tests_of_every_app_hold_for_an_added_one(self):
        copy_source_tree(SOURCE_DIR, TREE)
        link_test_tools(SOURCE_DIR, TREE)
        made = new_app(TREE, NAME, SLUG, "/uji-setiap", LOGO_SVG)
        self.assertEqual(0, made.returncode, made.stdout + made.stderr)
        built = run(TREE, "make", "build", "DEPENDENCIES=test", "TESTING=ON")
        self.assertEqual(0, built.returncode, built.stdout[-4000:] + built.stderr)

        listed = run(TREE, "ctest", "--test-dir", "build", "-N", "-R", EVERY_APPS_TESTS)
        names = re.findall(r"Test +#\d+: (\S+)", listed.stdout)
        for test in APPS_OWN_TESTS:
            self.assertIn(test, names)
        tested = run(TREE, "ctest", "--test-dir", "build", "-R", EVERY_APPS_TESTS, "--output-on-failure",
                     "--parallel", str(PARALLEL), timeout=3300)
        # Each test with its time, and the total, for the cost of an app to be read off.
        print("".join(line + "\n" for line in tested.stdout.splitlines() if re.search(r"Test +#|Total Test time", line)))
        self.assertEqual(0, tested.returncode, tested.stdout[-8000:] + tested.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
