"""What every engine test starts from: its options, the machine it runs on (one of field_machines.py, staged in
its Windows' rig), the apps of the setups it runs, with the values their profiles give them, and the steps and
checks of a user's whole road with one app.

    <test>.py --machine MACHINE [--setups SLUG...] [--from PRODUCT]

The setups are the build's, or those of a product of the tests (signed-setups).
"""
import argparse
import functools
import sys
import unittest
from dataclasses import dataclass
from pathlib import Path, PureWindowsPath

from tirvanta import inspected_setup
from tirvanta.field_machines import MACHINES
from tirvanta.machine import DOWNLOAD_MARK, Machine
from tirvanta.promises import PROMISES, described_box, registration_values, shortcut_field
from tirvanta.test_paths import BUILD

PARSER = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
PARSER.add_argument("--machine", required=True, choices=sorted(MACHINES))
PARSER.add_argument("--setups", nargs="+", default=[], metavar="SLUG")
PARSER.add_argument("--from", dest="product", metavar="PRODUCT")


@functools.cache
def options():
    return PARSER.parse_args()


def rig_of(field):
    """The folder of the rig of `field`'s Windows."""
    return BUILD.rig(field.windows.rig_name)


@dataclass
class Deliverable:
    setup: Path
    app: object
    # The icon file the build made for the app, as the inspector reads it out of the setup.
    icon: bytes


class EngineCase(unittest.TestCase):
    machine = None
    deliverables = []

    @classmethod
    def setUpClass(cls):
        field = MACHINES[options().machine]
        cls.machine = Machine(rig_of(field), BUILD.test_programs, field)
        cls.deliverables = []
        for slug in options().setups:
            setup = BUILD.setup(slug, options().product)
            values = inspected_setup.expected_profile(BUILD.profiles, slug, BUILD.web_origin)
            cls.deliverables.append(Deliverable(setup, cls.machine.app(values["name"], values["slug"], values["url"]),
                                                inspected_setup.extract(BUILD.inspector, setup).icon))
        cls.machine.reset([deliverable.app for deliverable in cls.deliverables])
        cls.machine.stage()

    def assertBoxes(self, run, expected, exit_status):
        """The run showed exactly these boxes (caption | buttons | icon | text) and no other window, and its
        script ended so."""
        self.assertEqual(expected, [box.describe() for box in run.boxes], run.describe())
        self.assertEqual([], run.other_windows, "windows beside the first box")
        self.assertEqual(exit_status, run.exit_status, f"exit status of the script\n{run.describe()}")
        self.assertEqual(0, run.launcher_status, "exit status of the launcher")

    # A user's road with one app ---------------------------------------------

    def install(self, app, program, browser, open_now):
        """Runs the setup (or Uninstall.exe) `program` as a user does, from its folder, answering Yes and then
        `open_now`: both boxes as the user reads them, and with Yes the browser started with the one
        argument."""
        starts = len(self.machine.browser_starts(browser))
        run = self.machine.run([program], app.name, answers=["Yes", open_now],
                               cwd=self.machine.path(PureWindowsPath(program).parent))
        self.assertBoxes(run, [described_box("installQuestion", name=app.name),
                               described_box("installed", name=app.name)], exit_status=0)
        if open_now == "Yes":
            self.assertTrue(self.machine.wait_for_starts(browser, starts + 1),
                            f"the browser was not started: {run.still_running}")
            self.assertEqual([shortcut_field("arguments", url=app.url)], self.machine.browser_starts(browser)[-1]["arguments"])
        return run

    def assertInstalled(self, deliverable, browser, uninstaller_bytes=None):
        """Every item of a complete install, read back by readers of their own: the folder with the icon and
        Uninstall.exe (a copy of the setup, or `uninstaller_bytes`), the shortcuts, the registration
        and the entry in the list of installed programs."""
        machine, app = self.machine, deliverable.app
        with self.subTest("files", app=app.name):
            self.assertEqual(sorted([app.icon.name, app.uninstaller.name]),
                             sorted(path.name for path in machine.path(app.folder).iterdir()))
            self.assertEqual(deliverable.icon, machine.path(app.icon).read_bytes(), "the icon file")
            self.assertEqual(uninstaller_bytes or deliverable.setup.read_bytes(),
                             machine.path(app.uninstaller).read_bytes(), "Uninstall.exe")
        for link in app.links:
            with self.subTest("shortcut", link=link):
                fields = machine.shortcut(link)
                self.assertEqual({"arguments": shortcut_field("arguments", url=app.url),
                                  "description": shortcut_field("description", name=app.name)},
                                 {key: fields[key] for key in ("arguments", "description")})
                for key, path in ("target", browser), ("working-directory", browser.parent), ("icon-location",
                                                                                              app.icon):
                    self.assertNamesPath(path, fields[key], f"the shortcut's {key}")
        with self.subTest("registration", app=app.name):
            promised = registration_values(name=app.name, icon=app.icon, folder=app.folder,
                                           uninstaller=app.uninstaller)
            self.assertEqual({name: ("REG_SZ", value) for name, value in promised.items()}, machine.registration(app))
            self.assertEqual(app.name, machine.installed_programs().get(app.key), "the list of installed programs")

    def assertNamesPath(self, expected, written, what):
        """`written`, a path as the shell object keeps it, is `expected`: the same text where the machine's ANSI
        code page writes every letter of it, else a text in that code page that names the same file."""
        machine = self.machine
        if machine.writes(str(expected)):
            self.assertEqual(str(expected), written, what)
            return
        self.assertTrue(machine.writes(written), f"{what} {written!r} holds letters outside the code page")
        self.assertEqual(machine.path(expected).resolve(), machine.unix_file(written), f"{what} {written!r}")

    def open_from_desktop(self, app, browser):
        """Opens the app from its Desktop shortcut, as a double click does: the browser starts in its own
        folder with the one argument."""
        link = self.machine.path(app.desktop_link)
        self.assertTrue(link.exists(), f"no shortcut at {app.desktop_link}")
        starts = len(self.machine.browser_starts(browser))
        self.machine.rig.check(["wine", "start", "/unix", link])
        self.assertTrue(self.machine.wait_for_starts(browser, starts + 1), "the shortcut did not start the browser")
        start = self.machine.browser_starts(browser)[-1]
        self.assertEqual([shortcut_field("arguments", url=app.url)], start["arguments"])
        self.assertNamesPath(browser.parent, start["current-directory"], "the browser's current directory")

    def assertMarks(self, app):
        """Uninstall.exe carries no mark of a download, and the downloaded setup keeps the one the browser
        gave it, if any."""
        machine = self.machine
        self.assertIsNone(machine.download_mark(app.uninstaller), "the mark of a download on Uninstall.exe")
        self.assertEqual(DOWNLOAD_MARK if machine.field.marked_download else None,
                         machine.download_mark(machine.downloaded(app.slug)), "the mark of the downloaded setup")

    def remove(self, app):
        """Removes the app the way the machine's user does, answering Yes: from Windows' list of installed
        programs, as Uninstall.exe from inside the app's folder, or as the setup from its download
        folder. Both boxes, and nothing of the app left on the machine."""
        machine = self.machine
        downloaded = machine.downloaded(app.slug)
        command, folder = {
            "list of installed programs": (["uninstaller", "--remove", app.key], None),
            "app folder": ([app.uninstaller, PROMISES["uninstallSwitch"]], app.folder),
            "download folder": ([downloaded, PROMISES["uninstallSwitch"]], downloaded.parent),
        }[machine.field.removal]
        run = machine.run(command, app.name, answers=["Yes"], cwd=folder and machine.path(folder))
        self.assertBoxes(run, [described_box("removeQuestion", name=app.name),
                               described_box("removed", name=app.name)], exit_status=0)
        self.assertEqual([], self.machine.installed_parts(app), "what the removal left")
        self.assertNotIn(app.key, self.machine.installed_programs())
        return run


def main():
    unittest.main(argv=sys.argv[:1], verbosity=2)
