"""The key and the certificate of the signing settings, checked once with openssl before any setup is signed:
a wrong password or PIN, a key file that holds no key, a key of another certificate and a certificate that
cannot be read or is not for code signing each stop the release in one line that names the setting, and a
token sees a wrong PIN once, not once per setup. The password or PIN reaches openssl on a pipe, as it reaches
osslsigncode."""
import re
import shutil
import tempfile
from pathlib import Path

from tirvanta.refusal import Refusal
from tirvanta.release.settings import shown, signer_environment
from tirvanta.release.signer_process import PasswordPipe, run_signer
from tirvanta.release.windows_rules import for_code_signing

# What is read of openssl's output.
TEXT_LIMIT = 64 * 1024
PEM_CERTIFICATE = re.compile(r"-----BEGIN CERTIFICATE-----.+?-----END CERTIFICATE-----", re.DOTALL)
PEM_PUBLIC_KEY = re.compile(r"-----BEGIN PUBLIC KEY-----.+?-----END PUBLIC KEY-----", re.DOTALL)
# What OpenSSL writes when a key is encrypted and the password does not open it, or none was given.
PASSWORD_FAILURES = ("bad decrypt", "wrong password", "empty password", "pass phrase", "passphrase",
                     "bad password read")
# What a failed signer or check wrote (OpenSSL's pkcs11 engine, libp11, in openssl or osslsigncode alike;
# case ignored) and what it means, the first that matches: each a fault of the settings, not of a setup,
# naming the setting it concerns and what to do. {password} is where the password or PIN came from.
SIGNING_CAUSES = (
    ("PIN incorrect", "{password}: the token refused the PIN; give the token's own PIN (a token locks after a "
                      "few wrong PINs: try it with pkcs11-tool --login --test first)"),
    ("PIN locked", "TIRVANTA_SIGN_KEY: the token's PIN is locked; unlock it with the token's own tool"),
    ("No PIN code was entered", "TIRVANTA_SIGN_PASSWORD: the token asks for its PIN and none is given; set "
                                "TIRVANTA_SIGN_PASSWORD or TIRVANTA_SIGN_PASSWORD_FILE, or run make at a terminal "
                                "to type it"),
    ("Unable to load module", "TIRVANTA_SIGN_PKCS11_MODULE: the PKCS#11 module {module} cannot be loaded; give the "
                              "token's module for this machine"),
    ("Invalid engine", "TIRVANTA_SIGN_KEY: OpenSSL's pkcs11 engine cannot be loaded; apt-get install "
                       "libengine-pkcs11-openssl"),
    ("private key was not found", "TIRVANTA_SIGN_KEY: the token holds no private key at {key}; list its objects "
                                  "with pkcs11-tool --module MODULE --list-objects --login"),
    ("certificate was not found", "TIRVANTA_SIGN_CERT: the token holds no certificate at {cert}; list its "
                                  "objects with pkcs11-tool --module MODULE --list-objects"),
    ("consistency of a private key", "TIRVANTA_SIGN_KEY: the key does not belong to the certificate at {cert}; "
                                     "give the key and the certificate of one key pair"),
    ("timestamping failed", "TIRVANTA_TIMESTAMP_URL: no time stamp from {time_stamp_url}; check that the "
                            "server answers there, or name another RFC 3161 server"),
)


def encrypted_der_key(path):
    """Whether the file holds an encrypted PKCS#8 key in DER, which osslsigncode reads without a password and
    so cannot open: its outer SEQUENCE starts with the encryption's SEQUENCE, where a key starts with the
    INTEGER of its version."""
    with open(path, "rb") as file:
        head = file.read(8)
    if len(head) < 2 or head[0] != 0x30:
        return False
    after_length = 2 + (head[1] & 0x7f if head[1] & 0x80 else 0)
    return len(head) > after_length and head[after_length] == 0x30


def password_setting(signing):
    """Where the password or PIN came from, as a refusal names it."""
    return signing.password_source or "TIRVANTA_SIGN_PASSWORD"


def known_cause(log, signing):
    """The refusal that what a failed signer or check wrote stands for; None when its cause is not known."""
    for text, cause in SIGNING_CAUSES:
        if text.lower() in log.lower():
            return cause.format(password=password_setting(signing),
                                module=shown("TIRVANTA_SIGN_PKCS11_MODULE", signing.module),
                                key=shown("TIRVANTA_SIGN_KEY", signing.key),
                                cert=shown("TIRVANTA_SIGN_CERT", signing.cert),
                                time_stamp_url=shown("TIRVANTA_TIMESTAMP_URL", signing.time_stamp_url))
    return None


def first_reason(log, signing):
    """The first line that openssl or osslsigncode wrote, without OpenSSL's error stack, its prompts and its
    notes, each setting named as a line may show it."""
    lines = [line.strip() for line in log.splitlines()
             if line.strip() and not re.match(r"^[0-9A-F]+:error:", line) and not line.startswith("Enter ")
             and "Engine \"pkcs11\" set" not in line]
    line = lines[0] if lines else "failed"
    for name, value in ("TIRVANTA_SIGN_KEY", signing.key), ("TIRVANTA_SIGN_CERT", signing.cert), \
                       ("TIRVANTA_SIGN_PKCS11_MODULE", signing.module):
        if value:
            line = line.replace(value, shown(name, value))
    return line


class OpenSSL:
    """openssl run as a signer is, in a folder of its own that takes what it writes: in a session of its own,
    within the signing time limit, with the password on a pipe and the publisher's environment without the
    password settings."""

    def __init__(self, signing, environ, folder):
        self.signing, self.folder = signing, folder
        self.environ = signer_environment(environ)

    def run(self, *arguments, with_password=False, env=None):
        """openssl's exit status and what it wrote; the password handed over where `with_password` is set."""
        with tempfile.TemporaryFile() as log:
            secret = self.signing.password if with_password else None
            status = run_signer(["openssl", *arguments], {**self.environ, **(env or {})}, self.signing.timeout,
                                self.folder, log, secret)
            log.seek(0)
            text = log.read(TEXT_LIMIT).decode("utf-8", "replace")
        if status is None:
            raise Refusal(f"openssl ran past {self.signing.timeout} seconds checking the key and the certificate")
        return status, text

    def written(self, name):
        path = self.folder / name
        return path.read_text(encoding="utf-8", errors="replace") if path.exists() else ""

    def written_public_key(self, name):
        """The public key, in PEM, that openssl wrote into the file `name`; None where it wrote none."""
        found = PEM_PUBLIC_KEY.search(self.written(name))
        return found.group(0) if found else None

    def password_options(self):
        """openssl's -passin on the pipe when there is a password; none otherwise, so that openssl, with no
        terminal to ask on, fails on a key that needs one."""
        return ("-passin", PasswordPipe("file:")) if self.signing.password is not None else ()

    def public_key_of_key_file(self):
        """The public half of the key in TIRVANTA_SIGN_KEY, opened with the password."""
        signing = self.signing
        status, log = self.run("pkey", "-in", signing.key, *self.password_options(), "-pubout", "-out", "key.pub",
                               with_password=True)
        key = shown("TIRVANTA_SIGN_KEY", signing.key)
        opened = status == 0 and self.written_public_key("key.pub")
        encrypted = not opened and any(failure in log.lower() for failure in PASSWORD_FAILURES)
        # Whatever the password, osslsigncode cannot open such a key: no password is asked for in vain.
        if (opened or encrypted) and encrypted_der_key(signing.key):
            raise Refusal(f"TIRVANTA_SIGN_KEY: {key} is an encrypted DER key, which osslsigncode cannot open; "
                          f"write it as PEM: openssl pkcs8 -topk8 -inform DER -in {key} -out KEY.pem")
        if opened:
            return opened
        if encrypted:
            if signing.password is None:
                raise Refusal(f"TIRVANTA_SIGN_KEY: the key in {key} is encrypted and no password is given; set "
                              "TIRVANTA_SIGN_PASSWORD or TIRVANTA_SIGN_PASSWORD_FILE, or run make at a terminal to "
                              "type it")
            raise Refusal(f"{password_setting(signing)}: the password does not open the key in {key}; give that "
                          "key's own password")
        if self.certificates(signing.key):
            raise Refusal(f"TIRVANTA_SIGN_KEY: {key} holds a certificate, not a private key; set TIRVANTA_SIGN_KEY to "
                          "the certificate's private key and TIRVANTA_SIGN_CERT to the certificate")
        raise Refusal(f"TIRVANTA_SIGN_KEY: {key} holds no private key that openssl can read; set it to the "
                      "certificate's private key, a PEM or DER file")

    def public_key_on_token(self):
        """The public half of the key at TIRVANTA_SIGN_KEY on the token, which the PIN unlocks: one login."""
        signing = self.signing
        status, log = self.run("pkey", "-engine", "pkcs11", "-inform", "engine", "-in", signing.key,
                               *self.password_options(), "-pubout", "-out", "key.pub", with_password=True,
                               env={"PKCS11_MODULE_PATH": signing.module})
        public_key = status == 0 and self.written_public_key("key.pub")
        if public_key:
            return public_key
        raise Refusal(known_cause(log, signing) or f"TIRVANTA_SIGN_KEY: openssl cannot read the key on the token "
                                                   f"at {shown('TIRVANTA_SIGN_KEY', signing.key)}: "
                                                   f"{first_reason(log, signing)}")

    def certificates(self, path):
        """The PEM text of each certificate in the file at `path` (PEM, of one or more, or DER)."""
        written = self.folder / "certificates.pem"
        written.unlink(missing_ok=True)
        # An encrypted key in the file is passed over, with an empty password that stands for no secret.
        self.run("storeutl", "-certs", "-passin", "pass:", "-out", written.name, path)
        return PEM_CERTIFICATE.findall(self.written(written.name))

    def public_key_and_usages(self, certificate):
        """The public key of a certificate (PEM text) and its extended key usages as openssl names them, None
        where it has no such extension."""
        (self.folder / "certificate.pem").write_text(certificate + "\n")
        status, log = self.run("x509", "-in", "certificate.pem", "-noout", "-pubkey", "-ext", "extendedKeyUsage",
                               "-out", "certificate.txt")
        text = self.written("certificate.txt")
        public_key = PEM_PUBLIC_KEY.search(text)
        if status != 0 or public_key is None:
            raise Refusal(f"TIRVANTA_SIGN_CERT: openssl cannot read a certificate in "
                          f"{shown('TIRVANTA_SIGN_CERT', self.signing.cert)}: {first_reason(log, self.signing)}")
        lines = text[public_key.end():].splitlines()
        for at, line in enumerate(lines):
            if line.startswith("X509v3 Extended Key Usage:"):
                return public_key.group(0), [usage.strip() for usage in "".join(lines[at + 1:at + 2]).split(",")]
        return public_key.group(0), None

    def check_certificate(self, key_public_key):
        """The certificate of TIRVANTA_SIGN_CERT whose key is the signing key, for code signing: of a file that
        may hold the chain, the one osslsigncode signs with."""
        signing = self.signing
        cert = shown("TIRVANTA_SIGN_CERT", signing.cert)
        certificates = self.certificates(signing.cert)
        if not certificates:
            with open(signing.cert, "rb") as file:
                holds_key = b"PRIVATE KEY-----" in file.read(TEXT_LIMIT)
            if holds_key:
                raise Refusal(f"TIRVANTA_SIGN_CERT: {cert} holds a private key, not a certificate; set "
                              "TIRVANTA_SIGN_CERT to the certificate and TIRVANTA_SIGN_KEY to its private key")
            raise Refusal(f"TIRVANTA_SIGN_CERT: {cert} holds no certificate that openssl can read; set it to the "
                          "code-signing certificate, a PEM file (which may hold the chain) or a DER file")
        for certificate in certificates:
            public_key, usages = self.public_key_and_usages(certificate)
            if public_key == key_public_key:
                if not for_code_signing(usages):
                    raise Refusal(f"TIRVANTA_SIGN_CERT: the certificate in {cert} is not for code signing (its "
                                  f"extended key usage names {', '.join(usages) or 'nothing'}); use a certificate "
                                  "issued for code signing")
                return
        raise Refusal(f"TIRVANTA_SIGN_KEY: the key does not belong to the certificate in TIRVANTA_SIGN_CERT "
                      f"({shown('TIRVANTA_SIGN_KEY', signing.key)}, {cert}); give the key and the certificate of "
                      "one key pair")


def needs_openssl():
    if shutil.which("openssl") is None:
        raise Refusal("signing with a key checks it with openssl: apt-get install openssl")


def check_key_files(signing, environ):
    """The key in a file opens with the password, and the certificate is for code signing and of that key."""
    needs_openssl()
    with tempfile.TemporaryDirectory(prefix="make-release-key-check.") as folder:
        openssl = OpenSSL(signing, environ, Path(folder))
        openssl.check_certificate(openssl.public_key_of_key_file())


def check_token_key(signing, environ):
    """The token's module loads, takes the PIN and holds the key; a certificate in a file is for code signing
    and of that key (one on the token is osslsigncode's to read, and the release's checks judge it once it has
    signed)."""
    needs_openssl()
    with tempfile.TemporaryDirectory(prefix="make-release-key-check.") as folder:
        openssl = OpenSSL(signing, environ, Path(folder))
        public_key = openssl.public_key_on_token()
        if not signing.cert.startswith("pkcs11:"):
            openssl.check_certificate(public_key)
