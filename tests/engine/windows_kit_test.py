"""The Windows test kit (make windows-kit) on the engine: its zip holds what
a publisher needs, the test run takes its whole road in an engine prefix
under the engine's powershell.exe and reports every road passed; a road made
to fail (a setup that never shows its box) is reported with what differed and
the machine is put back; and the run refuses to start where an app is
installed, removing nothing.

    windows_kit_test.py KIT_ZIP RIG_DIR PROGRAM_DIR INSPECT_SETUP PROFILES_DIR WEB_ORIGIN MACHINE SETUP_EXE...
"""
import json
import shutil
import sys
import unittest
import zipfile
from pathlib import Path, PureWindowsPath

from engine_case import EngineCase
from machine import POWERSHELL

KIT_ZIP = None
TOP = "tirvanta-windows-kit"
KIT = PureWindowsPath(r"C:\kit")
# Generous: each road starts the script host under Wine several times.
RUN_SECONDS = 1200


class WindowsKitTest(EngineCase):
    def unpack(self, replace=None):
        """The kit unzipped at C:\\kit, a setup replaced by another program where `replace` maps names."""
        folder = self.machine.path(KIT)
        shutil.rmtree(folder, ignore_errors=True)
        with zipfile.ZipFile(KIT_ZIP) as kit:
            kit.extractall(folder)
        for name, program in (replace or {}).items():
            shutil.copyfile(program, folder / TOP / "setups" / name)
        return KIT / TOP

    def run_kit(self, kit, report, *options):
        """Runs the test run as the Windows user does; returns its exit status, what it printed and its
        report (None without one)."""
        shutil.rmtree(self.machine.path(report), ignore_errors=True)
        # In a console window of its own, as a user starts it; what it printed is in run.log.
        status = self.machine.rig.run(
            ["wine", "start", "/wait", "/min", POWERSHELL, "-NoLogo", "-NoProfile", "-ExecutionPolicy", "Bypass",
             "-File", kit / "Test-Setups.ps1", "-Report", report, *options], seconds=RUN_SECONDS)
        log = self.machine.path(report / "run.log")
        printed = log.read_text(encoding="utf-8") if log.exists() else f"no run.log; the rig's log:\n{self.machine.rig.log_tail()}"
        report_file = self.machine.path(report / "report.json")
        described = json.loads(report_file.read_text(encoding="utf-8-sig")) if report_file.exists() else None
        return status, printed, described

    def machine_state(self):
        """What a run must leave as it found it: the Tirvanta folder, the apps' keys and shortcuts under the
        profile, and the Desktop's shell-folder values."""
        profile = self.machine.path(self.machine.rig.profile)
        links = sorted(str(p) for d in self.deliverables for p in profile.rglob(f"{d.app.name}.lnk"))
        keys = [self.machine.registration(d.app) for d in self.deliverables]
        desktop = self.machine.registry_values(r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders")
        maker = self.machine.path(self.machine.maker_folder)
        return links, keys, desktop.get("Desktop"), sorted(p.name for p in maker.iterdir()) if maker.exists() else None

    def test_the_zip_holds_the_run_its_helpers_and_each_setup_with_its_values(self):
        with zipfile.ZipFile(KIT_ZIP) as kit:
            names = set(kit.namelist())
            slugs = [d.app.slug for d in self.deliverables]
            expected = {f"{TOP}/{name}" for name in ("Test-Setups.ps1", "Run-Tests.cmd", "README.txt",
                                                     "helpers/answer-box.exe", "helpers/answer-together.exe",
                                                     "helpers/browser-stand-in.exe", "helpers/cut-off-at-call.exe")}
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

    def test_the_whole_road_passes_and_leaves_the_machine_as_it_was(self):
        before = self.machine_state()
        report = PureWindowsPath(r"C:\kit-report")
        status, printed, described = self.run_kit(self.unpack(), report, "-ChangeShellFolders")
        self.assertIsNotNone(described, printed)
        self.assertEqual([], described["notPutBack"], printed)
        failed = [road for road in described["roads"] if not road["passed"]]
        self.assertEqual([], failed, printed)
        self.assertEqual(0, status, printed)
        roads = {(road["road"], road["app"]) for road in described["roads"]}
        for deliverable in self.deliverables:
            self.assertIn(("install, open, remove through the list", deliverable.app.name), roads)
        self.assertEqual(len(self.deliverables) + 7, len(roads), roads)
        self.assertEqual([], [road["road"] for road in described["roads"] if road["skipped"]], printed)
        self.assertIn("stand-in", described["browser"])
        self.assertTrue(described["powershell"])
        # A picture of every box the roads answered one by one.
        pictures = sorted(p.name for p in self.machine.path(report / "pictures").iterdir())
        self.assertEqual(sorted(name for road in described["roads"] for name in road["pictures"]), pictures)
        self.assertGreaterEqual(len(pictures), 4 * len(self.deliverables))
        for picture in pictures:
            self.assertEqual(b"BM", self.machine.path(report / "pictures" / picture).read_bytes()[:2])
        junit = self.machine.path(report / "junit.xml").read_text(encoding="utf-8")
        self.assertIn(f'tests="{len(roads)}" failures="0"', junit)
        self.assertEqual(before, self.machine_state())

    def test_a_setup_that_never_shows_its_box_fails_its_roads_and_the_machine_is_put_back(self):
        before = self.machine_state()
        broken = self.deliverables[-1]
        # A program that starts and ends at once, as a setup whose script never comes up.
        kit = self.unpack({broken.setup.name: self.machine.programs / "browser-stand-in.exe"})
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

    def test_refuses_to_start_where_an_app_is_installed_and_removes_nothing(self):
        machine = self.machine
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


if __name__ == "__main__":
    KIT_ZIP = Path(sys.argv.pop(1))
    unittest.main(argv=sys.argv[:1], verbosity=2)
