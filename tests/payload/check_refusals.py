"""Runs make-setup-payload on broken profiles: it must stop with a message
naming the profile and the field, and write nothing; its check-only mode
(--check) must give the same answer.

    check_refusals.py
"""
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

from tirvanta.test_paths import BUILD

TOOL, PROFILES_DIR, SCRIPT_BODY = BUILD.make_setup_payload, BUILD.profiles, BUILD.script_body
ORIGIN = "https://tirvanta.example"
LIMIT = 31742


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def noise_logo(size, seed):
    """An 8-bit RGBA PNG of random pixels, which no compressor can make small: the most a logo can take."""
    rng = random.Random(seed)
    rows = b"".join(b"\0" + rng.randbytes(size * 4) for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            png_chunk(b"IDAT", zlib.compress(rows, 9)) + png_chunk(b"IEND", b""))


class RefusalTest(unittest.TestCase):
    def run_tool(self, slug, profile_text=None, logo_16=None, logo_32=None, script=None):
        work = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, work)
        profile = work / slug
        shutil.copytree(PROFILES_DIR / "VimraTobul", profile)
        if profile_text is not None:
            (profile / "profile.txt").write_bytes(profile_text)
        if logo_16 is not None:
            (profile / "logo-16.png").write_bytes(logo_16)
        if logo_32 is not None:
            (profile / "logo-32.png").write_bytes(logo_32)
        body = work / "setup.ps1"
        body.write_bytes(script if script is not None else SCRIPT_BODY.read_bytes())
        checked = subprocess.run([str(TOOL), "--check", str(profile), str(body), ORIGIN], capture_output=True,
                                 text=True)
        self.assertEqual({"setup.ps1", slug}, {p.name for p in work.iterdir()}, "--check wrote a file")
        outputs = [work / "setup_arguments.cpp", work / "app.ico"]
        result = subprocess.run([str(TOOL), str(profile), str(body), ORIGIN] + [str(o) for o in outputs],
                                capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stderr), (checked.returncode, checked.stderr),
                         "--check answers otherwise than a build")
        return result, outputs

    def test_builds_a_good_profile(self):
        result, outputs = self.run_tool("VimraTobul")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertTrue(all(o.exists() for o in outputs))

    def test_refuses_and_writes_nothing(self):
        good = (PROFILES_DIR / "VimraTobul" / "profile.txt").read_bytes()
        cases = [
            ("line break in name", "VimraTobul", dict(profile_text=good.replace(b"name=VimraTobul",
                                                                                 b"name=Vimra\rTobul")),
             "name:"),
            ("slug unlike its folder", "Other", {}, "slug:"),
            ("URL with a quote", "VimraTobul", dict(profile_text=good.replace(b"/tobul", b"/to'bul")),
             "path: holds a blank or a quote"),
            ("logo not a PNG", "VimraTobul", dict(logo_16=b"GIF89a"), "logo-16.png:"),
            ("script with CR LF", "VimraTobul", dict(script=b"$a = 1\r\n"), "script:"),
            ("script too long", "VimraTobul", dict(script=b"$a = '" + b"x" * 12000 + b"'\n"),
             "install argument string:"),
            ("script with a comment line inside a here-string", "VimraTobul",
             dict(script=b"$a = @'\n# data\n'@\n"), "script: line 2 starts with '#' inside a here-string"),
        ]
        for fault, slug, arrange, field in cases:
            with self.subTest(fault):
                result, outputs = self.run_tool(slug, **arrange)
                self.assertEqual(1, result.returncode)
                self.assertIn(f"profile {slug}: {field}", result.stderr)
                self.assertFalse(any(o.exists() for o in outputs))


    def test_a_refusal_of_length_says_what_takes_the_room_and_what_to_do(self):
        good = (PROFILES_DIR / "VimraTobul" / "profile.txt").read_bytes()
        long_path = good.replace(b"/tobul", b"/" + b"t" * 6000)
        cases = [
            ("logos too large", dict(logo_16=noise_logo(16, 1), logo_32=noise_logo(32, 2)),
             r"there is room for an icon of \d+ bytes: make new-app fits the logo into it, or draw a simpler logo"),
            ("URL too long", dict(profile_text=long_path), "the name and URL leave no room for the icon: shorten them"),
            ("script too long", dict(script=b"$a = '" + b"x" * 12000 + b"'\n"), "the script alone is too long"),
        ]
        for fault, arrange, remedy in cases:
            with self.subTest(fault):
                result, _ = self.run_tool("VimraTobul", **arrange)
                self.assertEqual(1, result.returncode)
                self.assertEqual(1, len(result.stderr.splitlines()), result.stderr)
                self.assertRegex(result.stderr, rf"profile VimraTobul: install argument string: \d+ units do not "
                                                rf"fit the launcher's {LIMIT}: the script takes \d+, the name and "
                                                rf"URL \d+, the icon \d+ \(\d+ bytes\); {remedy}")

    def test_comment_lines_do_not_count_against_the_limit(self):
        # The same script with a comment line longer than the whole limit still builds.
        script = b"# " + b"x" * 40000 + b"\n" + SCRIPT_BODY.read_bytes()
        result, outputs = self.run_tool("VimraTobul", script=script)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertNotIn("x" * 100, outputs[0].read_text())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
