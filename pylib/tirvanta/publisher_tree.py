"""A copy of the source tree in which the tests run the commands a publisher
types (`make`, `make new-app`), so that they meet the Makefile, relative
paths and all, as a publisher does.

The copy holds the files git tracks or would track, as they are in the source
tree's working tree (in a source archive without git's data, those that
.gitignore leaves).
"""
import argparse
import json
import os
import shutil
import subprocess
import zipfile
from pathlib import Path

from tirvanta.source_tree import copy_source_tree  # noqa: F401  (the copy's one definition, for the tests)
from tirvanta.test_paths import BUILD


def publisher_options(description, work=False):
    """A publisher test's options: --tree, the copy it runs in (the product publisher-tree unless given), --source,
    the tree that is copied (this source tree unless given), and with `work` --work, a folder of its own."""
    parser = argparse.ArgumentParser(description=description.split("\n\n")[0])
    parser.add_argument("--tree", type=Path, help="the copy of the tree (default: the product publisher-tree)")
    parser.add_argument("--source", type=Path, help="the tree that the copy is made of (default: this one)")
    if work:
        parser.add_argument("--work", type=Path, required=True, help="the test's own folder")
    options = parser.parse_args()
    options.tree = (options.tree or BUILD.product("publisher-tree")).resolve()
    options.source = (options.source or BUILD.source).resolve()
    if work:
        options.work = options.work.resolve()
    return options


def publisher_environment(settings=None, tree=None):
    """The environment of a publisher's shell: this one's, less the make that may be running these tests,
    with `settings` added; a tool of the copy `tree` run by itself finds the copy's own library, as its make
    gives it."""
    env = {key: value for key, value in os.environ.items() if key not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    if tree is not None:
        env["PYTHONPATH"] = str(Path(tree) / "pylib")
    env.update({key: str(value) for key, value in (settings or {}).items()})
    return env


def run(tree, *command, settings=None, timeout=1500):
    """A command run in the copy as a publisher runs it, with its output."""
    return subprocess.run([str(word) for word in command], cwd=tree, env=publisher_environment(settings, tree),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)


def link_test_tools(source, tree):
    """The tests' tools that tools/install-deps.sh fetched into the source tree's .tools/, linked into the copy,
    as a publisher's tree holds them after a first `make check`: the copy's install-deps.sh then finds each
    package there and fetches nothing. Nothing writes into a package once it is unpacked."""
    shutil.rmtree(Path(tree) / ".tools", ignore_errors=True)
    shutil.copytree(Path(source) / ".tools", Path(tree) / ".tools", symlinks=True, copy_function=os.link)


def new_app(tree, name, slug, url_path, logo_svg, *settings):
    """`make new-app` as the README gives it, from an SVG logo written to art/<slug>.svg."""
    (Path(tree) / "art").mkdir(exist_ok=True)
    (Path(tree) / "art" / f"{slug}.svg").write_text(logo_svg)
    return run(tree, "make", "new-app", f"NAME={name}", f"SLUG={slug}", f"URL_PATH={url_path}",
               f"LOGO=art/{slug}.svg", *settings)


# A logo as a designer might hand it over: wider than high.
LOGO_SVG = """<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 80" width="120" height="80">
  <rect x="4" y="4" width="112" height="72" rx="14" fill="#1f7a4d"/>
  <circle cx="60" cy="40" r="22" fill="#ffd23f"/>
</svg>
"""


def profile_slugs(tree):
    """The apps of the copy: its folders of profiles/ with a profile.txt."""
    return sorted(folder.name for folder in (Path(tree) / "profiles").iterdir() if (folder / "profile.txt").is_file())


def released_apps(tree, dist="dist"):
    """What the release in DIST names, each as a set of slugs: its setups' files, SHA256SUMS and
    manifest.json (by file and by slug)."""
    folder = Path(tree) / dist
    manifest = json.loads((folder / "manifest.json").read_text())
    sums = [line.split(maxsplit=1)[1].lstrip("*") for line in (folder / "SHA256SUMS").read_text().splitlines()]
    return {
        "files": {path.name.removesuffix("Setup.exe") for path in folder.iterdir()
                  if path.name not in ("SHA256SUMS", "manifest.json")},
        "SHA256SUMS": {name.removesuffix("Setup.exe") for name in sums},
        "manifest files": {entry["file"].removesuffix("Setup.exe") for entry in manifest},
        "manifest slugs": {entry["slug"] for entry in manifest},
    }


def kit_apps(kit):
    """The apps of a Windows test kit's zip: the setups and the folders of its setups/."""
    with zipfile.ZipFile(kit) as archive:
        entries = [name.split("/")[2:] for name in archive.namelist() if name.split("/")[1:2] == ["setups"]]
    return {"kit setups": {parts[0].removesuffix("Setup.exe") for parts in entries
                           if len(parts) == 1 and parts[0].endswith("Setup.exe")},
            "kit folders": {parts[0] for parts in entries if len(parts) > 1}}


def processes_marked(mark):
    """The processes whose environment holds `mark` (NAME=VALUE), as (pid, command line) pairs: those that a
    command started with it left running, wherever they went."""
    found = []
    for environ in Path("/proc").glob("[0-9]*/environ"):
        try:
            if mark.encode() in environ.read_bytes().split(b"\0"):
                found.append((int(environ.parent.name),
                              (environ.parent / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")))
        except OSError:  # ended meanwhile, or not ours to read
            continue
    return found
