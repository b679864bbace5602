"""A user whose paths the ANSI code page cannot write, on a Windows whose file
system object gives no short paths (Wine's own scrrun.dll): the install stops
after its question with the sentence that says why, before any change, and
writes no shortcut anywhere, the root of the drive included, where a path
without its folder's short form would put it.

    short_path_refusal_test.py RIG_DIR PROGRAM_DIR INSPECT_SETUP PROFILES_DIR WEB_ORIGIN MACHINE SETUP_EXE
"""
from pathlib import PureWindowsPath

from engine_case import EngineCase, main


class ShortPathRefusalTest(EngineCase):
    def test_stops_before_any_change_and_says_why(self):
        machine = self.machine
        deliverable = self.deliverables[0]
        app = deliverable.app
        browser = machine.place_browsers()
        setup = machine.download(deliverable.setup)
        run = machine.run([setup], app.name, answers=["Yes"], cwd=machine.path(PureWindowsPath(setup).parent))
        self.assertBoxes(run, [
            f"{app.name} | YesNo | Question | Pasang {app.name} dan buat pintasan di Desktop serta menu Start?",
            f"{app.name} | OK | Error | Pintasan tidak dapat dibuat untuk {app.desktop_link} karena hurufnya di luar "
            "Bahasa untuk program non-Unicode dan salah satu foldernya tidak punya nama pendek 8.3 yang dapat "
            "ditulis dalam bahasa itu.",
        ], exit_status=1)
        self.assertEqual([], machine.installed_parts(app), "what the install wrote")
        self.assertFalse(machine.path(machine.maker_folder).exists(), "the maker folder was made")
        self.assertFalse(machine.path(PureWindowsPath("C:\\", f"{app.name}.lnk")).exists(),
                         "a shortcut at the root of the drive")
        self.assertEqual([], list(machine.path(machine.rig.profile).rglob(f"{app.name}.lnk")), "shortcuts")
        self.assertEqual([], machine.browser_starts(browser), "the browser was started")


if __name__ == "__main__":
    main()
