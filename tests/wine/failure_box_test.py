"""A built setup under Wine with no powershell.exe in the prefix: the failure
box appears (found by its caption on the X display) with no other window,
shows the failure text, the error icon and one OK button; Enter closes it and
the exit status is 1.
A screenshot of the box is kept as a test artefact.

    failure_box_test.py --rig RIG --setup SLUG --artefacts DIR
"""
import argparse
import sys
import unittest
from pathlib import Path, PureWindowsPath

from tirvanta.message_boxes import MessageBoxes
from tirvanta.promises import box as promised_box, described_box
from tirvanta.test_paths import BUILD
from tirvanta.wine_rig import Rig, find_windows, stop, visible_window_titles, wait_until

parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
parser.add_argument("--rig", required=True)
parser.add_argument("--setup", required=True, metavar="SLUG")
parser.add_argument("--artefacts", required=True, type=Path, help="where the box's screenshot goes")
OPTIONS = parser.parse_args()
RIG = Rig(BUILD.rig(OPTIONS.rig))
SETUP = BUILD.setup(OPTIONS.setup)
PROGRAMS = BUILD.test_programs
ARTEFACT_DIR = OPTIONS.artefacts.resolve()

SLUG = SETUP.stem.removesuffix("Setup")
BASE = PureWindowsPath(r"C:\tirvanta-tests") / f"failure-box-{SLUG}"
DOWNLOADED = BASE / SETUP.name

FAILURE_BOX = promised_box("launcherFailure")
CAPTION = FAILURE_BOX["caption"]


class FailureBoxTest(unittest.TestCase):
    def test_shows_the_failure_box_and_exits_with_1(self):
        boxes = MessageBoxes(RIG, PROGRAMS)
        RIG.place_script_host(None)
        RIG.fresh_folder(BASE)
        RIG.unix_path(DOWNLOADED).write_bytes(SETUP.read_bytes())
        self.assertEqual([], find_windows(RIG, CAPTION), "a box from an earlier run is still open")

        launcher = RIG.start(["wine", DOWNLOADED], cwd=RIG.unix_path(BASE))
        try:
            window = boxes.wait_for(CAPTION, running=lambda: launcher.poll() is None)
            self.assertIsNotNone(window, f"no box captioned {CAPTION!r} (launcher exit status: {launcher.poll()})")
            ARTEFACT_DIR.mkdir(parents=True, exist_ok=True)
            screenshot = ARTEFACT_DIR / f"{SLUG}-failure-box.png"
            box = boxes.read(window, CAPTION, picture_file=screenshot)
            print(f"screenshot of the failure box: {screenshot}")
            # A GUI program: no console window beside its box.
            self.assertEqual([CAPTION], visible_window_titles(RIG), "the windows on the display")
            self.assertEqual(described_box("launcherFailure"), box.describe())

            boxes.answer(box, "OK")
            self.assertTrue(wait_until(lambda: launcher.poll() is not None), "the launcher did not end")
            self.assertEqual(1, launcher.returncode, "exit status of the launcher")
        finally:
            stop(launcher)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
