"""Draws the pictures of the user guide (docs/user-guide.md) from a built setup:
every message box that the setup's script shows, and the launcher's own
failure box, as PNG files plus dialogs.json, the list of the boxes (file,
caption, buttons, icon, text) in the guide's order.

    make_pictures.py [--setup EXE] [--out DIR] [--compare LIST] [...]

The script's boxes are found by running the scripts decoded from the setup on
the script tests' stand-ins for Windows (Get-SetupDialogs.ps1), and then drawn
under Wine on Xvfb by tests/windows/show_message_box.cpp with the same text,
caption, buttons and icon: they look like Wine's boxes, not Windows'. The
launcher's box is the real one: the setup is run with no powershell.exe in the
prefix. Each box is read back with read-message-box.exe before it is pictured.

With --compare, the list made is compared with LIST (the committed
docs/pictures/dialogs.json) and the exit status is 1 when they differ: the
guide's pictures no longer show what the setup shows.

Everything runs below --work (default build/dialog-pictures), with a display
and a Wine prefix of its own in WORK/rig that are stopped at the end.
"""
import argparse
import difflib
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path, PureWindowsPath

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "wine"))

from wine_rig import (Rig, RigError, capture, create_prefix, find_windows, icon_colour, press_enter,  # noqa: E402
                      start_display, stop, stop_display, stop_prefix, wait_until, write_png)

SYSTEM_PYTHON = "/usr/bin/python3"
LIST_NAME = "dialogs.json"
LAUNCHER_PICTURE = "launcher-failure.png"
BASE = PureWindowsPath(r"C:\dialog-pictures")

IDOK, IDYES, IDNO = 1, 6, 7
BUTTONS = {"OK": [IDOK], "YesNo": [IDYES, IDNO]}
# Enter presses the default button, the first one.
PRESSED_BY_ENTER = {"OK": IDOK, "YesNo": IDYES}
# The colour of Wine's icon for each kind of box (see wine_rig.icon_colour).
ICON_COLOURS = {"Error": "red", "Warning": "yellow", "Question": "blue", "Information": "blue", "None": None}
ANY_ICON = "any"


class PictureError(Exception):
    pass


# The built setup -----------------------------------------------------------

def extract_scripts(inspector, setup, out_dir):
    """Writes the setup's install.ps1, uninstall.ps1, *.args and <slug>.ico into out_dir."""
    run_checked([inspector, "--extract", out_dir, setup])


def run_checked(arguments, **options):
    process = subprocess.run([str(a) for a in arguments], stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, **options)
    if process.returncode != 0:
        raise PictureError(f"{' '.join(map(str, arguments))} ended with {process.returncode}:\n"
                           f"{process.stdout}{process.stderr}")
    return process.stdout


def script_dialogs(args, work):
    """The boxes of the setup's script, as recorded from runs on the stand-ins."""
    slug = args.setup.stem.removesuffix("Setup")
    scripts = work / "scripts"
    shutil.rmtree(scripts, ignore_errors=True)
    extract_scripts(args.inspector, args.setup, scripts / slug)
    listing = work / "script-dialogs.json"
    run_checked([args.pwsh, "-NoLogo", "-NoProfile", "-NonInteractive", "-File",
                 Path(__file__).resolve().parent / "Get-SetupDialogs.ps1",
                 "-ScriptsDir", scripts, "-Slug", slug, "-ScriptTests", ROOT / "tests" / "script",
                 "-CaseRoot", work / "cases", "-Output", listing],
                env=dict(os.environ, SETUP_PWSH=str(args.pwsh), NO_COLOR="1", TERM="dumb"))
    return json.loads(listing.read_text(encoding="utf-8"))


# One box on the display ----------------------------------------------------

def read_box(rig, read_message_box, caption):
    """Waits until the box takes input and returns its text and button IDs as read-message-box sees them."""
    with tempfile.TemporaryFile() as output:
        status = rig.run(["wine", read_message_box, caption], output=output)
        output.seek(0)
        lines = output.read().decode("utf-8").splitlines()
    if status != 0:
        raise PictureError(f"read-message-box found no active box captioned {caption!r} (status {status})")
    buttons = sorted(int(line[len("button: "):]) for line in lines if line.startswith("button: "))
    # One "text: " line, followed by the further lines of a text that holds line ends.
    text_lines = [line for line in lines if not line.startswith("button: ")]
    if not text_lines or not text_lines[0].startswith("text: "):
        raise PictureError(f"read-message-box found no text in the box captioned {caption!r}")
    text = "\n".join(text_lines)[len("text: "):]
    return text, buttons


def picture_box(rig, process, caption, picture, read_message_box, colour):
    """Pictures the one box captioned `caption` that `process` shows, closes it with Enter and returns
    (text, buttons, icon colour, exit status of the process). `colour` is the icon's colour to wait
    for, None for a box without an icon, or ANY_ICON."""
    wait_until(lambda: find_windows(rig, caption) or process.poll() is not None)
    windows = find_windows(rig, caption)
    if len(windows) != 1:
        raise PictureError(f"{len(windows)} windows captioned {caption!r} (exit status {process.poll()})")
    window = windows[0]
    text, buttons = read_box(rig, read_message_box, caption)

    # The box is mapped before it is painted: wait for the expected icon, then for two equal captures.
    last = None
    shot = None

    def painted():
        nonlocal last, shot
        shot = capture(rig, window)
        if shot is None or shot != last:
            ready = False
        elif colour is ANY_ICON:
            ready = icon_colour(shot[2]) is not None
        else:
            ready = icon_colour(shot[2]) == colour
        last = shot
        return ready

    if not wait_until(painted):
        if shot is not None:
            write_png(picture, *shot)
        wanted = "an icon" if colour is ANY_ICON else f"a {colour} icon" if colour else "no icon"
        raise PictureError(f"the box {caption!r} never showed a steady picture with {wanted}; see {picture}")
    write_png(picture, *shot)
    press_enter(rig, window)
    if not wait_until(lambda: process.poll() is not None):
        raise PictureError(f"the box {caption!r} did not close on Enter")
    return text, buttons, icon_colour(shot[2]), process.returncode


def picture_script_box(rig, dialog, out_dir, programs):
    box_file = rig.unix_path(BASE / "box.txt")
    # Buttons, icon and caption lines, then the text as it is (see show_message_box.cpp).
    box_file.write_bytes(f"{dialog['Buttons']}\n{dialog['Icon']}\n{dialog['Caption']}\n{dialog['Text']}"
                         .encode("utf-8"))
    process = rig.start(["wine", programs / "show-message-box.exe", BASE / "box.txt"], cwd=rig.unix_path(BASE))
    try:
        text, buttons, _, status = picture_box(rig, process, dialog["Caption"], out_dir / dialog["File"],
                                               programs / "read-message-box.exe",
                                               ICON_COLOURS[dialog["Icon"]])
    finally:
        stop(process)
    if text != dialog["Text"].replace("\r\n", "\n") or buttons != BUTTONS[dialog["Buttons"]]:
        raise PictureError(f"the box drawn for {dialog['File']} shows {text!r} with buttons {buttons}")
    if status != PRESSED_BY_ENTER[dialog["Buttons"]]:
        raise PictureError(f"show-message-box ended with {status} for {dialog['File']}")


def picture_launcher_box(rig, setup, out_dir, programs):
    """The launcher's failure box, shown by the built setup when Windows cannot start the script host."""
    rig.place_script_host(None)
    downloaded = BASE / setup.name
    rig.unix_path(downloaded).write_bytes(setup.read_bytes())
    process = rig.start(["wine", downloaded], cwd=rig.unix_path(BASE))
    caption = "Tirvanta"
    try:
        text, buttons, colour, status = picture_box(rig, process, caption, out_dir / LAUNCHER_PICTURE,
                                                    programs / "read-message-box.exe", ANY_ICON)
    finally:
        stop(process)
    if status != 1:
        raise PictureError(f"the setup ended with {status} after its failure box, not 1")
    names = {tuple(ids): name for name, ids in BUTTONS.items()}
    icons = {"red": "Error", "yellow": "Warning", "blue": "Question or Information", None: "None"}
    return {"File": LAUNCHER_PICTURE, "Caption": caption, "Buttons": names.get(tuple(buttons), str(buttons)),
            "Icon": icons[colour], "Text": text}


# The whole run -------------------------------------------------------------

def draw(args, dialogs, work):
    rig_dir = work / "rig"
    rig = Rig(rig_dir)
    try:
        start_display(rig)
        rig = Rig(rig_dir)
        programs = args.test_programs
        create_prefix(rig, programs)
        rig.fresh_folder(BASE)
        for dialog in dialogs:
            if find_windows(rig, dialog["Caption"]):
                raise PictureError(f"a window captioned {dialog['Caption']!r} is already open")
            picture_script_box(rig, dialog, args.out, programs)
            print(f"{args.out / dialog['File']}: {dialog['Caption']} | {dialog['Buttons']} | {dialog['Icon']}")
        launcher = picture_launcher_box(rig, args.setup, args.out, programs)
        print(f"{args.out / LAUNCHER_PICTURE}: {launcher['Caption']} | {launcher['Buttons']} | {launcher['Icon']}")
        return dialogs + [launcher]
    finally:
        stop_prefix(rig)
        stop_display(rig)


def main():
    build = ROOT / "build"
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--setup", type=Path, default=build / "setups" / "VimraSardenioSetup.exe",
                        help="the built setup whose boxes are pictured")
    parser.add_argument("--test-programs", type=Path, default=build / "setups" / "test-programs",
                        help="folder of show-message-box.exe and read-message-box.exe")
    parser.add_argument("--inspector", type=Path, default=build / "inspect-setup",
                        help="the host tool inspect-setup, which extracts the setup's scripts")
    parser.add_argument("--pwsh", type=Path, default=ROOT / ".tools" / "pwsh" / "pwsh")
    parser.add_argument("--work", type=Path, default=build / "dialog-pictures",
                        help="working folder, with the Wine rig in WORK/rig")
    parser.add_argument("--out", type=Path, default=ROOT / "docs" / "pictures",
                        help="where the PNG files and dialogs.json go")
    parser.add_argument("--compare", type=Path,
                        help="a dialogs.json to compare the new list with; exit status 1 when they differ")
    args = parser.parse_args()
    for name in "setup", "test_programs", "inspector", "pwsh", "work", "out":
        setattr(args, name, getattr(args, name).resolve())

    args.work.mkdir(parents=True, exist_ok=True)
    args.out.mkdir(parents=True, exist_ok=True)
    try:
        dialogs = draw(args, script_dialogs(args, args.work), args.work)
    except (PictureError, RigError, subprocess.TimeoutExpired) as error:
        sys.exit(f"make_pictures: {error}")
    listing = json.dumps(dialogs, ensure_ascii=False, indent=2) + "\n"
    (args.out / LIST_NAME).write_text(listing, encoding="utf-8")
    print(f"{args.out / LIST_NAME}: {len(dialogs)} boxes")

    if args.compare:
        committed = args.compare.read_text(encoding="utf-8")
        if json.loads(committed) != dialogs:
            sys.stdout.writelines(difflib.unified_diff(committed.splitlines(True), listing.splitlines(True),
                                                       str(args.compare), "made from the built setup"))
            sys.exit(f"The pictures in {args.compare.parent} are stale: make them again with\n"
                     f"    {SYSTEM_PYTHON} {Path(__file__).resolve().relative_to(ROOT)}")
        print(f"{args.compare}: the same boxes")


if __name__ == "__main__":
    main()
