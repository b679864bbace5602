"""Makes the Windows test kit: one zip file that a publisher unzips on a
Windows PC, or a hosted Windows runner, and runs with one command
(Run-Tests.cmd). It holds the setups with their list (setups/setups.json),
what the inspector reads out of each (its values, icon and install script),
the test run (tests/windows-kit/Test-Setups.ps1 and its Kit.*.psm1 modules),
the test programs it answers boxes and sees the app's windows with, its test
browser, and a short README for the person who runs it, which names each setup
and the web origin they were built for.

    make_kit.py BUILD_DIR [--setups DIR] [--out ZIP]

The setups are those that the build lists in BUILD_DIR/setups/setups.json,
exactly the profiles, unless --setups names another folder (dist/, to test
what is released, signed), whose *Setup.exe files are taken. The zip is
BUILD_DIR/windows-kit.zip unless --out names another; it is written under
another name first and then moved into place, and holds the same bytes for the
same inputs.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

from tirvanta import built_setups
from tirvanta.refusal import Refusal
from tirvanta.web_origin import PLACEHOLDER as PLACEHOLDER_ORIGIN

ROOT = Path(__file__).resolve().parents[2]

KIT_SOURCES = ROOT / "tests" / "windows-kit"
PROMISES_FILE = ROOT / "setups" / "promises.json"
# Read by cmd.exe and Notepad, which want CRLF line ends.
CRLF_FILES = ("Run-Tests.cmd", "README.txt")
HELPERS = ("answer-box.exe", "answer-together.exe", "app-windows.exe", "chromium-like-browser.exe",
           "cut-off-at-call.exe")
# What the kit carries of each setup, as inspect-setup --extract writes it.
EXTRACTED = ("setup.json", "{slug}.ico", "install.ps1")
# The line of the tree's README.txt that the list of the kit's setups replaces.
SETUPS_MARK = "[the setups of this kit]"
TOP = "tirvanta-windows-kit"
# Every entry carries this time, so that the same files give the same zip.
ENTRY_TIME = (2026, 1, 1, 0, 0, 0)


def listed_setups(build_dir, setups_dir):
    """(slug, path) of each setup of the kit: the build's list, or the *Setup.exe files of another folder."""
    if setups_dir.resolve() == (build_dir / "setups").resolve():
        return built_setups.built(setups_dir, "run make first")
    setups = [(path.name.removesuffix("Setup.exe"), path) for path in sorted(setups_dir.glob("*Setup.exe"))]
    if not setups:
        raise Refusal(f"no setups in {setups_dir}")
    return setups


def kit_text(name):
    """A text file of the tree's kit, checked as Windows reads it: ASCII (Windows PowerShell 5.1 reads a script
    without a byte-order mark in the ANSI code page), and CRLF line ends where cmd.exe or Notepad reads it."""
    data = (KIT_SOURCES / name).read_bytes()
    if not data.isascii():
        raise Refusal(f"tests/windows-kit/{name} holds a character outside ASCII")
    if name in CRLF_FILES and re.search(rb"(?<!\r)\n", data):
        raise Refusal(f"tests/windows-kit/{name} has a line end without CR; cmd.exe and Notepad need CRLF")
    return data


def readme(template, described, web_origin):
    """The tree's README.txt with the list of the kit's setups and the origin they were built for."""
    lines = [f"The kit holds {len(described)} setups, built for the web origin {web_origin}"]
    if web_origin == PLACEHOLDER_ORIGIN:
        lines.append("(the build's placeholder, not the one to ship)")
    lines[-1] += ":"
    lines.append("")
    width = max(len(setup["name"]) for setup in described)
    lines += [f"    {setup['name']:<{width}}  setups\\{setup['file']}" for setup in described]
    listing = "\r\n".join(lines)
    if not listing.isascii():
        raise Refusal("a setup's name or the web origin holds a character outside ASCII")
    return template.decode("ascii").replace(SETUPS_MARK, listing).encode("ascii")


def entries(build_dir, setups_dir):
    """(name in the zip, bytes) of every file of the kit; the tree's own files checked first."""
    modules = sorted(path.name for path in KIT_SOURCES.glob("*.psm1"))
    texts = {name: kit_text(name) for name in ("Test-Setups.ps1", *modules, "Run-Tests.cmd", "README.txt")}
    if texts["README.txt"].count(SETUPS_MARK.encode("ascii")) != 1:
        raise Refusal(f"tests/windows-kit/README.txt lacks the line {SETUPS_MARK}")
    setups = listed_setups(build_dir, setups_dir)
    programs = build_dir / "setups" / "test-programs"
    missing = [name for name in HELPERS if not (programs / name).is_file()]
    if missing:
        raise Refusal(f"{programs} lacks {', '.join(missing)}; make windows-kit builds them")
    origin_file = build_dir / "web-origin.txt"
    if not origin_file.is_file():
        raise Refusal(f"no {origin_file}: run make first")
    for name in ("Test-Setups.ps1", *modules, "Run-Tests.cmd"):
        yield name, texts[name]
    for name in HELPERS:
        yield f"helpers/{name}", (programs / name).read_bytes()
    described = []
    for slug, setup in setups:
        yield f"setups/{setup.name}", setup.read_bytes()
        with tempfile.TemporaryDirectory() as scratch:
            subprocess.run([str(build_dir / "inspect-setup"), "--extract", scratch, str(setup)], check=True,
                           stdout=subprocess.DEVNULL, timeout=60)
            for name in EXTRACTED:
                name = name.format(slug=slug)
                data = (Path(scratch) / name).read_bytes()
                if name == "setup.json":
                    described.append(json.loads(data))
                yield f"setups/{slug}/{name}", data
    listing = [{"slug": slug, "file": setup.name} for slug, setup in setups]
    yield "setups/setups.json", (json.dumps(listing, indent=2) + "\n").encode("ascii")
    # What every setup shows and leaves, which the roads expect.
    yield "setups/promises.json", PROMISES_FILE.read_bytes()
    yield "README.txt", readme(texts["README.txt"], described, origin_file.read_text(encoding="utf-8").strip())


def write_kit(build_dir, setups_dir, out):
    partial = out.with_name(out.name + ".partial")
    try:
        with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as kit:
            for name, data in entries(build_dir, setups_dir):
                info = zipfile.ZipInfo(f"{TOP}/{name}", ENTRY_TIME)
                info.compress_type = zipfile.ZIP_DEFLATED
                info.external_attr = 0o644 << 16
                kit.writestr(info, data)
    except BaseException:
        partial.unlink(missing_ok=True)
        raise
    os.replace(partial, out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("--setups", type=Path, help="the folder of the setups (default: BUILD_DIR/setups)")
    parser.add_argument("--out", type=Path, help="the zip file (default: BUILD_DIR/windows-kit.zip)")
    args = parser.parse_args()
    out = args.out or args.build_dir / "windows-kit.zip"
    try:
        write_kit(args.build_dir, args.setups or args.build_dir / "setups", out)
    except Refusal as refusal:
        sys.exit(f"make-kit: {refusal}")
    print(f"make-kit: {out}: unzip it on a Windows PC and run {TOP}\\Run-Tests.cmd; "
          f"its report and pictures go into {TOP}\\report-<date-time>\\")


if __name__ == "__main__":
    main()
