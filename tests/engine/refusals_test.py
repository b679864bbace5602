"""Installs that stop before they change anything, on the engine: a shortcut of
the user's own with the app's name on the Desktop, no browser on the machine,
and No to the first question.

    refusals_test.py --machine MACHINE --setups SLUG
"""
from pathlib import PureWindowsPath

from engine_case import EngineCase, main
from tirvanta.promises import described_box


class RefusalTest(EngineCase):
    def setUp(self):
        deliverable = self.deliverables[0]
        self.app = deliverable.app
        self.machine.reset([self.app])
        self.setup_path = self.machine.download(deliverable.setup)
        self.question = described_box("installQuestion", name=self.app.name)

    def assertNothingWritten(self, but=()):
        machine = self.machine
        self.assertFalse(machine.path(machine.maker_folder).exists(), "the maker folder was made")
        self.assertEqual(list(but), [link for link in self.app.links if machine.path(link).exists()], "shortcuts")
        self.assertIsNone(machine.registration(self.app), "the app was registered")

    def test_stops_at_a_shortcut_of_the_users_own(self):
        edge = self.machine.place_browser("ProgramFiles", "Edge")
        link = self.app.desktop_link
        self.machine.make_shortcut(link, PureWindowsPath(r"C:\windows\notepad.exe"), "", "Catatan saya")
        before = self.machine.path(link).read_bytes()
        run = self.machine.run([self.setup_path], self.app.name, answers=["Yes"])
        self.assertBoxes(run, [self.question, described_box("shortcutInTheWay", name=self.app.name, path=link)],
                         exit_status=1)
        self.assertEqual(before, self.machine.path(link).read_bytes(), "the user's shortcut was changed")
        self.assertNothingWritten(but=[link])
        self.assertEqual([], self.machine.browser_starts(edge))

    def test_stops_without_a_browser(self):
        run = self.machine.run([self.setup_path], self.app.name, answers=["Yes"])
        self.assertBoxes(run, [self.question, described_box("noBrowser", name=self.app.name)], exit_status=1)
        self.assertNothingWritten()

    def test_changes_nothing_when_the_user_says_no(self):
        edge = self.machine.place_browser("ProgramFiles", "Edge")
        run = self.machine.run([self.setup_path], self.app.name, answers=["No"])
        self.assertBoxes(run, [self.question], exit_status=0)
        self.assertNothingWritten()
        # Started and ended, the browser left its record; still running, it is among the script's programs.
        self.assertEqual([], self.machine.browser_starts(edge), "the browser was started")
        self.assertNotIn(edge.name, run.still_running, "the browser was started")


if __name__ == "__main__":
    main()
