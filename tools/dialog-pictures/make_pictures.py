"""Takes the pictures of the user guide (docs/user-guide.md) from a built setup:
every message box that the setup shows, as PNG files plus dialogs.json, the
list of the boxes in the guide's order: each picture's file, the box of the
setups' promises (setups/promises.json) it shows and the values its
placeholders take. Each box read back must be the one promised; the guide's
text of each picture (its alt text) is the promised text, written again here
when the pictures go into docs/pictures.

    make_pictures.py [--setup EXE] [--out DIR] [--compare LIST] [--rig DIR | --work DIR] [...]

The setup runs under Wine as a user runs it, in the engine rig of the tests:
its script runs in the Windows build of PowerShell, and each picture is of the
real box, read back (text, buttons, icon) before it is answered. The
situations: an install (its question and the offer to open the app), the
removal (its question and confirmation), an install without a browser, an
install with a shortcut of the user's own under the app's name, and the
launcher's own failure box, with powershell.exe taken away.

With --rig, the pictures are taken in that engine rig, which is running (the
tests' own); otherwise a display and a prefix of their own are made in
WORK/rig (default build/dialog-pictures/rig) and stopped at the end, whatever
the end: the pictures taken, a failure, Ctrl-C or a signal to end.

With --compare, the list made is compared with LIST (the committed
docs/pictures/dialogs.json), and the guide's text of each picture with the
promised one; the exit status is 1 when they differ: the guide's pictures no
longer show what the setup shows.
"""
import argparse
import dataclasses
import difflib
import json
import re
import signal
import subprocess
import sys
from pathlib import Path, PureWindowsPath

from tirvanta import inspected_setup
from tirvanta.field_machines import MACHINES
from tirvanta.machine import Machine, make_engine_rig
from tirvanta.promises import PROMISES, filled
from tirvanta.promises import box as promised_box
from tirvanta.refusal import Refusal
from tirvanta.wine_rig import POWERSHELL, Rig, RigError, stop, stop_display, stop_prefix, wait_until

ROOT = Path(__file__).resolve().parents[2]

SYSTEM_PYTHON = "/usr/bin/python3"
LIST_NAME = "dialogs.json"
GUIDE = ROOT / "docs" / "user-guide.md"


def take_pictures(machine, setup, inspector, out):
    """Runs the setup in each situation and pictures its boxes; returns the list of them."""
    described = inspected_setup.describe(inspector, [setup])[0]
    app = machine.app(described["name"], described["slug"], described["url"])
    dialogs = []

    def run(command, answers, shown, exit_status, on=machine):
        """Runs the setup, expecting the boxes `shown`: (picture file or None, promised box, values)."""
        files = [file for file, _, _ in shown]
        result = on.run(command, app.name, answers, pictures=[out / file if file else None for file in files])
        if result.exit_status != exit_status or len(result.boxes) != len(files):
            raise Refusal(f"{command}: expected {len(files)} boxes and exit status {exit_status}, got\n"
                          f"{result.describe()}")
        for (file, which, values), box in zip(shown, result.boxes):
            dialog = checked_dialog(file, which, {"name": app.name, **values}, box)
            if file:
                dialogs.append(dialog)

    machine.reset([app])
    # The rig's shell folders are those of the machine staged last, which may have moved the Desktop.
    machine.stage()
    try:
        downloaded = machine.download(setup)
        machine.place_browser("ProgramFiles", "Edge")
        run([downloaded], ["Yes", "No"], [("install-question.png", "installQuestion", {}),
                                          ("open-now-question.png", "installed", {})], 0)
        run(["uninstaller", "--remove", app.key], ["Yes"], [("remove-question.png", "removeQuestion", {}),
                                                            ("removed.png", "removed", {})], 0)

        machine.reset([app])
        question = (None, "installQuestion", {})
        run([downloaded], ["Yes"], [question, ("browser-error.png", "noBrowser", {})], 1)

        machine.place_browser("ProgramFiles", "Edge")
        machine.make_shortcut(app.desktop_link, PureWindowsPath(r"C:\windows\notepad.exe"), "", "Catatan saya")
        run([downloaded], ["Yes"], [question, ("shortcut-error.png", "shortcutInTheWay",
                                               {"path": app.desktop_link})], 1)

        # The same Windows with its Desktop in a folder whose letters the code page (1252) cannot write, and a
        # file system object that gives no short paths (Wine's own scrrun.dll).
        outside = Machine(machine.rig.dir, machine.programs, dataclasses.replace(
            MACHINES["default"], name="outside-code-page", desktop=r"OneDrive - PT Łódź Kreatif\Desktop",
            short_paths=False))
        outside.stage()
        try:
            link = outside.app(app.name, app.slug, app.url).desktop_link
            run([downloaded], ["Yes"], [question, ("code-page-error.png", "outsideCodePage", {"path": link})], 1,
                on=outside)
        finally:
            machine.stage()

        picture_lock_refused(machine, app, downloaded, run)

        dialogs.append(picture_launcher_box(machine, downloaded, out / "launcher-failure.png"))
    finally:
        machine.reset([app])
    return dialogs


def picture_lock_refused(machine, app, downloaded, run):
    """The box of a run that cannot have the app's lock. Windows refuses the user's runs the lock that a run
    "as administrator" made; Wine lets every process open a mutex, so another object holds the lock's name
    here, which every Windows refuses a mutex the same way (the script's box is the same for both). The
    holder, a script host in a console of its own, lets go once told to."""
    held, release = machine.rig.dir / "lock-name-held.txt", machine.rig.dir / "lock-name-release.txt"
    for mark in held, release:
        mark.unlink(missing_ok=True)
    windows = {mark: PureWindowsPath("Z:/", *mark.parts[1:]) for mark in (held, release)}
    machine.rig.check(["wine", "start", "/min", POWERSHELL, "-NoProfile", "-NonInteractive", "-Command",
                       "$taken = New-Object -TypeName Threading.EventWaitHandle -ArgumentList $false, "
                       f"'ManualReset', '{filled(PROMISES['lock'], slug=app.slug)}'; "
                       f"[IO.File]::WriteAllText('{windows[held]}', 'held'); "
                       "$deadline = [DateTime]::UtcNow.AddMinutes(5); "
                       f"while (-not (Test-Path -LiteralPath '{windows[release]}') -and "
                       "[DateTime]::UtcNow -lt $deadline) { Start-Sleep -Milliseconds 100 }; "
                       f"Remove-Item -LiteralPath '{windows[held]}'"])
    try:
        if not wait_until(held.exists):
            raise Refusal("the lock's name could not be taken")
        run([downloaded], ["Yes"], [(None, "installQuestion", {}), ("lock-error.png", "lockRefused", {})], 1)
    finally:
        release.write_text("release")
        wait_until(lambda: not held.exists())


def picture_launcher_box(machine, downloaded, picture):
    """The launcher's failure box, shown when Windows cannot start the script host."""
    with machine.without_script_host():
        launcher = machine.rig.start(["wine", downloaded], cwd=machine.rig.dir)
        try:
            caption = promised_box("launcherFailure")["caption"]
            window = machine.boxes.wait_for(caption, running=lambda: launcher.poll() is None)
            if window is None:
                raise Refusal(f"the launcher ended with {launcher.poll()} and showed no box")
            box = machine.boxes.read(window, caption, picture)
            machine.boxes.answer(box, "OK")
            if not wait_until(lambda: launcher.poll() is not None) or launcher.returncode != 1:
                raise Refusal(f"the setup ended with {launcher.poll()} after its failure box, not 1")
        finally:
            stop(launcher)
    return checked_dialog(picture.name, "launcherFailure", {}, box)


def checked_dialog(file, which, values, box):
    """The list's entry of a picture, once the box read back is the promised one."""
    promised = promised_box(which, **values)
    shown = {"caption": box.caption, "buttons": box.buttons, "icon": box.icon, "text": box.text}
    if shown != promised:
        raise Refusal(f"{file or which}: the setup shows {shown}, not the promised {promised}")
    return {"File": file, "Box": which, "Values": {key: str(value) for key, value in values.items()}}


GUIDE_PICTURE = re.compile(r"!\[(?P<text>[^\]]*)\]\(pictures/(?P<file>[^)]+)\)")


def guide_with_texts(guide, dialogs):
    """The guide with each picture's text (its alt text) the promised text of the box it shows."""
    texts = {dialog["File"]: promised_box(dialog["Box"], **dialog["Values"])["text"] for dialog in dialogs}
    return GUIDE_PICTURE.sub(lambda found: f"![{texts.get(found['file'], found['text'])}](pictures/{found['file']})",
                             guide)


def main():
    build = ROOT / "build"
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--setup", type=Path, default=build / "setups" / "VimraSardenioSetup.exe",
                        help="the built setup whose boxes are pictured")
    parser.add_argument("--test-programs", type=Path, default=build / "setups" / "test-programs",
                        help="folder of the test-only Windows programs")
    parser.add_argument("--inspector", type=Path, default=build / "inspect-setup",
                        help="the host tool inspect-setup, which reads the app's values out of the setup")
    parser.add_argument("--rig", type=Path, help="a running engine rig to take the pictures in")
    parser.add_argument("--work", type=Path, default=build / "dialog-pictures",
                        help="working folder of a rig of this run's own, in WORK/rig")
    parser.add_argument("--wine-dlls", type=Path, default=build / "tests" / "engine" / "wine-dlls",
                        help="the folder of Wine's patched DLLs for a rig of this run's own")
    parser.add_argument("--out", type=Path, default=ROOT / "docs" / "pictures",
                        help="where the PNG files and dialogs.json go")
    parser.add_argument("--compare", type=Path,
                        help="a dialogs.json to compare the new list with; exit status 1 when they differ")
    args = parser.parse_args()
    for name in "setup", "test_programs", "inspector", "work", "wine_dlls", "out":
        setattr(args, name, getattr(args, name).resolve())

    args.out.mkdir(parents=True, exist_ok=True)
    # Ended by a signal as by Ctrl-C, so that the rig of this run is stopped below either way.
    endings = signal.SIGTERM, signal.SIGHUP
    for ending in endings:
        signal.signal(ending, lambda number, frame: sys.exit(f"make_pictures: ended by signal {number}"))
    own_rig = None if args.rig else args.work / "rig"
    try:
        rig = Rig(args.rig) if args.rig else make_engine_rig(own_rig, args.test_programs, args.wine_dlls)
        dialogs = take_pictures(Machine(rig.dir, args.test_programs), args.setup, args.inspector, args.out)
    except (Refusal, RigError, subprocess.TimeoutExpired, OSError) as error:
        sys.exit(f"make_pictures: {error}")
    except KeyboardInterrupt:
        sys.exit("make_pictures: interrupted")
    finally:
        # Also a rig whose making stopped part-way: its display may run, its prefix's server too.
        if own_rig is not None:
            for ending in (signal.SIGINT, *endings):
                signal.signal(ending, signal.SIG_IGN)
            stop_prefix(Rig(own_rig))
            stop_display(Rig(own_rig))
    for dialog in dialogs:
        print(f"{args.out / dialog['File']}: {dialog['Box']}")
    listing = json.dumps(dialogs, ensure_ascii=False, indent=2) + "\n"
    (args.out / LIST_NAME).write_text(listing, encoding="utf-8")
    print(f"{args.out / LIST_NAME}: {len(dialogs)} boxes")
    guide = GUIDE.read_text(encoding="utf-8")
    if args.out == ROOT / "docs" / "pictures":
        GUIDE.write_text(guide_with_texts(guide, dialogs), encoding="utf-8")
        print(f"{GUIDE}: each picture's text as promised")

    if args.compare:
        committed = args.compare.read_text(encoding="utf-8")
        stale = []
        if json.loads(committed) != dialogs:
            sys.stdout.writelines(difflib.unified_diff(committed.splitlines(True), listing.splitlines(True),
                                                       str(args.compare), "made from the built setup"))
            stale.append(f"the pictures in {args.compare.parent}")
        if guide_with_texts(guide, dialogs) != guide:
            stale.append(f"the texts of the pictures in {GUIDE}")
        if stale:
            sys.exit(f"Stale: {' and '.join(stale)}; make them again with `make pictures`")
        print(f"{args.compare}: the same boxes, and the guide's texts of them as promised")


if __name__ == "__main__":
    main()
