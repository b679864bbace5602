"""A built setup under Wine with no powershell.exe in the prefix: the failure
box appears (found by its caption on the X display), shows the failure text,
the error icon and one OK button; Enter closes it and the exit status is 1.
A screenshot of the box is kept as a test artefact.

    failure_box_test.py RIG_DIR SETUP_EXE TEST_PROGRAM_DIR ARTEFACT_DIR
"""
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path, PureWindowsPath

from wine_rig import WAIT_SECONDS, Rig, stop, wait_until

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
# The error icon is a red disc: a box without it shows another icon or none.
MIN_RED_PIXELS = 100


def x_tool(*arguments):
    """Runs an X client on the rig's display and returns its standard output."""
    return subprocess.run(arguments, env=RIG.env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=WAIT_SECONDS).stdout


def press_enter(window):
    # Through the X server's input path (XTEST) to the focused box: of the synthetic key events
    # that "key --window" sends, Wine lost every second one in a row of runs.
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Return"], env=RIG.env,
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT_SECONDS, check=True)


def find_windows(caption):
    return x_tool("xdotool", "search", "--name", f"^{caption}$").split()


def capture(window):
    """The window's pixels as (width, height, RGB bytes)."""
    ppm = x_tool("import", "-window", window, "-depth", "8", "ppm:-")
    magic, width, height, maximum, pixels = ppm.split(maxsplit=4)
    if magic != b"P6" or maximum != b"255":
        raise ValueError(f"unexpected capture from import: {ppm[:20]!r}")
    return int(width), int(height), pixels


def red_pixels(pixels):
    return sum(1 for i in range(0, len(pixels), 3) if pixels[i] > 160 and pixels[i + 1] < 90 and pixels[i + 2] < 90)


def write_png(path, width, height, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + pixels[y * width * 3:(y + 1) * width * 3] for y in range(height))
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class FailureBoxTest(unittest.TestCase):
    def test_shows_the_failure_box_and_exits_with_1(self):
        RIG.place_script_host(None)
        RIG.fresh_folder(BASE)
        RIG.unix_path(DOWNLOADED).write_bytes(SETUP.read_bytes())
        self.assertEqual([], find_windows(CAPTION), "a box from an earlier run is still open")

        launcher = RIG.start(["wine", DOWNLOADED], cwd=RIG.unix_path(BASE))
        try:
            wait_until(lambda: find_windows(CAPTION) or launcher.poll() is not None)
            windows = find_windows(CAPTION)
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
                shot = capture(window)
                return red_pixels(shot[2]) >= MIN_RED_PIXELS

            painted = wait_until(icon_painted)
            ARTEFACT_DIR.mkdir(parents=True, exist_ok=True)
            screenshot = ARTEFACT_DIR / f"{SLUG}-failure-box.png"
            write_png(screenshot, *shot)
            print(f"screenshot of the failure box: {screenshot}")
            self.assertTrue(painted, f"no error icon in the box; see {screenshot}")

            press_enter(window)
            self.assertTrue(wait_until(lambda: launcher.poll() is not None), "the box did not close on Enter")
            self.assertEqual(1, launcher.returncode, "exit status of the launcher")
        finally:
            stop(launcher)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
