"""The release step: signing both setups with a throw-away code-signing
certificate made here with openssl, the unsigned release, every way the
signing settings can be wrong, and the line naming the web origin.

    signing_test.py MAKE_RELEASE BUILD_DIR WORK_DIR WEB_ORIGIN

Leaves the signed release in WORK_DIR/dist-signed for the tests that check
the signed setups as files and under Wine.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

MAKE_RELEASE, BUILD_DIR, WORK_DIR = (Path(a).resolve() for a in sys.argv[1:4])
WEB_ORIGIN = sys.argv[4]
PLACEHOLDER_ORIGIN = "https://tirvanta.example"
INSPECT_SETUP = BUILD_DIR / "inspect-setup"
SETUPS = sorted((BUILD_DIR / "setups").glob("*Setup.exe"))
KEYS = WORK_DIR / "keys"
PASSWORD = "Kata-sandi 7 rahasia"
SETTINGS = ("TIRVANTA_SIGN_CERT", "TIRVANTA_SIGN_KEY", "TIRVANTA_SIGN_PASSWORD", "TIRVANTA_SIGN_PASSWORD_FILE",
            "TIRVANTA_TIMESTAMP_URL")

LEAF_CONFIG = """[req]
distinguished_name = dn
prompt = no
[dn]
CN = Tirvanta Test Code Signing
[leaf]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


def openssl(*arguments):
    subprocess.run(["openssl", *map(str, arguments)], check=True, capture_output=True, timeout=60)


def make_root(name):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", KEYS / f"{name}.key",
            "-out", KEYS / f"{name}.pem", "-days", "2", "-subj", f"/CN=Tirvanta Test {name}",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")


def make_keys():
    """A root, a code-signing certificate it issued with a password-protected key, and an unrelated root."""
    shutil.rmtree(KEYS, ignore_errors=True)
    KEYS.mkdir(parents=True)
    make_root("root")
    make_root("other-root")
    (KEYS / "leaf.cnf").write_text(LEAF_CONFIG)
    (KEYS / "password").write_text(PASSWORD + "\n")
    openssl("req", "-newkey", "rsa:2048", "-keyout", KEYS / "leaf.key", "-passout", f"file:{KEYS / 'password'}",
            "-out", KEYS / "leaf.csr", "-config", KEYS / "leaf.cnf")
    openssl("x509", "-req", "-in", KEYS / "leaf.csr", "-CA", KEYS / "root.pem", "-CAkey", KEYS / "root.key",
            "-CAcreateserial", "-out", KEYS / "leaf.pem", "-days", "2", "-extfile", KEYS / "leaf.cnf",
            "-extensions", "leaf")


def release(dist, build_dir=BUILD_DIR, **settings):
    env = {key: value for key, value in os.environ.items() if key not in SETTINGS}
    env.update({key: str(value) for key, value in settings.items()})
    return subprocess.run([str(MAKE_RELEASE), str(build_dir), str(dist)], env=env, capture_output=True, text=True,
                          timeout=300)


def signing_settings(**changes):
    settings = {"TIRVANTA_SIGN_CERT": KEYS / "leaf.pem", "TIRVANTA_SIGN_KEY": KEYS / "leaf.key",
                "TIRVANTA_SIGN_PASSWORD": PASSWORD}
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


def verify(setup, root):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", str(KEYS / root), "-in", str(setup)],
                          capture_output=True, text=True, timeout=60)


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not SETUPS:
            raise unittest.SkipTest(f"no setups in {BUILD_DIR / 'setups'}")
        make_keys()
        cls.built = file_hashes(SETUPS)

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

    def test_signed_release_verifies_and_carries_the_same_setups(self):
        dist = WORK_DIR / "dist-signed"
        shutil.rmtree(dist, ignore_errors=True)
        result = release(dist, **signing_settings(), TIRVANTA_SIGN_PASSWORD_FILE="")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertNotIn(PASSWORD, result.stdout + result.stderr)
        self.check_release(dist, signed=True)
        for setup in SETUPS:
            signed = dist / setup.name
            with self.subTest(setup.name):
                verified = verify(signed, "root.pem")
                self.assertEqual(0, verified.returncode, verified.stdout + verified.stderr)
                self.assertIn("Signature verification: ok", verified.stdout)
                self.assertNotEqual(0, verify(signed, "other-root.pem").returncode,
                                    "verified against a root that did not issue the certificate")
                self.assertEqual(extracted_arguments(setup), extracted_arguments(signed))

    def test_password_from_a_file(self):
        dist = WORK_DIR / "dist-password-file"
        shutil.rmtree(dist, ignore_errors=True)
        result = release(dist, **signing_settings(TIRVANTA_SIGN_PASSWORD=None,
                                                  TIRVANTA_SIGN_PASSWORD_FILE=KEYS / "password"))
        self.assertEqual(0, result.returncode, result.stderr)
        self.check_release(dist, signed=True)

    def test_without_settings_the_release_is_the_unsigned_build_and_says_so(self):
        dist = WORK_DIR / "dist-unsigned"
        shutil.rmtree(dist, ignore_errors=True)
        result = release(dist)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(1, result.stdout.count("not signed"), result.stdout)
        self.check_release(dist, signed=False)
        for setup in SETUPS:
            self.assertEqual(setup.read_bytes(), (dist / setup.name).read_bytes())

    def test_the_release_names_the_origin_and_whether_it_is_the_placeholder(self):
        dist = WORK_DIR / "dist-origin"
        shutil.rmtree(dist, ignore_errors=True)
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
        dist = WORK_DIR / "dist-reconfigured"
        shutil.rmtree(dist, ignore_errors=True)
        result = release(dist, build_dir=build)
        self.assertEqual(1, result.returncode, result.stdout + result.stderr)
        self.assertIn(f"a setup opens {WEB_ORIGIN}/", result.stderr)
        self.assertIn("not under https://apps.example.org", result.stderr)
        self.assertFalse(dist.exists())

    def test_wrong_settings_stop_the_release_and_leave_dist_as_it_was(self):
        cases = [
            # case, settings, what the message must say
            ("wrong password", signing_settings(TIRVANTA_SIGN_PASSWORD="not the password"), "cannot sign"),
            ("no password for an encrypted key", signing_settings(TIRVANTA_SIGN_PASSWORD=None), "cannot sign"),
            ("missing key file", signing_settings(TIRVANTA_SIGN_KEY=KEYS / "missing.key"),
             f"TIRVANTA_SIGN_KEY: no readable key file at {KEYS / 'missing.key'}"),
            ("missing certificate file", signing_settings(TIRVANTA_SIGN_CERT=KEYS / "missing.pem"),
             "TIRVANTA_SIGN_CERT: no readable certificate file"),
            ("certificate without key", {"TIRVANTA_SIGN_CERT": KEYS / "leaf.pem"}, "TIRVANTA_SIGN_KEY is not"),
            ("key of another certificate", signing_settings(TIRVANTA_SIGN_KEY=KEYS / "other-root.key"),
             "cannot sign"),
            ("password given twice", signing_settings(TIRVANTA_SIGN_PASSWORD_FILE=KEYS / "password"),
             "give the password one way"),
            ("unreachable time-stamp server", signing_settings(TIRVANTA_TIMESTAMP_URL="http://127.0.0.1:1/"),
             "cannot sign"),
        ]
        dist = WORK_DIR / "dist-kept"
        shutil.rmtree(dist, ignore_errors=True)
        self.assertEqual(0, release(dist).returncode)
        before = folder_state(dist)
        for case, settings, message in cases:
            with self.subTest(case):
                result = release(dist, **settings)
                self.assertEqual(1, result.returncode, result.stdout + result.stderr)
                self.assertIn(message, result.stderr)
                self.assertNotIn(PASSWORD, result.stdout + result.stderr)
                self.assertEqual(before, folder_state(dist), "dist changed")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
