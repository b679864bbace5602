"""Checks the built setup executables as files: the PE image the launcher must
be, and the argument strings, scripts and icons they carry.

    check_setup_images.py [--from PRODUCT | --setups DIR]

The setups are the build's, those of a product of the tests (signed-setups), or those of another folder.
"""
import argparse
import struct
import sys
import unittest
from pathlib import Path

from tirvanta import inspected_setup
from tirvanta.pe_image import PeImage
from tirvanta.promises import PROMISES, box
from tirvanta.test_paths import BUILD

parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
where = parser.add_mutually_exclusive_group()
where.add_argument("--from", dest="product", help="a product of the tests that holds setups")
where.add_argument("--setups", type=Path, help="a folder of setups")
OPTIONS = parser.parse_args()
INSPECT_SETUP, PROFILES_DIR, SCRIPT_BODY = BUILD.inspector, BUILD.profiles, BUILD.script_body
SETUPS_DIR = OPTIONS.setups or (BUILD.product(OPTIONS.product) if OPTIONS.product else BUILD.setups)
WEB_ORIGIN = BUILD.web_origin
HOST_SWITCHES = PROMISES["host"]["switches"]

EXPECTED_IMPORTS = {
    "kernel32.dll": {"GetSystemDirectoryW", "GetModuleFileNameW", "SetEnvironmentVariableW", "GetCommandLineW",
                     "CreateProcessW", "CloseHandle", "ExitProcess"},
    "user32.dll": {"MessageBoxW"},
}
# The launcher's command line holds 32,767 units; the quoted host path and its
# blank take up to 1,025.
MAX_ARGUMENT_UNITS = PROMISES["argumentUnitLimit"]
assert MAX_ARGUMENT_UNITS == 32767 - 1025


SLUGS = inspected_setup.profile_slugs(PROFILES_DIR)
if not SLUGS:
    sys.exit(f"no profiles in {PROFILES_DIR}")


def setup_path(slug):
    return SETUPS_DIR / f"{slug}Setup.exe"


class ImageTest(unittest.TestCase):
    def test_is_a_relocatable_x64_gui_image_with_aslr_and_nx(self):
        for slug in SLUGS:
            with self.subTest(slug):
                image = PeImage(setup_path(slug))
                self.assertEqual(0x8664, image.file_header.Machine)
                self.assertEqual(2, image.optional_header.Subsystem)  # Windows GUI
                self.assertFalse(image.file_header.Characteristics & 0x0001, "relocations stripped")
                flags = image.optional_header.DllCharacteristics
                for name, bit in (("HIGH_ENTROPY_VA", 0x20), ("DYNAMIC_BASE", 0x40), ("NX_COMPAT", 0x100)):
                    self.assertTrue(flags & bit, name)
                _, relocations_size = image.directory("BASERELOC")
                self.assertGreater(relocations_size, 0)
                self.assertEqual(0, image.file_header.TimeDateStamp)

    def test_imports_exactly_the_eight_functions(self):
        for slug in SLUGS:
            with self.subTest(slug):
                self.assertEqual(EXPECTED_IMPORTS, PeImage(setup_path(slug)).imports())

    def test_carries_the_launchers_texts(self):
        # What the launcher itself promises: its failure box, the variable with its own path, the switch that
        # selects the removal and the script host it starts, UTF-16 in its read-only data.
        failure = box("launcherFailure")
        texts = (failure["caption"], failure["text"], PROMISES["setupPathVariable"], PROMISES["uninstallSwitch"],
                 PROMISES["host"]["path"].removeprefix("%SystemRoot%\\System32"))
        for slug in SLUGS:
            image = setup_path(slug).read_bytes()
            for text in texts:
                with self.subTest(slug, text=text):
                    self.assertIn((text + "\0").encode("utf-16-le"), image)

    def test_has_no_resources_tls_or_exports(self):
        for slug in SLUGS:
            with self.subTest(slug):
                image = PeImage(setup_path(slug))
                for directory in ("RESOURCE", "TLS", "EXPORT"):
                    self.assertEqual((0, 0), image.directory(directory), directory)


class PayloadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        inspected = {slug: inspected_setup.extract(INSPECT_SETUP, setup_path(slug)) for slug in SLUGS}
        cls.strings = {slug: setup.arguments for slug, setup in inspected.items()}
        cls.scripts = {slug: setup.scripts for slug, setup in inspected.items()}
        cls.icons = {slug: setup.icon for slug, setup in inspected.items()}

    def test_argument_strings_are_ascii_and_fit_the_command_line(self):
        for slug in SLUGS:
            for variant, text in self.strings[slug].items():
                with self.subTest(slug=slug, variant=variant):
                    self.assertTrue(text.startswith(HOST_SWITCHES))
                    self.assertTrue(text.isascii())
                    self.assertLessEqual(len(text), MAX_ARGUMENT_UNITS)

    def test_scripts_are_ascii_lines_ending_in_line_feeds(self):
        for slug in SLUGS:
            for variant, script in self.scripts[slug].items():
                with self.subTest(slug=slug, variant=variant):
                    self.assertTrue(script.isascii())
                    self.assertNotIn("\r", script)
                    self.assertTrue(script.endswith("\n"))

    def test_headers_carry_the_profile(self):
        for slug in SLUGS:
            profile = inspected_setup.expected_profile(PROFILES_DIR, slug, WEB_ORIGIN)
            name, profile_slug, url = profile["name"], profile["slug"], profile["url"]
            quote = lambda value: "'" + value.replace("'", "''") + "'"
            common = [f"$name = {quote(name)}", f"$slug = {quote(profile_slug)}", f"$url = {quote(url)}"]
            with self.subTest(slug):
                install = self.scripts[slug]["install"].split("\n")
                uninstall = self.scripts[slug]["uninstall"].split("\n")
                self.assertEqual(common + ["$remove = $false"], install[:4])
                self.assertTrue(install[4].startswith("$iconBytes = '"))
                self.assertEqual(common + ["$remove = $true"], uninstall[:4])

    def test_variants_differ_only_in_the_remove_and_icon_lines(self):
        for slug in SLUGS:
            with self.subTest(slug):
                install = self.scripts[slug]["install"].split("\n")
                uninstall = self.scripts[slug]["uninstall"].split("\n")
                self.assertEqual(install[:3], uninstall[:3])
                self.assertEqual(install[5:], uninstall[4:])

    def test_every_deliverable_carries_the_same_body(self):
        body = inspected_setup.shipped_body(SCRIPT_BODY.read_text())
        for slug in SLUGS:
            with self.subTest(slug):
                self.assertEqual(body, "\n".join(self.scripts[slug]["install"].split("\n")[5:]))

    def test_icon_is_two_pngs_after_their_directory(self):
        for slug in SLUGS:
            with self.subTest(slug):
                icon = self.icons[slug]
                self.assertEqual((0, 1, 2), struct.unpack_from("<HHH", icon, 0))
                offset = 38
                for index, pixels in enumerate((16, 32)):
                    width, height, colours, reserved, planes, bits, size, at = struct.unpack_from(
                        "<BBBBHHII", icon, 6 + 16 * index)
                    self.assertEqual((pixels, pixels, 0, 0, 0, 32, offset), (width, height, colours, reserved,
                                                                            planes, bits, at))
                    png = icon[at:at + size]
                    self.assertEqual((PROFILES_DIR / slug / f"logo-{pixels}.png").read_bytes(), png)
                    offset += size
                self.assertEqual(offset, len(icon))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
