"""A real PKCS#11 token for the release tests: a SoftHSM2 token in a folder of
its own, whose signing key is generated on the token and never leaves it, with
a code-signing certificate for that key written next to it.
"""
import os
import shutil
import subprocess
import urllib.parse
from pathlib import Path

MODULE = Path("/usr/lib/softhsm/libsofthsm2.so")
LABEL = "Tirvanta Uji"
OBJECT = "penanda kode"
PIN = "2468 rahasia"
SO_PIN = "13579 petugas"


def uri(object_type, label=LABEL, object_label=OBJECT):
    quote = lambda text: urllib.parse.quote(text, safe="")  # noqa: E731
    return f"pkcs11:token={quote(label)};object={quote(object_label)};type={object_type}"


class Token:
    def __init__(self, folder, authority, subject):
        self.folder = Path(folder)
        shutil.rmtree(self.folder, ignore_errors=True)
        (self.folder / "tokens").mkdir(parents=True)
        self.config = self.folder / "softhsm2.conf"
        self.config.write_text(f"directories.tokendir = {self.folder / 'tokens'}\nobjectstore.backend = file\n"
                               "log.level = ERROR\n")
        # SoftHSM2 finds its token folder through this variable: every program of the test that uses the
        # token, the release among them, must see it.
        os.environ["SOFTHSM2_CONF"] = str(self.config)
        self.run("softhsm2-util", "--init-token", "--free", "--label", LABEL, "--so-pin", SO_PIN, "--pin", PIN)
        self.tool("--login", "--pin", PIN, "--keypairgen", "--key-type", "rsa:2048", "--id", "01",
                  "--label", OBJECT)
        request = self.folder / "signer.csr"
        # The request is signed on the token; the PIN goes to OpenSSL's engine in the URI, which only this
        # test's own command line sees.
        self.run("openssl", "req", "-new", "-engine", "pkcs11", "-keyform", "engine",
                 "-key", f"{uri('private')};pin-value={urllib.parse.quote(PIN)}", "-subj", subject, "-out", request,
                 env={**os.environ, "OPENSSL_CONF": "/dev/null"})
        self.certificate = authority.issue(request, "token-signer")
        der = self.folder / "signer.der"
        self.run("openssl", "x509", "-in", self.certificate, "-outform", "DER", "-out", der)
        self.tool("--login", "--pin", PIN, "--write-object", der, "--type", "cert", "--id", "01", "--label", OBJECT)

    @staticmethod
    def run(*command, env=None):
        result = subprocess.run([str(part) for part in command], capture_output=True, text=True, timeout=120,
                                env=env)
        if result.returncode != 0:
            raise RuntimeError(f"{command[0]} ended with {result.returncode}: {result.stdout}{result.stderr}")
        return result.stdout

    def tool(self, *arguments):
        return self.run("pkcs11-tool", "--module", MODULE, "--token-label", LABEL, *arguments)
