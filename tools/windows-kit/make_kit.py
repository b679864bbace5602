"""Makes the Windows test kit: one zip file that a publisher unzips on a
Windows PC, or a hosted Windows runner, and runs with one command
(Run-Tests.cmd). It holds the setups, what the inspector reads out of each
(its values and icon), the test run (tests/windows-kit/Test-Setups.ps1), the
test programs it answers boxes and sees the app's windows with, its test
browser, and a short README for the person who runs it.

    make_kit.py BUILD_DIR [--setups DIR] [--out ZIP]

The setups come from BUILD_DIR/setups unless --setups names another folder
(dist/, to test what is released, signed). The zip is BUILD_DIR/windows-kit.zip
unless --out names another; it is written under another name first and then
moved into place, and holds the same bytes for the same inputs.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
KIT_SOURCES = ROOT / "tests" / "windows-kit"
KIT_FILES = ("Test-Setups.ps1", "Run-Tests.cmd", "README.txt")
HELPERS = ("answer-box.exe", "answer-together.exe", "app-windows.exe", "chromium-like-browser.exe",
           "cut-off-at-call.exe")
TOP = "tirvanta-windows-kit"
# Every entry carries this time, so that the same files give the same zip.
ENTRY_TIME = (2026, 1, 1, 0, 0, 0)


def entries(build_dir, setups_dir):
    """(name in the zip, bytes) of every file of the kit."""
    setups = sorted(setups_dir.glob("*Setup.exe"))
    if not setups:
        sys.exit(f"make-kit: no setups in {setups_dir}; run make first")
    programs = build_dir / "setups" / "test-programs"
    missing = [name for name in HELPERS if not (programs / name).is_file()]
    if missing:
        sys.exit(f"make-kit: {programs} lacks {', '.join(missing)}; make windows-kit builds them")
    for name in KIT_FILES:
        yield name, (KIT_SOURCES / name).read_bytes()
    for name in HELPERS:
        yield f"helpers/{name}", (programs / name).read_bytes()
    for setup in setups:
        slug = setup.name.removesuffix("Setup.exe")
        yield f"setups/{setup.name}", setup.read_bytes()
        with tempfile.TemporaryDirectory() as scratch:
            subprocess.run([str(build_dir / "inspect-setup"), "--extract", scratch, str(setup)], check=True,
                           stdout=subprocess.DEVNULL, timeout=60)
            for name in ("setup.json", f"{slug}.ico"):
                yield f"setups/{slug}/{name}", (Path(scratch) / name).read_bytes()


def write_kit(build_dir, setups_dir, out):
    partial = out.with_name(out.name + ".partial")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as kit:
        for name, data in entries(build_dir, setups_dir):
            info = zipfile.ZipInfo(f"{TOP}/{name}", ENTRY_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            kit.writestr(info, data)
    os.replace(partial, out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("--setups", type=Path, help="the folder of the setups (default: BUILD_DIR/setups)")
    parser.add_argument("--out", type=Path, help="the zip file (default: BUILD_DIR/windows-kit.zip)")
    args = parser.parse_args()
    out = args.out or args.build_dir / "windows-kit.zip"
    write_kit(args.build_dir, args.setups or args.build_dir / "setups", out)
    print(f"make-kit: {out}: unzip it on a Windows PC and run {TOP}\\Run-Tests.cmd; "
          f"its report and pictures go into {TOP}\\report-<date-time>\\")


if __name__ == "__main__":
    main()
