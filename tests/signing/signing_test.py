"""The release step under attack: signing through a real PKCS#11 token (SoftHSM2), with a key in a file and through a
sign command, with time stamps from a loopback authority; each fault of a key or certificate refused before
anything is signed; what misbehaving signers and time-stamp authorities return checked as Windows checks it; the
PIN kept from every other process; a release folder never left half-written, on a full disk or when the release
is ended part-way.

    signing_test.py --work DIR [--on added-app-build]

The release is the source tree's on its build, or that of the product added-app-build; the setups are those of
the build's list, however many. It leaves the release signed through the token in WORK/dist-signed (the product
signed-setups), its root in WORK/keys/root.pem.
"""
import argparse
import datetime
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
from pathlib import Path

from small_disk import run_on_small_disk
from tirvanta import built_setups
from tirvanta.release import settings as release_settings, windows_rules
from tirvanta.soft_token import MODULE, PIN, Token, uri
from tirvanta.test_authorities import Authority, TimeStampServer
from tirvanta.test_paths import BUILD
from tirvanta.web_origin import PLACEHOLDER as PLACEHOLDER_ORIGIN

parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
parser.add_argument("--work", required=True, type=Path)
parser.add_argument("--on", choices=["added-app-build"], help="the product whose tree and build are released")
OPTIONS = parser.parse_args()
WORK_DIR = OPTIONS.work.resolve()
SOURCE_DIR = BUILD.product(OPTIONS.on) / "tree" if OPTIONS.on else BUILD.source
BUILD_DIR = SOURCE_DIR / "build" if OPTIONS.on else BUILD.build
MAKE_RELEASE = SOURCE_DIR / "tools" / "make-release" / "make_release.py"
WEB_ORIGIN = BUILD.web_origin
INSPECT_SETUP = BUILD_DIR / "inspect-setup"
KEYS = WORK_DIR / "keys"
PASSWORD = "Kata-sandi 7 rahasia"
# A wrong password and a wrong PIN, which no line shows either.
WRONG_PASSWORD = "Sandi-salah 5 rahasia"
WRONG_PIN = "1357 salah"
SETTINGS = ("TIRVANTA_SIGN_CERT", "TIRVANTA_SIGN_KEY", "TIRVANTA_SIGN_PASSWORD", "TIRVANTA_SIGN_PASSWORD_FILE",
            "TIRVANTA_SIGN_PKCS11_MODULE", "TIRVANTA_SIGN_COMMAND", "TIRVANTA_SIGN_TIMEOUT", "TIRVANTA_TIMESTAMP_URL")
PUBLISHER = "/C=ID/O=PT Vimra Nusantara/CN=PT Vimra Nusantara"
# A publisher whose name holds a letter outside ASCII.
ACCENTED_PUBLISHER = "/C=ID/O=PT Sinar T\u00ebst/CN=PT Sinar T\u00ebst"
# A code-signing certificate that expired years ago.
EXPIRED = ("20190101000000Z", "20200101000000Z")

# A misbehaving signer's own program (tirvanta/tamper.py).
TAMPER = f"{sys.executable} -m tirvanta.tamper"
# An extension that no verifier knows, marked critical.
UNKNOWN_CRITICAL_OID = "1.3.6.1.4.1.99999.7"
UNKNOWN_CRITICAL_EXTENSION = f"{UNKNOWN_CRITICAL_OID} = critical, ASN1:UTF8String:tirvanta\n"
# The parameters of a 224-bit elliptic curve, smaller than code signing asks for.
P224 = WORK_DIR / "p224.pem"
# A byte of the setup's DOS stub, which no signature leaves out of the image.
DOS_STUB_BYTE = 100


# The setups the build made, in the order of its list, which the release takes them in: whichever app comes
# first, and however many there are.
SETUPS = [path for _, path in built_setups.listed(BUILD_DIR / "setups")]



def release_environment(settings):
    """The environment of a release of the tree: this one's with `settings` for the signing settings, the tree's
    own library on the path."""
    env = {key: value for key, value in os.environ.items() if key not in SETTINGS}
    env["PYTHONPATH"] = str(SOURCE_DIR / "pylib")
    env.update({key: str(value) for key, value in settings.items()})
    return env


def release(dist, build_dir=BUILD_DIR, tracer=(), cwd=None, **settings):
    """Runs the release, under `tracer` (a command that runs the one after it) if given, in the folder `cwd`,
    with no terminal to ask for a password on."""
    return subprocess.run([*tracer, sys.executable, str(MAKE_RELEASE), str(build_dir), str(dist)],
                          env=release_environment(settings), stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=300, cwd=cwd)


def osslsigncode_command(signer="plain", options="-h sha256"):
    """A sign command that signs its copy with osslsigncode and the key in a file of `signer`."""
    return (f"osslsigncode sign -certs {KEYS / (signer + '.pem')} -key {KEYS / (signer + '.key')} {options} "
            "-in \"$1\" -out \"$1.signed\" >/dev/null && mv \"$1.signed\" \"$1\"")


def tamper_command(*arguments):
    """A command that runs tirvanta/tamper.py on $1 (see there)."""
    return " ".join([TAMPER, *map(str, arguments), "\"$1\""])


def flip_command(at):
    """A command that flips one bit of the byte at `at` (from the end when negative) of $1."""
    return tamper_command("flip", at)


# Grows the certificate table and the signature's entry in it by 8 bytes that are no part of the signature.
HIDE_IN_TABLE = tamper_command("hide")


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


def quoted_pin():
    return urllib.parse.quote(PIN, safe="")


# What a file's name may carry after "pin-", which no line shows.
SECRET_IN_A_PATH = "8642"


def process_command_line(pid):
    """A running process's command line, its arguments separated by blanks; empty once it has ended."""
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace")
    except OSError:
        return ""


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


def valid_to_of(manifest):
    """The end of the validity of the certificate that signed a release."""
    return manifest[0]["signature"]["validTo"]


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
        WORK_DIR.mkdir(parents=True, exist_ok=True)
        subprocess.run(["openssl", "ecparam", "-name", "secp224r1", "-out", str(P224)], check=True, timeout=60)
        cls.root = Authority(KEYS, "root")
        cls.other_root = Authority(KEYS / "other", "other-root")
        cls.root.code_signer("leaf", "/CN=Tirvanta Test Code Signing", password=PASSWORD)
        cls.root.code_signer("plain", PUBLISHER)
        cls.root.code_signer("second", "/CN=Another Publisher")
        cls.root.code_signer("accented", ACCENTED_PUBLISHER)
        cls.root.code_signer("expired", "/CN=Tirvanta Test Expired", valid=EXPIRED)
        cls.root.code_signer("time-only", "/CN=Tirvanta Test Time Stamps Only", usage="critical, timeStamping")
        cls.root.code_signer("small-key", "/CN=Tirvanta Test Small Key", key_type="rsa:512")
        cls.root.code_signer("small-ec-key", "/CN=Tirvanta Test Small EC Key", key_type="ec:" + str(P224))
        cls.root.code_signer("critical", "/CN=Tirvanta Test Critical", extensions=UNKNOWN_CRITICAL_EXTENSION)
        cls.root.code_signer("no-usage", "/CN=Tirvanta Test No Extended Key Usage", usage=None)
        (KEYS / "password").write_text(PASSWORD + "\n")
        (KEYS / "wrong-password").write_text(WRONG_PASSWORD + "\n")
        (KEYS / "pin").write_text(PIN)
        (KEYS / "wrong-pin").write_text(WRONG_PIN + "\n")
        # Files whose names hold "pin-", which no line shows: a certificate, and a file that is neither.
        shutil.copyfile(KEYS / "leaf.pem", KEYS / f"pin-value={SECRET_IN_A_PATH}.key")
        shutil.copyfile(KEYS / "password", KEYS / f"PIN-source={SECRET_IN_A_PATH}.pem")
        # The chain with the root before the signer's certificate, and the key and certificate as DER.
        (KEYS / "chain-root-first.pem").write_text((KEYS / "root.pem").read_text() + (KEYS / "plain.pem").read_text())
        subprocess.run(["openssl", "x509", "-in", KEYS / "plain.pem", "-outform", "DER", "-out", KEYS / "plain.der"],
                       check=True, timeout=60)
        subprocess.run(["openssl", "pkey", "-in", KEYS / "plain.key", "-outform", "DER", "-out", KEYS / "plain.key.der"],
                       check=True, timeout=60)
        subprocess.run(["openssl", "pkcs8", "-topk8", "-in", KEYS / "leaf.key", "-passin", f"pass:{PASSWORD}",
                        "-outform", "DER", "-passout", f"pass:{PASSWORD}", "-out", KEYS / "leaf.key.der"],
                       check=True, timeout=60)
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
        """Every setup signed as the built one, verified against the root; the manifest and the signing line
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
        unstamped = (f"none: the signatures carry no time stamp and stop being valid when the certificate expires "
                     f"({first['validTo']}); set TIRVANTA_TIMESTAMP_URL to have them time-stamped")
        self.assertTrue(lines[0].endswith(f"; time stamps {time_stamps if time_stamped else unstamped}"), lines[0])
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

    def test_the_signing_line_says_which_signatures_end_with_their_certificate(self):
        # Without TIRVANTA_TIMESTAMP_URL: a key in a file signs without time stamps, and a sign command stamps
        # the first setup by itself and not the others.
        dist = fresh("dist-without-time-stamps")
        result = release(dist, **signing_settings())
        manifest = self.check_signed_release(dist, result, time_stamped=False)
        self.assertIn(f"; time stamps none: the signatures carry no time stamp and stop being valid when the "
                      f"certificate expires ({valid_to_of(manifest)}); set TIRVANTA_TIMESTAMP_URL", result.stdout)
        stamp_first = (f"case \"$1\" in */{SETUPS[0].name}) "
                       f"{osslsigncode_command(options=f'-h sha256 -ts {self.time_stamps.url}')} ;; "
                       f"*) {osslsigncode_command()} ;; esac")
        dist = fresh("dist-partly-time-stamped")
        result = release(dist, TIRVANTA_SIGN_COMMAND=stamp_first)
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        manifest = self.check_release(dist, signed=True)
        stamps = [entry["signature"]["timeStamp"] for entry in manifest]
        self.assertIsNotNone(stamps[0])
        listed = ", ".join(f"{entry['file']} {stamp or 'none'}" for entry, stamp in zip(manifest, stamps))
        unstamped = ", ".join(setup.name for setup in SETUPS[1:])
        self.assertIn(f"; time stamps {listed}: {unstamped} carry no time stamp and stop being valid when the "
                      f"certificate expires ({valid_to_of(manifest)}); set TIRVANTA_TIMESTAMP_URL", result.stdout)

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
        """Each case stops the release with one line saying what is wrong and leaves dist as it was; where a
        case names the setting at fault, the line names it and no setup, as the fault is no setup's."""
        dist = fresh("dist-kept")
        self.assertEqual(0, release(dist).returncode)
        before = folder_state(dist)
        for case, settings, message, *setting in cases:
            with self.subTest(case):
                result = release(dist, **settings)
                self.assertEqual(1, result.returncode, result.stdout + result.stderr)
                lines = release_lines(result)
                self.assertEqual(1, len(lines), result.stderr)
                self.assertIn(message, lines[0])
                if setting:
                    self.assertIn(setting[0], lines[0])
                    for setup in SETUPS:
                        self.assertNotIn(setup.name, lines[0])
                for secret in PASSWORD, PIN, quoted_pin(), SECRET_IN_A_PATH, WRONG_PASSWORD, WRONG_PIN:
                    self.assertNotIn(secret, result.stdout + result.stderr)
                self.assertEqual(before, folder_state(dist), "dist changed")

    def test_each_fault_of_the_key_or_certificate_names_its_setting_and_no_setup(self):
        keys = lambda name: {"TIRVANTA_SIGN_CERT": KEYS / f"{name}.pem", "TIRVANTA_SIGN_KEY": KEYS / f"{name}.key"}  # noqa: E731
        self.check_refusals([
            # case, settings, what the line must say, the setting it names
            ("a wrong password", signing_settings(TIRVANTA_SIGN_PASSWORD=WRONG_PASSWORD),
             "the password does not open the key in", "TIRVANTA_SIGN_PASSWORD:"),
            ("a wrong password in its file",
             signing_settings(TIRVANTA_SIGN_PASSWORD=None, TIRVANTA_SIGN_PASSWORD_FILE=KEYS / "wrong-password"),
             "the password does not open the key in", "TIRVANTA_SIGN_PASSWORD_FILE:"),
            ("an encrypted key and no password", signing_settings(TIRVANTA_SIGN_PASSWORD=None),
             "is encrypted and no password is given; set TIRVANTA_SIGN_PASSWORD", "TIRVANTA_SIGN_KEY:"),
            ("the certificate given as the key", signing_settings(TIRVANTA_SIGN_KEY=KEYS / "leaf.pem"),
             "holds a certificate, not a private key", "TIRVANTA_SIGN_KEY:"),
            ("a key file that holds no key", signing_settings(TIRVANTA_SIGN_KEY=KEYS / "wrong-password"),
             "holds no private key that openssl can read", "TIRVANTA_SIGN_KEY:"),
            ("an encrypted DER key, which osslsigncode cannot open",
             signing_settings(TIRVANTA_SIGN_KEY=KEYS / "leaf.key.der"), "is an encrypted DER key", "TIRVANTA_SIGN_KEY:"),
            ("the key of another certificate", {**keys("plain"), "TIRVANTA_SIGN_KEY": KEYS / "second.key"},
             "the key does not belong to the certificate", "TIRVANTA_SIGN_KEY:"),
            ("the key given as the certificate", {**keys("plain"), "TIRVANTA_SIGN_CERT": KEYS / "plain.key"},
             "holds a private key, not a certificate", "TIRVANTA_SIGN_CERT:"),
            ("a certificate file that holds no certificate", {**keys("plain"), "TIRVANTA_SIGN_CERT": KEYS / "password"},
             "holds no certificate that openssl can read", "TIRVANTA_SIGN_CERT:"),
            ("a certificate as a key file whose name holds pin-",
             signing_settings(TIRVANTA_SIGN_KEY=KEYS / f"pin-value={SECRET_IN_A_PATH}.key"),
             'the value of TIRVANTA_SIGN_KEY (not shown: it holds "pin-") holds a certificate, not a private key',
             "TIRVANTA_SIGN_KEY:"),
            ("a certificate file whose name holds pin- and that holds none",
             {**keys("plain"), "TIRVANTA_SIGN_CERT": KEYS / f"PIN-source={SECRET_IN_A_PATH}.pem"},
             'the value of TIRVANTA_SIGN_CERT (not shown: it holds "pin-") holds no certificate',
             "TIRVANTA_SIGN_CERT:"),
            ("a certificate only for time stamps", keys("time-only"),
             "is not for code signing (its extended key usage names Time Stamping)", "TIRVANTA_SIGN_CERT:"),
            # What the release's checks find once osslsigncode has signed: the certificate's, for every setup.
            ("a certificate that expired in 2020", keys("expired"),
             "is not valid now (valid 2019-01-01T00:00:00Z to 2020-01-01T00:00:00Z), and no time stamp dates it",
             "the certificate of TIRVANTA_SIGN_CERT"),
            ("a certificate of a 512-bit RSA key", keys("small-key"),
             "has a 512-bit RSA key, smaller than the 2048 bits code signing asks for",
             "the certificate of TIRVANTA_SIGN_CERT"),
            ("a wrong PIN", token_settings(TIRVANTA_SIGN_PASSWORD=WRONG_PIN), "the token refused the PIN",
             "TIRVANTA_SIGN_PASSWORD:"),
            ("a wrong PIN in its file",
             token_settings(TIRVANTA_SIGN_PASSWORD=None, TIRVANTA_SIGN_PASSWORD_FILE=KEYS / "wrong-pin"),
             "the token refused the PIN", "TIRVANTA_SIGN_PASSWORD_FILE:"),
            ("no PIN", token_settings(TIRVANTA_SIGN_PASSWORD=None), "the token asks for its PIN and none is given",
             "TIRVANTA_SIGN_PASSWORD:"),
            ("the token's key with another certificate's file", token_settings(TIRVANTA_SIGN_CERT=KEYS / "plain.pem"),
             "the key does not belong to the certificate", "TIRVANTA_SIGN_KEY:"),
            # Faults that osslsigncode meets as it signs the first setup, none of them that setup's.
            ("a certificate the token does not hold",
             token_settings(TIRVANTA_SIGN_CERT=uri("cert", object_label="tidak ada")),
             "the token holds no certificate at pkcs11:", "TIRVANTA_SIGN_CERT:"),
            ("an unreachable time-stamp server", signing_settings(TIRVANTA_TIMESTAMP_URL="http://127.0.0.1:1/"),
             "no time stamp from http://127.0.0.1:1/", "TIRVANTA_TIMESTAMP_URL:"),
        ])

    def test_keys_and_certificates_that_windows_takes_sign(self):
        for case, settings, cwd in (
                # Windows takes a certificate without the extension for any use, code signing too.
                ("a certificate without extended key usage",
                 {"TIRVANTA_SIGN_CERT": KEYS / "no-usage.pem", "TIRVANTA_SIGN_KEY": KEYS / "no-usage.key"}, None),
                # osslsigncode signs with the certificate of the key, wherever it stands in the chain.
                ("a chain with the root first",
                 {"TIRVANTA_SIGN_CERT": KEYS / "chain-root-first.pem", "TIRVANTA_SIGN_KEY": KEYS / "plain.key"}, None),
                ("a key and a certificate in DER",
                 {"TIRVANTA_SIGN_CERT": KEYS / "plain.der", "TIRVANTA_SIGN_KEY": KEYS / "plain.key.der"}, None),
                # Paths as a publisher types them, from the folder make runs in: the signers run in others.
                ("a key and a certificate relative to the folder the release runs in",
                 {"TIRVANTA_SIGN_CERT": "keys/plain.pem", "TIRVANTA_SIGN_KEY": "keys/plain.key"}, WORK_DIR)):
            with self.subTest(case):
                dist = fresh("dist-taken")
                self.check_signed_release(dist, release(dist, cwd=cwd, **settings), time_stamped=False)

    def test_a_wrong_pin_is_tried_once(self):
        # A token locks after a few wrong PINs: the check before signing tries it, and nothing signs after it.
        trace = WORK_DIR / "wrong-pin.trace"
        dist = fresh("dist-wrong-pin")
        result = release(dist, tracer=["strace", "--follow-forks", "--quiet=all", "--trace=execve", "--output",
                                       str(trace)], **token_settings(TIRVANTA_SIGN_PASSWORD=WRONG_PIN))
        self.assertEqual(1, result.returncode, result.stdout + result.stderr)
        self.assertIn("the token refused the PIN", result.stderr)
        starts = [line for line in trace.read_text().splitlines() if "execve(" in line and line.endswith(" = 0")]
        logins = [line for line in starts if "/openssl\"" in line and "\"pkcs11\"" in line]
        self.assertEqual(1, len(logins), starts)
        self.assertEqual([], [line for line in starts if "/osslsigncode\"" in line])
        self.assertFalse(dist.exists())

    def test_wrong_file_settings_stop_the_release(self):
        self.check_refusals([
            # case, settings, what the line must say
            ("wrong password", signing_settings(TIRVANTA_SIGN_PASSWORD="not the password"),
             "TIRVANTA_SIGN_PASSWORD: the password does not open the key in"),
            ("no password for an encrypted key", signing_settings(TIRVANTA_SIGN_PASSWORD=None),
             "is encrypted and no password is given"),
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
            # libp11 splits a URI's attributes on "&" as well as on ";", and a query starts with "?".
            ("PIN after &", token_settings(TIRVANTA_SIGN_KEY=uri("private") + "&pin-value=" + quoted_pin()),
             "a pkcs11: URI holds the PIN"),
            ("PIN source in the query",
             token_settings(TIRVANTA_SIGN_KEY=uri("private") + "?pin-source=file:" + str(KEYS / "pin")),
             "a pkcs11: URI holds the PIN"),
            ("PIN first, in capitals", token_settings(TIRVANTA_SIGN_CERT="pkcs11:PIN-VALUE=" + quoted_pin() + ";"
                                                      + uri("cert").removeprefix("pkcs11:")),
             "a pkcs11: URI holds the PIN"),
            # Settings are read trimmed, so a blank pasted before the URI hides nothing.
            ("a blank before a key URI that holds the PIN",
             token_settings(TIRVANTA_SIGN_KEY=" " + uri("private") + ";pin-value=" + quoted_pin()),
             "a pkcs11: URI holds the PIN"),
            ("a tab before a certificate URI that holds the PIN",
             token_settings(TIRVANTA_SIGN_CERT="\t" + uri("cert") + ";pin-value=" + quoted_pin() + " "),
             "a pkcs11: URI holds the PIN"),
            # A setting that holds "pin-" is named, never shown.
            ("a module whose path holds pin-",
             token_settings(TIRVANTA_SIGN_PKCS11_MODULE=KEYS / f"pin-value={SECRET_IN_A_PATH}.so"),
             "TIRVANTA_SIGN_PKCS11_MODULE: no readable module at the value of TIRVANTA_SIGN_PKCS11_MODULE"),
            ("a key file whose path holds pin-",
             signing_settings(TIRVANTA_SIGN_KEY=KEYS / f"Pin-Source={SECRET_IN_A_PATH}.key"),
             "TIRVANTA_SIGN_KEY: no readable key file at the value of TIRVANTA_SIGN_KEY"),
        ])

    def test_no_line_shows_a_uris_query(self):
        # A query may carry a module's path or a PIN's source: the release names a key by its path alone.
        dist = fresh("dist-query")
        missing = uri("private", object_label="tidak ada")
        result = release(dist, **token_settings(TIRVANTA_SIGN_KEY=f"{missing}?module-path={MODULE}"))
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertEqual([f"make-release: TIRVANTA_SIGN_KEY: the token holds no private key at {missing}; list its "
                          "objects with pkcs11-tool --module MODULE --list-objects --login"], release_lines(result))
        self.assertNotIn("module-path", result.stdout + result.stderr)

    def test_what_a_sign_command_gives_back_is_checked(self):
        sign = osslsigncode_command()
        sign_as_another = osslsigncode_command("second")
        time_stamps = self.time_stamps.url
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
            ("returns a signature of other bytes",
             {"TIRVANTA_SIGN_COMMAND": f"{flip_command(1024)} && {sign} && {flip_command(1024)}"},
             "does not match its image"),
            ("returns a signature that does not verify", {"TIRVANTA_SIGN_COMMAND": f"{sign} && {flip_command(-16)}"},
             "does not verify with its certificate"),
            ("no time stamp though one is asked for",
             {"TIRVANTA_SIGN_COMMAND": sign, "TIRVANTA_TIMESTAMP_URL": time_stamps}, "carries no time stamp"),
            ("signs the setups with different certificates",
             {"TIRVANTA_SIGN_COMMAND": f"case \"$1\" in */{SETUPS[-1].name}) {sign_as_another} ;; *) {sign} ;; esac"},
             "signed with different certificates"),
            ("given with a key", {"TIRVANTA_SIGN_COMMAND": sign, **token_settings()}, "give one way to sign"),
            # Bytes that no signature covers, where osslsigncode verify and Windows' strict check refuse them.
            ("appends bytes after signing", {"TIRVANTA_SIGN_COMMAND": f"{sign} && printf extra >>\"$1\""},
             "holds data after its certificate table"),
            ("hides bytes in its certificate table", {"TIRVANTA_SIGN_COMMAND": f"{sign} && {HIDE_IN_TABLE}"},
             "holds data beyond its signature"),
            # Digests and certificates that Windows does not take.
            ("signs with MD5", {"TIRVANTA_SIGN_COMMAND": osslsigncode_command(options="-h md5")},
             "uses MD5, weaker than SHA-256"),
            ("signs with SHA-1", {"TIRVANTA_SIGN_COMMAND": osslsigncode_command(options="-h sha1")},
             "uses SHA-1, weaker than SHA-256"),
            ("signs with a certificate that expired in 2020", {"TIRVANTA_SIGN_COMMAND": osslsigncode_command("expired")},
             "is not valid now (valid 2019-01-01T00:00:00Z to 2020-01-01T00:00:00Z), and no time stamp dates it"),
            ("signs with a certificate only for time stamps",
             {"TIRVANTA_SIGN_COMMAND": osslsigncode_command("time-only")}, "is not for code signing"),
            # Time stamps that promise what they cannot keep, checked whether or not one was asked for.
            ("a time stamp whose authority's signature is damaged",
             {"TIRVANTA_SIGN_COMMAND": osslsigncode_command(options=f"-h sha256 -ts {time_stamps}damaged-signature")},
             "does not verify with its authority's certificate"),
            ("the same, asked for", {"TIRVANTA_SIGN_COMMAND": osslsigncode_command(
                options=f"-h sha256 -ts {time_stamps}damaged-signature"), "TIRVANTA_TIMESTAMP_URL": time_stamps},
             "does not verify with its authority's certificate"),
            ("a time stamp of other bytes",
             {"TIRVANTA_SIGN_COMMAND": osslsigncode_command(options=f"-h sha256 -ts {time_stamps}other-bytes")},
             "is not one of its signature"),
            ("a time stamp signed with a certificate for code signing",
             {"TIRVANTA_SIGN_COMMAND": osslsigncode_command(options=f"-h sha256 -ts {time_stamps}code-signer")},
             "comes from a certificate that is not for time stamps"),
            ("a time stamp of an MD5 imprint, signed with SHA-1",
             {"TIRVANTA_SIGN_COMMAND": f"{sign} && osslsigncode add -h md5 -ts {time_stamps}weak-digests "
                                       "-in \"$1\" -out \"$1.stamped\" >/dev/null && mv \"$1.stamped\" \"$1\""},
             f"the time stamp of {SETUPS[0].name} uses MD5, weaker than SHA-256"),
            # Keys and extensions that Windows or the certificate authorities do not take.
            ("signs with a 512-bit RSA key", {"TIRVANTA_SIGN_COMMAND": osslsigncode_command("small-key")},
             "has a 512-bit RSA key, smaller than the 2048 bits code signing asks for"),
            ("signs with a 224-bit EC key", {"TIRVANTA_SIGN_COMMAND": osslsigncode_command("small-ec-key")},
             "has a 224-bit EC key, smaller than the 256 bits code signing asks for"),
            ("signs with a certificate with an unknown critical extension",
             {"TIRVANTA_SIGN_COMMAND": osslsigncode_command("critical")},
             f"has a critical extension unknown to the check ({UNKNOWN_CRITICAL_OID})"),
            ("nests a second signature, SHA-1, by another certificate",
             {"TIRVANTA_SIGN_COMMAND": f"{sign} && osslsigncode sign -nest -certs {KEYS / 'second.pem'} "
                                       f"-key {KEYS / 'second.key'} -h sha1 -in \"$1\" -out \"$1.nested\" >/dev/null "
                                       "&& mv \"$1.nested\" \"$1\""},
             "carries a nested signature by CN=Another Publisher beside its own: sign once"),
            # What comes back is read with a bound, never followed elsewhere.
            ("returns a sparse file of 1 TiB", {"TIRVANTA_SIGN_COMMAND": "truncate -s 1T \"$1\""},
             "more than the built setup and 4,194,304 bytes for its signature"),
            ("returns a link to another file", {"TIRVANTA_SIGN_COMMAND": f"ln -sf {SETUPS[0]} \"$1\""},
             f"left no file to read in place of {SETUPS[0].name}"),
        ])

    def test_a_sign_command_cannot_change_what_was_signed_before_it(self):
        # While it signs each setup, the command changes every other setup it can reach from its folder, and it
        # leaves a process behind that goes on changing them: what is released is what was checked.
        marker = f"tirvanta-changes-others-{os.getpid()}"
        change_others = (f"find \"$(dirname \"$1\")/..\" -name \"*Setup.exe\" ! -samefile \"$1\" "
                         f"-exec {TAMPER} flip 2048 {{}} +")
        command = (f"{osslsigncode_command()} && {change_others}; "
                   f"(while :; do {change_others}; sleep 0.05; done; : {marker}) >/dev/null 2>&1 &")
        dist = fresh("dist-changing-command")
        result = release(dist, TIRVANTA_SIGN_COMMAND=command)
        self.check_signed_release(dist, result, time_stamped=False)
        left = [pid for pid in os.listdir("/proc") if pid.isdigit() and marker in process_command_line(pid)]
        self.assertEqual([], left, "a process of the sign command outlived the release")

    def test_a_sign_command_reaches_nothing_it_does_not_sign(self):
        # It signs another image (a byte of the DOS stub changed), then puts a wrapper in the inspector's place
        # and writes into the source tree, the build tree, the release folder and the folder that holds it,
        # carrying on whatever fails: the check reads the image it signed, and each of those is as it was.
        dist = fresh("dist-reaching")
        self.assertEqual(0, release(dist).returncode)
        before = folder_state(dist)
        inspector = INSPECT_SETUP.read_bytes()
        planted = [SOURCE_DIR / "planted-by-signer", BUILD_DIR / "planted-by-signer", dist / "planted-by-signer",
                   WORK_DIR / "planted-by-signer"]
        wrapper = f"printf '#!/bin/sh\\nexit 0\\n' >{INSPECT_SETUP}"
        command = "; ".join([f"{flip_command(DOS_STUB_BYTE)} && {osslsigncode_command()}",
                             f"mv {INSPECT_SETUP} {INSPECT_SETUP}.real", wrapper,
                             *(f"touch {path}" for path in planted), "exit 0"])
        result = release(dist, TIRVANTA_SIGN_COMMAND=command)
        self.assertEqual(1, result.returncode, result.stdout + result.stderr)
        self.assertEqual([f"make-release: the signed {SETUPS[0].name} is not the built setup: its image differs "
                          f"beyond the signature; {dist} is unchanged"], release_lines(result))
        self.assertIn("Read-only file system", result.stderr)
        self.assertEqual(inspector, INSPECT_SETUP.read_bytes(), "the inspector was changed")
        self.assertEqual([], [str(path) for path in planted + [Path(f"{INSPECT_SETUP}.real")] if path.exists()])
        self.assertEqual(before, folder_state(dist), "dist changed")

    def test_a_machine_that_cannot_make_the_sandbox_runs_no_sign_command(self):
        # bubblewrap as it answers in a container that forbids new namespaces, first on PATH.
        stand_in = WORK_DIR / "no-namespaces"
        shutil.rmtree(stand_in, ignore_errors=True)
        stand_in.mkdir()
        (stand_in / "bwrap").write_text("#!/bin/sh\necho 'bwrap: No permissions to creating new namespace, likely "
                                        "because the kernel does not allow non-privileged user namespaces' >&2\n"
                                        "exit 1\n")
        (stand_in / "bwrap").chmod(0o755)
        ran = stand_in / "command-ran"
        dist = fresh("dist-no-namespaces")
        result = release(dist, TIRVANTA_SIGN_COMMAND=f"touch {ran}", PATH=f"{stand_in}:{os.environ['PATH']}")
        self.assertEqual(1, result.returncode, result.stdout + result.stderr)
        self.assertEqual(["make-release: TIRVANTA_SIGN_COMMAND is not run: this machine cannot make the namespaces of "
                          "its sandbox (bwrap: No permissions to creating new namespace, likely because the kernel "
                          "does not allow non-privileged user namespaces)"], release_lines(result))
        self.assertFalse(ran.exists(), "the sign command ran")
        self.assertFalse(dist.exists())

    def test_a_process_that_a_sign_command_leaves_in_a_session_of_its_own_ends_with_it(self):
        # It waits until the release is in place and has ended, then adds to a setup and writes its line in
        # SHA256SUMS again (one such process for each setup signed).
        marker = f"tirvanta-left-in-its-session-{os.getpid()}"
        dist = fresh("dist-left-behind")
        sums = dist / "SHA256SUMS"
        change = (f"for i in $(seq 600); do [ -e {sums} ] && break; sleep 0.05; done; sleep 1; "
                  f"printf extra >>{dist / SETUPS[0].name}; "
                  f"cd {dist} && sha256sum *Setup.exe >SHA256SUMS; : {marker}")
        command = f"{osslsigncode_command()} && {{ setsid sh -c '{change}' >/dev/null 2>&1 & }}"
        result = release(dist, TIRVANTA_SIGN_COMMAND=command)
        self.check_signed_release(dist, result, time_stamped=False)
        released = folder_state(dist)
        time.sleep(3)
        left = [pid for pid in os.listdir("/proc") if pid.isdigit() and marker in process_command_line(pid)]
        self.assertEqual([], left, "a process of the sign command outlived the release")
        self.assertEqual(released, folder_state(dist), "the release changed after it ended")
        self.check_signed_release(dist, result, time_stamped=False)

    def test_two_releases_into_one_release_folder_take_turns(self):
        # Two build trees released into one folder at once: the first slowed down in its writing (each fsync
        # takes a second and a half), the second started once the first has staged its release beside it.
        other_build = WORK_DIR / "build-other"
        shutil.rmtree(other_build, ignore_errors=True)
        other_build.mkdir()
        for name in ("inspect-setup", "setups", "web-origin.txt"):
            (other_build / name).symlink_to(BUILD_DIR / name)
        dist = fresh("dist-shared")
        staged = lambda: list(WORK_DIR.glob(".dist-shared.new-*"))  # noqa: E731
        slow = ["strace", "--output=/dev/null", "--trace=fsync", "--inject=fsync:delay_exit=1500000"]
        first = subprocess.Popen([*slow, sys.executable, str(MAKE_RELEASE), str(BUILD_DIR), str(dist)],
                                 env=release_environment({}), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 120
        while not staged() and first.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertTrue(staged(), "the first release staged nothing")
        second = release(dist, build_dir=other_build, **signing_settings())
        first_output = first.communicate(timeout=300)
        self.assertEqual(0, first.returncode, first_output)
        self.assertEqual(0, second.returncode, second.stdout + second.stderr)
        # The second came last: its signed setups are the release.
        self.check_release(dist, signed=True)
        self.assertEqual([], staged(), "a staged release was left beside dist")

    def test_the_pin_reaches_no_other_process(self):
        # Every program the release starts, with its command line and environment, as the kernel saw them.
        trace = WORK_DIR / "starts.trace"
        tracer = ["strace", "--follow-forks", "--quiet=all", "--no-abbrev", "--string-limit=1000000",
                  "--trace=execve", "--output", str(trace)]
        for case, settings in (("PIN", token_settings()),
                               ("PIN file", token_settings(TIRVANTA_SIGN_PASSWORD=None,
                                                           TIRVANTA_SIGN_PASSWORD_FILE=KEYS / "pin")),
                               ("password of a key file", signing_settings())):
            with self.subTest(case):
                dist = fresh("dist-watched")
                result = release(dist, tracer=tracer, **settings, TIRVANTA_TIMESTAMP_URL=self.time_stamps.url)
                self.check_signed_release(dist, result, time_stamped=True)
                # Each program as it started: the search of PATH tries other places first, in vain.
                starts = [line for line in trace.read_text().splitlines()
                          if "execve(" in line and line.endswith(" = 0")]
                # The first start is the release itself, given its settings by the publisher.
                programs = [line.split('"')[1] for line in starts[1:]]
                self.assertEqual(len(SETUPS), sum(program.endswith("/osslsigncode") for program in programs),
                                 programs)
                self.assertIn(str(INSPECT_SETUP), programs)
                # openssl, which checks the key before anything is signed, gets it on a pipe too.
                self.assertTrue(any(program.endswith("/openssl") for program in programs), programs)
                for line in starts[1:]:
                    self.assertNotIn(PIN, line)
                    self.assertNotIn(quoted_pin(), line)
                    self.assertNotIn(PASSWORD, line)

    def test_names_are_written_as_the_text_they_are(self):
        dist = fresh("dist-accented")
        result = release(dist, TIRVANTA_SIGN_CERT=KEYS / "accented.pem", TIRVANTA_SIGN_KEY=KEYS / "accented.key")
        manifest = self.check_signed_release(dist, result, time_stamped=False)
        signer = "CN=PT Sinar T\u00ebst,O=PT Sinar T\u00ebst,C=ID"
        self.assertEqual(signer, manifest[0]["signature"]["signer"])
        self.assertIn(f"signer {signer};", result.stdout)
        self.assertIn(signer.encode("utf-8"), (dist / "manifest.json").read_bytes())
        self.assertNotIn("\\u", result.stdout + (dist / "manifest.json").read_text(encoding="utf-8"))

    def test_a_full_disk_leaves_the_release_folder_as_it_was(self):
        # A file system with room for one release and not for two: the unsigned release fits, the signed one
        # that should replace it does not, and the one after that fits once the disk has room again.
        disk = WORK_DIR / "small-disk"
        dist = disk / "dist"
        command = [sys.executable, str(MAKE_RELEASE), str(BUILD_DIR), str(dist)]
        unsigned, signed = release_environment({}), release_environment(signing_settings())
        fitting = sum(setup.stat().st_size for setup in SETUPS) * 3 // 2
        first, full, second = run_on_small_disk(f"{fitting // 1024}k", disk, [
            {"argv": command, "env": unsigned}, {"argv": command, "env": signed},
            {"argv": ["sh", "-c", f"rm -r \"{dist}\" && exec \"$@\"", "sh", *command], "env": signed},
        ], WORK_DIR)
        self.assertEqual(0, first["status"], first["stderr"])
        self.assertEqual(1, full["status"], full["stdout"] + full["stderr"])
        lines = [line for line in full["stderr"].splitlines() if line.startswith("make-release:")]
        self.assertEqual([f"make-release: cannot write the release beside {dist}: No space left on device; {dist} "
                          "is unchanged"], lines)
        self.assertEqual(first["files"], full["files"], "the release folder or the disk changed")
        self.assertEqual(0, second["status"], second["stderr"])
        # Beside dist: the lock that keeps releases into it one at a time.
        self.assertEqual(sorted([".dist.release-lock", *(f"dist/{name}" for name in [*(s.name for s in SETUPS),
                                                                                       "SHA256SUMS", "manifest.json"])]),
                         sorted(second["files"]))

    def test_a_release_ended_from_outside_ends_its_signer_and_leaves_nothing(self):
        # SIGTERM while the sign command runs, with a process of its own behind it.
        marker = f"tirvanta-ended-signer-{os.getpid()}"
        dist = fresh("dist-terminated")
        self.assertEqual(0, release(dist).returncode)
        before = folder_state(dist)
        # Outside the trees and the release's folder, which are read-only to the command.
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        started = Path(scratch.name) / "signer-started"
        command = f"(sleep 300; : {marker}) & touch {started}; sleep 300; : {marker}"
        process = subprocess.Popen([sys.executable, str(MAKE_RELEASE), str(BUILD_DIR), str(dist)],
                                   env=release_environment({"TIRVANTA_SIGN_COMMAND": command}),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = datetime.datetime.now() + datetime.timedelta(seconds=60)
        while not started.exists() and datetime.datetime.now() < deadline:
            time.sleep(0.05)
        self.assertTrue(started.exists(), "the sign command never ran")
        process.terminate()
        self.assertEqual(128 + 15, process.wait(60))
        left = [pid for pid in os.listdir("/proc") if pid.isdigit() and marker in process_command_line(pid)]
        self.assertEqual([], left, "a process of the sign command outlived the release")
        self.assertEqual(before, folder_state(dist), "dist changed")
        # tearDown: no work folder left in the build tree.

    def test_a_release_ended_at_any_change_leaves_the_old_release_or_the_new_one(self):
        # The signed release in dist is replaced by the unsigned one, which is ended (SIGKILL) in turn at each
        # call of each kind that writes the new release and swaps it in, until a run gets through: dist is the
        # whole old release or the whole new one after each, and the next release clears what an ended one left.
        dist, kept = fresh("dist-ended"), fresh("dist-ended-old")
        self.assertEqual(0, release(kept, **signing_settings()).returncode)
        old = folder_state(kept)
        new = {setup.name: hashlib.sha256(setup.read_bytes()).hexdigest() for setup in SETUPS}
        for call in ("write", "fsync", "rename", "renameat2"):
            for count in range(1, 100):
                with self.subTest(call=call, count=count):
                    shutil.rmtree(dist, ignore_errors=True)
                    shutil.copytree(kept, dist)
                    result = release(dist, tracer=["strace", "--output=/dev/null", f"--trace={call}",
                                                   f"--inject={call}:signal=SIGKILL:when={count}"])
                    state = folder_state(dist)
                    self.assertIn(result.returncode, (0, -9, 137), result.stderr)
                    if state != old:
                        self.assertEqual(new, {name: state[name] for name in new}, "a release folder of both")
                        self.assertEqual(sorted([*new, "SHA256SUMS", "manifest.json"]), sorted(state))
                        self.assertEqual(0, subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"],
                                                           cwd=dist, capture_output=True).returncode)
                if result.returncode == 0:
                    break
            self.assertEqual(0, result.returncode, f"the release never got past its {call} calls")
            self.assertEqual([], [p.name for p in WORK_DIR.glob(".dist-ended.new-*")], "leftovers beside dist")

    def test_the_rules_name_what_each_refusal_is_for(self):
        # The release's own rules, on descriptions that no signer at hand makes: a signer's digest weaker than
        # the image's, and a time stamp that verifies for another time.
        good = {"authenticodeSha256": "a" * 64, "signature": {
            "digestAlgorithm": "SHA-256", "signerDigestAlgorithm": "SHA-256", "matchesImage": True, "verifies": True,
            "validFrom": "2026-01-01T00:00:00Z", "validTo": "2027-01-01T00:00:00Z", "forCodeSigning": True,
            "keyAlgorithm": "RSA", "keyBits": 3072, "unknownCriticalExtensions": [],
            "validAtSigning": True, "timeStamp": "2026-06-01T00:00:00Z", "timeStampVerifies": True,
            "timeStampForTimeStamping": True, "timeStampCoversSignature": True, "timeStampDigestAlgorithm": "SHA-384",
            "timeStampSignerDigestAlgorithm": "SHA-256", "tableEndsFile": True, "tableHoldsOnlySignature": True,
            "nestedSigners": []}}
        self.assertIsNone(windows_rules.signature_refusal("X.exe", good, good, time_stamp_asked=True))
        for change, asked, refusal in (
                ({"signerDigestAlgorithm": "MD5"}, False, "uses MD5, weaker than SHA-256"),
                ({"digestAlgorithm": "SHA-1"}, False, "uses SHA-1, weaker than SHA-256"),
                ({"validAtSigning": False}, False, "was not valid at its time stamp 2026-06-01T00:00:00Z"),
                ({"timeStamp": None, "validAtSigning": False}, False, "is not valid now"),
                ({"timeStamp": None}, True, "carries no time stamp, though TIRVANTA_TIMESTAMP_URL asks for one"),
                ({"timeStampForTimeStamping": False}, False, "comes from a certificate that is not for time stamps"),
                ({"timeStampSignerDigestAlgorithm": "SHA-1"}, False, "time stamp of X.exe uses SHA-1, weaker than"),
                ({"keyAlgorithm": "EC", "keyBits": 255}, False, "has a 255-bit EC key, smaller than the 256 bits"),
                ({"keyAlgorithm": "DSA", "keyBits": 3072}, False, "has a DSA key, which Authenticode does not take"),
                ({"keyBits": 2047}, False, "has a 2047-bit RSA key, smaller than the 2048 bits"),
                ({"nestedSigners": ["CN=A", "(unreadable)"]}, False,
                 "carries a nested signature by CN=A; (unreadable) beside its own: sign once")):
            with self.subTest(change):
                described = {**good, "signature": {**good["signature"], **change}}
                self.assertIn(refusal, windows_rules.signature_refusal("X.exe", described, good, asked))

    def test_a_pin_is_found_in_every_place_a_uri_may_hold_it(self):
        for text, holds in (("pkcs11:token=T;object=k;type=private", False),
                            ("pkcs11:token=T;object=pin-value%3D1;type=private", False),
                            ("pkcs11:token=T;object=k;pin-value=1", True), ("pkcs11:token=T?pin-value=1", True),
                            ("pkcs11:token=T?module-path=/m.so&pin-source=file:/p", True),
                            ("pkcs11:pin-value=1;token=T", True), ("pkcs11:token=T; PIN-Value = 1", True),
                            ("/keys/pin-value=1.key", False)):
            with self.subTest(text):
                self.assertEqual(holds, release_settings.holds_pin(text))
        self.assertEqual("pkcs11:token=T;object=k", release_settings.shown_uri("pkcs11:token=T;object=k?pin-source=x"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
