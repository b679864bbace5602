"""Puts the built setups into the release folder with SHA256SUMS and
manifest.json, each setup signed with Authenticode when signing is set up,
and says which web origin they open their apps at (BUILD_DIR/web-origin.txt,
checked against every setup's URL) and who signed them.

    make_release.py BUILD_DIR DIST_DIR

Signing settings, from the environment (none of them: unsigned setups).
One way to sign:
  a key on a token or HSM, through its PKCS#11 module (osslsigncode):
    TIRVANTA_SIGN_KEY            the private key's pkcs11: URI (RFC 7512)
    TIRVANTA_SIGN_PKCS11_MODULE  the token's PKCS#11 module (.so)
    TIRVANTA_SIGN_CERT           the certificate: a file, or its pkcs11: URI
  a key in a file (osslsigncode):
    TIRVANTA_SIGN_CERT           the code-signing certificate, PEM (may hold the chain) or DER
    TIRVANTA_SIGN_KEY            its private key, PEM or DER
  the key's password or the token's PIN, for either of these:
    TIRVANTA_SIGN_PASSWORD       the password or PIN, or instead
    TIRVANTA_SIGN_PASSWORD_FILE  a file holding it (its first line)
  a sign command, for any other signer (a signing service's client, jsign):
    TIRVANTA_SIGN_COMMAND        run with /bin/sh -c once per setup, with the
                                 path of a copy of the setup as $1, which it
                                 signs in place; it must end with status 0.
                                 It runs in a sandbox (bubblewrap): the source
                                 tree, the build tree and the release folder
                                 with the folder that holds it are read-only
                                 to it, and every process it starts ends when
                                 it ends
And for every way:
  TIRVANTA_TIMESTAMP_URL  an RFC 3161 time-stamp server: osslsigncode asks it
                          for a SHA-256 time stamp; a sign command finds it in
                          its environment and must time-stamp by itself. Each
                          signature must then carry a time stamp.
  TIRVANTA_SIGN_TIMEOUT   seconds one setup's signing may take (default 300)

Settings are read trimmed of blanks, but for the password. When a token or an
encrypted key needs a password that no setting gives and standard input is a
terminal, the tool asks for it there, without echo.

The password or PIN reaches osslsigncode alone, on a pipe: it is never on a
command line, in a helper's environment, in a file this tool writes or in any
output; no line shows a pkcs11: URI's query, nor any setting whose value holds
"pin-".

Whatever signed them, the setups are checked as Windows checks them once every
signer has ended, on the very bytes that are released, in a folder no signer
was given: the built setup's image, a signature that matches it and verifies
with its certificate, with a digest no weaker than SHA-256, by a certificate
for code signing that was valid when it signed, nothing beside the signature
in or after the certificate table, a time stamp that verifies and stands for
this signature (there must be one when a time stamp was asked for), and one
certificate for all the setups, with an RSA key of 2048 bits or an EC key of
256 bits or more, no critical extension unknown to the check, digests no
weaker than SHA-256 in its time stamp, and no nested second signature.

The new release is made in a folder beside DIST_DIR and swapped in whole: on
any failure, a full disk or the tool ended part-way, DIST_DIR holds the whole
old release or the whole new one. One release at a time writes a build tree,
and one at a time a release folder. Refusals are one line each, with status 1.
"""
import contextlib
import ctypes
import errno
import fcntl
import getpass
import hashlib
import json
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

PROGRAM = "make-release"
# The default of TIRVANTA_WEB_ORIGIN (CMakeLists.txt): a reserved domain, no real service.
PLACEHOLDER_ORIGIN = "https://tirvanta.example"
KEY_SETTINGS = ("TIRVANTA_SIGN_CERT", "TIRVANTA_SIGN_KEY", "TIRVANTA_SIGN_PKCS11_MODULE")
PASSWORD_SETTINGS = ("TIRVANTA_SIGN_PASSWORD", "TIRVANTA_SIGN_PASSWORD_FILE")
# Read trimmed of blanks, as a value pasted with a blank before it is meant without; the password is taken as
# it is.
TRIMMED_SETTINGS = KEY_SETTINGS + ("TIRVANTA_SIGN_PASSWORD_FILE", "TIRVANTA_SIGN_COMMAND", "TIRVANTA_SIGN_TIMEOUT",
                                   "TIRVANTA_TIMESTAMP_URL")
DEFAULT_SIGN_TIMEOUT = 300
# A signer asked to end gets this long before it is killed.
KILL_GRACE_SECONDS = 10
# Windows takes these digests for a signature; MD5 and SHA-1 protect nothing any more.
STRONG_DIGESTS = ("SHA-256", "SHA-384", "SHA-512")
# The smallest keys that code-signing authorities issue certificates for (Windows itself blocks RSA under 1024
# bits); Authenticode knows no other kinds.
SMALLEST_KEY_BITS = {"RSA": 2048, "EC": 256}
# What a signer may return: the built setup and its signature, with a chain and time stamps, is far smaller.
SIGNATURE_ROOM = 4 * 1024 * 1024
# What is read of a text that only a line or a mark is wanted from: osslsigncode's output, the head of a key
# file, what bubblewrap reports.
TEXT_LIMIT = 64 * 1024
# The password goes through a pipe's buffer before osslsigncode starts; a longer one would block.
LONGEST_PASSWORD = 4096
# A helper that must not take long (the inspector) ends within this.
HELPER_SECONDS = 120
# RFC 7512's attributes that hold the PIN, after the scheme, a path separator or a query separator.
PIN_ATTRIBUTE = re.compile(r"[:;?&]\s*pin-(value|source)\s*=", re.IGNORECASE)
# osslsigncode's failures (what it wrote, case ignored) and their causes, the first that matches.
OSSLSIGNCODE_CAUSES = (
    ("PIN incorrect", "the token refused the PIN"),
    ("PIN locked", "the token's PIN is locked"),
    ("Unable to load module", "the PKCS#11 module {module} cannot be loaded"),
    ("private key was not found", "the token holds no private key at {key}"),
    ("certificate was not found", "the token holds no certificate at {cert}"),
    ("consistency of a private key", "the key does not belong to the certificate"),
    ("timestamping failed", "no time stamp from {time_stamp_url}"),
    ("Wrong password", "a wrong or missing password, or a key or certificate that cannot be read"),
    ("Failed to read key", "a wrong or missing password, or a key or certificate that cannot be read"),
)
RENAME_EXCHANGE = 2  # renameat2(2): swap two names atomically
AT_FDCWD = -100


class Refusal(Exception):
    """Why the release stops, in one line."""


def one_line(text):
    return " ".join(str(text).split())


# Settings -----------------------------------------------------------------------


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
    """How the setups are signed: way is "none", "command", "token" or "files"."""
    way: str
    key: str = ""
    cert: str = ""
    module: str = ""
    command: str = ""
    password: bytes = None
    time_stamp_url: str = ""
    timeout: int = DEFAULT_SIGN_TIMEOUT

    def shown(self):
        """Who signs, for the signing line."""
        return {"command": "by TIRVANTA_SIGN_COMMAND",
                "token": f"with the key on the token at {shown('TIRVANTA_SIGN_KEY', self.key)}",
                "files": f"with the key in {shown('TIRVANTA_SIGN_KEY', self.key)}"}[self.way]


def readable_file(path):
    return os.path.isfile(path) and os.access(path, os.R_OK)


def read_password(environ):
    """The password or PIN as bytes, from TIRVANTA_SIGN_PASSWORD or the first line of
    TIRVANTA_SIGN_PASSWORD_FILE; None when neither is set."""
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
    elif environ.get("TIRVANTA_SIGN_PASSWORD"):
        password = os.fsencode(environ["TIRVANTA_SIGN_PASSWORD"])
    else:
        return None
    return checked_password(password)


def checked_password(password):
    if len(password) > LONGEST_PASSWORD:
        raise Refusal(f"the password is longer than {LONGEST_PASSWORD} bytes")
    return password


def encrypted_key_file(path):
    """Whether a PEM key file is encrypted, and so needs a password (a DER key is not looked into)."""
    with open(path, "rb") as file:
        head = file.read(TEXT_LIMIT)
    return b"-----BEGIN ENCRYPTED PRIVATE KEY-----" in head or b"Proc-Type: 4,ENCRYPTED" in head


def asked_password(signing):
    """The PIN or password, asked for without echo where standard input is a terminal and none is set but one
    is needed: always for a token, for an encrypted key in a file. None otherwise."""
    if not sys.stdin.isatty():
        return None
    if signing.way == "token":
        prompt = f"PIN of the token for {shown('TIRVANTA_SIGN_KEY', signing.key)}"
    elif encrypted_key_file(signing.key):
        prompt = f"password of the key in {shown('TIRVANTA_SIGN_KEY', signing.key)}"
    else:
        return None
    return checked_password(os.fsencode(getpass.getpass(f"{PROGRAM}: {prompt}: ")))


def signing_from(environ):
    """The way to sign that the settings give, each of them checked."""
    keys = "".join(environ.get(name, "") for name in KEY_SETTINGS)
    passwords = "".join(environ.get(name, "") for name in PASSWORD_SETTINGS)
    command = environ.get("TIRVANTA_SIGN_COMMAND", "")
    time_stamp_url = environ.get("TIRVANTA_TIMESTAMP_URL", "")
    if not (keys or passwords or command):
        return Signing("none", time_stamp_url=time_stamp_url)
    timeout = environ.get("TIRVANTA_SIGN_TIMEOUT", str(DEFAULT_SIGN_TIMEOUT))
    if not re.fullmatch(r"[1-9][0-9]*", timeout):
        raise Refusal(f"TIRVANTA_SIGN_TIMEOUT: {shown('TIRVANTA_SIGN_TIMEOUT', timeout)} is no number of seconds")
    if command:
        if keys or passwords:
            raise Refusal("TIRVANTA_SIGN_COMMAND and the key settings (TIRVANTA_SIGN_CERT, TIRVANTA_SIGN_KEY, "
                          "TIRVANTA_SIGN_PKCS11_MODULE, TIRVANTA_SIGN_PASSWORD, TIRVANTA_SIGN_PASSWORD_FILE) are "
                          "both set; give one way to sign")
        return Signing("command", command=command, time_stamp_url=time_stamp_url, timeout=int(timeout))
    key, cert, module = (environ.get(name, "") for name in ("TIRVANTA_SIGN_KEY", "TIRVANTA_SIGN_CERT",
                                                            "TIRVANTA_SIGN_PKCS11_MODULE"))
    if key and not cert:
        raise Refusal("TIRVANTA_SIGN_KEY is set but TIRVANTA_SIGN_CERT is not; set both to sign")
    if not key:
        raise Refusal("TIRVANTA_SIGN_CERT is set but TIRVANTA_SIGN_KEY is not; set both to sign")
    for uri in key, cert:
        if holds_pin(uri):
            raise Refusal("a pkcs11: URI holds the PIN; give it in TIRVANTA_SIGN_PASSWORD or "
                          "TIRVANTA_SIGN_PASSWORD_FILE")
    password = read_password(environ)
    if shutil.which("osslsigncode") is None:
        raise Refusal("signing needs osslsigncode: apt-get install osslsigncode")
    signing = Signing("files", key=key, cert=cert, module=module, password=password,
                      time_stamp_url=time_stamp_url, timeout=int(timeout))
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
            signing.password = asked_password(signing)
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
    if signing.password is None:
        signing.password = asked_password(signing)
    return signing


def signer_environment(environ):
    """What a signer gets: the caller's environment (a token's module or a signing client may need any of
    it) without the password settings."""
    return {name: value for name, value in environ.items() if name not in PASSWORD_SETTINGS}


# Helpers --------------------------------------------------------------------------


def inspect(inspector, paths):
    """The inspector's JSON description of the setups at `paths`; a Refusal with its own reason when one is
    not a sound setup."""
    try:
        result = subprocess.run([str(inspector), "--json", *map(str, paths)], env={"PATH": os.defpath},
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=HELPER_SECONDS)
    except subprocess.TimeoutExpired:
        raise Refusal(f"{inspector} ran past {HELPER_SECONDS} seconds") from None
    if result.returncode != 0:
        reason = result.stderr.decode("utf-8", "replace").strip().splitlines()[-1:] or ["no reason given"]
        # The inspector names the file and its fault: "inspect-setup: PATH: not a Tirvanta setup: REASON".
        raise Refusal(reason[0].rsplit(": ", 1)[-1])
    return json.loads(result.stdout)


def end_group(process):
    """Ends the process group that `process` leads: all that a signer started and left running too."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


@dataclass
class Sandbox:
    """Where a sign command runs: every folder of `read_only` is read-only to it but `own`, below one of them,
    and the rest of the machine is as the publisher has it (a signing client's token cache, the network, a USB
    token's devices). In a PID namespace of its own, every process it starts ends when it ends."""
    read_only: tuple
    own: Path

    def command(self, command, info_fd):
        """`command` run in the sandbox by bubblewrap, which writes the namespace's first process to info_fd."""
        binds = [word for folder in self.read_only for word in ("--ro-bind", folder, folder)]
        return ["bwrap", "--dev-bind", "/", "/", *binds, "--bind", str(self.own), str(self.own),
                "--proc", "/proc", "--unshare-pid", "--die-with-parent", "--info-fd", str(info_fd),
                "--chdir", str(self.own), "--", *command]


def check_sandbox():
    """Refuses, in one line, to run a sign command where no sandbox can be made for it."""
    if shutil.which("bwrap") is None:
        raise Refusal("TIRVANTA_SIGN_COMMAND runs in a sandbox, which needs bubblewrap: apt-get install bubblewrap")
    tried = subprocess.run(["bwrap", "--dev-bind", "/", "/", "--unshare-pid", "--die-with-parent", "--", "true"],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=HELPER_SECONDS)
    if tried.returncode != 0:
        reason = tried.stderr.decode("utf-8", "replace").strip().splitlines()[-1:] or ["no reason given"]
        raise Refusal(f"TIRVANTA_SIGN_COMMAND is not run: this machine cannot make the namespaces of its sandbox "
                      f"({reason[0]})")


def sandbox_init(info, deadline):
    """A pidfd of the first process of a sandbox's PID namespace, from what bubblewrap writes on the pipe
    `info` once it has started it; None when it wrote nothing by `deadline` (time.monotonic()). Killing that
    process ends every process of the namespace. The first process holds the pipe open while it runs, so the
    text is read up to its end, not to the pipe's."""
    text = b""
    while len(text) < TEXT_LIMIT:
        ready, _, _ = select.select([info], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(info, TEXT_LIMIT) if ready else b""
        if not chunk:
            return None
        text += chunk
        try:
            return os.pidfd_open(json.loads(text)["child-pid"])
        except ValueError:
            continue  # not all of it yet
        except (KeyError, TypeError, ProcessLookupError):
            return None
    return None


def run_signer(command, env, timeout, cwd, output, password=None, sandbox=None):
    """Runs a signer in a session of its own, in `sandbox` if given, with no terminal to ask on (a missing
    password fails rather than prompting), its output into `output`, the password on a pipe as /dev/fd/N in
    place of the word PASSWORD_PIPE. Returns its exit status, or None when it ran past `timeout` seconds;
    either way, everything it started is ended with it."""
    deadline = time.monotonic() + timeout
    pass_fds = []
    if password is not None:
        read_end, write_end = os.pipe()
        os.write(write_end, password)
        os.close(write_end)
        command = [f"/dev/fd/{read_end}" if word == "PASSWORD_PIPE" else word for word in command]
        pass_fds.append(read_end)
    info = None
    if sandbox is not None:
        info, info_write_end = os.pipe()
        command = sandbox.command(command, info_write_end)
        pass_fds.append(info_write_end)
    init = None
    try:
        try:
            process = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=output,
                                       stderr=subprocess.STDOUT, pass_fds=pass_fds, start_new_session=True)
        finally:
            for fd in pass_fds:
                os.close(fd)
        try:
            if info is not None:
                init = sandbox_init(info, deadline)
            return process.wait(max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(KILL_GRACE_SECONDS)
            except subprocess.TimeoutExpired:
                pass
            return None
        finally:
            # The namespace's first process first: bubblewrap ends once every process of the namespace has.
            if init is not None:
                with contextlib.suppress(ProcessLookupError):
                    signal.pidfd_send_signal(init, signal.SIGKILL)
            end_group(process)
            process.wait()
    finally:
        for fd in init, info:
            if fd is not None:
                os.close(fd)


def osslsigncode_failure(log, signing):
    """Why osslsigncode failed, in a few words: the first known cause in what it wrote, else its own first
    line without OpenSSL's error stack."""
    for text, cause in OSSLSIGNCODE_CAUSES:
        if text.lower() in log.lower():
            return cause.format(module=shown("TIRVANTA_SIGN_PKCS11_MODULE", signing.module),
                                key=shown("TIRVANTA_SIGN_KEY", signing.key),
                                cert=shown("TIRVANTA_SIGN_CERT", signing.cert),
                                time_stamp_url=shown("TIRVANTA_TIMESTAMP_URL", signing.time_stamp_url))
    lines = [line.strip() for line in log.splitlines()
             if line.strip() and not re.match(r"^[0-9A-F]+:error:", line) and not line.startswith("Enter PEM pass")]
    line = lines[0] if lines else "failed"
    for name, value in ("TIRVANTA_SIGN_KEY", signing.key), ("TIRVANTA_SIGN_CERT", signing.cert), \
                       ("TIRVANTA_SIGN_PKCS11_MODULE", signing.module):
        if value:
            line = line.replace(value, shown(name, value))
    return f"osslsigncode: {line}"


def sign_with_osslsigncode(signing, unsigned, folder, description, environ, dist):
    """The bytes of `unsigned` signed by osslsigncode, which writes them into `folder`."""
    name = unsigned.name
    signed = folder / name
    command = ["osslsigncode", "sign", "-key", signing.key, "-h", "sha256", "-n", description,
               "-in", str(unsigned), "-out", str(signed)]
    if signing.way == "token":
        command += ["-pkcs11module", signing.module]
        command += ["-pkcs11cert" if signing.cert.startswith("pkcs11:") else "-certs", signing.cert]
    else:
        command += ["-certs", signing.cert]
    if signing.time_stamp_url:
        command += ["-ts", signing.time_stamp_url]
    if signing.password is not None:
        command += ["-readpass", "PASSWORD_PIPE"]
    with tempfile.TemporaryFile() as log:
        status = run_signer(command, signer_environment(environ), signing.timeout, folder, log, signing.password)
        log.seek(0)
        text = log.read(TEXT_LIMIT).decode("utf-8", "replace")
    if status is None:
        raise Refusal(f"cannot sign {name}: osslsigncode ran past {signing.timeout} seconds; {dist} is unchanged")
    if status != 0:
        raise Refusal(f"cannot sign {name}: {osslsigncode_failure(text, signing)}; {dist} is unchanged")
    data = signed_bytes(signed, unsigned, "osslsigncode", dist)
    signed.unlink()
    return data


def signed_bytes(path, unsigned, signer, dist):
    """What `signer` left at `path`: a file no larger than the built setup and room for its signature, read
    without following a link."""
    limit = unsigned.stat().st_size + SIGNATURE_ROOM
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except FileNotFoundError:
        raise Refusal(f"{signer} deleted the copy of {unsigned.name} it was to sign; {dist} is unchanged") from None
    except OSError as error:
        raise Refusal(f"{signer} left no file to read in place of {unsigned.name} ({error.strerror}); {dist} is "
                      "unchanged") from None
    with os.fdopen(descriptor, "rb") as file:
        status = os.fstat(file.fileno())
        if not stat.S_ISREG(status.st_mode):
            raise Refusal(f"{signer} left no file in place of {unsigned.name}; {dist} is unchanged")
        if status.st_size > limit:
            raise Refusal(f"{signer} returned {unsigned.name} of {status.st_size:,} bytes, more than the built setup "
                          f"and {SIGNATURE_ROOM:,} bytes for its signature; {dist} is unchanged")
        data = file.read(limit + 1)
    if len(data) > limit:
        raise Refusal(f"{signer} returned {unsigned.name} larger than the built setup and {SIGNATURE_ROOM:,} bytes "
                      f"for its signature; {dist} is unchanged")
    return data


def sign_with_command(signing, unsigned, work, environ, dist, read_only):
    """The bytes of `unsigned` signed by the sign command, which signs a copy in a folder of its own, in a
    sandbox where the folders `read_only` are read-only to it; what it writes goes to standard error."""
    name = unsigned.name
    folder = Path(tempfile.mkdtemp(prefix="sign-", dir=work))
    copy = folder / name
    shutil.copyfile(unsigned, copy)
    sys.stderr.flush()
    status = run_signer(["/bin/sh", "-c", signing.command, "sh", str(copy)], signer_environment(environ),
                        signing.timeout, folder, sys.stderr, sandbox=Sandbox(read_only, folder))
    if status is None:
        raise Refusal(f"TIRVANTA_SIGN_COMMAND ran past {signing.timeout} seconds signing {name}; {dist} is unchanged")
    if status != 0:
        raise Refusal(f"TIRVANTA_SIGN_COMMAND failed with status {status} signing {name}; {dist} is unchanged")
    # Taken out at once: what a later run of the command does to this folder reaches nothing released.
    data = signed_bytes(copy, unsigned, "TIRVANTA_SIGN_COMMAND", dist)
    shutil.rmtree(folder, ignore_errors=True)
    return data


def signed_setups(signing, setups, built, work, environ, dist, read_only):
    """{file name: bytes} of the setups as they are to be released, each signed the way `signing` says; a sign
    command finds the folders `read_only` read-only."""
    if signing.way == "none":
        return {setup.name: setup.read_bytes() for setup in setups}
    signed = {}
    for setup, entry in zip(setups, built):
        if signing.way == "command":
            signed[setup.name] = sign_with_command(signing, setup, work, environ, dist, read_only)
        else:
            signed[setup.name] = sign_with_osslsigncode(signing, setup, work, entry["name"], environ, dist)
    return signed


def checked_release(inspector, files, built, signing, work, dist):
    """The inspector's description of the setups `files`, once it is sure that they may be released: read
    from a folder made after every signer has ended, holding exactly these bytes."""
    checked = Path(tempfile.mkdtemp(prefix="checked-", dir=work))
    described = []
    for name, data in files.items():
        write_new(checked / name, data)
        try:
            described += inspect(inspector, [checked / name])
        except Refusal as refusal:
            which = "signed " if signing.way != "none" else ""
            raise Refusal(f"the {which}{name} is not a sound setup ({refusal}); {dist} is unchanged") from None
    for entry in described:
        if entry["sha256"] != hashlib.sha256(files[entry["file"]]).hexdigest():
            raise Refusal(f"{entry['file']} changed while it was checked; {dist} is unchanged")
    refusal = release_refusal(described, built, signing)
    if refusal:
        raise Refusal(f"{refusal}; {dist} is unchanged")
    return described


# The rules ------------------------------------------------------------------------


# What must hold of a signature as the inspector describes it, each with what the refusal says when it does
# not, in the order they are asked.
SIGNATURE_FACTS = (
    ("tableEndsFile", "{name} holds data after its certificate table, which no signature covers"),
    ("tableHoldsOnlySignature",
     "the certificate table of {name} holds data beyond its signature, which no signature covers"),
    ("matchesImage", "the signature of {name} does not match its image"),
    ("verifies", "the signature of {name} does not verify with its certificate"),
    ("forCodeSigning", "the certificate that signed {name} is not for code signing"),
)
TIME_STAMP_FACTS = (
    ("timeStampVerifies", "the time stamp of {name} does not verify with its authority's certificate"),
    ("timeStampForTimeStamping", "the time stamp of {name} comes from a certificate that is not for time stamps"),
    ("timeStampCoversSignature", "the time stamp of {name} is not one of its signature"),
)


def certificate_refusal(name, signature):
    """Why the key or the extensions of the certificate that signed `name` are not to be released; None when
    they are."""
    algorithm, bits = signature["keyAlgorithm"], signature["keyBits"]
    smallest = SMALLEST_KEY_BITS.get(algorithm)
    if smallest is None:
        return f"the certificate that signed {name} has a {algorithm} key, which Authenticode does not take"
    if bits < smallest:
        return (f"the certificate that signed {name} has a {bits}-bit {algorithm} key, smaller than the {smallest} "
                "bits code signing asks for")
    if signature["unknownCriticalExtensions"]:
        return (f"the certificate that signed {name} has a critical extension unknown to the check "
                f"({', '.join(signature['unknownCriticalExtensions'])}), which Windows refuses it for")
    return None


def signature_refusal(name, described, built, time_stamp_asked):
    """Why the signed setup `name`, as the inspector describes it, may not be released in place of the
    built one; None when it may."""
    if described["authenticodeSha256"] != built["authenticodeSha256"]:
        return f"the signed {name} is not the built setup: its image differs beyond the signature"
    signature = described["signature"]
    if signature is None:
        return f"{name} came back unsigned"
    for algorithm in signature["digestAlgorithm"], signature["signerDigestAlgorithm"]:
        if algorithm not in STRONG_DIGESTS:
            return f"the signature of {name} uses {algorithm}, weaker than SHA-256"
    stamped = signature["timeStamp"] is not None
    if stamped:
        for algorithm in signature["timeStampDigestAlgorithm"], signature["timeStampSignerDigestAlgorithm"]:
            if algorithm not in STRONG_DIGESTS:
                return f"the time stamp of {name} uses {algorithm}, weaker than SHA-256"
    if signature["nestedSigners"]:
        # Windows shows and checks a nested signature too; a release has one signer, who signs once.
        return (f"{name} carries a nested signature by {'; '.join(signature['nestedSigners'])} beside its own: "
                "sign once")
    refusal = certificate_refusal(name, signature)
    if refusal:
        return refusal
    if time_stamp_asked and not stamped:
        return f"the signature of {name} carries no time stamp, though TIRVANTA_TIMESTAMP_URL asks for one"
    # A time stamp is checked whenever there is one, asked for or not.
    for fact, refusal in SIGNATURE_FACTS + (TIME_STAMP_FACTS if stamped else ()):
        if not signature[fact]:
            return refusal.format(name=name)
    if not signature["validAtSigning"]:
        validity = f"valid {signature['validFrom']} to {signature['validTo']}"
        if not stamped:
            return f"the certificate that signed {name} is not valid now ({validity}), and no time stamp dates it"
        return (f"the certificate that signed {name} was not valid at its time stamp {signature['timeStamp']} "
                f"({validity})")
    return None


def release_refusal(described, built, signing):
    """Why the staged setups may not be released together; None when they may. `described` and `built`
    are the inspector's descriptions of the staged and the built setups, in the same order."""
    if signing.way == "none":
        return None
    for entry, built_entry in zip(described, built):
        refusal = signature_refusal(entry["file"], entry, built_entry, bool(signing.time_stamp_url))
        if refusal:
            return refusal
    if len({entry["signature"]["certificateSha256"] for entry in described}) > 1:
        return "the setups are signed with different certificates; a release has one signer"
    return None


def signing_line(described, signing):
    """Who signed the setups, as the release says it in one line."""
    signature = described[-1]["signature"]
    time_stamps = ", ".join(f"{entry['file']} {entry['signature']['timeStamp'] or 'none'}" for entry in described)
    if not any(entry["signature"]["timeStamp"] for entry in described):
        time_stamps = "none"
    return (f"{PROGRAM}: signed {len(described)} setups {signing.shown()}: signer {signature['signer']}; "
            f"issuer {signature['issuer']}; valid {signature['validFrom']} to {signature['validTo']}; "
            f"time stamps {time_stamps}")


# Publishing -----------------------------------------------------------------------


def write_new(path, data):
    """Writes a file that must not exist yet, through to the disk."""
    with open(path, "xb") as file:
        file.write(data)
        file.flush()
        os.fsync(file.fileno())


def sync_folder(folder):
    descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def exchange(first, second):
    """Swaps two names in one step (renameat2 with RENAME_EXCHANGE); False where the file system cannot."""
    libc = ctypes.CDLL(None, use_errno=True)
    if not hasattr(libc, "renameat2"):
        return False
    if libc.renameat2(AT_FDCWD, os.fsencode(first), AT_FDCWD, os.fsencode(second), RENAME_EXCHANGE) == 0:
        return True
    error = ctypes.get_errno()
    if error in (errno.EINVAL, errno.ENOSYS, errno.ENOTSUP):
        return False
    raise OSError(error, os.strerror(error), str(second))


def publish(files, dist):
    """Makes `files` ({name: bytes}) the whole content of the folder `dist`: written into a folder beside
    it on the same file system and swapped in, so that `dist` holds the old release or the new one,
    never a mix or a part."""
    parent = dist.parent
    # What a release ended part-way left beside dist; the lock beside it (publish_lock) keeps those of others.
    for leftover in parent.glob(f".{dist.name}.new-*"):
        shutil.rmtree(leftover, ignore_errors=True)
    new = Path(tempfile.mkdtemp(prefix=f".{dist.name}.new-", dir=parent))
    try:
        for name, data in files.items():
            write_new(new / name, data)
        os.chmod(new, 0o755)
        sync_folder(new)
        if not dist.exists():
            os.rename(new, dist)
        elif not exchange(new, dist):
            # Where names cannot be swapped: out with the old, in with the new, a moment apart.
            old = Path(tempfile.mkdtemp(prefix=f".{dist.name}.new-", dir=parent))
            os.rename(dist, old / dist.name)
            os.rename(new, dist)
            new = old
        sync_folder(parent)
    finally:
        # The old release, swapped out, or a new one that could not be finished.
        shutil.rmtree(new, ignore_errors=True)


# The release ----------------------------------------------------------------------


def check_origin(build_dir, built, dist):
    """The origin the build tree is configured for, which every setup's URL must be under."""
    origin_file = build_dir / "web-origin.txt"
    if not readable_file(origin_file):
        raise Refusal(f"no {origin_file}: configure {build_dir} with cmake first")
    origin = origin_file.read_text(encoding="utf-8").strip()
    for entry in built:
        if not entry["url"].startswith(origin + "/"):
            raise Refusal(f"a setup opens {entry['url']}, not under {origin}, the origin {build_dir} is configured "
                          f"for: build again; {dist} is unchanged")
    return origin


@contextlib.contextmanager
def locked(path):
    """Holds the lock file `path`, waiting for a release that holds it."""
    with open(path, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


@contextlib.contextmanager
def release_lock(build_dir):
    """Holds the build tree's release lock: one release of a tree at a time, and none of them meets what an
    earlier one that was ended part-way left in the tree."""
    with locked(build_dir / ".release-lock"):
        for leftover in build_dir.glob("release.*"):
            shutil.rmtree(leftover, ignore_errors=True)
        yield


@contextlib.contextmanager
def publish_lock(dist):
    """Holds the lock beside the release folder `dist`: one release at a time writes beside it and swaps it,
    from any build tree."""
    dist.parent.mkdir(parents=True, exist_ok=True)
    with locked(dist.parent / f".{dist.name}.release-lock"):
        yield


def built_setups(build_dir):
    """The setups that the build made, one for each profile, as its list names them: an image of a profile that
    was removed or renamed since is never released."""
    listed = build_dir / "setups" / "setups.json"
    if not readable_file(listed):
        raise Refusal(f"no {listed}: build the setups first")
    setups = [build_dir / "setups" / entry["file"] for entry in json.loads(listed.read_text(encoding="utf-8"))]
    missing = [setup.name for setup in setups if not readable_file(setup)]
    if not setups or missing:
        raise Refusal(f"the build has not made {', '.join(missing) or 'any setup'}: build the setups first")
    return setups


# The source tree, which a sign command finds read-only.
SOURCE_TREE = Path(__file__).resolve().parents[2]


def make_release(build_dir, dist, environ):
    """Releases the setups of `build_dir` into `dist`, both absolute paths; `environ` holds the settings."""
    environ = trimmed(environ)
    inspector = build_dir / "inspect-setup"
    setups = built_setups(build_dir)
    try:
        built = inspect(inspector, setups)
    except Refusal as refusal:
        raise Refusal(f"a built setup is not sound ({refusal}); {dist} is unchanged") from None
    origin = check_origin(build_dir, built, dist)
    if origin == PLACEHOLDER_ORIGIN:
        print(f"{PROGRAM}: the setups are built for {origin}, the placeholder origin; for the real one: "
              "make CMAKE_OPTIONS=-DTIRVANTA_WEB_ORIGIN=https://...", flush=True)
    else:
        print(f"{PROGRAM}: the setups are built for {origin}", flush=True)
    signing = signing_from(environ)
    if signing.way == "none":
        print(f"{PROGRAM}: no signing settings (TIRVANTA_SIGN_KEY, TIRVANTA_SIGN_COMMAND): the setups are not "
              "signed", flush=True)
    if signing.way == "command":
        check_sandbox()
    published = Path(os.path.realpath(dist))
    read_only = tuple(dict.fromkeys(os.path.realpath(folder) for folder in (SOURCE_TREE, build_dir, published.parent)
                                    if folder.is_dir()))
    with release_lock(build_dir):
        with tempfile.TemporaryDirectory(prefix="release.", dir=build_dir, ignore_cleanup_errors=True) as work:
            files = signed_setups(signing, setups, built, Path(work), environ, dist, read_only)
            described = checked_release(inspector, files, built, signing, Path(work), dist)
        if signing.way != "none":
            print(signing_line(described, signing), flush=True)
        files["SHA256SUMS"] = "".join(f"{entry['sha256']}  {entry['file']}\n" for entry in described).encode()
        files["manifest.json"] = (json.dumps(described, indent=2, ensure_ascii=False) + "\n").encode("utf-8")
        try:
            with publish_lock(published):
                publish(files, published)
        except OSError as error:
            raise Refusal(f"cannot write the release beside {dist}: {error.strerror or error}; {dist} is "
                          "unchanged") from None
    for name, data in files.items():
        print(f"{PROGRAM}: {dist / name} ({len(data):,} bytes)")


def main(argv):
    if len(argv) != 3:
        print(f"usage: {argv[0]} BUILD_DIR DIST_DIR", file=sys.stderr)
        return 2
    # Names and paths are printed as the text they are.
    for stream in sys.stdout, sys.stderr:
        stream.reconfigure(encoding="utf-8", errors="replace")
    # Ended from outside, the release still ends its signers and removes its work.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    # Absolute, as a signer runs in a folder of its own.
    build_dir, dist = Path(os.path.abspath(argv[1])), Path(os.path.abspath(argv[2]))
    try:
        make_release(build_dir, dist, dict(os.environ))
    except Refusal as refusal:
        print(f"{PROGRAM}: {one_line(refusal)}", file=sys.stderr)
        return 1
    except OSError as error:
        # A file that vanished or could not be written, a full disk: no traceback, dist as it was.
        where = f" ({error.filename})" if error.filename else ""
        print(f"{PROGRAM}: {one_line(error.strerror or error)}{where}; {dist} is unchanged", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
