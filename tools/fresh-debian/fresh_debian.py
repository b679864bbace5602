"""Runs a command of the README in a copy of this tree inside a fresh, minimal Debian: what a new publisher meets
who installs Debian and types the command, with nothing else on the machine (docs/testing.md, "Fresh Debian").
Needs root, debootstrap and bubblewrap; DEBIAN_MIRROR names another Debian mirror.

    make fresh-debian RELEASE=trixie RUN='make check'
    fresh_debian.py --release trixie --work DIR [--cache DIR] COMMAND...
"""
import argparse
import os
import shutil
import subprocess
import sys
import tarfile
import time
from pathlib import Path

from tirvanta.refusal import Refusal
from tirvanta.source_tree import checkout_copy

SOURCE_DIR = Path(__file__).resolve().parents[2]
TREE_IN_ROOT = "/root/tirvanta"
MIRROR = os.environ.get("DEBIAN_MIRROR", "http://deb.debian.org/debian")
# What a shell in the new system starts with; a publisher's own settings are theirs to add.
ENVIRONMENT = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root",
               "USER": "root", "LOGNAME": "root", "TERM": "dumb", "LANG": "C.UTF-8"}


def minimal_root_tar(release, cache):
    """The tar of a minbase root of `release` with make and nothing else added, made by debootstrap unless the
    cache holds it; each run unpacks it afresh, and leaves its root for a look afterwards."""
    tar = cache / f"{release}-minbase.tar"
    if tar.is_file():
        return tar
    for program in "debootstrap", "bwrap":
        if shutil.which(program) is None:
            raise Refusal(f"{program} is missing: apt-get install debootstrap bubblewrap")
    cache.mkdir(parents=True, exist_ok=True)
    staging = cache / f".{release}-root"
    shutil.rmtree(staging, ignore_errors=True)
    log = cache / f"{release}-debootstrap.log"
    print(f"fresh-debian: debootstrap --variant=minbase {release} (log: {log})", flush=True)
    with open(log, "wb") as out:
        made = subprocess.run(["debootstrap", "--variant=minbase", "--include=make", release, staging, MIRROR],
                              stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    if made.returncode != 0:
        shutil.rmtree(staging, ignore_errors=True)
        raise Refusal(f"debootstrap of {release} failed with status {made.returncode}: see {log}")
    # apt's own downloads are not part of the fresh system.
    for leftover in (staging / "var/cache/apt/archives").glob("*.deb"):
        leftover.unlink()
    partial = tar.with_name(tar.name + ".partial")
    with tarfile.open(partial, "w") as archive:
        archive.add(staging, arcname=".")
    partial.rename(tar)
    shutil.rmtree(staging)
    return tar


def unpack_root(tar, root):
    shutil.rmtree(root, ignore_errors=True)
    root.mkdir(parents=True)
    with tarfile.open(tar) as archive:
        # The archive is our own debootstrap's, with its devices and owners, so it is unpacked as it is.
        archive.extractall(root, numeric_owner=True, **({"filter": "fully_trusted"}
                                                       if hasattr(tarfile, "fully_trusted_filter") else {}))


def add_local_authorities(root):
    """The certificate authorities that this machine adds to Debian's own (a network that inspects HTTPS names
    one): a machine on the same network has them, and the root's ca-certificates takes them in."""
    local = Path("/usr/local/share/ca-certificates")
    if local.is_dir():
        shutil.copytree(local, root / local.relative_to("/"), dirs_exist_ok=True)


def run_in_root(root, command, log):
    """The command's status and seconds, run as root in a bubblewrap sandbox with its own /tmp and PID space (every
    process it leaves is ended with it), the machine's network and a clean environment; its output goes to the
    terminal and to `log`."""
    # The root is bound with its device files usable, as a machine's own root file system is: debootstrap in
    # the command (Debian 12's) makes device files in its target and refuses a file system that cannot use them.
    sandbox = ["bwrap", "--dev-bind", root, "/", "--dev", "/dev", "--tmpfs", "/dev/shm", "--proc", "/proc",
               "--perms", "1777", "--tmpfs", "/tmp", "--ro-bind", "/etc/resolv.conf", "/etc/resolv.conf",
               # As root on the publisher's machine: apt, the tests' own sandboxes and other users need it.
               "--cap-add", "ALL", "--unshare-pid", "--die-with-parent", "--clearenv",
               *(word for name, value in ENVIRONMENT.items() for word in ("--setenv", name, value)),
               "--chdir", TREE_IN_ROOT, "--", *command]
    started = time.monotonic()
    with open(log, "wb") as out:
        process = subprocess.Popen(sandbox, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL)
        for line in process.stdout:
            out.write(line)
            out.flush()
            sys.stdout.buffer.write(line)
            sys.stdout.flush()
        status = process.wait()
    return status, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--release", required=True, help="a Debian release's code name: bookworm, trixie")
    parser.add_argument("--work", required=True, type=Path, help="the folder of this run")
    parser.add_argument("--cache", type=Path, help="where the roots' tars are kept (default: WORK/..)")
    parser.add_argument("command", nargs="+", help="the command, run in the tree's copy")
    args = parser.parse_args()
    work = args.work.resolve()
    cache = (args.cache or work.parent).resolve()
    if os.geteuid() != 0:
        sys.exit("fresh-debian: debootstrap and the sandbox need root")
    try:
        tar = minimal_root_tar(args.release, cache)
        root = work / "root"
        unpack_root(tar, root)
        add_local_authorities(root)
        checkout_copy(SOURCE_DIR, root / TREE_IN_ROOT.lstrip("/"))
        print(f"fresh-debian: {args.release}: {' '.join(args.command)} in {TREE_IN_ROOT} (log: {work / 'run.log'})",
              flush=True)
        status, seconds = run_in_root(root, args.command, work / "run.log")
    except (Refusal, subprocess.CalledProcessError, OSError) as error:
        sys.exit(f"fresh-debian: {error}")
    print(f"fresh-debian: {args.release}: {' '.join(args.command)} ended with status {status} "
          f"after {seconds / 60:.1f} minutes", flush=True)
    sys.exit(status)


if __name__ == "__main__":
    main()
