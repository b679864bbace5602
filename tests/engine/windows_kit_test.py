"""The Windows test kit (make windows-kit) on the engine, on the PCs publishers use: its zip holds what a
publisher needs, and its test run takes its whole road in an engine prefix under the engine's
powershell.exe, reporting every road passed and leaving the machine as it was:

- on Dewi's Windows, with a browser of the user's own at Edge's place that is not running (its first-run
  window reported and closed with the app's), and with one already running, with a window of the user's
  own, at Edge's and at Chrome's places: each app window comes from the running browser, which still runs
  afterwards with the user's window open;
- for a user named with an apostrophe and one named in letters that the code page cannot write, with no
  browser, where the kit's test browser stands in;
- where the setups refuse the user's folders by design, whose roads are reported as not run with the
  refusal's picture.

Made to fail, it says why: a setup that never shows its box fails its roads; a helper that never returns is
ended, and once the run's own bound is reached the roads left are not run, the report says so and the
machine is put back; and the run refuses to start where an app is installed, removing nothing.

    windows_kit_test.py KIT_ZIP CASE RIG_DIR PROGRAM_DIR INSPECT_SETUP PROFILES_DIR WEB_ORIGIN MACHINE SETUP_EXE...

CASE names the class of tests to run: OnDewisWindows, WithTheKitsTestBrowser or
WhereTheSetupsRefuseTheFoldersByDesign.
"""
import json
import shutil
import sys
import unittest
import zipfile
from pathlib import Path, PureWindowsPath

from engine_case import EngineCase
from tirvanta.machine import BROWSERS, POWERSHELL
from tirvanta.wine_rig import wait_until

KIT_ZIP = None
TOP = "tirvanta-windows-kit"
KIT = PureWindowsPath(r"C:\kit")
# Generous: each road starts the script host under Wine several times.
RUN_SECONDS = 1200
ROADS_OF_EACH_APP = 1
ROADS_OF_ONE_APP = 5
ROADS_THAT_MOVE_THE_DESKTOP = 2
TEST_BROWSER_TITLE_END = " - Tirvanta test browser"
USERS_OWN_PAGE = "https://www.example.com/punya-saya"


class KitCase(EngineCase):
    def unpack(self, replace=None):
        """The kit unzipped at C:\\kit, files of it replaced by other programs where `replace` maps their names
        in the kit to them."""
        folder = self.machine.path(KIT)
        shutil.rmtree(folder, ignore_errors=True)
        with zipfile.ZipFile(KIT_ZIP) as kit:
            kit.extractall(folder)
        for name, program in (replace or {}).items():
            shutil.copyfile(program, folder / TOP / name)
        return KIT / TOP

    def run_kit(self, kit, report, *options):
        """Runs the test run as the Windows user does; returns its exit status, what it printed and its
        report (None without one)."""
        shutil.rmtree(self.machine.path(report), ignore_errors=True)
        # In a console window of its own, as a user starts it; what it printed is in run.log.
        status = self.machine.rig.run(
            ["wine", "start", "/wait", "/min", POWERSHELL, "-NoLogo", "-NoProfile", "-ExecutionPolicy", "Bypass",
             "-File", kit / "Test-Setups.ps1", "-Report", report, *options], seconds=RUN_SECONDS, env=self.machine.env)
        log = self.machine.path(report / "run.log")
        printed = log.read_text(encoding="utf-8") if log.exists() else f"no run.log; the rig's log:\n{self.machine.rig.log_tail()}"
        report_file = self.machine.path(report / "report.json")
        described = json.loads(report_file.read_text(encoding="utf-8-sig")) if report_file.exists() else None
        return status, printed, described

    def machine_state(self):
        """What a run must leave as it found it: the Tirvanta folder, the apps' keys and shortcuts under the
        profile, the Desktop's shell-folder values and the browsers' places."""
        profile = self.machine.path(self.machine.rig.profile)
        links = sorted(str(p) for d in self.deliverables for p in profile.rglob(f"{d.app.name}.lnk"))
        keys = [self.machine.registration(d.app) for d in self.deliverables]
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

    def assertEveryRoadPassed(self, status, printed, described, roads):
        self.assertIsNotNone(described, printed)
        self.assertEqual([], described["notPutBack"], printed)
        self.assertIsNone(described["stopped"], printed)
        self.assertEqual([], [road for road in described["roads"] if not road["passed"]], printed)
        self.assertEqual([], [road["road"] for road in described["roads"] if road["skipped"]], printed)
        self.assertEqual(0, status, printed)
        self.assertEqual(roads, len(described["roads"]), printed)
        for deliverable in self.deliverables:
            self.assertIn(("install, open, remove through the list", deliverable.app.name),
                          {(road["road"], road["app"]) for road in described["roads"]})

    def app_windows(self, described):
        """The windows that the install roads saw the app open in: (how, title, owner)."""
        return [(window["opened"], window["title"], window["owner"]) for road in described["roads"]
                for window in road["windows"]]

    def all_roads(self, with_shell_folders=False):
        return (ROADS_OF_EACH_APP * len(self.deliverables) + ROADS_OF_ONE_APP +
                (ROADS_THAT_MOVE_THE_DESKTOP if with_shell_folders else 0))


class OnDewisWindows(KitCase):
    def test_the_zip_holds_the_run_its_helpers_and_each_setup_with_its_values(self):
        with zipfile.ZipFile(KIT_ZIP) as kit:
            names = set(kit.namelist())
            slugs = [d.app.slug for d in self.deliverables]
            expected = {f"{TOP}/{name}" for name in ("Test-Setups.ps1", "Run-Tests.cmd", "README.txt",
                                                     "helpers/answer-box.exe", "helpers/answer-together.exe",
                                                     "helpers/app-windows.exe", "helpers/chromium-like-browser.exe",
                                                     "helpers/cut-off-at-call.exe")}
            for deliverable in self.deliverables:
                slug = deliverable.app.slug
                expected |= {f"{TOP}/setups/{slug}Setup.exe", f"{TOP}/setups/{slug}/setup.json",
                             f"{TOP}/setups/{slug}/{slug}.ico"}
                self.assertEqual(deliverable.setup.read_bytes(), kit.read(f"{TOP}/setups/{slug}Setup.exe"))
                self.assertEqual(deliverable.icon, kit.read(f"{TOP}/setups/{slug}/{slug}.ico"))
                described = json.loads(kit.read(f"{TOP}/setups/{slug}/setup.json"))
                self.assertEqual((deliverable.app.name, deliverable.app.url), (described["name"], described["url"]))
            self.assertEqual(expected, names, slugs)
            self.assertIn(b"Test-Setups.ps1", kit.read(f"{TOP}/Run-Tests.cmd"))

    def place_test_browser(self, browser):
        """The kit's test browser at a browser's place under Program Files; its path."""
        path = self.machine.browser_roots["ProgramFiles"] / BROWSERS[browser]
        self.machine.path(path).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(self.machine.programs / "chromium-like-browser.exe", self.machine.path(path))
        return path

    def test_a_browser_at_edges_place_not_running_opens_each_app_and_its_first_run_window_is_closed(self):
        self.machine.reset([d.app for d in self.deliverables])
        browser = self.place_test_browser("Edge")
        try:
            before = self.machine_state()
            report = PureWindowsPath(r"C:\kit-report")
            status, printed, described = self.run_kit(self.unpack(), report, "-ChangeShellFolders")
            self.assertEveryRoadPassed(status, printed, described, self.all_roads(with_shell_folders=True))
            self.assertEqual(str(browser), described["browser"])
            self.assertFalse(described["browserRunningBefore"])
            windows = self.app_windows(described)
            # The browser's first start opens its welcome window beside the app's; a later start, none.
            self.assertEqual(1, [title for _, title, _ in windows].count(f"Welcome{TEST_BROWSER_TITLE_END}"), windows)
            for deliverable in self.deliverables:
                for how in 'after "Buka sekarang?"', "from its Desktop shortcut":
                    self.assertIn(f"{deliverable.app.url} - app{TEST_BROWSER_TITLE_END}",
                                  [title for opened, title, _ in windows if opened == how], windows)
            self.assertTrue(all(owner.startswith(f"{browser} (process ") for _, _, owner in windows), windows)
            # A picture of every box the roads answered one by one.
            pictures = sorted(p.name for p in self.machine.path(report / "pictures").iterdir())
            self.assertEqual(sorted(name for road in described["roads"] for name in road["pictures"]), pictures)
            self.assertGreaterEqual(len(pictures), 4 * len(self.deliverables))
            for picture in pictures:
                self.assertEqual(b"BM", self.machine.path(report / "pictures" / picture).read_bytes()[:2])
            junit = self.machine.path(report / "junit.xml").read_text(encoding="utf-8")
            self.assertIn(f'tests="{len(described["roads"])}" failures="0"', junit)
            self.assertEqual(before, self.machine_state())
            self.assertEqual([], [w for w in self.top_windows() if w[3].endswith(TEST_BROWSER_TITLE_END)])
        finally:
            self.machine.reset([d.app for d in self.deliverables])

    def test_a_running_browser_takes_each_app_and_keeps_the_users_own_window(self):
        for place in "Edge", "Chrome":
            with self.subTest(place):
                self.machine.reset([d.app for d in self.deliverables])
                browser = self.place_test_browser(place)
                users_browser = self.machine.rig.start(["wine", browser, USERS_OWN_PAGE], cwd=self.machine.rig.dir)
                try:
                    own_title = f"{USERS_OWN_PAGE}{TEST_BROWSER_TITLE_END}"
                    self.assertTrue(wait_until(lambda: any(w[3] == own_title for w in self.top_windows())),
                                    "the user's own browser window never came")
                    own = next(w for w in self.top_windows() if w[3] == own_title)
                    before = self.machine_state()
                    status, printed, described = self.run_kit(self.unpack(), PureWindowsPath(r"C:\kit-report-running"))
                    self.assertEveryRoadPassed(status, printed, described, self.all_roads())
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
                    self.machine.reset([d.app for d in self.deliverables])

    def test_a_setup_that_never_shows_its_box_fails_its_roads_and_the_machine_is_put_back(self):
        self.machine.reset([d.app for d in self.deliverables])
        before = self.machine_state()
        broken = self.deliverables[-1]
        # A program that starts and ends at once, as a setup whose script never comes up.
        kit = self.unpack({f"setups/{broken.setup.name}": self.machine.programs / "browser-stand-in.exe"})
        report = PureWindowsPath(r"C:\kit-report-broken")
        status, printed, described = self.run_kit(kit, report, "-BoxSeconds", "10")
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
        self.machine.reset([d.app for d in self.deliverables])
        before = self.machine_state()
        # As any program may hang on a damaged Windows: the helper that answers boxes. Its own bound (the box's
        # 5 s and 90 s more) ends the first road; the run's bound of 2 minutes ends a later one.
        kit = self.unpack({"helpers/answer-box.exe": self.machine.programs / "never-ends.exe"})
        report = PureWindowsPath(r"C:\kit-report-hung")
        status, printed, described = self.run_kit(kit, report, "-BoxSeconds", "5", "-RunMinutes", "2")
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
        machine.reset([d.app for d in self.deliverables])
        deliverable = self.deliverables[0]
        browser = machine.place_browsers()
        downloaded = machine.download(deliverable.setup)
        self.install(deliverable.app, downloaded, browser, open_now="No")
        installed = machine.installed_parts(deliverable.app)
        try:
            status, printed, described = self.run_kit(self.unpack(), PureWindowsPath(r"C:\kit-report-refused"))
            self.assertEqual(2, status, printed)
            self.assertIn(f"{deliverable.app.name} is installed for this user", printed)
            self.assertIsNone(described, printed)
            self.assertEqual(installed, machine.installed_parts(deliverable.app))
        finally:
            machine.reset([d.app for d in self.deliverables])


class WithTheKitsTestBrowser(KitCase):
    """A user's PC without a browser, whose user the machine names: one named with an apostrophe, one named in
    letters that the code page cannot write."""

    def test_the_whole_road_passes(self):
        before = self.machine_state()
        status, printed, described = self.run_kit(self.unpack(), PureWindowsPath(r"C:\kit-report"))
        self.assertEveryRoadPassed(status, printed, described, self.all_roads())
        self.assertIn("the kit's test browser stood in", described["browser"])
        self.assertIn(str(self.machine.rig.profile), described["browser"])
        self.assertTrue(described["powershell"])
        self.assertEqual(before, self.machine_state())


class WhereTheSetupsRefuseTheFoldersByDesign(KitCase):
    def test_the_roads_are_not_run_and_say_why_with_the_refusals_picture(self):
        before = self.machine_state()
        report = PureWindowsPath(r"C:\kit-report")
        status, printed, described = self.run_kit(self.unpack(), report)
        self.assertIsNotNone(described, printed)
        self.assertEqual([], described["notPutBack"], printed)
        self.assertEqual((0, 0, self.all_roads()), (described["passed"], described["failed"], described["notRun"]),
                         printed)
        self.assertEqual(0, status, printed)
        for road in described["roads"]:
            with self.subTest(road["road"], app=road["app"]):
                self.assertTrue(road["passed"])
                # The first path that the setups check: the Desktop shortcut's.
                self.assertEqual(f"the setups refuse this user's folders by design: {self.machine.desktop}\\"
                                 f"{road['app']}.lnk holds letters that this Windows' code page 1252 cannot write, "
                                 f"and its folder {self.machine.desktop} has no short 8.3 name", road["skipped"])
                # The question, then the refusal.
                self.assertEqual(2, len(road["pictures"]), road)
        self.assertEqual(before, self.machine_state())


if __name__ == "__main__":
    KIT_ZIP = Path(sys.argv.pop(1))
    case = sys.argv.pop(1)
    unittest.main(argv=sys.argv[:1], defaultTest=case, verbosity=2)
