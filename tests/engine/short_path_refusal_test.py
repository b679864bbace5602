"""A user whose paths the ANSI code page cannot write, on a Windows whose file
system object gives no short paths (Wine's own scrrun.dll): the install stops
after its question with the sentence that says why, before any change, and
writes no shortcut anywhere, the root of the drive included, where a path
without its folder's short form would put it.

    short_path_refusal_test.py --machine MACHINE --setups SLUG
"""
from pathlib import PureWindowsPath

from engine_case import EngineCase, main
from tirvanta.promises import described_box


class ShortPathRefusalTest(EngineCase):
    def test_stops_before_any_change_and_says_why(self):
        machine = self.machine
        deliverable = self.deliverables[0]
        app = deliverable.app
        browser = machine.place_browsers()
        setup = machine.download(deliverable.setup)
        run = machine.run([setup], app.name, answers=["Yes"], cwd=machine.path(PureWindowsPath(setup).parent))
        self.assertBoxes(run, [described_box("installQuestion", name=app.name),
                               described_box("outsideCodePage", name=app.name, path=app.desktop_link)], exit_status=1)
        self.assertEqual([], machine.installed_parts(app), "what the install wrote")
        self.assertFalse(machine.path(machine.maker_folder).exists(), "the maker folder was made")
        self.assertFalse(machine.path(PureWindowsPath("C:\\", f"{app.name}.lnk")).exists(),
                         "a shortcut at the root of the drive")
        self.assertEqual([], list(machine.path(machine.rig.profile).rglob(f"{app.name}.lnk")), "shortcuts")
        self.assertEqual([], machine.browser_starts(browser), "the browser was started")


if __name__ == "__main__":
    main()
