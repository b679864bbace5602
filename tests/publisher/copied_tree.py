"""A copy of the source tree in which the tests run the commands a publisher
types (`make`, `make new-app`), so that they meet the Makefile, relative
paths and all, as a publisher does.

The copy holds the files git tracks or would track, as they are in the source
tree's working tree.
"""
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "fresh-debian"))
from fresh_debian import copy_source_tree  # noqa: E402,F401  (the copy's one definition, for the tests)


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
