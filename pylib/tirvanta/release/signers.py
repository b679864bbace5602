"""The ways of signing, in one table (WAYS): for each, what is checked once before any setup is signed, how one
setup is signed, and how the signing line names the signer. osslsigncode signs with a key on a token or in a
file; a sign command signs a copy of its own in a sandbox. What a signer returns is read with a bound, without
following a link."""
import os
import shutil
import stat
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

from tirvanta.refusal import Refusal
from tirvanta.release.key_check import check_key_files, check_token_key, first_reason, known_cause
from tirvanta.release.sandbox import Sandbox, check_sandbox
from tirvanta.release.settings import shown, signer_environment
from tirvanta.release.signer_process import PasswordPipe, run_signer

# What a signer may return: the built setup and its signature, with a chain and time stamps, is far smaller.
SIGNATURE_ROOM = 4 * 1024 * 1024
# What is read of osslsigncode's output.
TEXT_LIMIT = 64 * 1024


@dataclass
class Job:
    """What the signers of one release work with: its work folder, the publisher's environment (the settings
    trimmed), the release folder its refusals name, and the folders a sign command finds read-only."""
    work: Path
    environ: dict
    dist: Path
    read_only: tuple


def osslsigncode_key_options(signing):
    """osslsigncode's options for the key and the certificate, on a token (through its module) or in files."""
    options = ["-key", signing.key]
    if signing.module:
        options += ["-pkcs11module", signing.module]
    return options + ["-pkcs11cert" if signing.cert.startswith("pkcs11:") else "-certs", signing.cert]


def sign_with_osslsigncode(signing, unsigned, description, job):
    """The bytes of `unsigned` signed by osslsigncode, which writes them into the work folder."""
    name = unsigned.name
    signed = job.work / name
    command = ["osslsigncode", "sign", *osslsigncode_key_options(signing), "-h", "sha256", "-n", description,
               "-in", str(unsigned), "-out", str(signed)]
    if signing.time_stamp_url:
        command += ["-ts", signing.time_stamp_url]
    if signing.password is not None:
        command += ["-readpass", PasswordPipe()]
    with tempfile.TemporaryFile() as log:
        status = run_signer(command, signer_environment(job.environ), signing.timeout, job.work, log,
                            signing.password)
        log.seek(0)
        text = log.read(TEXT_LIMIT).decode("utf-8", "replace")
    if status is None:
        raise Refusal(f"cannot sign {name}: osslsigncode ran past {signing.timeout} seconds; {job.dist} is "
                      "unchanged")
    if status != 0:
        # A cause that is known is the settings' or the time-stamp server's, not this setup's.
        cause = known_cause(text, signing) or f"cannot sign {name}: osslsigncode: {first_reason(text, signing)}"
        raise Refusal(f"{cause}; {job.dist} is unchanged")
    data = signed_bytes(signed, unsigned, "osslsigncode", job.dist)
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


def sign_with_command(signing, unsigned, description, job):
    """The bytes of `unsigned` signed by the sign command, which signs a copy in a folder of its own, in a
    sandbox where the folders job.read_only are read-only to it; what it writes goes to standard error."""
    name = unsigned.name
    folder = Path(tempfile.mkdtemp(prefix="sign-", dir=job.work))
    copy = folder / name
    shutil.copyfile(unsigned, copy)
    sys.stderr.flush()
    status = run_signer(["/bin/sh", "-c", signing.command, "sh", str(copy)], signer_environment(job.environ),
                        signing.timeout, folder, sys.stderr, sandbox=Sandbox(job.read_only, folder))
    if status is None:
        raise Refusal(f"TIRVANTA_SIGN_COMMAND ran past {signing.timeout} seconds signing {name}; {job.dist} is "
                      "unchanged")
    if status != 0:
        raise Refusal(f"TIRVANTA_SIGN_COMMAND failed with status {status} signing {name}; {job.dist} is unchanged")
    # Taken out at once: what a later run of the command does to this folder reaches nothing released.
    data = signed_bytes(copy, unsigned, "TIRVANTA_SIGN_COMMAND", job.dist)
    shutil.rmtree(folder, ignore_errors=True)
    return data


@dataclass(frozen=True)
class Way:
    """A way of signing: check(signing, environ) refuses before any setup is signed, sign(signing, setup,
    description, job) gives the bytes of one setup signed, signer(signing) names the signer in the signing
    line, and certificate(signing) names the one certificate that signs every setup in a refusal, None where
    each setup's signer may choose its own."""
    check: object
    sign: object
    signer: object
    certificate: object


def settings_certificate(signing):
    return f"the certificate of TIRVANTA_SIGN_CERT ({shown('TIRVANTA_SIGN_CERT', signing.cert)})"


WAYS = {
    "token": Way(check=check_token_key, sign=sign_with_osslsigncode,
                 signer=lambda signing: f"with the key on the token at {shown('TIRVANTA_SIGN_KEY', signing.key)}",
                 certificate=settings_certificate),
    "files": Way(check=check_key_files, sign=sign_with_osslsigncode,
                 signer=lambda signing: f"with the key in {shown('TIRVANTA_SIGN_KEY', signing.key)}",
                 certificate=settings_certificate),
    "command": Way(check=lambda signing, environ: check_sandbox(), sign=sign_with_command,
                   signer=lambda signing: "by TIRVANTA_SIGN_COMMAND", certificate=lambda signing: None),
}


def signed_setups(signing, setups, built, job):
    """{file name: bytes} of the setups signed the way `signing` says; `built` holds the inspector's
    descriptions of the built setups, in the same order, whose app names each signature carries."""
    way = WAYS[signing.way]
    return {setup.name: way.sign(signing, setup, entry["name"], job) for setup, entry in zip(setups, built)}
