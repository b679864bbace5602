"""Windows' own reading of the release's signatures: the real engine's
Get-AuthenticodeSignature (WinVerifyTrust) on each signed setup of the
release, on the unsigned build and on a signed setup with one byte of its
script changed.

    signature_test.py --machine MACHINE   (in the rig of the machine's Windows; the signed release is the
                                           product signed-setups)

Wine's check does not ask whether the root is trusted (a throw-away root reads
as Valid), so Valid says: the signature is sound and covers these bytes.
"""
import base64
import json
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path, PureWindowsPath

from engine_case import options, rig_of
from tirvanta.field_machines import MACHINES
from tirvanta.test_paths import BUILD
from tirvanta.wine_rig import POWERSHELL, Rig

INSPECT_SETUP, SIGNED_DIR, UNSIGNED_DIR = BUILD.inspector, BUILD.product("signed-setups"), BUILD.setups
FOLDER = PureWindowsPath(r"C:\signatures")
READ_SIGNATURES = r"""
$ErrorActionPreference = 'Stop'
$folder = '%s'
try {
    $read = foreach ($file in Get-ChildItem -LiteralPath $folder -Filter *.exe) {
        $signature = Get-AuthenticodeSignature -LiteralPath $file.FullName
        [ordered]@{ file = $file.Name; status = "$($signature.Status)"; signer = "$($signature.SignerCertificate.Subject)" }
    }
    ConvertTo-Json -InputObject @($read) | Set-Content -LiteralPath (Join-Path $folder 'read.json') -Encoding utf8
} catch {
    $_ | Out-String | Set-Content -LiteralPath (Join-Path $folder 'error.txt') -Encoding utf8
    exit 1
}
""" % FOLDER


def inspected(setup):
    result = subprocess.run([str(INSPECT_SETUP), "--json", str(setup)], check=True, capture_output=True, text=True)
    return json.loads(result.stdout)[0]


def with_script_byte_changed(setup):
    """The setup's bytes with one letter of its install script's encoding changed to another."""
    data = bytearray(setup.read_bytes())
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run([str(INSPECT_SETUP), "--extract", scratch, str(setup)], check=True, capture_output=True)
        arguments = (Path(scratch) / "install.args").read_text()
    # 64 units of the string's base64 as the launcher's table holds them (UTF-16): the last such window
    # that the setup holds once, as the uninstall string may end in the same units (it carries the same body).
    encoded = arguments.rstrip("=")
    windows = (encoded[end - 64:end].encode("utf-16-le") for end in range(len(encoded), 64, -64))
    tail = next((w for w in windows if data.count(w) == 1), None)
    assert tail is not None, "no part of the script's encoding is in the setup once"
    at = data.find(tail)
    data[at] = ord("B") if data[at] != ord("B") else ord("C")
    return bytes(data)


class WindowsReadsTheSignaturesTest(unittest.TestCase):
    def test_signed_setups_are_valid_unsigned_not_signed_and_changed_a_hash_mismatch(self):
        rig = Rig(rig_of(MACHINES[options().machine]))
        folder = rig.fresh_folder(FOLDER)
        expected = {}
        for signed in sorted(SIGNED_DIR.glob("*Setup.exe")):
            shutil.copyfile(signed, folder / signed.name)
            # Windows writes a name's parts the other way round from RFC 2253, with a space after each comma.
            signer = inspected(signed)["signature"]["signer"].replace(",", ", ")
            expected[signed.name] = ("Valid", signer)
        self.assertEqual(2, len(expected), f"no signed release in {SIGNED_DIR}")
        shutil.copyfile(UNSIGNED_DIR / next(iter(expected)), folder / "unsigned.exe")
        expected["unsigned.exe"] = ("NotSigned", "")
        signed = SIGNED_DIR / next(iter(expected))
        changed = folder / "changed.exe"
        changed.write_bytes(with_script_byte_changed(signed))
        expected["changed.exe"] = ("HashMismatch", "")

        encoded = base64.b64encode(READ_SIGNATURES.encode("utf-16-le")).decode("ascii")
        status = rig.run(["wine", "start", "/wait", "/min", POWERSHELL, "-NoProfile", "-NonInteractive",
                          "-EncodedCommand", encoded], seconds=180)
        error = folder / "error.txt"
        self.assertEqual(0, status, error.read_text(encoding="utf-8-sig") if error.exists() else rig.log_tail())
        read = json.loads((folder / "read.json").read_text(encoding="utf-8-sig"))
        self.assertEqual(expected, {entry["file"]: (entry["status"], entry["signer"]) for entry in read})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
