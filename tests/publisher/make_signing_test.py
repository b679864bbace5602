"""`make` signing the setups, in the copy of the source tree that make_test.py
built, each way a publisher signs: a key in a file, a token with its PIN from
the file setting, from the environment and typed at a terminal, and a sign
command, each with a time stamp, from the relative and from the absolute build
folder and into a release folder elsewhere; the README's check of the signed
setups with osslsigncode verify, as typed; and, watched over the whole of
`make`, the PIN in the environment of the release step alone.

    make_signing_test.py [--tree DIR] --work DIR
"""
import json
import os
import pty
import select
import shlex
import subprocess
import sys
import time
import unittest

from tirvanta.publisher_tree import publisher_environment, publisher_options, run

from tirvanta.soft_token import MODULE, PIN, Token, uri
from tirvanta.test_authorities import Authority, TimeStampServer

OPTIONS = publisher_options(__doc__, work=True)
TREE, WORK_DIR = OPTIONS.tree, OPTIONS.work
KEYS = WORK_DIR / "keys"
PASSWORD = "Sandi berkas 9"
PUBLISHER = "/C=ID/O=PT Vimra Nusantara/CN=PT Vimra Nusantara"
# What a publisher's prompt of make-release asks, before the PIN is typed.
PIN_PROMPT = b"make-release: PIN of the token for "
# The README's check of a signed setup ("Publishing a new app", step 2), for KasirTokoSetup.exe: against the
# roots Debian trusts (ca-certificates), and against the certificates of a private or test authority and of
# its time-stamp authority.
PUBLIC_VERIFY = ("osslsigncode verify -CAfile /etc/ssl/certs/ca-certificates.crt "
                 "-TSA-CAfile /etc/ssl/certs/ca-certificates.crt -in dist/KasirTokoSetup.exe")
PRIVATE_VERIFY = "osslsigncode verify -CAfile CHAIN.pem -TSA-CAfile TSA-CHAIN.pem -in dist/KasirTokoSetup.exe"
# What the README had: osslsigncode's own default roots, which know no private authority.
BARE_VERIFY = "osslsigncode verify -in dist/KasirTokoSetup.exe"


class MakeSigns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = Authority(KEYS, "root")
        cls.root.code_signer("file-key", PUBLISHER, password=PASSWORD)
        cls.root.code_signer("command-key", PUBLISHER)
        (KEYS / "pin").write_text(PIN + "\n")
        cls.token = Token(KEYS / "token", cls.root, PUBLISHER)
        cls.time_stamps = TimeStampServer(cls.root)
        cls.addClassCleanup(cls.time_stamps.stop)

    def token_settings(self, **changes):
        settings = {"TIRVANTA_SIGN_KEY": uri("private"), "TIRVANTA_SIGN_CERT": uri("cert"),
                    "TIRVANTA_SIGN_PKCS11_MODULE": MODULE, "TIRVANTA_TIMESTAMP_URL": self.time_stamps.url}
        settings.update(changes)
        return settings

    def check_signed(self, output, dist):
        """Every setup in `dist` signed by the publisher and time-stamped, as the release's line says."""
        self.assertNotIn(PIN, output)
        self.assertNotIn(PASSWORD, output)
        self.assertIn("make-release: signed ", output)
        manifest = json.loads((dist / "manifest.json").read_text())
        # Every setup the build lists, in its order, whichever apps the tree holds.
        listed = json.loads((TREE / "build" / "setups" / "setups.json").read_text(encoding="utf-8"))
        self.assertEqual([entry["file"] for entry in listed], [entry["file"] for entry in manifest])
        for entry in manifest:
            with self.subTest(entry["file"]):
                signature = entry["signature"]
                self.assertEqual("CN=PT Vimra Nusantara,O=PT Vimra Nusantara,C=ID", signature["signer"])
                self.assertTrue(signature["matchesImage"] and signature["verifies"])
                self.assertIsNotNone(signature["timeStamp"])
                verified = subprocess.run(["osslsigncode", "verify", "-CAfile", str(self.root.certificate),
                                           "-TSA-CAfile", str(self.root.certificate), "-in", str(dist / entry["file"])],
                                          capture_output=True, text=True, timeout=60)
                self.assertEqual(0, verified.returncode, verified.stdout + verified.stderr)
        checked = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=dist, capture_output=True,
                                 text=True)
        self.assertEqual(0, checked.returncode, checked.stdout + checked.stderr)

    def test_make_signs_each_way_from_each_build_folder(self):
        absolute_build = f"BUILD_DIR={TREE / 'build'}"
        elsewhere = WORK_DIR / "elsewhere" / "dist"
        sign_command = (f"osslsigncode sign -certs {KEYS / 'command-key.pem'} -key {KEYS / 'command-key.key'} "
                        "-h sha256 -ts \"$TIRVANTA_TIMESTAMP_URL\" -in \"$1\" -out \"$1.signed\" && "
                        "mv \"$1.signed\" \"$1\"")
        for case, arguments, settings, dist in (
                ("a key in a file, the relative build folder", (), {
                    "TIRVANTA_SIGN_CERT": KEYS / "file-key.pem", "TIRVANTA_SIGN_KEY": KEYS / "file-key.key",
                    "TIRVANTA_SIGN_PASSWORD": PASSWORD, "TIRVANTA_TIMESTAMP_URL": self.time_stamps.url},
                 TREE / "dist"),
                ("a key in a file, the absolute build folder", (absolute_build,), {
                    "TIRVANTA_SIGN_CERT": KEYS / "file-key.pem", "TIRVANTA_SIGN_KEY": KEYS / "file-key.key",
                    "TIRVANTA_SIGN_PASSWORD": PASSWORD, "TIRVANTA_TIMESTAMP_URL": self.time_stamps.url},
                 TREE / "dist"),
                ("a token, the PIN from the file setting, the relative build folder", (),
                 self.token_settings(TIRVANTA_SIGN_PASSWORD_FILE=KEYS / "pin"), TREE / "dist"),
                ("a token, the PIN from the file setting, the absolute build folder", (absolute_build,),
                 self.token_settings(TIRVANTA_SIGN_PASSWORD_FILE=KEYS / "pin"), TREE / "dist"),
                ("a sign command, the relative build folder, the release elsewhere", (f"DIST_DIR={elsewhere}",),
                 {"TIRVANTA_SIGN_COMMAND": sign_command, "TIRVANTA_TIMESTAMP_URL": self.time_stamps.url}, elsewhere),
                ("a sign command, the absolute build folder", (absolute_build,),
                 {"TIRVANTA_SIGN_COMMAND": sign_command, "TIRVANTA_TIMESTAMP_URL": self.time_stamps.url},
                 TREE / "dist")):
            with self.subTest(case):
                made = run(TREE, "make", *arguments, settings=settings)
                self.assertEqual(0, made.returncode, made.stdout[-4000:] + made.stderr)
                self.check_signed(made.stdout + made.stderr, dist)

    def test_the_readme_verify_step_checks_the_signed_release(self):
        made = run(TREE, "make", settings=self.token_settings(TIRVANTA_SIGN_PASSWORD_FILE=KEYS / "pin"))
        self.assertEqual(0, made.returncode, made.stdout[-4000:] + made.stderr)
        listed = json.loads((TREE / "build" / "setups" / "setups.json").read_text(encoding="utf-8"))
        for entry in listed:
            def typed(step):
                """The README's command for this setup, with the test authority's root for CHAIN.pem and for
                TSA-CHAIN.pem (it issued the time-stamp authority's certificate too)."""
                words = shlex.split(step.replace("KasirTokoSetup.exe", entry["file"]))
                return [str(self.root.certificate) if word in ("CHAIN.pem", "TSA-CHAIN.pem") else word
                        for word in words]
            with self.subTest(entry["file"]):
                checked = run(TREE, *typed(PRIVATE_VERIFY), timeout=60)
                self.assertEqual(0, checked.returncode, checked.stdout + checked.stderr)
                # Its status is 0 when only the time stamp fails: the README has both lines read.
                self.assertIn("Signature verification: ok", checked.stdout)
                self.assertIn("Timestamp Server Signature verification: ok", checked.stdout)
                # The test authority is no root Debian trusts, nor one osslsigncode knows by itself.
                for step in PUBLIC_VERIFY, BARE_VERIFY:
                    refused = run(TREE, *typed(step), timeout=60)
                    self.assertNotEqual(0, refused.returncode, step + refused.stdout)
                    self.assertNotIn("Signature verification: ok", refused.stdout)

    def test_the_pin_typed_at_a_terminal_is_not_echoed(self):
        # make on a pseudo-terminal, as a publisher at a shell, with no PIN setting: the release asks for it.
        pid, terminal = pty.fork()
        if pid == 0:
            os.chdir(TREE)
            os.execvpe("make", ["make", f"BUILD_DIR={TREE / 'build'}"], publisher_environment(self.token_settings()))
        transcript = b""
        asked = False
        deadline = time.monotonic() + 900
        while time.monotonic() < deadline:
            ready, _, _ = select.select([terminal], [], [], 5)
            if not ready:
                continue
            try:
                chunk = os.read(terminal, 65536)
            except OSError:  # the terminal's other end has closed: make has ended
                break
            if not chunk:
                break
            transcript += chunk
            if not asked and transcript.rstrip().endswith(b":") and PIN_PROMPT in transcript:
                asked = True
                os.write(terminal, PIN.encode() + b"\n")
        _, status = os.waitpid(pid, 0)
        os.close(terminal)
        output = transcript.decode("utf-8", "replace")
        self.assertTrue(asked, output[-4000:])
        self.assertEqual(0, os.waitstatus_to_exitcode(status), output[-4000:])
        self.assertEqual(1, transcript.count(PIN_PROMPT), output[-4000:])
        self.check_signed(output, TREE / "dist")

    def test_only_the_release_step_holds_the_pin(self):
        # Every program that make starts, down to the compilers, with its command line and environment.
        trace = WORK_DIR / "make.trace"
        made = run(TREE, "strace", "--follow-forks", "--quiet=all", "--no-abbrev", "--string-limit=1000000",
                   "--trace=execve", "--output", trace, "make",
                   settings=self.token_settings(TIRVANTA_SIGN_PASSWORD=PIN))
        self.assertEqual(0, made.returncode, made.stdout[-4000:] + made.stderr)
        self.check_signed(made.stdout + made.stderr, TREE / "dist")
        starts = [line for line in trace.read_text().splitlines() if "execve(" in line and line.endswith(" = 0")]
        programs = [line.split('"')[1] for line in starts]
        # make itself, given the PIN by the publisher, and what its other recipes run.
        self.assertTrue(programs[0].endswith("/make"), programs[:3])
        for expected in ("tools/install-deps.sh", "/cmake"):
            self.assertTrue(any(program.endswith(expected) for program in programs), programs)
        holding = [line for line in starts[1:] if PIN in line]
        self.assertEqual(1, len(holding), [line.split('"')[1] for line in holding])
        self.assertIn('execve("/usr/bin/python3", ["/usr/bin/python3", "tools/make-release/make_release.py"',
                      holding[0])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
