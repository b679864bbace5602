"""Message boxes on the rig's display, as a user meets them: found by their
caption, read back (text, buttons, icon), pictured, and answered with a key.

The text and buttons come from the box's window (read-message-box.exe). Its
icon cannot be read from another process, so the pixels where the box shows
its icon are compared with those of reference boxes of each standard icon,
shown once per rig by show-message-box.exe.
"""
from dataclasses import dataclass
from pathlib import Path, PureWindowsPath

from PIL import Image

from tirvanta.wine_rig import RigError, capture, describe_output, find_windows, press_key, stop, wait_until, write_png

IDOK, IDYES, IDNO = 1, 6, 7
BUTTON_SETS = {(IDOK,): "OK", (IDYES, IDNO): "YesNo"}
BUTTON_IDS = {"OK": IDOK, "Yes": IDYES, "No": IDNO}
# Enter presses the default button, the first one; N is the access key of No.
ANSWER_KEYS = {"OK": "Return", "Yes": "Return", "No": "n"}
ICONS = ("Question", "Information", "Error", "Warning")
REFERENCE_CAPTION = "Tirvanta icon reference"


@dataclass
class Box:
    window: str
    caption: str
    text: str
    buttons: str
    icon: str
    # (width, height, RGB bytes) of the whole box once painted.
    picture: tuple

    def describe(self):
        return f"{self.caption} | {self.buttons} | {self.icon} | {self.text}"


class MessageBoxes:
    """The boxes on one rig's display; `programs` is the folder of the test-only Windows programs. The
    reference icons are made when the rig has none yet, so no other box may be open then."""

    def __init__(self, rig, programs):
        self.rig = rig
        self.programs = Path(programs).resolve()
        self.references = rig.dir / "icon-references"
        if not all((self.references / f"{name}.png").exists() for name in ICONS):
            self._make_references()
        self.icons = {name: Image.open(self.references / f"{name}.png").convert("RGB").tobytes() for name in ICONS}

    def wait_for(self, caption, answered=(), running=lambda: True, seconds=None):
        """The X window of a box captioned `caption` that is not one of `answered`; None when `running()`
        turns false or the time is up first."""
        found = []

        def shown():
            found[:] = [window for window in find_windows(self.rig, caption) if window not in answered]
            return found or not running()

        wait_until(shown, **({"seconds": seconds} if seconds else {}))
        if len(found) > 1:
            raise RigError(f"{len(found)} boxes captioned {caption!r} at once")
        return found[0] if found else None

    def read(self, window, caption, picture_file=None):
        """Reads the box back once it takes input and has been painted whole."""
        text, buttons, icon_place = self._describe(caption)
        painted, shot = self._steady_picture(window, lambda shot: self._icon(shot, icon_place) != "unknown")
        if shot is not None and picture_file:
            write_png(picture_file, *shot)
        if not painted:
            raise RigError(f"the box {caption!r} never showed a steady picture with a known icon"
                           + (f"; see {picture_file}" if picture_file else ""))
        names = BUTTON_SETS.get(tuple(buttons), " ".join(map(str, buttons)))
        return Box(window, caption, text, names, self._icon(shot, icon_place), shot)

    def answer(self, box, button):
        """Answers the box with the key of `button` and waits until it has gone."""
        press_key(self.rig, box.window, ANSWER_KEYS[button])
        if not wait_until(lambda: box.window not in find_windows(self.rig, box.caption)):
            raise RigError(f"the box {box.caption!r} did not close on {ANSWER_KEYS[button]}")

    # Reading ---------------------------------------------------------------

    def _describe(self, caption):
        """Text, button IDs and the icon's place (left, top, width, height) or None, as read-message-box.exe
        reports them once the box takes keyboard input."""
        status, output, errors = self.rig.run_captured(["wine", self.programs / "read-message-box.exe", caption])
        if status != 0:
            # Its own word on the box, or Wine's on why it never ran.
            raise RigError(f"read-message-box.exe ended with {status} on the box captioned {caption!r}: "
                           f"{describe_output(output, errors)}")
        lines = output.decode("utf-8").splitlines()
        buttons = sorted(int(line[len("button: "):]) for line in lines if line.startswith("button: "))
        places = [tuple(map(int, line[len("icon: "):].split())) for line in lines if line.startswith("icon: ")]
        # One "text: " line, followed by the further lines of a text that holds line ends.
        text_lines = [line for line in lines if not line.startswith(("button: ", "icon: "))]
        if not text_lines or not text_lines[0].startswith("text: "):
            raise RigError(f"read-message-box found no text in the box captioned {caption!r}")
        return "\n".join(text_lines)[len("text: "):], buttons, places[0] if places else None

    def _steady_picture(self, window, complete):
        """Waits until two captures of the window in a row are the same and `complete` (a test of the
        picture) holds; returns whether they did and the last picture taken (None if none was)."""
        last = [None]

        def steady():
            shot = capture(self.rig, window)
            done = shot is not None and shot == last[0] and complete(shot)
            last[0] = shot
            return done

        return wait_until(steady), last[0]

    def _icon(self, shot, place):
        """The standard icon whose pixels the box shows at `place`: "None" without an icon, "unknown" while
        the icon is not painted or matches no reference."""
        if place is None:
            return "None"
        pixels = crop(shot, place)
        return next((name for name, icon in self.icons.items() if icon == pixels), "unknown")

    def _make_references(self):
        """Shows a box of each standard icon and keeps the pixels of its icon."""
        self.references.mkdir(exist_ok=True)
        box_file = PureWindowsPath(r"C:\icon-reference.txt")
        pictures = {}
        for name in ICONS:
            self.rig.unix_path(box_file).write_bytes(f"OK\n{name}\n{REFERENCE_CAPTION}\n{name}".encode())
            process = self.rig.start(["wine", self.programs / "show-message-box.exe", box_file], cwd=self.rig.dir)
            try:
                window = self.wait_for(REFERENCE_CAPTION, running=lambda: process.poll() is None)
                if window is None:
                    raise RigError(f"show-message-box.exe showed no {name} box (status {process.poll()})")
                _, _, place = self._describe(REFERENCE_CAPTION)
                # The icon is painted when its pixels are not just the background.
                painted, shot = (False, None) if place is None else self._steady_picture(
                    window, lambda shot: len(set(rgb_pixels(crop(shot, place)))) > 1)
                if not painted:
                    raise RigError(f"the {name} reference box never showed its icon")
                pictures[name] = crop(shot, place), place
                press_key(self.rig, window, "Return")
                wait_until(lambda: process.poll() is not None)
            finally:
                stop(process)
        if len({pixels for pixels, _ in pictures.values()}) != len(ICONS):
            raise RigError("two standard icons look the same: their boxes cannot be told apart")
        for name, (pixels, place) in pictures.items():
            write_png(self.references / f"{name}.png", place[2], place[3], pixels)


def crop(shot, place):
    """The RGB bytes of the rectangle (left, top, width, height) of a picture (width, height, RGB bytes)."""
    width, height, pixels = shot
    left, top, crop_width, crop_height = place
    if left < 0 or top < 0 or left + crop_width > width or top + crop_height > height:
        return b""
    return b"".join(pixels[((top + row) * width + left) * 3:((top + row) * width + left + crop_width) * 3]
                    for row in range(crop_height))


def rgb_pixels(pixels):
    return [pixels[i:i + 3] for i in range(0, len(pixels), 3)]
