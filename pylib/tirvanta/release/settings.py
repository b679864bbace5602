"""The signing settings, read from the environment, and the secrets among them: the password or PIN, from a
setting, its file or the terminal, and what of a setting a line may show."""
import getpass
import os
import re
import shutil
import sys
from dataclasses import dataclass

from tirvanta.refusal import Refusal

PROGRAM = "make-release"
KEY_SETTINGS = ("TIRVANTA_SIGN_CERT", "TIRVANTA_SIGN_KEY", "TIRVANTA_SIGN_PKCS11_MODULE")
PASSWORD_SETTINGS = ("TIRVANTA_SIGN_PASSWORD", "TIRVANTA_SIGN_PASSWORD_FILE")
# Read trimmed of blanks, as a value pasted with a blank before it is meant without; the password is taken as
# it is.
TRIMMED_SETTINGS = KEY_SETTINGS + ("TIRVANTA_SIGN_PASSWORD_FILE", "TIRVANTA_SIGN_COMMAND", "TIRVANTA_SIGN_TIMEOUT",
                                   "TIRVANTA_TIMESTAMP_URL")
DEFAULT_SIGN_TIMEOUT = 300
# The password goes through a pipe's buffer before its reader starts; a longer one would block.
LONGEST_PASSWORD = 4096
# What is read of the head of a key file to tell whether it is encrypted.
KEY_HEAD = 64 * 1024
# RFC 7512's attributes that hold the PIN, after the scheme, a path separator or a query separator.
PIN_ATTRIBUTE = re.compile(r"[:;?&]\s*pin-(value|source)\s*=", re.IGNORECASE)


def holds_pin(uri):
    """Whether a pkcs11: URI carries the PIN, which would then stand on osslsigncode's command line."""
    return uri.lower().startswith("pkcs11:") and PIN_ATTRIBUTE.search(uri) is not None


def shown_uri(uri):
    """A pkcs11: URI as a line may show it: its path, without the query, where a PIN or a module would be."""
    return uri.split("?", 1)[0] if uri.lower().startswith("pkcs11:") else uri


def shown(name, value):
    """The value of the setting `name` as a line may show it: none at all where it holds "pin-" anywhere, in
    any letter case, as a PIN may follow."""
    if "pin-" in value.lower():
        return f"the value of {name} (not shown: it holds \"pin-\")"
    return shown_uri(value)


def trimmed(environ):
    """The environment with each signing setting but the password trimmed of blanks."""
    return {name: value.strip() if name in TRIMMED_SETTINGS else value for name, value in environ.items()}


@dataclass
class Signing:
    """How the setups are signed: way is "command", "token" or "files" (signers.WAYS)."""
    way: str
    key: str = ""
    cert: str = ""
    module: str = ""
    command: str = ""
    password: bytes = None
    # Where the password came from, as a refusal names it: its setting, or the terminal it was typed at.
    password_source: str = ""
    time_stamp_url: str = ""
    timeout: int = DEFAULT_SIGN_TIMEOUT


def absolute(value):
    """A file setting as a path that holds in any folder, as signers and checks run in folders of their own; a
    pkcs11: URI as it is."""
    return value if not value or value.startswith("pkcs11:") else os.path.abspath(value)


def readable_file(path):
    return os.path.isfile(path) and os.access(path, os.R_OK)


def read_password(environ):
    """The password or PIN as bytes, from TIRVANTA_SIGN_PASSWORD or the first line of
    TIRVANTA_SIGN_PASSWORD_FILE, and the setting it came from; None and "" when neither is set."""
    path = environ.get("TIRVANTA_SIGN_PASSWORD_FILE", "")
    if path:
        if environ.get("TIRVANTA_SIGN_PASSWORD"):
            raise Refusal("both TIRVANTA_SIGN_PASSWORD and TIRVANTA_SIGN_PASSWORD_FILE are set; "
                          "give the password one way")
        if not readable_file(path):
            raise Refusal(f"TIRVANTA_SIGN_PASSWORD_FILE: no readable file at "
                          f"{shown('TIRVANTA_SIGN_PASSWORD_FILE', path)}")
        with open(path, "rb") as file:
            password = file.read(LONGEST_PASSWORD + 1).split(b"\n", 1)[0]
        return checked_password(password), "TIRVANTA_SIGN_PASSWORD_FILE"
    if environ.get("TIRVANTA_SIGN_PASSWORD"):
        return checked_password(os.fsencode(environ["TIRVANTA_SIGN_PASSWORD"])), "TIRVANTA_SIGN_PASSWORD"
    return None, ""


def checked_password(password):
    if len(password) > LONGEST_PASSWORD:
        raise Refusal(f"the password is longer than {LONGEST_PASSWORD} bytes")
    return password


def encrypted_key_file(path):
    """Whether a PEM key file is encrypted, and so needs a password (a DER key is not looked into)."""
    with open(path, "rb") as file:
        head = file.read(KEY_HEAD)
    return b"-----BEGIN ENCRYPTED PRIVATE KEY-----" in head or b"Proc-Type: 4,ENCRYPTED" in head


def ask_password(signing, what, prompt):
    """Asks for the PIN or password (`what`) with `prompt`, without echo, where standard input is a terminal;
    leaves `signing` without one where it is not."""
    if sys.stdin.isatty():
        signing.password = checked_password(os.fsencode(getpass.getpass(f"{PROGRAM}: {prompt}: ")))
        signing.password_source = f"the {what} typed at the terminal"


def signing_from(environ):
    """The way to sign that the settings give, each of them checked; None where no setting asks to sign."""
    keys = "".join(environ.get(name, "") for name in KEY_SETTINGS)
    passwords = "".join(environ.get(name, "") for name in PASSWORD_SETTINGS)
    command = environ.get("TIRVANTA_SIGN_COMMAND", "")
    time_stamp_url = environ.get("TIRVANTA_TIMESTAMP_URL", "")
    if not (keys or passwords or command):
        return None
    timeout = environ.get("TIRVANTA_SIGN_TIMEOUT", str(DEFAULT_SIGN_TIMEOUT))
    if not re.fullmatch(r"[1-9][0-9]*", timeout):
        raise Refusal(f"TIRVANTA_SIGN_TIMEOUT: {shown('TIRVANTA_SIGN_TIMEOUT', timeout)} is no number of seconds")
    if command:
        if keys or passwords:
            raise Refusal("TIRVANTA_SIGN_COMMAND and the key settings (TIRVANTA_SIGN_CERT, TIRVANTA_SIGN_KEY, "
                          "TIRVANTA_SIGN_PKCS11_MODULE, TIRVANTA_SIGN_PASSWORD, TIRVANTA_SIGN_PASSWORD_FILE) are "
                          "both set; give one way to sign")
        return Signing("command", command=command, time_stamp_url=time_stamp_url, timeout=int(timeout))
    key, cert, module = (absolute(environ.get(name, "")) for name in ("TIRVANTA_SIGN_KEY", "TIRVANTA_SIGN_CERT",
                                                                      "TIRVANTA_SIGN_PKCS11_MODULE"))
    if key and not cert:
        raise Refusal("TIRVANTA_SIGN_KEY is set but TIRVANTA_SIGN_CERT is not; set both to sign")
    if not key:
        raise Refusal("TIRVANTA_SIGN_CERT is set but TIRVANTA_SIGN_KEY is not; set both to sign")
    for uri in key, cert:
        if holds_pin(uri):
            raise Refusal("a pkcs11: URI holds the PIN; give it in TIRVANTA_SIGN_PASSWORD or "
                          "TIRVANTA_SIGN_PASSWORD_FILE")
    password, password_source = read_password(environ)
    if shutil.which("osslsigncode") is None:
        raise Refusal("signing needs osslsigncode: apt-get install osslsigncode")
    signing = Signing("files", key=key, cert=cert, module=module, password=password,
                      password_source=password_source, time_stamp_url=time_stamp_url, timeout=int(timeout))
    if key.startswith("pkcs11:"):
        if not module:
            raise Refusal("TIRVANTA_SIGN_KEY is a pkcs11: URI: set TIRVANTA_SIGN_PKCS11_MODULE to the token's "
                          "PKCS#11 module")
        if not readable_file(module):
            raise Refusal(f"TIRVANTA_SIGN_PKCS11_MODULE: no readable module at "
                          f"{shown('TIRVANTA_SIGN_PKCS11_MODULE', module)}")
        if not cert.startswith("pkcs11:") and not readable_file(cert):
            raise Refusal(f"TIRVANTA_SIGN_CERT: neither a pkcs11: URI nor a readable certificate file at "
                          f"{shown('TIRVANTA_SIGN_CERT', cert)}")
        signing.way = "token"
        if signing.password is None:
            ask_password(signing, "PIN", f"PIN of the token for {shown('TIRVANTA_SIGN_KEY', key)}")
        return signing
    if module:
        raise Refusal("TIRVANTA_SIGN_PKCS11_MODULE is set but TIRVANTA_SIGN_KEY is no pkcs11: URI")
    if cert.startswith("pkcs11:"):
        raise Refusal("TIRVANTA_SIGN_CERT is a pkcs11: URI but TIRVANTA_SIGN_KEY is not; a certificate on a "
                      "token needs its key there too")
    if not readable_file(cert):
        raise Refusal(f"TIRVANTA_SIGN_CERT: no readable certificate file at {shown('TIRVANTA_SIGN_CERT', cert)}")
    if not readable_file(key):
        raise Refusal(f"TIRVANTA_SIGN_KEY: no readable key file at {shown('TIRVANTA_SIGN_KEY', key)}")
    if signing.password is None and encrypted_key_file(key):
        ask_password(signing, "password", f"password of the key in {shown('TIRVANTA_SIGN_KEY', key)}")
    return signing


def signer_environment(environ):
    """What a signer gets: the caller's environment (a token's module or a signing client may need any of
    it) without the password settings."""
    return {name: value for name, value in environ.items() if name not in PASSWORD_SETTINGS}
