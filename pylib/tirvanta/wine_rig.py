"""The rig of the tests that run Windows programs: an X display (Xvfb) and a fresh Wine prefix, both in its folder,
and the helpers that run programs there. The tests' registration starts and ends each rig through its command
line (python3 -m tirvanta.wine_rig --help).
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path, PureWindowsPath

from PIL import Image

# Upper bound of every wait for Wine or X; the usual wait is well under a second.
WAIT_SECONDS = 60
POLL_SECONDS = 0.02
# Runs a command and everything it starts without address-space randomisation, with the address space laid
# out as the program's files ask. Debian's 64-bit Wine has no preloader to keep the addresses that Windows fixes
# free before its loader is placed, and the loader sits below them at 0x7d000000; a kernel that spreads the
# loader's heap over a gigabyte above it now and then puts the heap on the shared user data page at
# 0x7ffe0000, and that process ends with status 1 before its first instruction ("failed to map the shared user
# data"): about one start in a few thousand, some of the thousands that a test run makes. Without
# randomisation the heap starts right after the loader, far below that page, and every process inherits the
# layout from the one that started it.
FIXED_LAYOUT = ["setarch", "--addr-no-randomize"]
# Wine's error messages only, unless the caller asks for others.
WINE_MESSAGES = "-all,err+all"

POWERSHELL = PureWindowsPath(r"C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe")
DOTNET_ROOT = PureWindowsPath(r"C:\Program Files\dotnet")
# The Windows user of a prefix made without --user: the user guide's pictures show its folders.
DEFAULT_USER_NAME = "Dewi"
# The Linux locale that Wine makes the Windows locale of a prefix made without --locale: English
# (United States), whose ANSI code page is 1252.
DEFAULT_LOCALE = "C.UTF-8"
DESKTOP_READY = PureWindowsPath(r"C:\hold-desktop.ready")
# Where Windows names its ANSI code page (ACP) in the registry.
CODE_PAGE_KEY = r"HKLM\System\CurrentControlSet\Control\Nls\CodePage"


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
        self.user = self._setting("user", DEFAULT_USER_NAME)
        self.locale = self._setting("locale", DEFAULT_LOCALE)
        # The ANSI code page of the prefix's processes (GetACP), which Wine takes from the locale at each
        # start and wrote into the registry when it made the prefix; None for a rig without a prefix.
        code_page = self._setting("code-page", None)
        self.code_page = int(code_page) if code_page else None
        # USER names the Windows user, and the locale gives Windows its language and code page; a UTF-8
        # locale lets the user's name hold any letters. HOME keeps Wine away from the caller's home
        # folder. Of Wine's messages only its errors go to the log, unless the caller asks for others with
        # WINEDEBUG.
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix),
                        WINEDEBUG=os.environ.get("WINEDEBUG", WINE_MESSAGES), USER=self.user,
                        HOME=str(self.dir / "home"), LC_ALL=self.locale, LOCPATH=str(self.dir / "locales"))
        self.env.pop("WINEDLLOVERRIDES", None)
        display_file = self.dir / "display"
        if display_file.exists():
            self.env["DISPLAY"] = display_file.read_text().strip()

    def _setting(self, name, default):
        """A setting that create-prefix kept in the rig for the rig's later users."""
        path = self.dir / name
        return path.read_text(encoding="utf-8").strip() if path.exists() else default

    # Paths -----------------------------------------------------------------

    @property
    def profile(self):
        """The Windows user's profile folder."""
        return PureWindowsPath(r"C:\users") / self.user

    def unix_path(self, windows_path):
        """The file behind a path on drive C: of the prefix."""
        windows_path = PureWindowsPath(windows_path)
        if windows_path.drive.upper() != "C:":
            raise RigError(f"{windows_path} is not on drive C:")
        return self.drive_c.joinpath(*windows_path.parts[1:])

    def windows_path(self, unix_path):
        """The drive C: path of a file in the prefix."""
        return PureWindowsPath("C:\\", *Path(unix_path).relative_to(self.drive_c).parts)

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

    def start(self, arguments, cwd, env=None):
        """Starts a Wine command with its output in the rig's log, never in the caller's: Wine's background
        services inherit the output of whatever starts them and keep it open, so a caller reading that output
        would wait for them. Wine's error messages go there too: a program that Wine could not start names its
        cause there."""
        with open(self.log_path, "ab") as log:
            return subprocess.Popen([*FIXED_LAYOUT, *map(str, arguments)], cwd=cwd,
                                    env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=log)

    def run(self, arguments, cwd=None, seconds=WAIT_SECONDS, output=None, errors=None, env=None):
        """Runs a command to its end and returns its exit status; its standard output goes to `output` and its
        standard error to `errors` if given, else into the rig's log."""
        with open(self.log_path, "ab") as log:
            process = subprocess.run([*FIXED_LAYOUT, *map(str, arguments)], cwd=cwd or self.dir,
                                     env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL,
                                     stdout=output or log, stderr=errors or log, timeout=seconds)
        return process.returncode

    def run_captured(self, arguments, seconds=WAIT_SECONDS):
        """Runs a command to its end; returns its exit status, its standard output and its standard error, the
        last two as bytes. Through files, not pipes, for the reason in this module's description; the
        standard error is copied into the rig's log as well."""
        output_path, errors_path = self.dir / "output.txt", self.dir / "errors.txt"
        with open(output_path, "wb") as output, open(errors_path, "wb") as errors:
            status = self.run(arguments, seconds=seconds, output=output, errors=errors)
        with open(self.log_path, "ab") as log:
            log.write(errors_path.read_bytes())
        return status, output_path.read_bytes(), errors_path.read_bytes()

    def check(self, arguments, seconds=WAIT_SECONDS):
        """Runs a command that must succeed; returns its standard output. A RigError with the exit status and
        everything the command wrote tells a command that failed or never ran from one that answered."""
        status, output, errors = self.run_captured(arguments, seconds)
        if status != 0:
            command = " ".join(map(str, arguments))
            raise RigError(f"{command} ended with {status}: {describe_output(output, errors)}")
        return output

    def check_text(self, arguments, seconds=WAIT_SECONDS):
        """Runs a Windows console program that must succeed (see check); returns its output as text, which
        must be UTF-8."""
        return self.check(arguments, seconds).decode("utf-8").replace("\r\n", "\n")

    def log_tail(self, lines=20):
        """The last lines of the rig's log, for an error message."""
        if not self.log_path.exists():
            return ""
        return "\n".join(self.log_path.read_bytes().decode("utf-8", "replace").splitlines()[-lines:])

    @staticmethod
    def command_line(pid):
        """A running process's command line, its arguments separated by blanks; empty once it has ended."""
        try:
            command = Path(f"/proc/{pid}/cmdline").read_bytes()
        except OSError:
            return ""
        return command.replace(b"\0", b" ").decode("utf-8", "replace").strip()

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


def describe_output(output, errors):
    """What a command wrote, for a message: its standard output and error, as far as they are text."""
    text = "\n".join(part.decode("utf-8", "replace").strip() for part in (output, errors) if part.strip())
    return text or "(nothing)"


# The X display ----------------------------------------------------------------

def x_tool(rig, *arguments):
    """Runs an X client on the rig's display and returns its standard output."""
    return subprocess.run(arguments, env=rig.env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=WAIT_SECONDS).stdout


def find_windows(rig, caption, shown=False):
    """The X windows titled exactly `caption`; with `shown`, only those mapped on the display."""
    # xdotool takes a POSIX extended regular expression.
    pattern = re.sub(r"([.\[\]()*+?{}|^$\\])", r"\\\1", caption)
    return x_tool(rig, "xdotool", "search", *(["--onlyvisible"] if shown else []), "--name", f"^{pattern}$").split()


def visible_window_titles(rig):
    """The titles of the windows shown on the rig's display; the untitled root window is left out."""
    titles = []
    for window in x_tool(rig, "xdotool", "search", "--onlyvisible", "--name", "").split():
        title = x_tool(rig, "xdotool", "getwindowname", window).decode("utf-8", "replace").strip()
        if title:
            titles.append(title)
    return titles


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


def press_key(rig, window, key):
    # Through the X server's input path (XTEST) to the focused window: of the synthetic key events
    # that "key --window" sends, Wine lost every second one in a row of runs.
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", key], env=rig.env,
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT_SECONDS, check=True)


def write_png(path, width, height, pixels):
    """An RGB PNG of the pixels; the same pixels always give the same file (no time stamps)."""
    Image.frombytes("RGB", (width, height), pixels).save(path, format="PNG", optimize=True)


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
    # Without auto-repeat ("-r"), a key whose release comes late on a busy machine is not repeated
    # into the next box.
    with open(rig.dir / "xvfb.log", "wb") as log:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-r",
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


# Registry settings of every prefix, in the form of "reg import".
PREFIX_SETTINGS = r"""Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
; Xvfb has no window manager: Wine would wait 2 seconds for one at every window it hides.
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\DllOverrides]
; No menu entries and icons of the prefix's shortcuts in the caller's home folder.
"winemenubuilder.exe"=""
"""

ENGINE_SETTINGS = r"""
[HKEY_CURRENT_USER\Software\Wine]
"Version"="win10"

[HKEY_CURRENT_USER\Software\Wine\DllOverrides]
"wshom.ocx"="native"
"scrrun"="native"
"""
# Wine's DLLs that the engine takes from --wine-dlls.
WINE_DLLS = ("wshom.ocx", "scrrun.dll")


def create_prefix(rig, programs, engine=None, user=None, locale=None):
    """A new prefix with a persistent wineserver and its desktop held open, for the Windows user `user`
    (Dewi when not given) on a Windows of the language of the Linux locale `locale` (C.UTF-8 when not
    given); `engine` (the options of install_engine) also installs the setup's script host."""
    if "DISPLAY" not in rig.env:
        raise RigError("no display: run start-display first")
    # The rig's later users read the user's name and the locale from the rig.
    (rig.dir / "user").write_text((user or DEFAULT_USER_NAME) + "\n", encoding="utf-8")
    (rig.dir / "locale").write_text((locale or DEFAULT_LOCALE) + "\n", encoding="utf-8")
    rig = Rig(rig.dir)
    make_locale(rig)
    if rig.prefix.exists():
        # A server left by an interrupted run would otherwise outlive its prefix.
        rig.run(["wineserver", "-k"])
        shutil.rmtree(rig.prefix)
    rig.prefix.mkdir(parents=True)
    (rig.dir / "home").mkdir(exist_ok=True)
    rig.log_path.unlink(missing_ok=True)
    # Persistent, so that the prefix's background services are started once, not by every test;
    # the command returns once the server runs on its own.
    if rig.run(["wineserver", "-p"]) != 0:
        raise RigError(f"wineserver did not start; see {rig.log_path}")
    # Wine initialises a new prefix by itself before it runs the first program, so that program is
    # "wineboot -u" and not a second "wineboot -i": that would start a second services.exe, and
    # the two make every later start of the RpcSs service wait 10 seconds and fail. Without Mono and
    # Gecko: wineboot would try to download them.
    status = rig.run(["wineboot", "-u"], seconds=5 * WAIT_SECONDS,
                     env={"WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"})
    if status != 0 or not rig.unix_path(POWERSHELL).parent.is_dir():
        raise RigError(f"wineboot ended with {status}; see {rig.log_path}")
    settings = rig.dir / "settings.reg"
    settings.write_text(PREFIX_SETTINGS + (ENGINE_SETTINGS if engine else ""), encoding="utf-16")
    rig.check(["wine", "reg", "import", settings])
    # Kept before any test can name another one in the registry, as after a change of the system locale.
    query = rig.check_text(["wine", "reg", "query", CODE_PAGE_KEY, "/v", "ACP"])
    acp = re.search(r"\bACP\s+REG_SZ\s+(\d+)", query)
    if not acp:
        raise RigError("the new prefix's registry names no ANSI code page")
    (rig.dir / "code-page").write_text(acp[1] + "\n", encoding="utf-8")
    make_profile_folders_real(rig)
    if engine:
        install_engine(rig, **engine)
    hold_desktop(rig, programs)
    print(f"Wine prefix {rig.prefix}" + (" with the script host" if engine else ""))


def make_locale(rig):
    """Compiles the rig's locale into the rig, unless the machine has it anyway; the machine's own
    locales are left as they are."""
    shutil.rmtree(rig.dir / "locales", ignore_errors=True)
    if rig.locale == DEFAULT_LOCALE:
        return
    language, _, charset = rig.locale.partition(".")
    (rig.dir / "locales").mkdir()
    # localedef warns about some locales' sources and still writes them (status 1).
    status = rig.run(["localedef", "-i", language, "-f", charset or "UTF-8", rig.dir / "locales" / rig.locale])
    if status not in (0, 1) or not (rig.dir / "locales" / rig.locale).is_dir():
        raise RigError(f"localedef could not make the locale {rig.locale}; see {rig.log_path}")


def make_profile_folders_real(rig):
    """Wine links the user's Desktop, Documents and other folders to the caller's home folder; the tests
    need them inside the prefix."""
    for folder in rig.unix_path(rig.profile).iterdir():
        if folder.is_symlink():
            folder.unlink()
            folder.mkdir()


def install_engine(rig, powershell, dotnet_runtime, desktop_runtime, wine_dlls):
    """Installs PowerShell as Windows PowerShell, the .NET runtime it runs on, and the WScript.Shell and
    Scripting.FileSystemObject that the setup's script needs."""
    dotnet = rig.unix_path(DOTNET_ROOT)
    netcore_native = Path(dotnet_runtime) / "runtimes" / "win-x64" / "native"
    version = Path(dotnet_runtime).name
    fxr = dotnet / "host" / "fxr" / version
    fxr.mkdir(parents=True)
    shutil.copy2(netcore_native / "hostfxr.dll", fxr)
    for name, pack in ("Microsoft.NETCore.App", dotnet_runtime), ("Microsoft.WindowsDesktop.App", desktop_runtime):
        framework = dotnet / "shared" / name / Path(pack).name
        framework.mkdir(parents=True)
        files = Path(pack) / "runtimes" / "win-x64"
        # The assemblies and the native files of a framework share its folder; satellite assemblies
        # (language folders) are left out, and hostfxr lives in the host folder.
        for source in [*(files / "lib").glob("*/*"), *(files / "native").iterdir()]:
            if source.is_file() and source.name != "hostfxr.dll":
                shutil.copy2(source, framework)

    host_folder = rig.unix_path(POWERSHELL).parent
    shutil.rmtree(host_folder)
    shutil.copytree(powershell, host_folder)
    # The program is the same apphost under Windows PowerShell's name; it finds pwsh.dll by the
    # name built into it.
    (host_folder / "pwsh.exe").rename(host_folder / POWERSHELL.name)
    # .NET's write-xor-execute memory ends the runtime under Wine with an internal error at start.
    runtime_config = host_folder / "pwsh.runtimeconfig.json"
    config = json.loads(runtime_config.read_text())
    config["runtimeOptions"].setdefault("configProperties", {})["System.Runtime.EnableWriteXorExecute"] = False
    runtime_config.write_text(json.dumps(config, indent=2) + "\n")

    for dll in WINE_DLLS:
        shutil.copy2(Path(wine_dlls) / dll, rig.unix_path(r"C:\windows\system32") / dll)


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


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        epilog="create-prefix needs the display; it makes a new prefix with a persistent wineserver and holds its "
               "desktop open until stop-prefix (PROGRAM_DIR holds hold-desktop.exe). With the engine's options, all "
               "four, it also installs what runs a setup's script as Windows would. stop-prefix ends the wineserver "
               "and every process of the prefix.")
    parser.add_argument("command", choices=["start-display", "stop-display", "create-prefix", "stop-prefix"])
    parser.add_argument("rig_dir")
    parser.add_argument("program_dir", nargs="?")
    for option, what in [("powershell", "the Windows build of PowerShell (a \"win\" folder of the PowerShell tool "
                                        "package), installed as Windows PowerShell's powershell.exe"),
                         ("dotnet-runtime", "the .NET runtime pack it needs (its version folder), laid out as a "
                                            "machine-wide .NET install"),
                         ("desktop-runtime", "the Windows Desktop runtime pack, the same way"),
                         ("wine-dlls", "Wine's WScript.Shell and Scripting.FileSystemObject with the behaviours of "
                                       "Windows (wshom.ocx and scrrun.dll, tests/engine/wine-dlls), loaded instead "
                                       "of Wine's own")]:
        parser.add_argument(f"--{option}", type=Path, help=what)
    parser.add_argument("--user", help="the Windows user of the new prefix (default: Dewi)")
    parser.add_argument("--locale", help="the Linux locale whose language the new prefix's Windows has, such as "
                                         "zh_CN.UTF-8 (default: C.UTF-8)")
    args = parser.parse_args()
    rig = Rig(args.rig_dir)
    try:
        if args.command == "create-prefix":
            if not args.program_dir:
                parser.error("create-prefix needs PROGRAM_DIR")
            engine = {name: getattr(args, name) for name in ("powershell", "dotnet_runtime", "desktop_runtime",
                                                            "wine_dlls")}
            if any(engine.values()) and not all(engine.values()):
                parser.error("the engine needs all of --powershell, --dotnet-runtime, --desktop-runtime, --wine-dlls")
            create_prefix(rig, Path(args.program_dir).resolve(), engine if all(engine.values()) else None,
                          args.user, args.locale)
        else:
            {"start-display": start_display, "stop-display": stop_display, "stop-prefix": stop_prefix}[args.command](rig)
    except (RigError, subprocess.TimeoutExpired, OSError) as error:
        sys.exit(f"{args.command}: {error}")


if __name__ == "__main__":
    main()
