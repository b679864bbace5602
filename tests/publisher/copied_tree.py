"""A copy of the source tree in which the tests run the commands a publisher
types (`make`, `make new-app`), so that they meet the Makefile, relative
paths and all, as a publisher does.

The copy holds the files git tracks or would track, as they are in the source
tree's working tree.
"""
import os
import shutil
import subprocess
from pathlib import Path


def copy_source_tree(source, tree):
    shutil.rmtree(tree, ignore_errors=True)
    listed = subprocess.run(["git", "-C", str(source), "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], check=True, capture_output=True).stdout
    for name in filter(None, listed.decode().split("\0")):
        path = Path(source) / name
        if path.is_file():  # not a file deleted but not yet committed
            (Path(tree) / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(path, Path(tree) / name)


def publisher_environment(settings=None):
    """The environment of a publisher's shell: this one's, less the make that may be running these tests,
    with `settings` added."""
    env = {key: value for key, value in os.environ.items() if key not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    env.update({key: str(value) for key, value in (settings or {}).items()})
    return env


def run(tree, *command, settings=None, timeout=1500):
    """A command run in the copy as a publisher runs it, with its output."""
    return subprocess.run([str(word) for word in command], cwd=tree, env=publisher_environment(settings),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
