"""The files of the source tree that git tracks or would track, and a copy of them: what a publisher's checkout
holds. The publisher's tests and the fresh Debian copy the tree this way, from a git checkout or from a source
archive without git's data."""
import fnmatch
import os
import shutil
import subprocess
from pathlib import Path

from tirvanta.refusal import Refusal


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


def checkout_copy(source, tree):
    """`source` copied to `tree` as a publisher's checkout without history: the files git tracks or would track,
    as they are in its working tree, committed once. Returns `tree`."""
    copy_source_tree(source, tree)
    git = ["git", "-C", tree, "-c", "user.name=Publisher", "-c", "user.email=publisher@tirvanta.example"]
    subprocess.run([*git, "init", "-q"], check=True)
    subprocess.run([*git, "add", "-A"], check=True)
    subprocess.run([*git, "commit", "-q", "-m", "The tree as published"], check=True)
    return tree


def copy_source_tree(source, tree):
    """The files git tracks or would track in `source`, as they are in its working tree, copied to `tree`
    (source_files)."""
    shutil.rmtree(tree, ignore_errors=True)
    for name in source_files(source):
        path = Path(source) / name
        if path.is_file():  # not a file deleted but not yet committed
            (Path(tree) / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(path, Path(tree) / name)
