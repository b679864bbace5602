"""The Windows machine of the engine tests: a rig prefix in which Windows
PowerShell runs the setups' scripts as Windows would, staged as one of the
users' machines of field_machines.py. It knows where an app's items go, places
stand-in browsers, runs a setup as a user does (answering each of its boxes)
and reads back what the run left, each through a reader that does not share
the script's assumptions: lnkinfo for shortcut files, Wine's reg for the
registry and Wine's uninstaller for the list of installed programs. Every
reader takes text in the encoding its writer used, and refuses text that is
not, so a path in the user's own letters cannot be read back wrong and still
look right.
"""
import functools
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
from contextlib import contextmanager
from dataclasses import dataclass, field
from pathlib import Path, PureWindowsPath

from tirvanta.field_machines import MACHINES
from tirvanta.message_boxes import BUTTON_IDS, MessageBoxes
from tirvanta.promises import PROMISES, filled, folder
from tirvanta.wine_rig import (CODE_PAGE_KEY, POWERSHELL, WAIT_SECONDS, Rig, RigError, create_prefix, describe_output,
                               start_display, stop, visible_window_titles, wait_until)

ROOT = Path(__file__).resolve().parents[2]
UNINSTALL_KEY = str(PureWindowsPath(PROMISES["registration"]["key"]).parent)
ROOT_KEY_NAMES = {"HKCU": "HKEY_CURRENT_USER", "HKLM": "HKEY_LOCAL_MACHINE"}
SHELL_FOLDERS_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer"
# Bounds each wait for the script: for its first box, which comes once the script host has started (a
# few seconds on an idle machine, many times that on a busy one), and for each later box or its end.
# The waits follow the script host and end as soon as it has ended; this only bounds a script that hangs.
SCRIPT_SECONDS = 180
BROWSERS = dict(zip(("Edge", "Chrome"), map(PureWindowsPath, PROMISES["browsers"]["paths"])))
# What a browser writes into the Zone.Identifier stream of a file it downloaded from the internet.
DOWNLOAD_MARK = b"[ZoneTransfer]\r\nZoneId=3\r\n"


@dataclass
class App:
    """One app and the places of its items on the machine."""
    name: str
    slug: str
    url: str
    folder: PureWindowsPath
    desktop_link: PureWindowsPath
    programs_link: PureWindowsPath

    @property
    def icon(self):
        return folder("icon", folder=self.folder, slug=self.slug)

    @property
    def uninstaller(self):
        return folder("uninstaller", folder=self.folder)

    @property
    def key(self):
        return PureWindowsPath(filled(PROMISES["registration"]["key"], slug=self.slug)).name

    @property
    def links(self):
        """The app's shortcut paths: one when the Desktop and the Programs folder are the same."""
        return list(dict.fromkeys([self.desktop_link, self.programs_link]))


@dataclass
class Run:
    """What one run of a setup showed and how its script ended."""
    launcher_status: int
    boxes: list = field(default_factory=list)
    exit_status: int = None
    # Programs that the script started and that were still running when it ended.
    still_running: list = field(default_factory=list)
    # The titles of the other windows on the display once the first box was shown whole: a console
    # window of the launcher or the script host would be one.
    other_windows: list = field(default_factory=list)

    def describe(self):
        return "\n".join(box.describe() for box in self.boxes) + f"\n(exit status {self.exit_status})"


def engine_tool(pattern):
    """The newest folder of a tool package that tools/install-deps.sh fetched into .tools/nuget."""
    found = sorted((ROOT / ".tools" / "nuget").glob(pattern))
    if not found:
        raise RigError(f"no .tools/nuget/{pattern}: run tools/install-deps.sh test")
    return found[-1]


def make_engine_rig(rig_dir, programs, wine_dlls):
    """A display and an engine prefix of Dewi's Windows in `rig_dir`, for a tool that runs setups outside the
    tests' own rigs; the caller stops both (stop_prefix, stop_display)."""
    start_display(Rig(rig_dir))
    rig = Rig(rig_dir)
    create_prefix(rig, programs, {
        "powershell": engine_tool("powershell/*/tools/*/any/win"),
        "dotnet_runtime": engine_tool("microsoft.netcore.app.runtime.win-x64/*/runtimes").parent,
        "desktop_runtime": engine_tool("microsoft.windowsdesktop.app.runtime.win-x64/*/runtimes").parent,
        "wine_dlls": wine_dlls})
    return Rig(rig_dir)


def unescape_reg(text):
    """A name or string of a .reg file as it is in the registry."""
    return re.sub(r"\\(.)", r"\1", text)


def full_key_name(key):
    """A key's name as a .reg file spells it, in lower case: the registry ignores letter case."""
    root, _, rest = key.partition("\\")
    return f"{ROOT_KEY_NAMES.get(root, root)}\\{rest}".lower()


def run_lnkinfo(path, code_page="windows-1252"):
    return subprocess.run(["lnkinfo", "-c", code_page, str(path)], capture_output=True, check=True,
                          timeout=WAIT_SECONDS).stdout.decode("utf-8")


# A field of lnkinfo's output, and how it writes a backslash, a control character and a letter it cannot show
# where it escapes them.
LNKINFO_FIELD = re.compile(r"^\t([A-Z][a-z ]+?)\t*: (.*)$", re.M)
LNKINFO_ESCAPE = re.compile(r"\\(\\|x[0-9a-fA-F]{2}|U[0-9a-fA-F]{8})")


def unescape_lnkinfo(escape):
    code = escape[1]
    return "\\" if code == "\\" else chr(int(code[1:], 16))


@functools.lru_cache(maxsize=None)
def lnkinfo_escapes():
    """Whether this lnkinfo escapes the strings it writes (a backslash as two), as newer ones do: read from a
    shortcut that holds nothing but the arguments "\\"."""
    header = struct.pack("<I16sII24xIIIHHII", 0x4C, bytes.fromhex("0114020000000000c000000000000046"),
                         0x20 | 0x80, 0, 0, 0, 1, 0, 0, 0, 0)  # the flags: HasArguments, IsUnicode
    arguments = struct.pack("<H", 1) + "\\".encode("utf-16-le")
    with tempfile.TemporaryDirectory() as scratch:
        probe = Path(scratch) / "probe.lnk"
        probe.write_bytes(header + arguments + struct.pack("<I", 0))
        read = dict(LNKINFO_FIELD.findall(run_lnkinfo(probe)))
    if read.get("Command line arguments") not in ("\\", "\\\\"):
        raise RigError(f"lnkinfo reads the arguments \\ of a shortcut as {read.get('Command line arguments')!r}")
    return read["Command line arguments"] == "\\\\"


class Machine:
    def __init__(self, rig_dir, programs, field=MACHINES["default"]):
        self.rig = Rig(rig_dir)
        if self.rig.user != field.windows.user:
            raise RigError(f"the machine {field.name} is for the user {field.windows.user}, the rig's is {self.rig.user}")
        self.field = field
        self.programs = Path(programs).resolve()
        self.boxes = MessageBoxes(self.rig, programs)
        profile = self.rig.profile
        self.desktop = profile / field.desktop
        self.programs_menu = profile / field.programs
        self.local_app_data = profile / r"AppData\Local"
        self.downloads = profile / field.download_folder
        self.maker_folder = folder("maker", localAppData=self.local_app_data)
        # The roots of the browser search, in the order of the search.
        self.browser_roots = {"ProgramFiles(x86)": PureWindowsPath(r"C:\Program Files (x86)"),
                              "ProgramFiles": PureWindowsPath(r"C:\Program Files"),
                              "LOCALAPPDATA": self.local_app_data}
        self.results = self.rig.dir / "watch-result.txt"
        # The environment of the programs that run a setup: Wine's own scrrun.dll, whose file system object
        # gives no short paths, where the machine has no such paths.
        self.env = {} if field.short_paths else {"WINEDLLOVERRIDES": "scrrun=b"}

    def app(self, name, slug, url):
        link = filled(PROMISES["shortcut"]["file"], name=name)
        return App(name, slug, url, folder("app", localAppData=self.local_app_data, slug=slug),
                   self.desktop / link, self.programs_menu / link)

    def path(self, windows_path):
        return self.rig.unix_path(windows_path)

    def stream_path(self, windows_path, stream):
        """The file in which Wine keeps an alternate data stream of a file: "NAME:STREAM" beside it."""
        path = self.path(windows_path)
        return path.with_name(f"{path.name}:{stream}")

    def mark_as_downloaded(self, windows_path):
        """Gives a file the mark with which a browser tags a download, as Windows' copy of a marked file
        carries it too."""
        self.stream_path(windows_path, "Zone.Identifier").write_bytes(DOWNLOAD_MARK)

    def download_mark(self, windows_path):
        """The content of a file's Zone.Identifier stream; None without one."""
        mark = self.stream_path(windows_path, "Zone.Identifier")
        return mark.read_bytes() if mark.exists() else None

    # The machine's state ---------------------------------------------------

    def end_leftovers(self):
        """Ends the script hosts and test programs that a test which failed left running in the prefix, so
        that their boxes and breakpoints cannot meet a later test's; names them on standard error."""
        holder = str(self.programs / "hold-desktop.exe")
        # The programs first: a cutter may hold a script host as its debugger.
        for name in str(self.programs), str(POWERSHELL):
            processes = [pid for pid in self.rig.prefix_processes(name)
                         if not self.rig.command_line(pid).startswith(holder)]
            for pid in processes:
                print(f"ending {self.rig.command_line(pid)[:120]!r}, left running by an earlier test",
                      file=sys.stderr)
                os.kill(pid, signal.SIGKILL)
            if not wait_until(lambda: not set(processes) & set(self.rig.prefix_processes(name))):
                raise RigError(f"the processes {processes} left by an earlier test did not end")

    def reset(self, apps):
        """Takes the machine back to no app installed and no browser."""
        self.end_leftovers()
        # The key of the list of installed programs, which every Windows has, so that the registrations
        # are read from a key that is there.
        self.rig.check(["wine", "reg", "add", UNINSTALL_KEY, "/f"])
        for app in apps:
            # Also where another machine of this Windows kept them: a shortcut of the user's own that an
            # earlier test left on the default Desktop is in no Desktop of this machine's.
            for link in {self.path(link) for link in app.links} | set(
                    self.path(self.rig.profile).rglob(f"{app.name}.lnk")):
                link.unlink(missing_ok=True)
            if self.registration(app) is not None:
                self.rig.check(["wine", "reg", "delete", rf"{UNINSTALL_KEY}\{app.key}", "/f"])
        shutil.rmtree(self.path(self.maker_folder), ignore_errors=True)
        for root in self.browser_roots.values():
            for browser in BROWSERS.values():
                shutil.rmtree(self.path(root / browser.parents[1]), ignore_errors=True)
        if any(self.registration(app) is not None for app in apps):
            raise RigError("an app's registration could not be removed")

    def stage(self):
        """Gives the user the machine's Desktop and Programs folders, through the shell-folder keys of the
        registry as OneDrive or a company's policy does, and makes them; and the ANSI code page that the
        registry names: the machine's, or another one, as after a change of the system locale before the
        restart, which every process ignores until then."""
        registry_code_page = self.field.registry_code_page or self.code_page()
        self.rig.check(["wine", "reg", "add", CODE_PAGE_KEY, "/v", "ACP", "/d", str(registry_code_page), "/f"])
        for name, folder in ("Desktop", self.desktop), ("Programs", self.programs_menu):
            self.path(folder).mkdir(parents=True, exist_ok=True)
            relative = folder.relative_to(self.rig.profile)
            for key, kind, data in (("User Shell Folders", "REG_EXPAND_SZ", rf"%USERPROFILE%\{relative}"),
                                    ("Shell Folders", "REG_SZ", str(folder))):
                self.rig.check(["wine", "reg", "add", rf"{SHELL_FOLDERS_KEY}\{key}", "/v", name, "/t", kind, "/d", data,
                                "/f"])

    def place_browsers(self):
        """Puts the machine's browsers in their places; returns the path of the one the setup must choose."""
        paths = [self.place_browser(root, browser) for root, browser in self.field.browsers]
        return paths[0]

    def place_browser(self, root, browser):
        """Puts the stand-in browser at one of the places the setup searches; returns its path."""
        path = self.browser_roots[root] / BROWSERS[browser]
        self.path(path).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(self.programs / "browser-stand-in.exe", self.path(path))
        return path

    def browser_starts(self, browser_path):
        """Each start of the stand-in browser at `browser_path`: its arguments and current directory."""
        record = self.path(PureWindowsPath(browser_path).parent / "starts.txt")
        if not record.exists():
            return []
        starts = []
        for line in record.read_text(encoding="utf-8").splitlines():
            if line == "start":
                start = {"arguments": [], "current-directory": None}
            elif line.startswith("argument: "):
                start["arguments"].append(line[len("argument: "):])
            elif line.startswith("current-directory: "):
                start["current-directory"] = line[len("current-directory: "):]
            elif line == "end":
                starts.append(start)
        return starts

    def wait_for_starts(self, browser_path, count):
        """Whether the stand-in browser has been started `count` times, waiting for it as long as a start takes."""
        return wait_until(lambda: len(self.browser_starts(browser_path)) >= count)

    def registry_keys(self, key):
        """Every key of a registry subtree that exists, as {full name in lower case: {value name: (type,
        data)}}, the data of plain strings as text. Read from the subtree's export, which is UTF-16: reg query
        writes in the console's code page, where letters outside it become question marks. A reg that fails
        or never runs is an error, never an empty answer."""
        export = self.rig.dir / "export.reg"
        export.unlink(missing_ok=True)
        self.rig.check(["wine", "reg", "export", key, PureWindowsPath("Z:\\", *export.parts[1:]), "/y"])
        keys = {}
        values = None
        for line in export.read_bytes().decode("utf-16").splitlines():
            if line.startswith("[") and line.endswith("]"):
                values = keys.setdefault(line[1:-1].lower(), {})
                continue
            match = re.fullmatch(r'"((?:[^"\\]|\\.)*)"=(.*)', line)
            if not match or values is None:
                continue
            name, data = unescape_reg(match[1]), match[2]
            if data.startswith('"'):
                values[name] = ("REG_SZ", unescape_reg(data[1:-1]))
            else:
                kind = {"dword": "REG_DWORD", "hex(2)": "REG_EXPAND_SZ", "hex(7)": "REG_MULTI_SZ"}
                values[name] = (kind.get(data.split(":")[0], "REG_BINARY"), data)
        return keys

    def registry_values(self, key):
        """The values of a registry key that exists, as registry_keys gives them."""
        return self.registry_keys(key)[full_key_name(key)]

    def registration(self, app):
        """The values of the app's registration key as {name: (type, data)}; None without the key."""
        return self.registry_keys(UNINSTALL_KEY).get(full_key_name(rf"{UNINSTALL_KEY}\{app.key}"))

    def installed_programs(self):
        """The user's list of installed programs as Windows shows it: {key: display name}. Wine 8's uninstaller
        writes the list to its standard output, Wine 10's to its standard error."""
        command = ["wine", "uninstaller", "--list"]
        status, output, errors = self.rig.run_captured(command)
        if status != 0:
            raise RigError(f"{' '.join(command)} ended with {status}: {describe_output(output, errors)}")
        listed = (output + errors).decode("utf-8").replace("\r\n", "\n")
        return dict(line.split("|||", 1) for line in listed.splitlines() if "|||" in line)

    def code_page(self):
        """The ANSI code page of the machine's processes (GetACP), in which its shell object takes paths."""
        return self.rig.code_page

    def registry_code_page(self):
        """The ANSI code page that the machine's registry names."""
        return int(self.registry_values(CODE_PAGE_KEY)["ACP"][1])

    def writes(self, text):
        """Whether the machine's ANSI code page writes every letter of `text`."""
        try:
            text.encode(f"cp{self.code_page()}")
        except UnicodeEncodeError:
            return False
        return True

    def unix_file(self, windows_path):
        """The file that a path names as Windows finds it, short 8.3 names in it included (winepath)."""
        return Path(self.rig.check_text(["wine", "winepath", "-u", windows_path]).strip()).resolve()

    def shortcut(self, link):
        """The fields of a shortcut file as lnkinfo reads them. A shortcut keeps its target's path in the
        ANSI code page of the process that saved it, the other fields in Unicode."""
        output = run_lnkinfo(self.path(link), f"windows-{self.code_page()}")
        fields = dict(LNKINFO_FIELD.findall(output))
        if lnkinfo_escapes():
            fields = {name: LNKINFO_ESCAPE.sub(unescape_lnkinfo, value) for name, value in fields.items()}
        names = {"Local path": "target", "Command line arguments": "arguments", "Working directory": "working-directory",
                 "Icon location": "icon-location", "Description": "description"}
        return {key: fields.get(name, "") for name, key in names.items()}

    def make_shortcut(self, link, target, arguments, description):
        """A shortcut of the user's own, saved by Windows' shell."""
        self.rig.check(["wine", self.programs / "make-shortcut.exe", link, target, arguments, description])

    @contextmanager
    def without_script_host(self):
        """Takes powershell.exe away for a while, as on a Windows without Windows PowerShell."""
        host = self.path(POWERSHELL)
        hidden = host.with_name(host.name + ".hidden")
        host.rename(hidden)
        try:
            yield
        finally:
            hidden.rename(host)

    def installed_parts(self, app):
        """Which of the app's items are on the machine, by name."""
        parts = {"folder": self.path(app.folder).is_dir(), "icon": self.path(app.icon).is_file(),
                 "uninstaller": self.path(app.uninstaller).is_file(),
                 **{f"shortcut {link}": self.path(link).exists() for link in app.links}}
        registration = self.registration(app)
        parts["key"] = registration is not None
        parts["values"] = bool(registration)
        return [name for name, present in parts.items() if present]

    # Runs ------------------------------------------------------------------

    def downloaded(self, slug):
        """Where the setup of an app lies once downloaded: the machine's folder and name for it."""
        return self.downloads / self.field.download_name.format(slug=slug)

    def download(self, setup):
        """Puts a built setup into the machine's folder of downloads under the name it has there, marked
        as a browser marks it where the machine's browser does; returns its path."""
        path = self.downloaded(Path(setup).stem.removesuffix("Setup"))
        self.path(path).parent.mkdir(parents=True, exist_ok=True)
        # Replaced, not written over: an earlier download may be read-only.
        self.path(path).unlink(missing_ok=True)
        self.stream_path(path, "Zone.Identifier").unlink(missing_ok=True)
        shutil.copyfile(setup, self.path(path))
        if self.field.marked_download:
            self.mark_as_downloaded(path)
        return path

    def run(self, command, caption, answers=(), pictures=(), before_answer=None, cwd=None):
        """Starts a Wine command that runs a setup (the setup, Uninstall.exe or the registered uninstall
        command), answers the questions of its script in order (Yes or No; a box with only OK is answered
        OK) and returns the run once the script has ended. The picture of the n-th box goes into the
        n-th file of `pictures`, where one is given; `before_answer` is called once the first box is
        shown, before it is answered. The command runs in the folder `cwd`, the rig's when not given."""
        answers = list(answers)
        pictures = list(pictures)
        name = " ".join(map(str, command))
        launcher = self.rig.start(["wine", *command], cwd=cwd or self.rig.dir, env=self.env)
        try:
            if not wait_until(lambda: launcher.poll() is not None):
                raise RigError(f"{name} is still running: the launcher waits for the script")
        finally:
            stop(launcher)
        run = Run(launcher.returncode)
        host_runs = self.script_host_runs()
        window = self.boxes.wait_for(caption, running=host_runs, seconds=SCRIPT_SECONDS)
        if window is None:
            host = "still runs" if host_runs.running else "has ended" if host_runs.started else "was not seen running"
            raise RigError(f"{name}: no box captioned {caption!r} was shown; the launcher ended with "
                           f"{launcher.returncode}, the script host {host}; windows shown: "
                           f"{visible_window_titles(self.rig)}; the end of the rig's log:\n{self.rig.log_tail()}")
        watcher = self._watch(caption)
        if before_answer:
            before_answer()
        answered = []
        try:
            while window is not None:
                box = self.boxes.read(window, caption, pictures.pop(0) if pictures else None)
                if not run.boxes:
                    run.other_windows = [title for title in visible_window_titles(self.rig) if title != caption]
                run.boxes.append(box)
                if box.buttons == "OK":
                    answer = "OK"
                elif answers:
                    answer = answers.pop(0)
                else:
                    raise RigError(f"{name}: no answer left for the box\n{run.describe()}")
                self.boxes.answer(box, answer)
                answered.append(window)
                window = self.boxes.wait_for(caption, answered, running=lambda: watcher.poll() is None,
                                             seconds=SCRIPT_SECONDS)
            if not wait_until(lambda: watcher.poll() is not None, SCRIPT_SECONDS):
                raise RigError(f"{name}: the script did not end after its last box\n{run.describe()}")
        finally:
            stop(watcher)
        result = self.results.read_text(encoding="utf-8").splitlines()
        if watcher.returncode != 0 or not result or result[-1] != "end":
            raise RigError(f"watch-box-owner.exe ended with {watcher.returncode}: {result}; the end of the rig's "
                           f"log:\n{self.rig.log_tail()}")
        run.exit_status = int(next(line for line in result if line.startswith("exit-status: ")).split()[1])
        run.still_running = [line[len("still-running: "):] for line in result if line.startswith("still-running: ")]
        return run

    def run_together(self, command, caption, count, answers, cwd=None):
        """Starts a Wine command that runs a setup `count` times at once, as a user who clicks the setup again
        before its first question comes, and answers the boxes of each round of questions together, each
        through its own button (`answers`: the button of each round). Returns the launchers' exit statuses,
        {script host: the texts of its boxes} and {script host: its exit status} once every script has
        ended."""
        result = self.rig.dir / "together-result.txt"
        result.unlink(missing_ok=True)
        name = " ".join(map(str, command))
        launchers = [self.rig.start(["wine", *command], cwd=cwd or self.rig.dir, env=self.env)
                     for _ in range(count)]
        answerer = self.rig.start(["wine", self.programs / "answer-together.exe", caption, count,
                                   PureWindowsPath("Z:\\", *result.parts[1:]), *(BUTTON_IDS[a] for a in answers)],
                                  cwd=self.rig.dir)
        try:
            if not wait_until(lambda: all(launcher.poll() is not None for launcher in launchers)):
                raise RigError(f"{name} is still running: the launcher waits for the script")
            answerer.wait(SCRIPT_SECONDS * (len(answers) + 1))
        finally:
            for process in *launchers, answerer:
                stop(process)
        lines = result.read_text(encoding="utf-8").splitlines() if result.exists() else []
        if answerer.returncode != 0 or lines[-1:] != ["end"]:
            raise RigError(f"answer-together.exe ended with {answerer.returncode}: {lines}; the end of the rig's "
                           f"log:\n{self.rig.log_tail()}")
        boxes, statuses = {}, {}
        for line in lines:
            kind, _, rest = line.partition(": ")
            if kind == "box":
                _, host, text = rest.split(" ", 2)
                boxes.setdefault(int(host), []).append(text)
            elif kind == "exit-status":
                host, status = rest.split()
                statuses[int(host)] = int(status)
        return [launcher.returncode for launcher in launchers], boxes, statuses

    def cut_off(self, caption, call, name):
        """Ends the script that shows the box captioned `caption` at the first ntdll system call `call` on
        a name that ends in `name` (see cut-off-at-call.exe), before that call changes anything. Returned
        before the box is answered, the script stands still under the cutter at each such call, so no
        later change can slip in first; the cutter's result tells what it cut off at."""
        result = self.rig.dir / "cut-off-result.txt"
        result.unlink(missing_ok=True)
        cutter = self.rig.start(["wine", self.programs / "cut-off-at-call.exe", caption, call, name,
                                 PureWindowsPath("Z:\\", *result.parts[1:])], cwd=self.rig.dir)
        if not wait_until(lambda: result.exists() or cutter.poll() is not None) or not result.exists():
            stop(cutter)
            raise RigError(f"cut-off-at-call.exe could not stop the script at {call} (status {cutter.poll()}); the "
                           f"end of the rig's log:\n{self.rig.log_tail()}")

        def cut_off_at():
            """The name the script was cut off at; None when it ran past every such call to its end."""
            try:
                cutter.wait(SCRIPT_SECONDS)
            finally:
                stop(cutter)
            lines = result.read_text(encoding="utf-8").splitlines()
            if cutter.returncode != 0 or lines[-1:] != ["end"]:
                raise RigError(f"cut-off-at-call.exe ended with {cutter.returncode}: {lines}")
            return next((line[len("cut-off: "):] for line in lines if line.startswith("cut-off: ")), None)
        return cut_off_at

    def script_host_runs(self):
        """A condition for a wait on a script that has not shown a box yet: true while its host runs, and
        for the usual wait before it is first seen (a launcher started through another program may still
        be on its way; a host that failed at once may have ended already)."""
        deadline = time.monotonic() + WAIT_SECONDS

        def runs():
            runs.running = bool(self.rig.prefix_processes(str(POWERSHELL)))
            runs.started = runs.started or runs.running
            return runs.running or (not runs.started and time.monotonic() < deadline)
        runs.started = False
        return runs

    def _watch(self, caption):
        """Starts watch-box-owner.exe on the process that shows the box, once it watches that process."""
        self.results.unlink(missing_ok=True)
        # Wine's drive Z: is the Linux root.
        result_file = PureWindowsPath("Z:\\", *self.results.parts[1:])
        watcher = self.rig.start(["wine", self.programs / "watch-box-owner.exe", caption, result_file],
                                 cwd=self.rig.dir)
        if not wait_until(lambda: self.results.exists() or watcher.poll() is not None) or not self.results.exists():
            stop(watcher)
            raise RigError(f"watch-box-owner.exe could not watch the box's process (status {watcher.poll()}); the "
                           f"end of the rig's log:\n{self.rig.log_tail()}")
        return watcher

