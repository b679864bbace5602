"""Removing the app on the engine when the user has made some of its places
their own: a shortcut of the user's in place of the app's Desktop shortcut and
a file of the user's in the app's folder survive the removal through Windows'
list of installed programs and a second removal from the setup, which still
confirms. No to the question of the removal leaves everything in place.

    removal_test.py --machine MACHINE --setups SLUG
"""
from pathlib import PureWindowsPath

from engine_case import EngineCase, main
from tirvanta.promises import PROMISES, described_box, shortcut_field


class RemovalTest(EngineCase):
    def setUp(self):
        deliverable = self.deliverables[0]
        self.app = deliverable.app
        self.machine.reset([self.app])
        edge = self.machine.place_browser("ProgramFiles(x86)", "Edge")
        self.setup_path = self.machine.download(deliverable.setup)
        self.install(self.app, self.setup_path, edge, open_now="No")
        self.question = described_box("removeQuestion", name=self.app.name)
        self.removed = described_box("removed", name=self.app.name)

    def test_leaves_what_the_user_made_their_own(self):
        machine = self.machine
        link = self.app.desktop_link
        machine.path(link).unlink()
        machine.make_shortcut(link, PureWindowsPath(r"C:\windows\notepad.exe"), shortcut_field("arguments", url=self.app.url),
                              "Pintasan saya")
        users_link = machine.path(link).read_bytes()
        users_file = machine.path(self.app.folder / "catatan.txt")
        users_file.write_text("punya saya")

        run = machine.run(["uninstaller", "--remove", self.app.key], self.app.name, answers=["Yes"])
        self.assertBoxes(run, [self.question, self.removed], exit_status=0)
        self.assertLeftOnlyTheUsers(users_link, users_file)

        # The registration has gone, so the second removal comes from the setup itself.
        run = machine.run([self.setup_path, PROMISES["uninstallSwitch"]], self.app.name, answers=["Yes"])
        self.assertBoxes(run, [self.question, self.removed], exit_status=0)
        self.assertLeftOnlyTheUsers(users_link, users_file)

    def assertLeftOnlyTheUsers(self, users_link, users_file):
        machine = self.machine
        self.assertEqual(users_link, machine.path(self.app.desktop_link).read_bytes(), "the user's shortcut")
        self.assertFalse(machine.path(self.app.programs_link).exists(), "the app's Start-menu shortcut")
        self.assertEqual([users_file.name], [path.name for path in machine.path(self.app.folder).iterdir()],
                         "the app's folder holds only the user's file")
        self.assertIsNone(machine.registration(self.app))
        self.assertNotIn(self.app.key, machine.installed_programs())

    def test_leaves_everything_when_the_user_says_no(self):
        machine = self.machine
        items = [self.app.icon, self.app.uninstaller, *self.app.links]
        before = {item: machine.path(item).read_bytes() for item in items}
        registration = machine.registration(self.app)
        run = machine.run(["uninstaller", "--remove", self.app.key], self.app.name, answers=["No"])
        self.assertBoxes(run, [self.question], exit_status=0)
        self.assertEqual(before, {item: machine.path(item).read_bytes() for item in items})
        self.assertEqual(registration, machine.registration(self.app))


if __name__ == "__main__":
    main()
