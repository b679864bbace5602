"""The release step (make release): the built setups into DIST_DIR with SHA256SUMS and manifest.json, signed
when the signing settings ask for it, naming the web origin they open and who signed them. The README gives the
settings; docs/signing.md each check, and the modules of tirvanta/release/ that make them, one job each.

    make_release.py BUILD_DIR DIST_DIR
"""
import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

from tirvanta import built_setups
from tirvanta.refusal import Refusal, one_line
from tirvanta.release.publishing import publish, publish_lock, release_files, release_lock, write_new
from tirvanta.release.settings import PROGRAM, readable_file, signing_from, trimmed
from tirvanta.release.signers import WAYS, Job, signed_setups
from tirvanta.release.windows_rules import release_refusal
from tirvanta.web_origin import PLACEHOLDER as PLACEHOLDER_ORIGIN

# The inspector ends within this.
INSPECTOR_SECONDS = 120
# The source tree, which a sign command finds read-only.
SOURCE_TREE = Path(__file__).resolve().parents[2]


def inspect(inspector, paths):
    """The inspector's JSON description of the setups at `paths`; a Refusal with its own reason when one is
    not a sound setup."""
    try:
        result = subprocess.run([str(inspector), "--json", *map(str, paths)], env={"PATH": os.defpath},
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=INSPECTOR_SECONDS)
    except subprocess.TimeoutExpired:
        raise Refusal(f"{inspector} ran past {INSPECTOR_SECONDS} seconds") from None
    if result.returncode != 0:
        reason = result.stderr.decode("utf-8", "replace").strip().splitlines()[-1:] or ["no reason given"]
        # The inspector names the file and its fault: "inspect-setup: PATH: not a Tirvanta setup: REASON".
        raise Refusal(reason[0].rsplit(": ", 1)[-1])
    return json.loads(result.stdout)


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
            which = "" if signing is None else "signed "
            raise Refusal(f"the {which}{name} is not a sound setup ({refusal}); {dist} is unchanged") from None
    for entry in described:
        if entry["sha256"] != hashlib.sha256(files[entry["file"]]).hexdigest():
            raise Refusal(f"{entry['file']} changed while it was checked; {dist} is unchanged")
    if signing is not None:
        refusal = release_refusal(described, built, bool(signing.time_stamp_url),
                                  WAYS[signing.way].certificate(signing))
        if refusal:
            raise Refusal(f"{refusal}; {dist} is unchanged")
    return described


def signing_line(described, signing):
    """Who signed the setups, as the release says it in one line, and what becomes of signatures without a
    time stamp."""
    signature = described[-1]["signature"]
    time_stamps = ", ".join(f"{entry['file']} {entry['signature']['timeStamp'] or 'none'}" for entry in described)
    unstamped = [entry["file"] for entry in described if not entry["signature"]["timeStamp"]]
    if len(unstamped) == len(described):
        time_stamps = "none"
    if unstamped:
        which = "the signatures carry" if time_stamps == "none" else f"{', '.join(unstamped)} carry"
        time_stamps += (f": {which} no time stamp and stop being valid when the certificate expires "
                        f"({signature['validTo']}); set TIRVANTA_TIMESTAMP_URL to have them time-stamped")
    return (f"{PROGRAM}: signed {len(described)} setups {WAYS[signing.way].signer(signing)}: signer "
            f"{signature['signer']}; issuer {signature['issuer']}; valid {signature['validFrom']} to "
            f"{signature['validTo']}; time stamps {time_stamps}")


def make_release(build_dir, dist, environ):
    """Releases the setups of `build_dir` into `dist`, both absolute paths; `environ` holds the settings."""
    environ = trimmed(environ)
    inspector = build_dir / "inspect-setup"
    # An image of a profile that was removed or renamed since is never released.
    setups = [path for _, path in built_setups.built(build_dir / "setups", "build the setups first")]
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
    published = Path(os.path.realpath(dist))
    read_only = tuple(dict.fromkeys(os.path.realpath(folder) for folder in (SOURCE_TREE, build_dir, published.parent)
                                    if folder.is_dir()))
    if signing is None:
        print(f"{PROGRAM}: no signing settings (TIRVANTA_SIGN_KEY, TIRVANTA_SIGN_COMMAND): the setups are not "
              "signed", flush=True)
    else:
        WAYS[signing.way].check(signing, environ)
    with release_lock(build_dir):
        with tempfile.TemporaryDirectory(prefix="release.", dir=build_dir, ignore_cleanup_errors=True) as work:
            if signing is None:
                released = {setup.name: setup.read_bytes() for setup in setups}
            else:
                released = signed_setups(signing, setups, built, Job(Path(work), environ, dist, read_only))
            described = checked_release(inspector, released, built, signing, Path(work), dist)
        if signing is not None:
            print(signing_line(described, signing), flush=True)
        files = release_files(released, described)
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
