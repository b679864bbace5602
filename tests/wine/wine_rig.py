"""The rig of the end-to-end tests: an X display (Xvfb) and a fresh Wine prefix
with a persistent wineserver, both living in RIG_DIR, and the helpers that the
tests use to run Windows programs there.

    wine_rig.py start-display RIG_DIR    start Xvfb on a free display
    wine_rig.py stop-display RIG_DIR
    wine_rig.py create-prefix RIG_DIR PROGRAM_DIR
                                         a new prefix with a persistent wineserver and its desktop held
                                         open (needs the display; PROGRAM_DIR holds hold-desktop.exe)
    wine_rig.py stop-prefix RIG_DIR      end the wineserver and every process of the prefix

Every program started here writes into a log file in RIG_DIR, never into the
caller's output: Wine's background services inherit the output of whatever
starts them and keep it open, so a caller reading that output would wait for
them.
"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib
from pathlib import Path, PureWindowsPath

# Upper bound of every wait for Wine or X; the usual wait is well under a second.
WAIT_SECONDS = 60
POLL_SECONDS = 0.02

POWERSHELL = PureWindowsPath(r"C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe")
DESKTOP_READY = PureWindowsPath(r"C:\hold-desktop.ready")


class RigError(Exception):
    pass


def wait_until(condition, seconds=WAIT_SECONDS):
    """Polls until condition() is true; False if it still is not after `seconds`."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(POLL_SECONDS)
    return True


class Rig:
    def __init__(self, rig_dir):
        self.dir = Path(rig_dir).resolve()
        self.prefix = self.dir / "prefix"
        self.drive_c = self.prefix / "drive_c"
        self.log_path = self.dir / "wine.log"
        self.env = dict(os.environ,
                        WINEPREFIX=str(self.prefix),
                        WINEDEBUG="-all",
                        # No Mono or Gecko: wineboot would try to download them.
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        display_file = self.dir / "display"
        if display_file.exists():
            self.env["DISPLAY"] = display_file.read_text().strip()

    # Paths -----------------------------------------------------------------

    def unix_path(self, windows_path):
        """The file behind a path on drive C: of the prefix."""
        windows_path = PureWindowsPath(windows_path)
        if windows_path.drive.upper() != "C:":
            raise RigError(f"{windows_path} is not on drive C:")
        return self.drive_c.joinpath(*windows_path.parts[1:])

    def fresh_folder(self, windows_path):
        """An empty folder on drive C:, whatever an earlier run left there."""
        folder = self.unix_path(windows_path)
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        return folder

    # The script host -------------------------------------------------------

    def place_script_host(self, program):
        """Puts `program` where the launcher looks for powershell.exe; None removes it."""
        host = self.unix_path(POWERSHELL)
        # Unlinked, not overwritten: a stand-in from an earlier test may still be mapped.
        host.unlink(missing_ok=True)
        if program is not None:
            shutil.copyfile(program, host)

    # Processes -------------------------------------------------------------

    def prefix_processes(self, name):
        """The IDs of this prefix's running Linux processes whose command line starts with `name`."""
        found = []
        for entry in Path("/proc").iterdir():
            try:
                command = (entry / "cmdline").read_bytes()
                environment = (entry / "environ").read_bytes().split(b"\0")
            except (OSError, ValueError):
                continue
            if command.startswith(name.encode()) and f"WINEPREFIX={self.prefix}".encode() in environment:
                found.append(int(entry.name))
        return found

    def start(self, arguments, cwd, env=None):
        """Starts a Wine command with its output in the rig's log."""
        with open(self.log_path, "ab") as log:
            return subprocess.Popen([str(a) for a in arguments], cwd=cwd, env=dict(self.env, **(env or {})),
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def run(self, arguments, cwd=None, seconds=WAIT_SECONDS, output=None):
        """Runs a command to its end and returns its exit status; its standard output goes to `output` if given."""
        with open(self.log_path, "ab") as log:
            process = subprocess.run([str(a) for a in arguments], cwd=cwd or self.dir, env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=output or log, stderr=log, timeout=seconds)
        return process.returncode


# The X display ----------------------------------------------------------------

def x_tool(rig, *arguments):
    """Runs an X client on the rig's display and returns its standard output."""
    return subprocess.run(arguments, env=rig.env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=WAIT_SECONDS).stdout


def find_windows(rig, caption):
    """The X windows titled exactly `caption`."""
    # xdotool takes a POSIX extended regular expression.
    pattern = re.sub(r"([.\[\]()*+?{}|^$\\])", r"\\\1", caption)
    return x_tool(rig, "xdotool", "search", "--name", f"^{pattern}$").split()


def capture(rig, window):
    """The window's pixels as (width, height, RGB bytes); None while it cannot be captured whole."""
    ppm = x_tool(rig, "/usr/bin/import", "-window", window, "-depth", "8", "ppm:-")
    try:
        magic, width, height, maximum, pixels = ppm.split(maxsplit=4)
    except ValueError:
        return None
    if magic != b"P6" or maximum != b"255" or len(pixels) != int(width) * int(height) * 3:
        return None
    return int(width), int(height), pixels


# Wine's message box icons by their main colour: a red disc (error), a yellow
# triangle (warning), a blue disc (question and information).
MIN_ICON_PIXELS = 100


def icon_colour(pixels):
    """The main colour of the icon in a box's RGB pixels: "red", "yellow", "blue", or None for no icon."""
    counts = {"red": 0, "yellow": 0, "blue": 0}
    for i in range(0, len(pixels), 3):
        r, g, b = pixels[i], pixels[i + 1], pixels[i + 2]
        if r > 160 and g < 90 and b < 90:
            counts["red"] += 1
        elif r > 180 and g > 150 and b < 80:
            counts["yellow"] += 1
        elif b > 150 and r < 110 and b - g > 40:
            counts["blue"] += 1
    colour = max(counts, key=counts.get)
    return colour if counts[colour] >= MIN_ICON_PIXELS else None


def press_enter(rig, window):
    # Through the X server's input path (XTEST) to the focused window: of the synthetic key events
    # that "key --window" sends, Wine lost every second one in a row of runs.
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Return"], env=rig.env,
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT_SECONDS, check=True)


def write_png(path, width, height, pixels):
    """An RGB PNG of the pixels; the same pixels always give the same file (no time stamps)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + pixels[y * width * 3:(y + 1) * width * 3] for y in range(height))
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def stop(process):
    """Ends a process that a test started and that is still running."""
    if process.poll() is None:
        process.kill()
        process.wait(WAIT_SECONDS)


# Fixtures -------------------------------------------------------------------

def start_display(rig):
    rig.dir.mkdir(parents=True, exist_ok=True)
    stop_display(rig)
    read_end, write_end = os.pipe()
    # Xvfb picks a free display number itself and writes it to the pipe once it accepts clients.
    with open(rig.dir / "xvfb.log", "wb") as log:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(write_end,),
                                start_new_session=True)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb", buffering=0) as pipe:
        os.set_blocking(pipe.fileno(), False)

        def number_read():
            nonlocal number
            try:
                number += pipe.read() or b""
            except BlockingIOError:
                pass
            return number.endswith(b"\n") or xvfb.poll() is not None

        wait_until(number_read)
    if not number.strip().isdigit():
        stop(xvfb)
        raise RigError(f"Xvfb gave no display number; see {rig.dir / 'xvfb.log'}")
    (rig.dir / "xvfb.pid").write_text(f"{xvfb.pid}\n")
    (rig.dir / "display").write_text(f":{number.strip().decode()}\n")
    print(f"Xvfb {xvfb.pid} on display :{number.strip().decode()}")


def stop_display(rig):
    pid_file = rig.dir / "xvfb.pid"
    if not pid_file.exists():
        return
    pid = int(pid_file.read_text())
    pid_file.unlink()
    (rig.dir / "display").unlink(missing_ok=True)
    # Only the Xvfb that start_display started; the number may have been reused since.
    try:
        if not Path(f"/proc/{pid}/cmdline").read_bytes().startswith(b"Xvfb\0"):
            return
        os.kill(pid, signal.SIGTERM)
    except (FileNotFoundError, ProcessLookupError):
        return
    if not wait_until(lambda: not Path(f"/proc/{pid}").exists() or b"\tZ" in Path(f"/proc/{pid}/status").read_bytes()):
        os.kill(pid, signal.SIGKILL)


def create_prefix(rig, programs):
    if "DISPLAY" not in rig.env:
        raise RigError("no display: run start-display first")
    if rig.prefix.exists():
        # A server left by an interrupted run would otherwise outlive its prefix.
        rig.run(["wineserver", "-k"])
        shutil.rmtree(rig.prefix)
    rig.prefix.mkdir(parents=True)
    rig.log_path.unlink(missing_ok=True)
    # Persistent, so that the prefix's background services are started once, not by every test;
    # the command returns once the server runs on its own.
    if rig.run(["wineserver", "-p"]) != 0:
        raise RigError(f"wineserver did not start; see {rig.log_path}")
    # Wine initialises a new prefix by itself before it runs the first program, so that program is
    # "wineboot -u" and not a second "wineboot -i": that would start a second services.exe, and
    # the two make every later start of the RpcSs service wait 10 seconds and fail.
    status = rig.run(["wineboot", "-u"], seconds=5 * WAIT_SECONDS)
    if status != 0 or not rig.unix_path(POWERSHELL).parent.is_dir():
        raise RigError(f"wineboot ended with {status}; see {rig.log_path}")
    # Xvfb has no window manager: Wine would wait 2 seconds for one at every window it hides.
    status = rig.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f"])
    if status != 0:
        raise RigError(f"reg add ended with {status}; see {rig.log_path}")
    hold_desktop(rig, programs)
    print(f"Wine prefix {rig.prefix}")


def hold_desktop(rig, programs):
    """Starts hold-desktop.exe, which keeps the prefix's desktop open until stop-prefix, once the desktop
    opened while the prefix was made has closed: a program starting while a desktop closes gets none."""
    if not wait_until(lambda: not rig.prefix_processes(r"C:\windows\system32\explorer.exe")):
        raise RigError("the desktop of the new prefix did not close")
    ready = rig.unix_path(DESKTOP_READY)
    ready.unlink(missing_ok=True)
    holder = rig.start(["wine", Path(programs) / "hold-desktop.exe", DESKTOP_READY], cwd=rig.dir)
    if not wait_until(lambda: ready.exists() or holder.poll() is not None) or not ready.exists():
        raise RigError(f"hold-desktop.exe ended with {holder.poll()} before the desktop was ready; "
                       f"see {rig.log_path}")


def stop_prefix(rig):
    if rig.prefix.exists():
        rig.run(["wineserver", "-k"])


if __name__ == "__main__":
    commands = {"start-display": start_display, "stop-display": stop_display,
                "create-prefix": create_prefix, "stop-prefix": stop_prefix}
    if len(sys.argv) != (4 if sys.argv[1:2] == ["create-prefix"] else 3) or sys.argv[1] not in commands:
        sys.exit(__doc__)
    try:
        commands[sys.argv[1]](Rig(sys.argv[2]), *sys.argv[3:])
    except (RigError, subprocess.TimeoutExpired) as error:
        sys.exit(f"{sys.argv[1]}: {error}")
