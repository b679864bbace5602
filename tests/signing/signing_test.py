"""The release step: signing both setups through a real PKCS#11 token
(SoftHSM2) with time stamps from a loopback time-stamp authority, with a key
in a file, and through a sign command; what comes back from a signer checked
before it is released; the unsigned release, every way the signing settings
can be wrong, and the line naming the web origin.

    signing_test.py MAKE_RELEASE BUILD_DIR WORK_DIR WEB_ORIGIN

Leaves the release signed through the token in WORK_DIR/dist-signed, with its
root in WORK_DIR/keys/root.pem, for the tests that check the signed setups as
files and under Wine.
"""
import datetime
import hashlib
import json
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

from soft_token import MODULE, PIN, Token, uri
from test_authorities import Authority, TimeStampServer

MAKE_RELEASE, BUILD_DIR, WORK_DIR = (Path(a).resolve() for a in sys.argv[1:4])
WEB_ORIGIN = sys.argv[4]
PLACEHOLDER_ORIGIN = "https://tirvanta.example"
INSPECT_SETUP = BUILD_DIR / "inspect-setup"
SETUPS = sorted((BUILD_DIR / "setups").glob("*Setup.exe"))
KEYS = WORK_DIR / "keys"
PASSWORD = "Kata-sandi 7 rahasia"
SETTINGS = ("TIRVANTA_SIGN_CERT", "TIRVANTA_SIGN_KEY", "TIRVANTA_SIGN_PASSWORD", "TIRVANTA_SIGN_PASSWORD_FILE",
            "TIRVANTA_SIGN_PKCS11_MODULE", "TIRVANTA_SIGN_COMMAND", "TIRVANTA_SIGN_TIMEOUT", "TIRVANTA_TIMESTAMP_URL")
PUBLISHER = "/C=ID/O=PT Vimra Nusantara/CN=PT Vimra Nusantara"


def release(dist, build_dir=BUILD_DIR, **settings):
    env = {key: value for key, value in os.environ.items() if key not in SETTINGS}
    env.update({key: str(value) for key, value in settings.items()})
    return subprocess.run([str(MAKE_RELEASE), str(build_dir), str(dist)], env=env, capture_output=True, text=True,
                          timeout=300)


def release_lines(result):
    """The lines the release itself wrote to standard error (a signer's own output aside)."""
    return [line for line in result.stderr.splitlines() if line.startswith("make-release:")]


def signing_settings(**changes):
    settings = {"TIRVANTA_SIGN_CERT": KEYS / "leaf.pem", "TIRVANTA_SIGN_KEY": KEYS / "leaf.key",
                "TIRVANTA_SIGN_PASSWORD": PASSWORD}
    settings.update(changes)
    return {key: value for key, value in settings.items() if value is not None}


def token_settings(**changes):
    settings = {"TIRVANTA_SIGN_KEY": uri("private"), "TIRVANTA_SIGN_CERT": uri("cert"),
                "TIRVANTA_SIGN_PKCS11_MODULE": MODULE, "TIRVANTA_SIGN_PASSWORD": PIN}
    settings.update(changes)
    return {key: value for key, value in settings.items() if value is not None}


def file_hashes(paths):
    return {p.name: hashlib.sha256(p.read_bytes()).hexdigest() for p in sorted(paths)}


def folder_state(folder):
    return file_hashes(folder.iterdir())


def extracted_arguments(setup):
    out = WORK_DIR / "extracted" / setup.parent.name / setup.stem
    subprocess.run([str(INSPECT_SETUP), "--extract", str(out), str(setup)], check=True, capture_output=True)
    return {variant: (out / f"{variant}.args").read_text() for variant in ("install", "uninstall")}


def verify(setup, root, time_stamp_root=None):
    command = ["osslsigncode", "verify", "-CAfile", str(root), "-in", str(setup)]
    if time_stamp_root:
        command += ["-TSA-CAfile", str(time_stamp_root)]
    return subprocess.run(command, capture_output=True, text=True, timeout=60)


def fresh(name):
    dist = WORK_DIR / name
    shutil.rmtree(dist, ignore_errors=True)
    return dist


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not SETUPS:
            raise unittest.SkipTest(f"no setups in {BUILD_DIR / 'setups'}")
        shutil.rmtree(KEYS, ignore_errors=True)
        cls.root = Authority(KEYS, "root")
        cls.other_root = Authority(KEYS / "other", "other-root")
        cls.root.code_signer("leaf", "/CN=Tirvanta Test Code Signing", password=PASSWORD)
        cls.root.code_signer("plain", PUBLISHER)
        cls.root.code_signer("second", "/CN=Another Publisher")
        (KEYS / "password").write_text(PASSWORD + "\n")
        (KEYS / "pin").write_text(PIN)
        cls.token = Token(KEYS / "token", cls.root, PUBLISHER)
        cls.time_stamps = TimeStampServer(cls.root)
        cls.built = file_hashes(SETUPS)

    @classmethod
    def tearDownClass(cls):
        cls.time_stamps.stop()

    def tearDown(self):
        # Signing works on copies: the build's own images stay as built.
        self.assertEqual(self.built, file_hashes(SETUPS))
        self.assertEqual([], list(BUILD_DIR.glob("release.*")), "a staging folder was left behind")

    def check_release(self, dist, signed):
        names = [setup.name for setup in SETUPS]
        self.assertEqual(sorted(names + ["SHA256SUMS", "manifest.json"]), sorted(p.name for p in dist.iterdir()))
        sums = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=dist, capture_output=True,
                              text=True)
        self.assertEqual(0, sums.returncode, sums.stdout + sums.stderr)
        manifest = json.loads((dist / "manifest.json").read_text())
        self.assertEqual(names, [entry["file"] for entry in manifest])
        for entry in manifest:
            data = (dist / entry["file"]).read_bytes()
            self.assertEqual((len(data), hashlib.sha256(data).hexdigest(), signed),
                             (entry["size"], entry["sha256"], entry["signed"]))
            self.assertEqual(entry["slug"] + "Setup.exe", entry["file"])
        return manifest

    def check_signed_release(self, dist, result, time_stamped, root=None):
        """Both setups signed as the built ones, verified against the root; the manifest and the signing line
        name the signer; returns the manifest."""
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertNotIn(PIN, result.stdout + result.stderr)
        self.assertNotIn(PASSWORD, result.stdout + result.stderr)
        manifest = self.check_release(dist, signed=True)
        for setup, entry in zip(SETUPS, manifest):
            signed = dist / setup.name
            with self.subTest(setup.name):
                verified = verify(signed, root or self.root.certificate,
                                  self.root.certificate if time_stamped else None)
                self.assertEqual(0, verified.returncode, verified.stdout + verified.stderr)
                self.assertIn("Signature verification: ok", verified.stdout)
                self.assertEqual(time_stamped, "Timestamp Server Signature verification: ok" in verified.stdout)
                self.assertNotEqual(0, verify(signed, self.other_root.certificate).returncode,
                                    "verified against a root that did not issue the certificate")
                self.assertEqual(extracted_arguments(setup), extracted_arguments(signed))
                signature = entry["signature"]
                self.assertTrue(signature["matchesImage"])
                self.assertEqual("CN=Tirvanta Test root", signature["issuer"])
                self.assertEqual(time_stamped, signature["timeStamp"] is not None)
                if time_stamped:
                    stamped = datetime.datetime.fromisoformat(signature["timeStamp"].replace("Z", "+00:00"))
                    now = datetime.datetime.now(datetime.timezone.utc)
                    self.assertLess(abs((now - stamped).total_seconds()), 600, signature["timeStamp"])
        signatures = [entry["signature"] for entry in manifest]
        self.assertEqual(1, len({s["certificateSha256"] for s in signatures}))
        lines = [line for line in result.stdout.splitlines() if line.startswith(f"make-release: signed {len(SETUPS)}")]
        self.assertEqual(1, len(lines), result.stdout)
        first = signatures[0]
        for value in (first["signer"], first["issuer"], first["validFrom"], first["validTo"]):
            self.assertIn(value, lines[0])
        time_stamps = ", ".join(f"{setup.name} {signature['timeStamp']}" for setup, signature in zip(SETUPS, signatures))
        self.assertTrue(lines[0].endswith(f"; time stamps {time_stamps if time_stamped else 'none'}"), lines[0])
        return manifest

    def test_release_signed_through_the_token_with_time_stamps(self):
        dist = fresh("dist-signed")
        answered = self.time_stamps.answered
        result = release(dist, **token_settings(), TIRVANTA_TIMESTAMP_URL=self.time_stamps.url)
        manifest = self.check_signed_release(dist, result, time_stamped=True)
        self.assertEqual(len(SETUPS), self.time_stamps.answered - answered)
        self.assertIn("PT Vimra Nusantara", manifest[0]["signature"]["signer"])
        self.assertIn(f"with the key on the token at {uri('private')}", result.stdout)

    def test_the_pin_reaches_osslsigncode_only_through_a_pipe(self):
        # osslsigncode as the release finds it on PATH, behind a wrapper that writes down its command line
        # and environment before it signs.
        wrapper_dir = WORK_DIR / "wrapper"
        shutil.rmtree(wrapper_dir, ignore_errors=True)
        wrapper_dir.mkdir()
        seen = wrapper_dir / "seen"
        wrapper = wrapper_dir / "osslsigncode"
        wrapper.write_text(f"#!/bin/sh\n{{ printf '%s\\n' \"$@\"; env; }} >>{seen}\n"
                           f"exec {shutil.which('osslsigncode')} \"$@\"\n")
        wrapper.chmod(0o755)
        for case, settings in (("PIN", token_settings()),
                               ("PIN file", token_settings(TIRVANTA_SIGN_PASSWORD=None,
                                                           TIRVANTA_SIGN_PASSWORD_FILE=KEYS / "pin"))):
            with self.subTest(case):
                seen.unlink(missing_ok=True)
                dist = fresh("dist-wrapped")
                result = release(dist, **settings, PATH=f"{wrapper_dir}:{os.environ['PATH']}")
                self.assertEqual(0, result.returncode, result.stderr)
                written = seen.read_text()
                self.assertEqual(len(SETUPS), written.count("-readpass\n"))
                self.assertNotIn(PIN, written)
                self.assertNotIn(PIN.encode(), b"".join(p.read_bytes() for p in dist.iterdir()))

    def test_token_certificate_may_be_a_file(self):
        dist = fresh("dist-token-certificate-file")
        result = release(dist, **token_settings(TIRVANTA_SIGN_CERT=self.token.certificate, TIRVANTA_SIGN_PASSWORD=None,
                                                TIRVANTA_SIGN_PASSWORD_FILE=KEYS / "pin"))
        self.check_signed_release(dist, result, time_stamped=False)

    def test_release_signed_with_a_key_in_a_file(self):
        for case, settings in (("password", signing_settings()),
                               ("password file", signing_settings(TIRVANTA_SIGN_PASSWORD=None,
                                                                  TIRVANTA_SIGN_PASSWORD_FILE=KEYS / "password"))):
            with self.subTest(case):
                dist = fresh("dist-file-key")
                manifest = self.check_signed_release(dist, release(dist, **settings), time_stamped=False)
                self.assertEqual("CN=Tirvanta Test Code Signing", manifest[0]["signature"]["signer"])

    def test_sign_command_signs_through_the_token(self):
        # What a publisher would write for a signer of their own: here osslsigncode on the token, with the
        # PIN in a file of the signer's and the time stamp asked for by the command itself.
        command = (f"osslsigncode sign -pkcs11module {MODULE} -key '{uri('private')}' -pkcs11cert '{uri('cert')}' "
                   f"-readpass {KEYS / 'pin'} -h sha256 -ts \"$TIRVANTA_TIMESTAMP_URL\" "
                   "-in \"$1\" -out \"$1.signed\" && mv \"$1.signed\" \"$1\"")
        dist = fresh("dist-command")
        result = release(dist, TIRVANTA_SIGN_COMMAND=command, TIRVANTA_TIMESTAMP_URL=self.time_stamps.url)
        self.check_signed_release(dist, result, time_stamped=True)
        self.assertIn("by TIRVANTA_SIGN_COMMAND", result.stdout)

    def test_without_settings_the_release_is_the_unsigned_build_and_says_so(self):
        dist = fresh("dist-unsigned")
        result = release(dist)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(1, result.stdout.count("not signed"), result.stdout)
        for entry in self.check_release(dist, signed=False):
            self.assertIsNone(entry["signature"])
        for setup in SETUPS:
            self.assertEqual(setup.read_bytes(), (dist / setup.name).read_bytes())

    def test_the_release_names_the_origin_and_whether_it_is_the_placeholder(self):
        dist = fresh("dist-origin")
        result = release(dist)
        self.assertEqual(0, result.returncode, result.stderr)
        lines = [line for line in result.stdout.splitlines() if "built for" in line]
        self.assertEqual(1, len(lines), result.stdout)
        self.assertTrue(lines[0].startswith(f"make-release: the setups are built for {WEB_ORIGIN}"), lines[0])
        self.assertEqual(WEB_ORIGIN == PLACEHOLDER_ORIGIN, "the placeholder origin" in lines[0], lines[0])

    def test_setups_built_for_another_origin_than_the_build_tree_names_are_not_released(self):
        # A build tree configured for a new origin whose setups were not built again.
        build = WORK_DIR / "build-reconfigured"
        shutil.rmtree(build, ignore_errors=True)
        build.mkdir()
        for name in ("inspect-setup", "setups"):
            (build / name).symlink_to(BUILD_DIR / name)
        (build / "web-origin.txt").write_text("https://apps.example.org\n")
        dist = fresh("dist-reconfigured")
        result = release(dist, build_dir=build)
        self.assertEqual(1, result.returncode, result.stdout + result.stderr)
        self.assertIn(f"a setup opens {WEB_ORIGIN}/", result.stderr)
        self.assertIn("not under https://apps.example.org", result.stderr)
        self.assertFalse(dist.exists())

    def check_refusals(self, cases):
        """Each case stops the release with one line saying what is wrong and leaves dist as it was."""
        dist = fresh("dist-kept")
        self.assertEqual(0, release(dist).returncode)
        before = folder_state(dist)
        for case, settings, message in cases:
            with self.subTest(case):
                result = release(dist, **settings)
                self.assertEqual(1, result.returncode, result.stdout + result.stderr)
                lines = release_lines(result)
                self.assertEqual(1, len(lines), result.stderr)
                self.assertIn(message, lines[0])
                self.assertNotIn(PASSWORD, result.stdout + result.stderr)
                self.assertNotIn(PIN, result.stdout + result.stderr)
                self.assertEqual(before, folder_state(dist), "dist changed")

    def test_wrong_file_settings_stop_the_release(self):
        self.check_refusals([
            # case, settings, what the line must say
            ("wrong password", signing_settings(TIRVANTA_SIGN_PASSWORD="not the password"), "wrong or missing password"),
            ("no password for an encrypted key", signing_settings(TIRVANTA_SIGN_PASSWORD=None),
             "wrong or missing password"),
            ("missing key file", signing_settings(TIRVANTA_SIGN_KEY=KEYS / "missing.key"),
             f"TIRVANTA_SIGN_KEY: no readable key file at {KEYS / 'missing.key'}"),
            ("missing certificate file", signing_settings(TIRVANTA_SIGN_CERT=KEYS / "missing.pem"),
             "TIRVANTA_SIGN_CERT: no readable certificate file"),
            ("certificate without key", {"TIRVANTA_SIGN_CERT": KEYS / "leaf.pem"}, "TIRVANTA_SIGN_KEY is not"),
            ("key of another certificate", signing_settings(TIRVANTA_SIGN_KEY=KEYS / "plain.key"),
             "the key does not belong to the certificate"),
            ("password given twice", signing_settings(TIRVANTA_SIGN_PASSWORD_FILE=KEYS / "password"),
             "give the password one way"),
            ("unreachable time-stamp server", signing_settings(TIRVANTA_TIMESTAMP_URL="http://127.0.0.1:1/"),
             "no time stamp from http://127.0.0.1:1/"),
            ("time limit that is no number", signing_settings(TIRVANTA_SIGN_TIMEOUT="soon"),
             "TIRVANTA_SIGN_TIMEOUT: soon is no number of seconds"),
        ])

    def test_wrong_token_settings_stop_the_release(self):
        self.check_refusals([
            ("wrong PIN", token_settings(TIRVANTA_SIGN_PASSWORD="0000"), "the token refused the PIN"),
            ("wrong object", token_settings(TIRVANTA_SIGN_KEY=uri("private", object_label="tidak ada")),
             "the token holds no private key at pkcs11:"),
            ("wrong certificate object", token_settings(TIRVANTA_SIGN_CERT=uri("cert", object_label="tidak ada")),
             "the token holds no certificate at pkcs11:"),
            ("missing module", token_settings(TIRVANTA_SIGN_PKCS11_MODULE=KEYS / "missing.so"),
             f"TIRVANTA_SIGN_PKCS11_MODULE: no readable module at {KEYS / 'missing.so'}"),
            ("a file that is no module", token_settings(TIRVANTA_SIGN_PKCS11_MODULE=KEYS / "pin"),
             "cannot be loaded"),
            ("no module", token_settings(TIRVANTA_SIGN_PKCS11_MODULE=None), "set TIRVANTA_SIGN_PKCS11_MODULE"),
            ("module for a key in a file", signing_settings(TIRVANTA_SIGN_PKCS11_MODULE=MODULE),
             "TIRVANTA_SIGN_KEY is no pkcs11: URI"),
            ("PIN in the URI", token_settings(TIRVANTA_SIGN_KEY=uri("private") + ";pin-value=" + PIN.replace(" ", "%20")),
             "a pkcs11: URI holds the PIN"),
        ])

    def test_what_a_sign_command_gives_back_is_checked(self):
        sign = (f"osslsigncode sign -certs {KEYS / 'plain.pem'} -key {KEYS / 'plain.key'} -h sha256 "
                "-in \"$1\" -out \"$1.signed\" >/dev/null && mv \"$1.signed\" \"$1\"")
        sign_as_another = sign.replace("plain.", "second.")
        def flip(at):
            return (f"{sys.executable} -c 'import sys; p = sys.argv[1]; b = bytearray(open(p, \"rb\").read()); "
                    f"b[{at}] ^= 1; open(p, \"wb\").write(b)' \"$1\"")
        # A byte of the image, and one of the signer's RSA signature value, which ends a signature without a
        # time stamp: the certificate table ends the file, padded to 8 bytes.
        self.check_refusals([
            ("fails", {"TIRVANTA_SIGN_COMMAND": "exit 3"}, "TIRVANTA_SIGN_COMMAND failed with status 3"),
            ("runs past the time limit", {"TIRVANTA_SIGN_COMMAND": "sleep 60", "TIRVANTA_SIGN_TIMEOUT": "1"},
             "TIRVANTA_SIGN_COMMAND ran past 1 seconds"),
            ("returns the file unsigned", {"TIRVANTA_SIGN_COMMAND": "true"}, "came back unsigned"),
            ("returns another image", {"TIRVANTA_SIGN_COMMAND": f"printf extra >>\"$1\" && {sign}"},
             "its image differs beyond the signature"),
            ("deletes it", {"TIRVANTA_SIGN_COMMAND": "rm \"$1\""}, "TIRVANTA_SIGN_COMMAND deleted the copy"),
            ("returns no setup", {"TIRVANTA_SIGN_COMMAND": "printf MZ >\"$1\""}, "is not a sound setup"),
            ("returns a signature of other bytes", {"TIRVANTA_SIGN_COMMAND": f"{flip(1024)} && {sign} && {flip(1024)}"},
             "does not match its image"),
            ("returns a signature that does not verify", {"TIRVANTA_SIGN_COMMAND": f"{sign} && {flip(-16)}"},
             "does not verify with its certificate"),
            ("no time stamp though one is asked for",
             {"TIRVANTA_SIGN_COMMAND": sign, "TIRVANTA_TIMESTAMP_URL": self.time_stamps.url}, "carries no time stamp"),
            ("signs the setups with different certificates",
             {"TIRVANTA_SIGN_COMMAND": f"case \"$1\" in *Tobul*) {sign_as_another} ;; *) {sign} ;; esac"},
             "signed with different certificates"),
            ("given with a key", {"TIRVANTA_SIGN_COMMAND": sign, **token_settings()}, "give one way to sign"),
        ])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
