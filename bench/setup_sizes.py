"""Prints, for each built setup, its size, the bytes of its two argument
strings and the overhead between them: headers, code, import table, relocations
and the launcher's fixed texts. The goal is an overhead of at most 3 KiB. It
also prints the share of the launcher's limit of 31,742 units that the install
string takes (the longer of the two: it carries the icon); the rest is what the
script and the icon may still grow by; and the script body's characters as the
setups carry it, without its comment lines, against the source's.

    /usr/bin/python3 bench/setup_sizes.py [SETUP_EXE ...]   (default: dist/*Setup.exe)

The argument strings are read by the inspector, build/inspect-setup unless
INSPECT_SETUP names another.
"""
import os
import sys
from pathlib import Path

from tirvanta import inspected_setup
from tirvanta.pe_image import PeImage

GOAL = 3 * 1024
INSPECT_SETUP = os.environ.get("INSPECT_SETUP", "build/inspect-setup")
SCRIPT_SOURCE = Path(__file__).resolve().parent.parent / "script" / "setup.ps1"
# The install script's header lines before the body: name, slug, URL, mode and icon.
INSTALL_HEADER_LINES = 5


def print_body(setup):
    install = inspected_setup.extract(INSPECT_SETUP, setup).scripts["install"]
    shipped = "".join(install.splitlines(keepends=True)[INSTALL_HEADER_LINES:])
    source = SCRIPT_SOURCE.read_text()
    # Each character travels as two UTF-16 bytes in base64: 8/3 units.
    print(f"script body as shipped: {len(shipped):,} characters, about {len(shipped) * 8 // 3:,} units "
          f"(source {len(source):,} characters; {len(source) - len(shipped):,} of comment lines left out)")


def main(paths):
    if paths:
        print_body(paths[0])
    print(f"{'setup':<28}{'size':>8}{'install':>9}{'uninstall':>11}{'overhead':>10}{'install share':>21}"
          "  sections (raw bytes)")
    for path, described in zip(paths, inspected_setup.describe(INSPECT_SETUP, paths)):
        # UTF-16 units, NUL included, two bytes each.
        string_bytes = {variant: 2 * (described[f"{variant}ArgumentUnits"] + 1) for variant in ("install", "uninstall")}
        size = path.stat().st_size
        overhead = size - sum(string_bytes.values())
        image = PeImage(path)
        sections = " ".join(f"{section.name}={section.raw_size}" for section in image.sections)
        sections += f" headers={image.optional_header.SizeOfHeaders}"
        verdict = "within" if overhead <= GOAL else "over"
        units, limit = described["installArgumentUnits"], described["argumentUnitLimit"]
        share = f"{units / limit:.1%} of {limit:,}"
        print(f"{path.name:<28}{size:>8}{string_bytes['install']:>9}{string_bytes['uninstall']:>11}"
              f"{overhead:>10}{share:>21}  {sections}  ({verdict} the {GOAL}-byte goal)")


if __name__ == "__main__":
    main([Path(p) for p in sys.argv[1:]] or sorted(Path("dist").glob("*Setup.exe")))
