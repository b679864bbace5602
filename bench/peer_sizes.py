"""Builds the peer of each setup, a per-user NSIS setup that does the same job (bench/peer-setup.nsi),
and prints side by side the size of ours and of the peer's, the ratio, and the functions and DLLs in
the import table of each (NSIS loads more at run time). The goal is a setup smaller than the peer
(a ratio under 1.0).

    /usr/bin/python3 bench/peer_sizes.py [--work DIR] [SETUP_EXE ...]   (default: dist/*Setup.exe)

The profile values and the icon come from the inspector's reading of each setup (build/inspect-setup
unless INSPECT_SETUP names another). The peers are built into DIR (default build/peer), never into
dist/. Exit status 1 when makensis fails.
"""
import argparse
import os
import subprocess
import sys
from pathlib import Path

import pefile

from tirvanta import inspected_setup

GOAL = 1.0
INSPECT_SETUP = os.environ.get("INSPECT_SETUP", "build/inspect-setup")
PEER_SCRIPT = Path(__file__).resolve().parent / "peer-setup.nsi"


def nsis_value(text):
    """A value for a makensis define: "$" starts a variable there."""
    return text.replace("$", "$$")


def build_peer(described, icon, folder):
    # makensis works in the script's folder: every path it is given is absolute.
    folder = folder.resolve()
    folder.mkdir(parents=True, exist_ok=True)
    icon_file = folder / f"{described['slug']}.ico"
    icon_file.write_bytes(icon)
    peer = folder / f"{described['slug']}PeerSetup.exe"
    defines = {"NAME": described["name"], "SLUG": described["slug"], "URL": described["url"],
               "ICON": str(icon_file), "OUTFILE": str(peer)}
    command = ["makensis", "-V2", "-INPUTCHARSET", "UTF8",
               *(f"-D{key}={nsis_value(value)}" for key, value in defines.items()), str(PEER_SCRIPT)]
    subprocess.run(command, check=True, timeout=120)
    return peer


def imports(path):
    """(functions, DLLs) in the import table."""
    pe = pefile.PE(str(path), fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    entries = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
    return sum(len(entry.imports) for entry in entries), len(entries)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--work", type=Path, default=Path("build/peer"))
    parser.add_argument("setups", nargs="*", type=Path)
    arguments = parser.parse_args()
    paths = arguments.setups or sorted(Path("dist").glob("*Setup.exe"))
    if not paths:
        sys.exit("no setups: build them first (make)")

    print(f"{'setup':<26}{'ours':>9}{'peer':>9}{'ratio':>7}  {'ours imports':<20}{'peer imports':<20}")
    for path, described in zip(paths, inspected_setup.describe(INSPECT_SETUP, paths)):
        icon = inspected_setup.extract(INSPECT_SETUP, path).icon
        try:
            peer = build_peer(described, icon, arguments.work / described["slug"])
        except subprocess.CalledProcessError:
            print(f"makensis could not build the peer of {path.name}", file=sys.stderr)
            return 1
        ours_size, peer_size = path.stat().st_size, peer.stat().st_size
        ratio = ours_size / peer_size
        verdict = "within" if ratio < GOAL else "OVER"
        columns = [f"{functions} from {dlls} DLLs" for functions, dlls in (imports(path), imports(peer))]
        print(f"{path.name:<26}{ours_size:>9}{peer_size:>9}{ratio:>7.2f}  {columns[0]:<20}{columns[1]:<20}"
              f"({verdict} the goal: under {GOAL:.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
