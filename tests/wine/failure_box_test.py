"""A built setup under Wine with no powershell.exe in the prefix: the failure
box appears (found by its caption on the X display), shows the failure text,
the error icon and one OK button; Enter closes it and the exit status is 1.
A screenshot of the box is kept as a test artefact.

    failure_box_test.py RIG_DIR SETUP_EXE TEST_PROGRAM_DIR ARTEFACT_DIR
"""
import sys
import tempfile
import unittest
from pathlib import Path, PureWindowsPath

from wine_rig import Rig, capture, find_windows, icon_colour, press_enter, stop, wait_until, write_png

RIG = Rig(sys.argv[1])
SETUP = Path(sys.argv[2]).resolve()
READ_MESSAGE_BOX = Path(sys.argv[3]).resolve() / "read-message-box.exe"
ARTEFACT_DIR = Path(sys.argv[4]).resolve()

SLUG = SETUP.stem.removesuffix("Setup")
BASE = PureWindowsPath(r"C:\tirvanta-tests") / f"failure-box-{SLUG}"
DOWNLOADED = BASE / SETUP.name

CAPTION = "Tirvanta"
TEXT = "Windows gagal menjalankan pengaturan aplikasi Tirvanta."
IDOK = 1


class FailureBoxTest(unittest.TestCase):
    def test_shows_the_failure_box_and_exits_with_1(self):
        RIG.place_script_host(None)
        RIG.fresh_folder(BASE)
        RIG.unix_path(DOWNLOADED).write_bytes(SETUP.read_bytes())
        self.assertEqual([], find_windows(RIG, CAPTION), "a box from an earlier run is still open")

        launcher, windows = self.start_launcher()
        try:
            self.assertEqual(1, len(windows),
                             f"windows captioned {CAPTION!r} (launcher exit status: {launcher.poll()})")
            window = windows[0]

            with tempfile.TemporaryFile() as output:
                self.assertEqual(0, RIG.run(["wine", READ_MESSAGE_BOX, CAPTION], output=output),
                                 "read-message-box found no dialog with the caption")
                output.seek(0)
                description = output.read().decode("utf-8").splitlines()
            self.assertEqual([f"text: {TEXT}"], [line for line in description if line.startswith("text: ")])
            self.assertEqual([f"button: {IDOK}"], [line for line in description if line.startswith("button: ")])

            # The box is mapped before it is painted: wait for the icon to show.
            shot = None

            def icon_painted():
                nonlocal shot
                shot = capture(RIG, window)
                # The error icon is a red disc: a box without it shows another icon or none.
                return shot is not None and icon_colour(shot[2]) == "red"

            painted = wait_until(icon_painted)
            ARTEFACT_DIR.mkdir(parents=True, exist_ok=True)
            screenshot = ARTEFACT_DIR / f"{SLUG}-failure-box.png"
            if shot is not None:
                write_png(screenshot, *shot)
                print(f"screenshot of the failure box: {screenshot}")
            self.assertTrue(painted, f"no error icon in the box; see {screenshot}")

            press_enter(RIG, window)
            self.assertTrue(wait_until(lambda: launcher.poll() is not None), "the box did not close on Enter")
            self.assertEqual(1, launcher.returncode, "exit status of the launcher")
        finally:
            stop(launcher)


    @staticmethod
    def start_launcher():
        """Starts the downloaded setup; returns it and the windows with the box's caption once one shows
        or the setup has ended."""
        launcher = RIG.start(["wine", DOWNLOADED], cwd=RIG.unix_path(BASE))
        wait_until(lambda: find_windows(RIG, CAPTION) or launcher.poll() is not None)
        return launcher, find_windows(RIG, CAPTION)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
