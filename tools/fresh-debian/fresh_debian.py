"""Runs a command of the README in a copy of this tree inside a fresh, minimal Debian: what a new
publisher meets who installs Debian and types the command, with nothing else on the machine.

    fresh_debian.py --release trixie --work DIR [--cache DIR] COMMAND...
    fresh_debian.py --release bookworm --work build/fresh-debian make check

The root is made once per release with `debootstrap --variant=minbase`, with `make` and nothing else
added, and kept as a tar in the cache folder (by default WORK/..); each run unpacks it afresh into
WORK/root. The tree goes in as a publisher's checkout without history: the files git tracks or would
track, as they are in the working tree (in a tree without git's data, such as a source archive, those that
.gitignore leaves), committed once, at /root/tirvanta. The command runs there as root
in a bubblewrap sandbox with its own /tmp and PID space (every process it leaves is ended with it), the
machine's network with the certificate authorities it adds, and a clean environment. Its output goes to
the terminal and WORK/run.log; the tool ends with the command's status and says how long it took.
WORK/root stays for a look afterwards.

Needs root, debootstrap and bubblewrap. DEBIAN_MIRROR names another Debian mirror.
"""
import argparse
import fnmatch
import os
import shutil
import subprocess
import sys
import tarfile
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
TREE_IN_ROOT = "/root/tirvanta"
MIRROR = os.environ.get("DEBIAN_MIRROR", "http://deb.debian.org/debian")
# What a shell in the new system starts with; a publisher's own settings are theirs to add.
ENVIRONMENT = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root",
               "USER": "root", "LOGNAME": "root", "TERM": "dumb", "LANG": "C.UTF-8"}


class Refusal(Exception):
    pass


def minimal_root_tar(release, cache):
    """The tar of a minbase root of `release` with make, made by debootstrap unless the cache holds it."""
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


def ignore_patterns(source):
    """The patterns of `source`'s .gitignore, as (name pattern, anchored to the top, folders only) triples.
    The tree's own are plain names and globs, anchored with a leading '/' or not; a pattern that needs more of
    git's rules (negation, '**', a path of several names) is refused rather than read wrong."""
    patterns = []
    ignore_file = Path(source) / ".gitignore"
    lines = ignore_file.read_text().splitlines() if ignore_file.is_file() else []
    for line in lines:
        pattern = line.strip()
        if not pattern or pattern.startswith("#"):
            continue
        anchored, folders_only = pattern.startswith("/"), pattern.endswith("/")
        name = pattern.strip("/")
        if pattern.startswith("!") or "**" in pattern or "/" in name or "\\" in pattern:
            raise Refusal(f"{ignore_file}: '{pattern}' needs git to be read: copy the tree from a git checkout")
        patterns.append((name, anchored, folders_only))
    return patterns


def source_files(source):
    """The files of `source` that git tracks or would track, relative to it: as git lists them in a checkout,
    and in a tree without git's data (a source archive) every file that .gitignore leaves, git's data aside."""
    source = Path(source)
    if (source / ".git").exists() and shutil.which("git"):
        listed = subprocess.run(["git", "-C", str(source), "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard"], check=True, capture_output=True).stdout
        return [Path(name) for name in filter(None, listed.decode().split("\0"))]
    patterns = ignore_patterns(source)

    def ignored(path, is_folder):
        top = path.parent == Path(".")
        return path.name == ".git" or any(fnmatch.fnmatchcase(path.name, name) and (top or not anchored) and
                                          (is_folder or not folders_only)
                                          for name, anchored, folders_only in patterns)
    files = []
    for folder, folders, names in os.walk(source):
        here = Path(folder).relative_to(source)
        folders[:] = sorted(name for name in folders if not ignored(here / name, True))
        files += [here / name for name in sorted(names) if not ignored(here / name, False)]
    return files


def copy_source_tree(source, tree):
    """The files git tracks or would track in `source`, as they are in its working tree, copied to `tree`
    (source_files)."""
    shutil.rmtree(tree, ignore_errors=True)
    for name in source_files(source):
        path = Path(source) / name
        if path.is_file():  # not a file deleted but not yet committed
            (Path(tree) / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(path, Path(tree) / name)


def copy_tree(root):
    """The tree as a publisher's checkout without history."""
    tree = root / TREE_IN_ROOT.lstrip("/")
    copy_source_tree(SOURCE_DIR, tree)
    git = ["git", "-C", tree, "-c", "user.name=Publisher", "-c", "user.email=publisher@tirvanta.example"]
    subprocess.run([*git, "init", "-q"], check=True)
    subprocess.run([*git, "add", "-A"], check=True)
    subprocess.run([*git, "commit", "-q", "-m", "The tree as published"], check=True)
    return tree


def run_in_root(root, command, log):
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
        copy_tree(root)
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
