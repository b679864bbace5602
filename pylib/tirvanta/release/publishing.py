"""Publishing a release: SHA256SUMS and manifest.json beside the setups, all written into a folder beside the
release folder on the same file system and swapped in with one rename, so that the release folder holds the
whole old release or the whole new one, also on a full disk or when the release is ended part-way; and the
locks that keep releases of one build tree, and into one release folder, one at a time."""
import contextlib
import ctypes
import errno
import fcntl
import json
import os
import shutil
import tempfile
from pathlib import Path

RENAME_EXCHANGE = 2  # renameat2(2): swap two names atomically
AT_FDCWD = -100


def release_files(setups, described):
    """{file name: bytes} of a whole release: the setups ({name: bytes}), SHA256SUMS and manifest.json, from
    the inspector's descriptions of the setups."""
    files = dict(setups)
    files["SHA256SUMS"] = "".join(f"{entry['sha256']}  {entry['file']}\n" for entry in described).encode()
    files["manifest.json"] = (json.dumps(described, indent=2, ensure_ascii=False) + "\n").encode("utf-8")
    return files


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
