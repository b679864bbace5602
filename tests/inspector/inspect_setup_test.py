"""The inspector on the built setups, and on files that are not setups: every
one of them refused with a clear message, whatever the file holds.

    inspect_setup_test.py
"""
import base64
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from tirvanta.inspected_setup import expected_profile, profile_slugs, shipped_body
from tirvanta.pe_image import PeImage
from tirvanta.tamper import hide
from tirvanta.test_authorities import Authority, TimeStampServer
from tirvanta.test_paths import BUILD

INSPECT_SETUP, SETUPS_DIR, PROFILES_DIR, SCRIPT_BODY = BUILD.inspector, BUILD.setups, BUILD.profiles, BUILD.script_body
WEB_ORIGIN = BUILD.web_origin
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


def pe_layout(data):
    """(the checksum field's offset, the certificate table entry's offset, the table's (offset, size)) of a
    PE32+ file with all its data directories."""
    image = PeImage(data)
    return image.checksum_at, image.certificate_table_entry_at, image.certificate_table


def authenticode_sha256(data):
    """The Authenticode SHA-256 computed here: the file up to its certificate table less the checksum field and
    the table's entry; an unsigned file padded with zeros to a multiple of 8 bytes, as signing pads it."""
    checksum, entry, (table_at, table_size) = pe_layout(data)
    end = table_at if table_size else len(data)
    digest = hashlib.sha256(data[:checksum] + data[checksum + 4:entry] + data[entry + 8:end])
    digest.update(bytes(0 if table_size else -len(data) % 8))
    return digest.hexdigest()


class DescribesBuiltSetups(unittest.TestCase):
    def test_json_gives_profile_lengths_hashes_and_signed_state(self):
        result = inspect("--json", *map(setup_path, SLUGS))
        self.assertEqual(0, result.returncode, result.stderr)
        body_hash = hashlib.sha256(shipped_body(SCRIPT_BODY.read_text()).encode("ascii")).hexdigest()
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
                self.assertIsNone(entry["signature"])
                self.assertEqual(authenticode_sha256(setup), entry["authenticodeSha256"])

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
                image_digest = f"SHA-256 {authenticode_sha256(setup_path(slug).read_bytes())} \\(Authenticode\\)"
                for label, value in (("display name", profile["name"]), ("slug", slug), ("URL", profile["url"]),
                                     ("image digest", image_digest), ("signature", "none")):
                    self.assertRegex(result.stdout, rf"(?m)^  {label} +{value}$")
                self.assertRegex(result.stdout, rf"(?m)^  install string +[\d,]+ of {UNIT_LIMIT:,} units$")

    def test_extract_writes_argument_strings_scripts_and_the_icon_the_build_made(self):
        body = shipped_body(SCRIPT_BODY.read_text())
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
    image = PeImage(setup)
    pe_header = image.nt_headers_at
    certificate_entry = image.certificate_table_entry_at
    # The raw data offset of the second section, set to that of the first.
    first_section, second_section = image.sections[:2]
    first_section_data = setup[first_section.raw_pointer_at:first_section.raw_pointer_at + 4]
    second_section_data_at = second_section.raw_pointer_at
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


def run_tool(*command, cwd):
    return subprocess.run(list(map(str, command)), cwd=cwd, check=True, capture_output=True, timeout=120).stdout


def certificate_table(data):
    """The PKCS #7 bytes of a signed file's certificate table, after its WIN_CERTIFICATE header."""
    _, _, (table_at, _) = pe_layout(data)
    return data[table_at + 8:table_at + struct.unpack_from("<I", data, table_at)[0]]


def with_certificate_table(data, pkcs7):
    """A signed file with `pkcs7` in place of its signature, in a WIN_CERTIFICATE entry padded as signing pads it."""
    _, entry, (table_at, _) = pe_layout(data)
    table = struct.pack("<IHH", 8 + len(pkcs7), 0x0200, 2) + pkcs7
    table += bytes(-len(table) % 8)
    return data[:entry] + struct.pack("<II", table_at, len(table)) + data[entry + 8:table_at] + table


def with_table_grown(data, extra):
    """A signed file whose certificate table holds `extra` after the signature's entry."""
    _, entry, (table_at, table_size) = pe_layout(data)
    return data[:entry] + struct.pack("<II", table_at, table_size + len(extra)) + data[entry + 8:] + extra


def flipped(data, at):
    return data[:at] + bytes([data[at] ^ 1]) + data[at + 1:]


def with_icon_letter_changed(data):
    """The setup with one base64 letter of the icon in its install script changed: the install argument string
    encoded again, of the same length, in its place. A setup still, with another icon."""
    with tempfile.TemporaryDirectory() as scratch:
        path = Path(scratch) / "setup.exe"
        path.write_bytes(data)
        inspect("--extract", scratch, path)
        arguments = (Path(scratch) / "install.args").read_text()
    switches = arguments[:arguments.index("-EncodedCommand ") + len("-EncodedCommand ")]
    script = base64.b64decode(arguments[len(switches):]).decode("utf-16-le")
    at = script.index("$iconBytes = '") + len("$iconBytes = '") + 100
    script = script[:at] + ("B" if script[at] != "B" else "C") + script[at + 1:]
    changed = switches + base64.b64encode(script.encode("utf-16-le")).decode()
    assert len(changed) == len(arguments)
    at = data.index(arguments.encode("utf-16-le"))
    return data[:at] + changed.encode("utf-16-le") + data[at + 2 * len(changed):]


# An extension that no verifier knows, marked critical: whoever does not know it must refuse the certificate.
UNKNOWN_CRITICAL_OID = "1.3.6.1.4.1.99999.7"
UNKNOWN_CRITICAL_EXTENSION = f"{UNKNOWN_CRITICAL_OID} = critical, ASN1:UTF8String:tirvanta\n"
TIME_STAMP_TIME = 1767225600  # 2026-01-01T00:00:00Z, before the certificates of a test run were made
# Valid in 2019 only, and a time stamp of that year.
EXPIRED = ("20190101000000Z", "20200101000000Z")
EXPIRED_TIME_STAMP_TIME = 1559347200  # 2019-06-01T00:00:00Z
# DER object identifiers of the same length: MD5's, MD4's (which libcrypto knows but does not compute by default)
# and one that names no algorithm.
MD5_OID, MD4_OID, NO_ALGORITHM_OID = (bytes.fromhex("06082a864886f70d02") + bytes([n]) for n in (5, 4, 99))
# The content type of an RFC 3161 time stamp, TSTInfo, and another S/MIME content type of the same length.
TST_INFO_OID, OTHER_CONTENT_OID = (bytes.fromhex("060b2a864886f70d01091001") + bytes([n]) for n in (4, 9))


class DescribesSignatures(unittest.TestCase):
    """Copies of a built setup signed with osslsigncode by throw-away certificates of a throw-away root (a name
    outside ASCII among the code-signing certificate's values), time-stamped by osslsigncode's own time-stamp
    authority at a time of the test's choosing or by one on loopback that may misbehave."""

    @classmethod
    def setUpClass(cls):
        scratch = tempfile.TemporaryDirectory()
        cls.addClassCleanup(scratch.cleanup)
        cls.folder = Path(scratch.name)
        root = Authority(cls.folder, "root")
        root.code_signer("leaf", "/C=DE/O=Tirvanta T\u00ebst/CN=Tirvanta Test Code Signing")
        root.code_signer("expired", "/CN=Tirvanta Test Expired", valid=EXPIRED)
        root.code_signer("time-only", "/CN=Tirvanta Test Time Stamps Only", usage="critical, timeStamping")
        root.code_signer("any-use", "/CN=Tirvanta Test Any Use", usage=None)
        root.code_signer("small-key", "/CN=Tirvanta Test Small Key", key_type="rsa:512")
        root.code_signer("critical", "/CN=Tirvanta Test Critical", extensions=UNKNOWN_CRITICAL_EXTENSION)
        root.code_signer("nested", "/CN=Tirvanta Test Nested")
        cls.time_stamps = TimeStampServer(root)
        cls.addClassCleanup(cls.time_stamps.stop)
        cls.setup = setup_path(SLUGS[0]).read_bytes()

    def sign(self, data, name, digest="sha256", time_stamped=False, signer="leaf", time_stamp_at=TIME_STAMP_TIME,
             time_stamp_url=None):
        """`data` signed by `signer`'s key, time-stamped by the test authority with its clock at `time_stamp_at`
        when `time_stamped`, or by the one at `time_stamp_url`."""
        (self.folder / "unsigned.exe").write_bytes(data)
        (self.folder / name).unlink(missing_ok=True)  # osslsigncode writes no file that exists
        time_stamp = []
        if time_stamped:
            time_stamp = ["-ts", self.time_stamps.at(time_stamp_at)]
        elif time_stamp_url:
            time_stamp = ["-ts", time_stamp_url]
        run_tool("osslsigncode", "sign", "-certs", f"{signer}.pem", "-key", f"{signer}.key", "-h", digest,
                 *time_stamp, "-in", "unsigned.exe", "-out", name, cwd=self.folder)
        return self.folder / name

    def nested(self, signed, name):
        """The signed `signed` with a second signature nested in it, SHA-1, by another certificate."""
        (self.folder / "first.exe").write_bytes(signed)
        (self.folder / name).unlink(missing_ok=True)
        run_tool("osslsigncode", "sign", "-nest", "-certs", "nested.pem", "-key", "nested.key", "-h", "sha1",
                 "-in", "first.exe", "-out", name, cwd=self.folder)
        return (self.folder / name).read_bytes()

    def stamped_again(self, signed, time_stamp_url):
        """The signed `signed` time-stamped afterwards at `time_stamp_url`, asked for an MD5 imprint."""
        (self.folder / "first.exe").write_bytes(signed)
        (self.folder / "stamped.exe").unlink(missing_ok=True)
        run_tool("osslsigncode", "add", "-h", "md5", "-ts", time_stamp_url, "-in", "first.exe", "-out", "stamped.exe",
                 cwd=self.folder)
        return (self.folder / "stamped.exe").read_bytes()

    def osslsigncode_verify(self, path):
        return subprocess.run(["osslsigncode", "verify", "-CAfile", "root.pem", "-TSA-CAfile", "root.pem",
                               "-in", str(path)], cwd=self.folder, capture_output=True, text=True, timeout=60)

    def osslsigncode_digests(self, path):
        """(the image digest the signature carries, the one osslsigncode computes), lower-case hex."""
        report = self.osslsigncode_verify(path).stdout
        values = dict(line.split(":", 1) for line in report.splitlines() if "message digest" in line)
        return tuple(values[f"{which} message digest".ljust(26)].split()[0].lower()
                     for which in ("Current", "Calculated"))

    def leaf(self, *options):
        return run_tool("openssl", "x509", "-in", "leaf.pem", *options, cwd=self.folder)

    def expected_signature(self, algorithm, time_stamp, valid_at_signing=True):
        """The signature object that the leaf certificate's own values make, as openssl shows them."""
        names = dict(line.split("=", 1) for line in
                     self.leaf("-noout", "-subject", "-issuer", "-nameopt", "RFC2253,-esc_msb").decode().splitlines())
        dates = dict(line.split("=", 1) for line in
                     self.leaf("-noout", "-dates", "-dateopt", "iso_8601").decode().splitlines())
        stamped = time_stamp is not None
        return {"digestAlgorithm": algorithm, "signerDigestAlgorithm": algorithm, "matchesImage": True,
                "verifies": True, "signer": names["subject"], "issuer": names["issuer"],
                "validFrom": dates["notBefore"].replace(" ", "T"), "validTo": dates["notAfter"].replace(" ", "T"),
                "certificateSha256": hashlib.sha256(self.leaf("-outform", "DER")).hexdigest(),
                "forCodeSigning": True, "keyAlgorithm": "RSA", "keyBits": 2048, "unknownCriticalExtensions": [],
                "validAtSigning": valid_at_signing, "timeStamp": time_stamp,
                "timeStampAuthority": "CN=Tirvanta Test Time Stamps" if stamped else None,
                **{key: True if stamped else None
                   for key in ("timeStampVerifies", "timeStampForTimeStamping", "timeStampCoversSignature")},
                # osslsigncode's own authority stamps and signs with the signature's digest.
                **{key: algorithm if stamped else None
                   for key in ("timeStampDigestAlgorithm", "timeStampSignerDigestAlgorithm")},
                "tableEndsFile": True, "tableHoldsOnlySignature": True, "nestedSigners": []}

    def test_a_signed_copy_keeps_the_image_digest_and_names_its_signer(self):
        unsigned_digest = authenticode_sha256(self.setup)
        now = int(time.time())
        now_text = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now))
        for case, digest, algorithm, time_stamp_at, time_stamp, valid_at_signing in (
                ("SHA-256", "sha256", "SHA-256", None, None, True),
                ("SHA-1", "sha1", "SHA-1", None, None, True),
                ("SHA-256, time-stamped before the certificate was made", "sha256", "SHA-256", TIME_STAMP_TIME,
                 "2026-01-01T00:00:00Z", False),
                ("SHA-256, time-stamped now", "sha256", "SHA-256", now, now_text, True)):
            with self.subTest(case):
                signed = self.sign(self.setup, "signed.exe", digest, time_stamp_at is not None, time_stamp_at=time_stamp_at)
                result = inspect("--json", signed, under_valgrind=bool(VALGRIND))
                self.assertEqual(0, result.returncode, result.stderr)
                entry = json.loads(result.stdout)[0]
                self.assertTrue(entry["signed"])
                self.assertEqual(unsigned_digest, entry["authenticodeSha256"])
                expected = self.expected_signature(algorithm, time_stamp, valid_at_signing)
                self.assertEqual(expected, entry["signature"])
                self.assertTrue(expected["signer"].startswith("CN=Tirvanta Test Code Signing,O=Tirvanta T\u00ebst,"))
                current, calculated = self.osslsigncode_digests(signed)
                self.assertEqual(current, calculated)  # so "matchesImage" agrees with osslsigncode

                text = inspect(signed).stdout
                validity = ("valid" if valid_at_signing else "NOT VALID") + (" at the time stamp" if time_stamp else " now")
                lines = [
                    ("image digest", f"SHA-256 {unsigned_digest} (Authenticode)"),
                    ("signature", f"Authenticode, {algorithm}, matches the image, verifies with the signer's "
                                  "certificate"),
                    ("signer", expected["signer"]), ("issuer", expected["issuer"]),
                    ("valid", f"{expected['validFrom']} to {expected['validTo']}"),
                    ("time stamp", time_stamp or "none"),
                    ("certificate", f"for code signing, {validity}, RSA 2048 bits"),
                    ("table", "ends the file, holds only the signature and its padding")]
                if time_stamp:
                    lines.append(("time-stamped by", "CN=Tirvanta Test Time Stamps, verifies with its certificate, "
                                                     f"for time stamps, covers this signature, imprint {algorithm}, "
                                                     f"signed with {algorithm}"))
                for label, value in lines:
                    self.assertIn(f"\n  {label:<18}{value}\n", text)
                self.assertEqual(bool(time_stamp), "time-stamped by" in text)
                self.assertNotIn("nested signature", text)

    def test_what_windows_checks_of_a_signature(self):
        """Each fact that Windows or osslsigncode verify refuse a signature for, as the inspector reports it, with
        osslsigncode's own verdict where it gives one."""
        signed = self.sign(self.setup, "signed.exe").read_bytes()
        time_stamped = self.sign(self.setup, "signed-ts.exe", time_stamp_url=self.time_stamps.url).read_bytes()
        hidden = self.folder / "hidden.exe"
        hidden.write_bytes(signed)
        hide(hidden)
        url = self.time_stamps.url
        # The time stamp ends the signature, and the authority's signature value ends the time stamp.
        _, _, (table_at, _) = pe_layout(time_stamped)
        pkcs7_end = table_at + 8 + 4 + struct.unpack_from(">H", time_stamped, table_at + 8 + 2)[0]
        for case, data, facts, osslsigncode_says in (
                # osslsigncode 2.5 (Debian 12) calls the file corrupt, 2.9 ignores the signature.
                ("bytes after the table", signed + b"extra", {"tableEndsFile": False},
                 "signature not at (the )?end of (the )?file"),
                ("bytes in the table beyond the signature", hidden.read_bytes(), {"tableHoldsOnlySignature": False},
                 None),
                ("zeros in the table beyond the padding", with_table_grown(signed, bytes(8)),
                 {"tableHoldsOnlySignature": False}, None),
                ("the authority's signature damaged", flipped(time_stamped, pkcs7_end - 16),
                 {"timeStampVerifies": False}, "Timestamp Server Signature verification: failed"),
                ("a time stamp of other bytes", self.sign(self.setup, "other.exe", time_stamp_url=url + "other-bytes")
                 .read_bytes(), {"timeStampCoversSignature": False}, "Timestamp Server Signature verification: failed"),
                ("a time stamp signed for code signing", self.sign(self.setup, "code.exe", time_stamp_url=url +
                 "code-signer").read_bytes(), {"timeStampForTimeStamping": False}, None),
                ("a certificate only for time stamps", self.sign(self.setup, "tso.exe", signer="time-only").read_bytes(),
                 {"forCodeSigning": False}, None),
                ("a certificate for any use", self.sign(self.setup, "any.exe", signer="any-use").read_bytes(),
                 {"forCodeSigning": True}, None),
                ("a certificate that expired", self.sign(self.setup, "expired.exe", signer="expired").read_bytes(),
                 {"validAtSigning": False}, "certificate has expired"),
                ("a certificate that expired, time-stamped while it was valid",
                 self.sign(self.setup, "expired-ts.exe", signer="expired", time_stamped=True,
                           time_stamp_at=EXPIRED_TIME_STAMP_TIME).read_bytes(),
                 {"validAtSigning": True, "timeStamp": "2019-06-01T00:00:00Z"}, None),
                ("a 512-bit RSA key", self.sign(self.setup, "small.exe", signer="small-key").read_bytes(),
                 {"keyAlgorithm": "RSA", "keyBits": 512}, None),
                ("an unknown critical extension", self.sign(self.setup, "critical.exe", signer="critical").read_bytes(),
                 {"unknownCriticalExtensions": [UNKNOWN_CRITICAL_OID]}, None),
                ("a nested SHA-1 signature by another certificate", self.nested(signed, "nested.exe"),
                 {"nestedSigners": ["CN=Tirvanta Test Nested"]}, None),
                ("a time stamp of an MD5 imprint, signed with SHA-1", self.stamped_again(signed, url + "weak-digests"),
                 {"timeStampDigestAlgorithm": "MD5", "timeStampSignerDigestAlgorithm": "SHA-1"}, None)):
            with self.subTest(case):
                path = self.folder / "checked.exe"
                path.write_bytes(data)
                # The signed copies above take the whole reading of a signature and its time stamp through
                # valgrind; these take other branches of the same code.
                result = inspect("--json", path)
                self.assertEqual(0, result.returncode, result.stderr)
                signature = json.loads(result.stdout)[0]["signature"]
                self.assertEqual(facts, {key: signature[key] for key in facts})
                # Every other fact is as a sound signature has it.
                others = {key: value for key, value in signature.items() if isinstance(value, bool) and key not in facts}
                self.assertNotIn(False, others.values(), signature)
                if osslsigncode_says:
                    verified = self.osslsigncode_verify(path)
                    self.assertRegex(verified.stdout + verified.stderr, osslsigncode_says)

    def test_a_byte_changed_after_signing_no_longer_matches(self):
        changed = with_icon_letter_changed(self.sign(self.setup, "signed.exe").read_bytes())
        path = self.folder / "changed.exe"
        path.write_bytes(changed)
        result = inspect("--json", path)
        self.assertEqual(0, result.returncode, result.stderr)
        entry = json.loads(result.stdout)[0]
        carried, calculated = self.osslsigncode_digests(path)
        self.assertEqual((authenticode_sha256(self.setup), calculated, calculated),
                         (carried, entry["authenticodeSha256"], authenticode_sha256(changed)))
        self.assertNotEqual(carried, calculated)
        # The signature itself is as it was made; only the image it names is no longer this one.
        self.assertEqual((False, True), (entry["signature"]["matchesImage"], entry["signature"]["verifies"]))
        self.assertIn("\n  signature         Authenticode, SHA-256, DOES NOT MATCH the image, verifies with the "
                      "signer's certificate\n", inspect(path).stdout)

    def test_a_signature_changed_after_signing_does_not_verify(self):
        signed = self.sign(self.setup, "signed.exe").read_bytes()
        pkcs7 = certificate_table(signed)
        # The last bytes of a signature without a time stamp are the signer's RSA signature value.
        changed = pkcs7[:-8] + bytes([pkcs7[-8] ^ 1]) + pkcs7[-7:]
        path = self.folder / "changed-signature.exe"
        path.write_bytes(with_certificate_table(signed, changed))
        self.assertNotEqual(0, self.osslsigncode_verify(path).returncode)
        result = inspect("--json", path, under_valgrind=bool(VALGRIND))
        self.assertEqual(0, result.returncode, result.stderr)
        entry = json.loads(result.stdout)[0]
        self.assertEqual((True, False), (entry["signature"]["matchesImage"], entry["signature"]["verifies"]))
        self.assertIn("\n  signature         Authenticode, SHA-256, matches the image, DOES NOT VERIFY\n",
                      inspect(path).stdout)

    def test_an_unsigned_file_is_padded_as_signing_pads_it(self):
        for case, data in (("as built", self.setup), ("3 bytes appended", self.setup + b"\x01\x02\x03")):
            with self.subTest(case, size=len(data)):
                path = self.folder / "unsigned-copy.exe"
                path.write_bytes(data)
                signed = self.sign(data, "signed.exe")
                described = json.loads(inspect("--json", path, signed).stdout)
                self.assertEqual([authenticode_sha256(data)] * 2, [entry["authenticodeSha256"] for entry in described])
        self.assertNotEqual(len(self.setup) % 8, (len(self.setup) + 3) % 8)

    def test_a_signature_that_cannot_be_read_is_refused(self):
        signed = self.sign(self.setup, "signed.exe").read_bytes()
        signature = certificate_table(signed)
        md5_signature = certificate_table(self.sign(self.setup, "signed-md5.exe", "md5").read_bytes())
        time_stamped = certificate_table(self.sign(self.setup, "signed-ts.exe", time_stamped=True).read_bytes())
        self.assertIn(TST_INFO_OID, time_stamped)  # as the token's content type and its signer's attribute
        (self.folder / "content.txt").write_text("not an image digest\n")

        def signed_data(*options):
            return run_tool("openssl", "smime", "-sign", "-binary", "-nodetach", "-outform", "DER",
                            "-in", "content.txt", "-signer", "leaf.pem", "-inkey", "leaf.key", *options,
                            cwd=self.folder)
        garbage = random.Random(5).randbytes(len(signature))
        for case, pkcs7, reason in (
                ("garbage after the header", garbage, "it is not PKCS #7 SignedData"),
                ("cut in half", signature[:len(signature) // 2], "it is not PKCS #7 SignedData"),
                ("no signer certificate", signed_data("-nocerts"), "it holds no signer certificate"),
                ("signed plain data", signed_data(), "its signed content is not an Authenticode image digest"),
                ("MD4 digest", md5_signature.replace(MD5_OID, MD4_OID),
                 "its digest algorithm md4 cannot be computed with libcrypto"),
                ("no such digest", md5_signature.replace(MD5_OID, NO_ALGORITHM_OID),
                 "its digest algorithm 1.2.840.113549.2.99 is unknown"),
                ("time stamp without TSTInfo", time_stamped.replace(TST_INFO_OID, OTHER_CONTENT_OID),
                 "its time stamp is damaged")):
            with self.subTest(case):
                path = self.folder / "damaged.exe"
                path.write_bytes(with_certificate_table(signed, pkcs7))
                result = inspect(path, under_valgrind=bool(VALGRIND))
                self.assertEqual((REFUSED, ""), (result.returncode, result.stdout), result.stderr)
                self.assertEqual(f"inspect-setup: {path}: not a Tirvanta setup: the Authenticode signature cannot "
                                 f"be read: {reason}\n", result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
