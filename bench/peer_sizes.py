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

from tirvanta import inspected_setup
from tirvanta.pe_image import PeImage
from tirvanta.promises import PROMISES, box, filled, registration_values, shortcut_field

GOAL = 1.0
INSPECT_SETUP = os.environ.get("INSPECT_SETUP", "build/inspect-setup")
PEER_SCRIPT = Path(__file__).resolve().parent / "peer-setup.nsi"


def nsis_value(text):
    """A value for a makensis define: "$" starts a variable there."""
    return text.replace("$", "$$")


def promised_defines(described):
    """What our setups promise, as the peer's defines: its texts and names with "$" doubled, and $R1, the
    peer's variable, where a box names a path."""
    name, slug, url = (nsis_value(described[key]) for key in ("name", "slug", "url"))
    texts = {define: box(which, name=name, path="$R1")["text"] for define, which in (
        ("INSTALL_QUESTION", "installQuestion"), ("INSTALLED", "installed"), ("REMOVE_QUESTION", "removeQuestion"),
        ("REMOVED", "removed"), ("NO_BROWSER", "noBrowser"), ("SHORTCUT_IN_THE_WAY", "shortcutInTheWay"))}
    values = registration_values(name=name, icon="", folder="", uninstaller="")
    local_app_data = "{localAppData}\\"
    first, second = (browser.rsplit("\\", 1) for browser in PROMISES["browsers"]["paths"])
    return {**texts,
            "REGISTRATION": filled(PROMISES["registration"]["key"], slug=slug).removeprefix("HKCU\\"),
            "ARGUMENTS": shortcut_field("arguments", url=url), "DESCRIPTION": shortcut_field("description", name=name),
            "DISPLAY_VERSION": values["DisplayVersion"], "PUBLISHER": values["Publisher"],
            "APP_FOLDER": PROMISES["folders"]["app"].removeprefix(local_app_data).format(slug=slug),
            "UNINSTALLER": PROMISES["folders"]["uninstaller"].removeprefix("{folder}\\"),
            "UNINSTALL_SWITCH": PROMISES["uninstallSwitch"],
            "FIRST_BROWSER_FOLDER": first[0], "FIRST_BROWSER_FILE": first[1],
            "SECOND_BROWSER_FOLDER": second[0], "SECOND_BROWSER_FILE": second[1]}


def build_peer(described, icon, folder):
    # makensis works in the script's folder: every path it is given is absolute.
    folder = folder.resolve()
    folder.mkdir(parents=True, exist_ok=True)
    icon_file = folder / f"{described['slug']}.ico"
    icon_file.write_bytes(icon)
    peer = folder / f"{described['slug']}PeerSetup.exe"
    defines = {key: nsis_value(value) for key, value in {
        "NAME": described["name"], "SLUG": described["slug"], "URL": described["url"], "ICON": str(icon_file),
        "OUTFILE": str(peer)}.items()}
    defines.update(promised_defines(described))
    # -WX: a define that the script names and the call lacks is otherwise only a warning.
    command = ["makensis", "-V2", "-WX", "-INPUTCHARSET", "UTF8",
               *(f"-D{key}={value}" for key, value in defines.items()), str(PEER_SCRIPT)]
    subprocess.run(command, check=True, timeout=120)
    return peer


def imports(path):
    """(functions, DLLs) in the import table."""
    imported = PeImage(path).imports()
    return sum(map(len, imported.values())), len(imported)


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
