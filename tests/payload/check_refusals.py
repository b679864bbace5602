"""Runs make-setup-payload on broken profiles: it must stop with a message
naming the profile and the field, and write nothing; its check-only mode
(--check) must give the same answer.

    check_refusals.py MAKE_SETUP_PAYLOAD PROFILES_DIR SCRIPT_BODY
"""
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TOOL, PROFILES_DIR, SCRIPT_BODY = (Path(a) for a in sys.argv[1:4])
ORIGIN = "https://tirvanta.example"


class RefusalTest(unittest.TestCase):
    def run_tool(self, slug, profile_text=None, logo_16=None, script=None):
        work = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, work)
        profile = work / slug
        shutil.copytree(PROFILES_DIR / "VimraTobul", profile)
        if profile_text is not None:
            (profile / "profile.txt").write_bytes(profile_text)
        if logo_16 is not None:
            (profile / "logo-16.png").write_bytes(logo_16)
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
            ("URL with a quote", "VimraTobul", dict(profile_text=good.replace(b"/tobul", b"/to'bul")), "url:"),
            ("logo not a PNG", "VimraTobul", dict(logo_16=b"GIF89a"), "logo-16.png:"),
            ("script with CR LF", "VimraTobul", dict(script=b"$a = 1\r\n"), "script:"),
            ("script too long", "VimraTobul", dict(script=b"#" + b"x" * 12000 + b"\n"), "install argument string:"),
        ]
        for fault, slug, arrange, field in cases:
            with self.subTest(fault):
                result, outputs = self.run_tool(slug, **arrange)
                self.assertEqual(1, result.returncode)
                self.assertIn(f"profile {slug}: {field}", result.stderr)
                self.assertFalse(any(o.exists() for o in outputs))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
