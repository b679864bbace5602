"""The Windows test kit (make windows-kit) on the engine, as publishers' PCs run it: its zip holds what a
publisher needs for every app the build made, and its run takes its whole road in an engine prefix under the
engine's powershell.exe, from a kit whose every file carries the download's mark as Explorer leaves it, and
leaves the machine as it was; made to fail, it says why. docs/testing.md ("The Windows test kit") lists what each
case shows.

    windows_kit_test.py --case CASE --machine MACHINE --setups SLUG...

The SLUGs are the shipped apps', beside the build's list of every setup (setups.json); the kit is the product
windows-kit.
"""
import json
import re
import shutil
import sys
import unittest
import zipfile
from pathlib import Path, PureWindowsPath

from engine_case import PARSER, EngineCase, options as test_options
from tirvanta import inspected_setup
from tirvanta.machine import BROWSERS, POWERSHELL
from tirvanta.promises import box
from tirvanta.test_paths import BUILD
from tirvanta.wine_rig import wait_until

# The cases, one class of tests each: on Dewi's Windows, every app's roads with a browser of the user's own that
# is not running; there, the shipped apps' roads with one that is running, each app window from it, and the runs
# made to fail or refused; for users named with an apostrophe or in letters that the code page cannot write, with
# no browser, where the kit's test browser stands in without the mark; and where the setups refuse the user's
# folders by design, each road not run with the refusal's picture.
CASES = ("OnDewisWindows", "OnDewisWindowsWithTheShippedApps", "WithTheKitsTestBrowser",
         "WhereTheSetupsRefuseTheFoldersByDesign")
PARSER.add_argument("--case", required=True, choices=CASES)
KIT_ZIP = BUILD.product("windows-kit")
TOP = "tirvanta-windows-kit"
KIT = PureWindowsPath(r"C:\kit")
# Generous: each road starts the script host under Wine several times.
RUN_SECONDS = 1200
TEST_BROWSER_TITLE_END = " - Tirvanta test browser"
USERS_OWN_PAGE = "https://www.example.com/punya-saya"
INSTALL_ROAD = "install, open, remove through the list"
# Where Windows keeps the machine-wide environment, which PowerShell reads its debugging lockdown policy from.
MACHINE_ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"


class KitCase(EngineCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.inspect_setup, cls.profiles, cls.web_origin = BUILD.inspector, BUILD.profiles, BUILD.web_origin
        # Every app of the kit, as the build listed it; the shipped apps (the deliverables) stand for every app
        # of the same script where a test runs only theirs (-Apps).
        with zipfile.ZipFile(KIT_ZIP) as kit:
            cls.kit_apps = []
            for entry in json.loads(kit.read(f"{TOP}/setups/setups.json")):
                described = json.loads(kit.read(f"{TOP}/setups/{entry['slug']}/setup.json"))
                cls.kit_apps.append(cls.machine.app(described["name"], described["slug"], described["url"]))
        cls.shipped = [d.app for d in cls.deliverables]
        cls.machine.reset(cls.kit_apps)

    def shipped_apps(self):
        """The option that runs only the shipped apps' roads."""
        return ["-Apps", ",".join(app.slug for app in self.shipped)]

    def unpack(self, replace=None, folder=KIT):
        """The kit unzipped into `folder`, every file carrying the download's mark as Explorer leaves it, files of
        it replaced by other programs where `replace` maps their names in the kit to them."""
        unpacked = self.machine.path(folder)
        shutil.rmtree(self.machine.path(KIT), ignore_errors=True)
        shutil.rmtree(unpacked, ignore_errors=True)
        with zipfile.ZipFile(KIT_ZIP) as kit:
            kit.extractall(unpacked)
        for name, program in (replace or {}).items():
            shutil.copyfile(program, unpacked / TOP / name)
        for file in self.kit_files(folder / TOP):
            self.machine.mark_as_downloaded(folder / TOP / file)
        return folder / TOP

    def kit_files(self, kit):
        """The files of an unpacked kit, by their names in it (Windows' separators); not its reports, nor the
        files in which Wine keeps a file's streams."""
        root = self.machine.path(kit)
        return sorted(str(PureWindowsPath(*path.relative_to(root).parts)) for path in root.rglob("*")
                      if path.is_file() and ":" not in path.name and not path.relative_to(root).parts[0].startswith("report"))

    def still_marked(self, kit):
        return [file for file in self.kit_files(kit) if self.machine.download_mark(kit / file) is not None]

    def run_kit(self, kit, report, *options, env=None):
        """Runs the test run as the Windows user does; returns its exit status, what it printed and its
        report (None without one)."""
        shutil.rmtree(self.machine.path(report), ignore_errors=True)
        # In a console window of its own, as a user starts it; what it printed is in run.log.
        status = self.machine.rig.run(
            ["wine", "start", "/wait", "/min", POWERSHELL, "-NoLogo", "-NoProfile", "-ExecutionPolicy", "Bypass",
             "-File", kit / "Test-Setups.ps1", "-Report", report, *options], seconds=RUN_SECONDS,
            env=dict(self.machine.env, **(env or {})))
        return (status, *self.read_report(report))

    def read_report(self, report):
        """What the run printed (run.log) and its report.json (None without one)."""
        log = self.machine.path(report / "run.log")
        printed = log.read_text(encoding="utf-8-sig") if log.exists() else f"no run.log; the rig's log:\n{self.machine.rig.log_tail()}"
        report_file = self.machine.path(report / "report.json")
        described = json.loads(report_file.read_text(encoding="utf-8-sig")) if report_file.exists() else None
        return printed, described

    def machine_state(self):
        """What a run must leave as it found it: the Tirvanta folder, the apps' keys and shortcuts under the
        profile, the Desktop's shell-folder values and the browsers' places."""
        profile = self.machine.path(self.machine.rig.profile)
        links = sorted(str(p) for app in self.kit_apps for p in profile.rglob(f"{app.name}.lnk"))
        keys = [self.machine.registration(app) for app in self.kit_apps]
        desktop = self.machine.registry_values(r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders")
        maker = self.machine.path(self.machine.maker_folder)
        browsers = sorted(str(p.relative_to(self.machine.path(PureWindowsPath("C:\\"))))
                          for root in self.machine.browser_roots.values() for browser in BROWSERS.values()
                          for p in [self.machine.path(root / browser.parents[1])] if p.exists())
        return (links, keys, desktop.get("Desktop"), sorted(p.name for p in maker.iterdir()) if maker.exists() else None,
                browsers)

    def top_windows(self):
        """The visible top-level windows of the prefix as app-windows.exe lists them: (handle, process ID,
        program, title)."""
        listed = self.machine.rig.check_text(["wine", self.machine.programs / "app-windows.exe", "list"])
        return [tuple(line.split("\t", 3)) for line in listed.splitlines() if line.count("\t") >= 3]

    def expected_roads(self, described, apps, with_shell_folders=False):
        """The roads that the kit's own table gives these apps, in its order: (road, app)."""
        chosen = {"each": apps, "first": apps[:1], "last": apps[-1:]}
        return [(road["name"], app.name) for road in described["roadTable"]
                if with_shell_folders or not road["movesDesktop"] for app in chosen[road["for"]]]

    def assertEveryRoadPassed(self, status, printed, described, apps, with_shell_folders=False):
        self.assertIsNotNone(described, printed)
        self.assertEqual([], described["notPutBack"], printed)
        self.assertIsNone(described["stopped"], printed)
        self.assertEqual([], [road for road in described["roads"] if not road["passed"]], printed)
        self.assertEqual([], [road["road"] for road in described["roads"] if road["skipped"]], printed)
        self.assertEqual(0, status, printed)
        self.assertEqual(0, described["status"], printed)
        roads = self.expected_roads(described, apps, with_shell_folders)
        self.assertEqual(len(roads), len(described["roads"]), printed)
        self.assertEqual(roads, [(road["road"], road["app"]) for road in described["roads"]], printed)
        self.assertEqual(roads, [(road["road"], road["app"]) for road in described["planned"]])
        for app in apps:
            self.assertIn((INSTALL_ROAD, app.name), {(road["road"], road["app"]) for road in described["roads"]})
        # Wine puts every box in front by itself; each app's first box is reported with it.
        self.assertEqual({"by itself"}, {box["foreground"] for road in described["roads"] for box in road["boxes"]})
        self.assertEqual([app.name for app in apps], [box["app"] for box in described["firstBoxes"]])

    def assertMarksTakenOff(self, kit, described):
        """Every file of the kit carried the download's mark, the run said so and took it off every one."""
        marks = described["downloadMark"]
        self.assertTrue(marks["carriedMark"])
        self.assertEqual(self.kit_files(kit), sorted(marks["carried"]))
        self.assertEqual([], marks["stillMarked"])
        self.assertEqual([], self.still_marked(kit))

    def assertDidNotStart(self, status, printed, described, reason):
        """The run stopped before any road, with report.json and run.log saying why and status 2."""
        self.assertEqual(2, status, printed)
        self.assertIsNotNone(described, printed)
        self.assertEqual(2, described["status"], printed)
        self.assertRegex(described["stopped"], reason)
        self.assertIn(f"Test-Setups did not start: {described['stopped']}", printed)
        self.assertRegex(described["at"], r"^line \d+ of C:\\")
        self.assertEqual([], described["roads"])
        self.assertTrue(described["powershell"].endswith(" Core"), described["powershell"])
        self.assertEqual({"inForce": "Bypass", "scope": "Process"},
                         {key: described["executionPolicy"][key] for key in ("inForce", "scope")})
        self.assertEqual("Bypass", described["executionPolicy"]["scopes"]["Process"])

    def place_test_browser(self, browser):
        """The kit's test browser at a browser's place under Program Files; its path."""
        path = self.machine.browser_roots["ProgramFiles"] / BROWSERS[browser]
        self.machine.path(path).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(self.machine.programs / "chromium-like-browser.exe", self.machine.path(path))
        return path

    def app_windows(self, described):
        """The windows that the install roads saw the app open in: (how, title, owner)."""
        return [(window["opened"], window["title"], window["owner"]) for road in described["roads"]
                for window in road["windows"]]


class OnDewisWindows(KitCase):
    def test_the_zip_holds_the_run_its_helpers_and_each_setup_with_its_values(self):
        build_setups = self.deliverables[0].setup.parent
        listed = json.loads((build_setups / "setups.json").read_text(encoding="utf-8"))
        with zipfile.ZipFile(KIT_ZIP) as kit:
            names = set(kit.namelist())
            modules = sorted(path.name for path in (Path(__file__).resolve().parents[1] / "windows-kit").glob("*.psm1"))
            self.assertTrue(modules)
            expected = {f"{TOP}/{name}" for name in ("Test-Setups.ps1", "Run-Tests.cmd", "README.txt",
                                                     "helpers/answer-box.exe", "helpers/answer-together.exe",
                                                     "helpers/app-windows.exe", "helpers/chromium-like-browser.exe",
                                                     "helpers/cut-off-at-call.exe", "setups/setups.json",
                                                     "setups/promises.json", *modules)}
            self.assertEqual(listed, json.loads(kit.read(f"{TOP}/setups/setups.json")))
            readme = kit.read(f"{TOP}/README.txt").decode("ascii")
            self.assertIn(f"built for the web origin {self.web_origin}", readme)
            for entry in listed:
                slug, setup = entry["slug"], build_setups / entry["file"]
                extracted = inspected_setup.extract(self.inspect_setup, setup)
                expected |= {f"{TOP}/setups/{slug}Setup.exe", f"{TOP}/setups/{slug}/setup.json",
                             f"{TOP}/setups/{slug}/{slug}.ico", f"{TOP}/setups/{slug}/install.ps1"}
                self.assertEqual(setup.read_bytes(), kit.read(f"{TOP}/setups/{slug}Setup.exe"))
                self.assertEqual(extracted.icon, kit.read(f"{TOP}/setups/{slug}/{slug}.ico"))
                described = json.loads(kit.read(f"{TOP}/setups/{slug}/setup.json"))
                values = inspected_setup.expected_profile(self.profiles, slug, self.web_origin)
                self.assertEqual((values["name"], values["url"]), (described["name"], described["url"]))
                self.assertIn(f"{described['name']}  setups\\{slug}Setup.exe", re.sub(r" {2,}", "  ", readme))
            for deliverable in self.deliverables:
                self.assertEqual(deliverable.icon, kit.read(f"{TOP}/setups/{deliverable.app.slug}/{deliverable.app.slug}.ico"))
            self.assertEqual(expected, names, [entry["slug"] for entry in listed])
            self.assertIn(b"Test-Setups.ps1", kit.read(f"{TOP}/Run-Tests.cmd"))
            for name in names:
                data = kit.read(name)
                if not name.endswith(".exe") and not name.endswith(".ico"):
                    with self.subTest(name):
                        self.assertTrue(data.isascii())
                        if name.endswith((".cmd", ".txt")):
                            self.assertIsNone(re.search(rb"(?<!\r)\n", data), "a line end without CR")

    def test_a_browser_at_edges_place_not_running_opens_each_app_and_its_first_run_window_is_closed(self):
        self.machine.reset(self.kit_apps)
        browser = self.place_test_browser("Edge")
        try:
            before = self.machine_state()
            report = PureWindowsPath(r"C:\kit-report")
            kit = self.unpack()
            status, printed, described = self.run_kit(kit, report, "-ChangeShellFolders")
            # Every app of the kit, not only the shipped ones.
            self.assertEveryRoadPassed(status, printed, described, self.kit_apps, with_shell_folders=True)
            self.assertMarksTakenOff(kit, described)
            self.assertEqual(str(browser), described["browser"])
            self.assertFalse(described["browserRunningBefore"])
            windows = self.app_windows(described)
            # The browser's first start opens its welcome window beside the app's; a later start, none.
            self.assertEqual(1, [title for _, title, _ in windows].count(f"Welcome{TEST_BROWSER_TITLE_END}"), windows)
            for app in self.kit_apps:
                for how in 'after "Buka sekarang?"', "from its Desktop shortcut":
                    self.assertIn(f"{app.url} - app{TEST_BROWSER_TITLE_END}",
                                  [title for opened, title, _ in windows if opened == how], windows)
            self.assertTrue(all(owner.startswith(f"{browser} (process ") for _, _, owner in windows), windows)
            # A picture of every box the roads answered one by one, named short: its number, road and app.
            pictures = sorted(p.name for p in self.machine.path(report / "pictures").iterdir())
            self.assertEqual(sorted(name for road in described["roads"] for name in road["pictures"]), pictures)
            self.assertGreaterEqual(len(pictures), 4 * len(self.kit_apps))
            for road in described["roads"]:
                for picture in road["pictures"]:
                    self.assertRegex(picture, rf"^\d{{3}}-{re.escape(road['id'])}-[A-Za-z0-9_-]+\.bmp$")
            for picture in pictures:
                self.assertEqual(b"BM", self.machine.path(report / "pictures" / picture).read_bytes()[:2])
            junit = self.machine.path(report / "junit.xml").read_text(encoding="utf-8")
            self.assertIn(f'tests="{len(described["roads"])}" failures="0"', junit)
            # What this PC's PowerShell has of the cmdlets that the setups and the kit call.
            commands = {command["name"]: command for command in described["commands"]}
            for name in "Join-Path", "Set-Content", "New-Object", "Unblock-File", "Get-ExecutionPolicy":
                self.assertTrue(commands[name]["found"], name)
            join_path = commands["Join-Path"]
            self.assertEqual("Microsoft.PowerShell.Management", join_path["module"])
            child = next(p for s in join_path["parameterSets"] for p in s["parameters"] if p["name"] == "ChildPath")
            # The engine's PowerShell 7 takes more than one child path there; 5.1 takes one string.
            self.assertEqual((1, True), (child["position"], child["mandatory"]))
            self.assertRegex(child["type"], r"^System\.String(\[\])?$")
            self.assertFalse(commands["Get-MpComputerStatus"]["found"])
            self.assertNotIn("Invoke-Road", commands)
            self.assertTrue(described["windowsBuild"]["currentBuild"])
            self.assertEqual("FullLanguage", described["languageMode"])
            self.assertEqual(before, self.machine_state())
            self.assertEqual([], [w for w in self.top_windows() if w[3].endswith(TEST_BROWSER_TITLE_END)])
        finally:
            self.machine.reset(self.kit_apps)


class OnDewisWindowsWithTheShippedApps(KitCase):
    """Dewi's Windows with the shipped apps' roads (-Apps): browsers of the user's own that are running, and
    runs made to fail or refused."""

    def test_a_running_browser_takes_each_app_and_keeps_the_users_own_window(self):
        for place in "Edge", "Chrome":
            with self.subTest(place):
                self.machine.reset(self.kit_apps)
                browser = self.place_test_browser(place)
                users_browser = self.machine.rig.start(["wine", browser, USERS_OWN_PAGE], cwd=self.machine.rig.dir)
                try:
                    own_title = f"{USERS_OWN_PAGE}{TEST_BROWSER_TITLE_END}"
                    self.assertTrue(wait_until(lambda: any(w[3] == own_title for w in self.top_windows())),
                                    "the user's own browser window never came")
                    own = next(w for w in self.top_windows() if w[3] == own_title)
                    before = self.machine_state()
                    status, printed, described = self.run_kit(self.unpack(), PureWindowsPath(r"C:\kit-report-running"),
                                                              *self.shipped_apps())
                    self.assertEveryRoadPassed(status, printed, described, self.shipped)
                    self.assertEqual(str(browser), described["browser"])
                    self.assertTrue(described["browserRunningBefore"])
                    windows = self.app_windows(described)
                    self.assertTrue(windows)
                    # Every app window came from the browser that was running: a new start handed it over.
                    self.assertEqual({f"{browser} (process {own[1]})"}, {owner for _, _, owner in windows})
                    self.assertNotIn(f"Welcome{TEST_BROWSER_TITLE_END}", [title for _, title, _ in windows])
                    self.assertIn(own, self.top_windows(), "the user's own window after the run")
                    self.assertIsNone(users_browser.poll(), "the user's browser ended")
                    self.assertEqual(before, self.machine_state())
                finally:
                    users_browser.kill()
                    users_browser.wait()
                    self.machine.reset(self.kit_apps)

    def test_run_tests_cmd_takes_the_mark_off_the_scripts_before_they_run(self):
        # As a double click starts it, in a console of its own; the key that its last line waits for, pressed.
        self.machine.reset(self.kit_apps)
        before = self.machine_state()
        kit = self.unpack()
        report = PureWindowsPath(r"C:\kit-report-cmd")
        shutil.rmtree(self.machine.path(report), ignore_errors=True)
        app = self.shipped[0]
        self.machine.rig.run(["wine", "start", "/wait", "/min", "cmd", "/c",
                              f"echo.|{kit / 'Run-Tests.cmd'} -Report {report} -Apps {app.slug} -Roads own-shortcut"],
                             cwd=self.machine.path(PureWindowsPath("C:\\")), seconds=RUN_SECONDS, env=self.machine.env)
        printed, described = self.read_report(report)
        self.assertIsNotNone(described, printed)
        self.assertEqual((0, [("a shortcut of the user's own in the way", app.name, True)]),
                         (described["status"], [(r["road"], r["app"], r["passed"]) for r in described["roads"]]),
                         printed)
        marks = described["downloadMark"]
        scripts = [file for file in self.kit_files(kit) if file.endswith((".ps1", ".psm1")) and "\\" not in file]
        self.assertEqual(sorted(scripts), sorted(marks["unblockedByRunTests"]))
        self.assertEqual(sorted(set(self.kit_files(kit)) - set(scripts)), sorted(marks["carried"]))
        self.assertTrue(marks["carriedMark"])
        self.assertEqual([], self.still_marked(kit))
        self.assertFalse(self.machine.path(kit / "download-marks.txt").exists())
        self.assertEqual(before, self.machine_state())

    def test_a_run_that_cannot_start_reports_why_with_status_2_and_changes_nothing(self):
        cases = [
            ("the helpers folder missing", lambda kit: shutil.rmtree(self.machine.path(kit / "helpers")), [],
             r"^the kit lacks helpers\\answer-box\.exe, helpers\\answer-together\.exe, .*: unzip the whole kit again$"),
            ("the setups' list unreadable", lambda kit: self.machine.path(kit / "setups" / "setups.json").unlink(), [],
             r"^the kit lacks setups\\setups\.json: unzip the whole kit again$"),
            ("an app that the kit does not hold", lambda kit: None, ["-Apps", "KasirTokoTidakAda"],
             r"^-Apps names no app of the kit: KasirTokoTidakAda; the kit holds "),
            ("a road that the kit does not have", lambda kit: None, ["-Roads", "install,jalan-lain"],
             r"^-Roads names no road of the kit: jalan-lain; its roads are install, own-shortcut, "),
            ("only roads that move the Desktop, without -ChangeShellFolders", lambda kit: None, ["-Roads", "onedrive"],
             r"^-Roads names only roads that move the Desktop, which run with -ChangeShellFolders$"),
        ]
        self.machine.reset(self.kit_apps)
        before = self.machine_state()
        for name, damage, options, reason in cases:
            with self.subTest(name):
                kit = self.unpack()
                damage(kit)
                report = PureWindowsPath(r"C:\kit-report-not-started")
                status, printed, described = self.run_kit(kit, report, *options)
                self.assertDidNotStart(status, printed, described, reason)
                self.assertEqual("FullLanguage", described["languageMode"])
                self.assertTrue(described["downloadMark"]["carriedMark"])
                self.assertEqual(before, self.machine_state())

    def test_a_kit_too_deep_for_windows_paths_is_refused_naming_a_folder_that_fits(self):
        self.machine.reset(self.kit_apps)
        before = self.machine_state()
        # As Explorer's "Extract all" nests the kit in a folder of its own name, in a Downloads folder that
        # OneDrive moved: the report's own files fit, its pictures would not.
        deep = KIT / "OneDrive - PT Maju & Jaya (Persero)" / "Downloads" / ("Unduhan " + "x" * 110) / TOP
        kit = self.unpack(folder=deep)
        report = kit / "report-20260101-000000"
        longest = max(len(app.slug) for app in self.kit_apps)
        self.assertGreater(len(str(report)) + len(r"\pictures\9999-desktop-programs-.bmp") + longest, 259)
        status, printed, described = self.run_kit(kit, report)
        self.assertEqual(2, status, printed)
        suggested = self.machine.rig.profile / "tirvanta-kit"
        self.assertDidNotStart(status, printed, described, (
            rf"^the report folder {re.escape(str(report))} is too deep: the run would write "
            rf"{re.escape(str(report))}\\pictures\\9999-desktop-programs-\w+\.bmp, \d+ characters, and Windows' "
            rf"limit is 259; give -Report a shorter folder and run again$"))
        # Without -Report, the kit's own report folder beside it: the kit is to move.
        shutil.rmtree(self.machine.path(report))
        status = self.machine.rig.run(
            ["wine", "start", "/wait", "/min", POWERSHELL, "-NoLogo", "-NoProfile", "-ExecutionPolicy", "Bypass",
             "-File", kit / "Test-Setups.ps1"], seconds=RUN_SECONDS, env=self.machine.env)
        reports = [path.name for path in self.machine.path(kit).iterdir() if path.name.startswith("report-")]
        self.assertEqual(1, len(reports), reports)
        printed, described = self.read_report(kit / reports[0])
        self.assertDidNotStart(status, printed, described, (
            rf"; move the kit's folder {re.escape(str(kit))} to a shorter one, such as "
            rf"{re.escape(str(suggested))}, and run it there$"))
        self.assertEqual(before, self.machine_state())
        shutil.rmtree(self.machine.path(KIT))

    def test_constrained_language_mode_is_reported_with_status_2_and_nothing_changed(self):
        # As an application-control policy has PowerShell run: PowerShell's own lockdown policy for debugging,
        # read from the machine's environment.
        self.machine.reset(self.kit_apps)
        before = self.machine_state()
        kit = self.unpack()
        self.machine.rig.check(["wine", "reg", "add", MACHINE_ENVIRONMENT, "/v", "__PSLockdownPolicy", "/d", "4", "/f"])
        try:
            status, printed, described = self.run_kit(kit, PureWindowsPath(r"C:\kit-report-constrained"))
        finally:
            self.machine.rig.check(["wine", "reg", "delete", MACHINE_ENVIRONMENT, "/v", "__PSLockdownPolicy", "/f"])
        self.assertDidNotStart(status, printed, described, (
            r"^PowerShell runs here in ConstrainedLanguage mode, .*: the kit cannot start its helpers there, and the "
            r"setups show nothing there either"))
        self.assertEqual("ConstrainedLanguage", described["languageMode"])
        # The mark comes off with cmdlets that the mode allows.
        self.assertMarksTakenOff(kit, described)
        self.assertEqual(before, self.machine_state())

    def test_a_group_policy_that_refuses_unsigned_scripts_is_reported_by_run_tests_cmd_with_status_2(self):
        # As Group Policy sets it: a machine policy, which -ExecutionPolicy Bypass does not override. The engine's
        # PowerShell 7 reads it from its own policy key, Windows PowerShell 5.1 from Policies\...\Windows\PowerShell.
        self.machine.reset(self.kit_apps)
        before = self.machine_state()
        kit = self.unpack()
        policy_key = r"HKLM\Software\Policies\Microsoft\PowerShellCore"
        self.machine.rig.check(["wine", "reg", "add", policy_key, "/v", "EnableScripts", "/t", "REG_DWORD", "/d", "1",
                                "/f"])
        self.machine.rig.check(["wine", "reg", "add", policy_key, "/v", "ExecutionPolicy", "/d", "Restricted", "/f"])
        try:
            status = self.machine.rig.run(["wine", "start", "/wait", "/min", "cmd", "/c",
                                           f"echo.|{kit / 'Run-Tests.cmd'} -Apps {self.shipped[0].slug}"],
                                          cwd=self.machine.path(PureWindowsPath("C:\\")), seconds=RUN_SECONDS,
                                          env=self.machine.env)
        finally:
            self.machine.rig.check(["wine", "reg", "delete", policy_key, "/f"])
        # The report beside the kit, as the run's own report would be; Test-Setups.ps1 never started.
        reports = [path.name for path in self.machine.path(kit).iterdir() if path.name.startswith("report-")]
        self.assertEqual(1, len(reports), (status, reports, self.machine.rig.log_tail()))
        printed, described = self.read_report(kit / reports[0])
        self.assertIsNotNone(described, printed)
        self.assertEqual(2, described["status"], printed)
        self.assertRegex(described["stopped"], r"^the execution policy in force is Restricted, set by MachinePolicy "
                                               r"\(Group Policy\), which refuses the kit's unsigned scripts")
        self.assertIn(f"Test-Setups did not start: {described['stopped']}", printed)
        self.assertEqual({"inForce": "Restricted", "scope": "MachinePolicy"}, described["executionPolicy"])
        self.assertEqual([], described["roads"])
        # The kit's own scripts' marks came off first, as on any run.
        self.assertEqual([], [file for file in self.still_marked(kit)
                              if file.endswith((".ps1", ".psm1")) and "\\" not in file])
        self.assertEqual(before, self.machine_state())

    def test_answer_box_says_whether_the_box_came_to_the_front_by_itself(self):
        programs = self.machine.programs
        box_file = self.machine.path(PureWindowsPath(r"C:\kit-box.txt"))
        box_file.write_text("YesNo\nQuestion\nKotak Uji\nApakah kotak ini di depan?", encoding="utf-8")
        for covered, foreground in (False, "by itself"), (True, "brought forward"):
            with self.subTest(covered=covered):
                shown = self.machine.rig.start(["wine", programs / "show-message-box.exe", r"C:\kit-box.txt"],
                                               cwd=self.machine.rig.dir)
                cover = None
                try:
                    self.assertTrue(wait_until(lambda: any(w[3] == "Kotak Uji" for w in self.top_windows())))
                    if covered:
                        # A window that comes after the box takes the front from it.
                        cover = self.machine.rig.start(["wine", programs / "chromium-like-browser.exe",
                                                        "https://www.example.com/di-depan"], cwd=self.machine.rig.dir)
                        self.assertTrue(wait_until(lambda: any("di-depan" in w[3] for w in self.top_windows())))
                    status, output, errors = self.machine.rig.run_captured(
                        ["wine", programs / "answer-box.exe", "Kotak Uji", "6", r"C:\kit-box.bmp", "30"], seconds=120)
                    lines = output.decode("utf-8").splitlines()
                    self.assertEqual(0, status, errors)
                    self.assertIn(f"foreground: {foreground}", lines)
                    self.assertEqual(["button: 6", "button: 7"], [line for line in lines if line.startswith("button: ")])
                    self.assertEqual(6, shown.wait(60), "the box's answer")
                finally:
                    for process in shown, cover:
                        if process:
                            process.kill()
                            process.wait()
                    self.machine.path(PureWindowsPath(r"C:\kit-box.bmp")).unlink(missing_ok=True)
        box_file.unlink()

    def test_a_box_that_windows_keeps_behind_leaves_its_road_not_run_and_the_machine_put_back(self):
        self.machine.reset(self.kit_apps)
        before = self.machine_state()
        # answer-box as on a Windows that keeps the box behind other windows and does not let it come forward.
        kit = self.unpack({"helpers/answer-box.exe": self.machine.programs / "answer-box-kept-behind.exe"})
        app = self.shipped[0]
        status, printed, described = self.run_kit(kit, PureWindowsPath(r"C:\kit-report-behind"), "-Apps", app.slug,
                                                  "-Roads", "own-shortcut")
        self.assertIsNotNone(described, printed)
        self.assertEqual((0, 0), (status, described["status"]), printed)
        self.assertEqual([], described["notPutBack"], printed)
        road, = described["roads"]
        self.assertEqual((True, [], f"Windows kept box 1 of {app.name} behind other windows, and did not let "
                          "answer-box.exe bring it forward"), (road["passed"], road["differences"], road["skipped"]))
        self.assertEqual([{"app": app.name, "road": road["road"], "picture": road["pictures"][0],
                           "foreground": "kept behind"}], described["firstBoxes"])
        self.assertTrue(wait_until(lambda: not self.machine.rig.prefix_processes(str(POWERSHELL))),
                        "a script host left running")
        self.assertEqual(before, self.machine_state())

    def test_a_setup_that_never_shows_its_box_fails_its_roads_and_the_machine_is_put_back(self):
        self.machine.reset(self.kit_apps)
        before = self.machine_state()
        broken = self.deliverables[-1]
        # A program that starts and ends at once, as a setup whose script never comes up.
        kit = self.unpack({f"setups/{broken.setup.name}": self.machine.programs / "browser-stand-in.exe"})
        report = PureWindowsPath(r"C:\kit-report-broken")
        status, printed, described = self.run_kit(kit, report, "-BoxSeconds", "10", *self.shipped_apps())
        self.assertIsNotNone(described, printed)
        self.assertEqual([], described["notPutBack"], printed)
        self.assertEqual(1, status, printed)
        for road in described["roads"]:
            with self.subTest(road["road"], app=road["app"]):
                if road["app"] == broken.app.name:
                    self.assertFalse(road["passed"])
                    self.assertRegex(" ".join(road["differences"]), r"no box came within 10 s")
                else:
                    self.assertTrue(road["passed"], road["differences"])
        self.assertIn('failures="', self.machine.path(report / "junit.xml").read_text(encoding="utf-8"))
        self.assertEqual(before, self.machine_state())

    def test_a_helper_that_never_returns_is_ended_and_the_run_stops_at_its_bound(self):
        self.machine.reset(self.kit_apps)
        before = self.machine_state()
        # As any program may hang on a damaged Windows: the helper that answers boxes. Its own bound (the box's
        # 5 s and 90 s more) ends the first road; the run's bound of 2 minutes ends a later one.
        kit = self.unpack({"helpers/answer-box.exe": self.machine.programs / "never-ends.exe"})
        report = PureWindowsPath(r"C:\kit-report-hung")
        status, printed, described = self.run_kit(kit, report, "-BoxSeconds", "5", "-RunMinutes", "2",
                                                  *self.shipped_apps())
        self.assertIsNotNone(described, printed)
        self.assertEqual(1, status, printed)
        bound_reached = "the run's bound of 2 minutes was reached"
        self.assertEqual(bound_reached, described["stopped"], printed)
        self.assertEqual([], described["notPutBack"], printed)
        first, *rest = described["roads"]
        self.assertFalse(first["passed"])
        self.assertEqual(["stopped: answer-box.exe did not end within 95 s, and was ended"], first["differences"])
        # A road under way when the run's bound comes stops with it; those after it are not run.
        self.assertEqual(f"the run stopped before it: {bound_reached}", rest[-1]["skipped"], printed)
        for road in rest:
            if not road["skipped"]:
                self.assertIn(bound_reached, " ".join(road["differences"]))
        self.assertEqual([], self.machine.rig.prefix_processes(str(KIT / TOP / "helpers" / "answer-box.exe")),
                         "the helper that never returned still runs")
        self.assertEqual(before, self.machine_state())

    def test_refuses_to_start_where_an_app_is_installed_and_removes_nothing(self):
        machine = self.machine
        machine.reset(self.kit_apps)
        deliverable = self.deliverables[0]
        browser = machine.place_browsers()
        downloaded = machine.download(deliverable.setup)
        self.install(deliverable.app, downloaded, browser, open_now="No")
        installed = machine.installed_parts(deliverable.app)
        try:
            status, printed, described = self.run_kit(self.unpack(), PureWindowsPath(r"C:\kit-report-refused"))
            self.assertEqual(2, status, printed)
            self.assertIn(f"{deliverable.app.name} is installed for this user", printed)
            # The report says so, and no road ran.
            self.assertDidNotStart(status, printed, described, rf"^{re.escape(deliverable.app.name)} is installed for this user")
            self.assertEqual(installed, machine.installed_parts(deliverable.app))
        finally:
            machine.reset(self.kit_apps)


class WithTheKitsTestBrowser(KitCase):
    """A user's PC without a browser, whose user the machine names: one named with an apostrophe, one named in
    letters that the code page cannot write."""

    def test_the_whole_road_passes(self):
        before = self.machine_state()
        kit = self.unpack()
        status, printed, described = self.run_kit(kit, PureWindowsPath(r"C:\kit-report"), *self.shipped_apps())
        self.assertEveryRoadPassed(status, printed, described, self.shipped)
        self.assertIn("the kit's test browser stood in", described["browser"])
        self.assertIn(str(self.machine.rig.profile), described["browser"])
        self.assertTrue(described["powershell"])
        self.assertMarksTakenOff(kit, described)
        # Its copy at the browser's place carries no mark, which would have the shell ask before it starts.
        self.assertFalse(described["downloadMark"]["testBrowserCopyMarked"])
        self.assertEqual(before, self.machine_state())


class WhereTheSetupsRefuseTheFoldersByDesign(KitCase):
    def test_the_roads_are_not_run_and_say_why_with_the_refusals_picture(self):
        before = self.machine_state()
        report = PureWindowsPath(r"C:\kit-report")
        status, printed, described = self.run_kit(self.unpack(), report, *self.shipped_apps())
        self.assertIsNotNone(described, printed)
        self.assertEqual([], described["notPutBack"], printed)
        roads = self.expected_roads(described, self.shipped)
        self.assertEqual((0, 0, len(roads)), (described["passed"], described["failed"], described["notRun"]),
                         printed)
        self.assertEqual(roads, [(road["road"], road["app"]) for road in described["roads"]])
        self.assertEqual(0, status, printed)
        for road in described["roads"]:
            with self.subTest(road["road"], app=road["app"]):
                self.assertTrue(road["passed"])
                # The first path that the setups check, the Desktop shortcut's, refused in their own words: the kit
                # asks their own rule.
                refusal = box("outsideCodePage", name=road["app"], path=self.machine.desktop / f"{road['app']}.lnk")
                self.assertEqual(f"the setups refuse this user's folders by design: {refusal['text']} (this Windows' "
                                 "ANSI code page is 1252)", road["skipped"])
                # The question, then the refusal.
                self.assertEqual(2, len(road["pictures"]), road)
        self.assertEqual(before, self.machine_state())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], defaultTest=test_options().case, verbosity=2)
