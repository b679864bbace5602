"""The inspector on the built setups, and on files that are not setups: every
one of them refused with a clear message, whatever the file holds.

    inspect_setup_test.py INSPECT_SETUP SETUPS_DIR PROFILES_DIR SCRIPT_BODY WEB_ORIGIN
"""
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "image"))
from inspected_setup import expected_profile, profile_slugs  # noqa: E402

INSPECT_SETUP, SETUPS_DIR, PROFILES_DIR, SCRIPT_BODY = (Path(a) for a in sys.argv[1:5])
WEB_ORIGIN = sys.argv[5]
SLUGS = profile_slugs(PROFILES_DIR)
UNIT_LIMIT = 32767 - 1025
REFUSED = 1
VALGRIND = shutil.which("valgrind")


def read_profile(slug):
    return expected_profile(PROFILES_DIR, slug, WEB_ORIGIN)


def inspect(*arguments, under_valgrind=False):
    command = [str(INSPECT_SETUP), *map(str, arguments)]
    if under_valgrind:
        command = [VALGRIND, "--quiet", "--error-exitcode=99", "--leak-check=full", *command]
    return subprocess.run(command, capture_output=True, text=True, timeout=120)


def setup_path(slug):
    return SETUPS_DIR / f"{slug}Setup.exe"


class DescribesBuiltSetups(unittest.TestCase):
    def test_json_gives_profile_lengths_hashes_and_signed_state(self):
        result = inspect("--json", *map(setup_path, SLUGS))
        self.assertEqual(0, result.returncode, result.stderr)
        body_hash = hashlib.sha256(SCRIPT_BODY.read_bytes()).hexdigest()
        described = json.loads(result.stdout)
        self.assertEqual(SLUGS, [entry["slug"] for entry in described])
        for slug, entry in zip(SLUGS, described):
            with self.subTest(slug):
                setup = setup_path(slug).read_bytes()
                self.assertEqual(read_profile(slug), {key: entry[key] for key in ("name", "slug", "url")})
                self.assertEqual((setup_path(slug).name, len(setup), hashlib.sha256(setup).hexdigest()),
                                 (entry["file"], entry["size"], entry["sha256"]))
                self.assertEqual(body_hash, entry["scriptBodySha256"])
                self.assertEqual(UNIT_LIMIT, entry["argumentUnitLimit"])
                self.assertLess(entry["uninstallArgumentUnits"], entry["installArgumentUnits"])
                self.assertFalse(entry["signed"])

    def test_json_keeps_any_file_name_readable(self):
        # Quotes, a backslash and a line break are escaped; a byte that is not UTF-8 becomes U+FFFD.
        name = b'Vimra "new"\\\n\xffSetup.exe'
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(os.fsdecode(os.fsencode(scratch) + b"/" + name))
            shutil.copyfile(setup_path(SLUGS[0]), path)
            result = inspect("--json", path)
            self.assertEqual(0, result.returncode, result.stderr)
            self.assertTrue(result.stdout.isascii())
            self.assertEqual(name.decode("utf-8", errors="replace"), json.loads(result.stdout)[0]["file"])

    def test_text_names_every_value(self):
        for slug in SLUGS:
            with self.subTest(slug):
                result = inspect(setup_path(slug))
                self.assertEqual(0, result.returncode, result.stderr)
                profile = read_profile(slug)
                for label, value in (("display name", profile["name"]), ("slug", slug), ("URL", profile["url"]),
                                     ("signature", "none")):
                    self.assertRegex(result.stdout, rf"(?m)^  {label} +{value}$")
                self.assertRegex(result.stdout, rf"(?m)^  install string +[\d,]+ of {UNIT_LIMIT:,} units$")

    def test_extract_writes_argument_strings_scripts_and_the_icon_the_build_made(self):
        body = SCRIPT_BODY.read_text()
        for slug in SLUGS:
            with self.subTest(slug), tempfile.TemporaryDirectory() as scratch:
                out = Path(scratch) / "new" / "folder"
                result = inspect("--extract", out, setup_path(slug))
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertEqual({"install.args", "uninstall.args", "install.ps1", "uninstall.ps1", f"{slug}.ico",
                                  "setup.json"}, {p.name for p in out.iterdir()})
                self.assertEqual(json.loads(inspect("--json", setup_path(slug)).stdout),
                                 [json.loads((out / "setup.json").read_text())])
                for variant in ("install", "uninstall"):
                    self.assertTrue((out / f"{variant}.ps1").read_text().endswith(body))
                    self.assertIn((out / f"{variant}.args").read_text().encode("utf-16-le"),
                                  setup_path(slug).read_bytes())
                # The icon as the payload tool wrote it next to the executable.
                self.assertEqual((SETUPS_DIR / slug / f"{slug}.ico").read_bytes(), (out / f"{slug}.ico").read_bytes())


def install_string_at(path):
    """The offset of the first base64 unit of the install argument string in the setup's file."""
    with tempfile.TemporaryDirectory() as scratch:
        inspect("--extract", scratch, path)
        arguments = (Path(scratch) / "install.args").read_text()
    at = path.read_bytes().find(arguments.encode("utf-16-le"))
    return at + 2 * arguments.index("-EncodedCommand ") + 2 * len("-EncodedCommand ")


def with_unit(data, at, unit):
    return data[:at] + unit.encode("utf-16-le") + data[at + 2:]


def damaged_files():
    """(case, file bytes, the reason the refusal must give)."""
    setup = setup_path(SLUGS[0]).read_bytes()
    encoded = install_string_at(setup_path(SLUGS[0]))
    rng = random.Random(4)
    switches = "-NoLogo".encode("utf-16-le")
    pe_header = struct.unpack_from("<I", setup, 0x3c)[0]
    # The certificate table entry of a PE32+ image: data directory 4.
    certificate_entry = pe_header + 4 + 20 + 112 + 8 * 4
    # The raw data offset of the second section, set to that of the first.
    section_table = pe_header + 4 + 20 + struct.unpack_from("<H", setup, pe_header + 4 + 16)[0]
    first_section_data = setup[section_table + 20:section_table + 24]
    second_section_data_at = section_table + 40 + 20
    return [
        ("empty file", b"", "the file is empty"),
        ("two bytes", b"MZ", "no MZ header"),
        ("a text file", b"Vimra Sardenio\r\n" * 8, "no MZ header"),
        ("random bytes", rng.randbytes(65536), "no MZ header"),
        ("random bytes behind MZ", b"MZ" + rng.randbytes(65534), "PE header"),
        ("real headers, random rest", setup[:1024] + rng.randbytes(len(setup) - 1024), "argument string"),
        ("cut in the DOS header", setup[:0x3e], "no MZ header"),
        ("cut after the DOS header", setup[:pe_header], "truncated: the PE header"),
        ("cut in the section table", setup[:pe_header + 300], "truncated: the section table"),
        ("cut in the middle", setup[:len(setup) // 2], "truncated: section"),
        ("one byte short", setup[:-1], "truncated: section"),
        ("damaged base64", with_unit(setup, encoded + 200, "*"), "damaged (not base64"),
        ("base64 of another body", with_unit(setup, encoded + 20000,
                                             "B" if setup[encoded + 20000] != ord("B") else "C"),
         "script"),
        ("no uninstall string", setup.replace(switches, "-NoLoga".encode("utf-16-le"), 2)
         .replace("-NoLoga".encode("utf-16-le"), switches, 1), "argument string"),
        ("certificate table beyond the end", setup[:certificate_entry] + struct.pack("<II", len(setup) - 8, 64)
         + setup[certificate_entry + 8:], "certificate table"),
        ("sections that overlap", setup[:second_section_data_at] + first_section_data
         + setup[second_section_data_at + 4:], "overlap"),
    ]


class RefusesWhatIsNotASetup(unittest.TestCase):
    def test_every_damaged_file_is_refused_with_its_reason(self):
        with tempfile.TemporaryDirectory() as scratch:
            for case, data, reason in damaged_files():
                path = Path(scratch) / "file.exe"
                path.write_bytes(data)
                with self.subTest(case):
                    result = inspect(path, under_valgrind=bool(VALGRIND))
                    self.assertEqual(REFUSED, result.returncode, result.stderr)
                    self.assertEqual("", result.stdout)
                    lines = result.stderr.splitlines()
                    self.assertEqual(1, len(lines), result.stderr)
                    self.assertTrue(lines[0].startswith(f"inspect-setup: {path}: not a Tirvanta setup: "), lines[0])
                    self.assertIn(reason, lines[0])

    def test_extract_writes_nothing_from_a_refused_file(self):
        case, data, _ = damaged_files()[11]
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch) / "setup.exe"
            path.write_bytes(data)
            out = Path(scratch) / "out"
            self.assertEqual(REFUSED, inspect("--extract", out, path).returncode, case)
            self.assertFalse(out.exists())

    def test_a_missing_file_and_a_folder_are_named_as_unreadable(self):
        for path in (SETUPS_DIR / "NoSuchSetup.exe", SETUPS_DIR):
            with self.subTest(str(path)):
                result = inspect(path)
                self.assertEqual(REFUSED, result.returncode)
                self.assertEqual(f"inspect-setup: {path}: is not a file that can be read\n", result.stderr)

    def test_mutated_setups_are_described_or_refused_never_crash(self):
        setup = bytearray(setup_path(SLUGS[0]).read_bytes())
        rng = random.Random(7)
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch) / "mutant.exe"
            for round_number in range(300):
                mutant = bytearray(setup)
                for _ in range(rng.randint(1, 8)):
                    mutant[rng.randrange(len(mutant))] = rng.randrange(256)
                if rng.random() < 0.3:
                    mutant = mutant[:rng.randrange(len(mutant))]
                path.write_bytes(mutant)
                result = inspect(path)
                self.assertIn(result.returncode, (0, REFUSED), f"round {round_number}: {result.stderr}")
                if result.returncode == REFUSED:
                    self.assertRegex(result.stderr, r"^inspect-setup: .*: not a Tirvanta setup: .+\n$")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
