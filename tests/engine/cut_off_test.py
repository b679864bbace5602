"""Runs cut off half-way, as by a power cut or Task Manager, then made again
on the engine. The script host is ended right after each change of an install
(the folder, the icon, Uninstall.exe, the first shortcut, the registration
key), and right after a removal has deleted the shortcuts; running the setup
again gives a complete install without an error box, and removing again
leaves nothing.

The script host is ended without a race: cut-off-at-call.exe holds it, as a
debugger, at each entry of the system call that makes the next change, and
ends it there, so the state is exactly the one after the change before.

    cut_off_test.py --machine MACHINE --setups SLUG
"""
from pathlib import PureWindowsPath

from engine_case import EngineCase, main


def without_drive(path):
    """The end of the names under which Windows' system calls see a file: "\\??\\C:\\..." for C:\\..."""
    return str(path)[len(PureWindowsPath(path).drive):]


class CutOffTest(EngineCase):
    def setUp(self):
        self.deliverable = self.deliverables[0]
        self.app = self.deliverable.app
        self.machine.reset([self.app])
        self.browser = self.machine.place_browsers()
        self.setup_path = self.machine.download(self.deliverable.setup)

    def cut_off(self, command, call, name, answer):
        """Runs `command`, answers its first question with `answer` and ends the script at the call; the
        name it was cut off at."""
        cutter = []
        run = self.machine.run(command, self.app.name, answers=[answer],
                               before_answer=lambda: cutter.append(self.machine.cut_off(self.app.name, call, name)))
        self.assertEqual(1, len(run.boxes), f"the script went on to another box\n{run.describe()}")
        self.assertEqual(1, run.exit_status, "the exit status that ending a program gives")
        return cutter[0]()

    def test_an_install_cut_off_after_each_change_is_completed_by_the_next_run(self):
        app = self.app
        desktop, programs = app.links
        # After the change: the call of the next change, the name it works on, and what is there then.
        changes = [
            ("the folder", "NtCreateFile", without_drive(app.icon), ["folder"]),
            ("the icon", "NtCreateFile", without_drive(app.uninstaller), ["folder", "icon"]),
            ("Uninstall.exe", "NtCreateFile", without_drive(desktop), ["folder", "icon", "uninstaller"]),
            ("a shortcut", "NtCreateFile", without_drive(programs),
             ["folder", "icon", "uninstaller", f"shortcut {desktop}"]),
            # The values are written into the key that was just made.
            ("the key", "NtSetValueKey", "", ["folder", "icon", "uninstaller", f"shortcut {desktop}",
                                             f"shortcut {programs}", "key"]),
        ]
        for change, call, name, left in changes:
            with self.subTest(f"ended after {change}"):
                self.machine.reset([app])
                self.machine.place_browsers()
                cut_at = self.cut_off([self.setup_path], call, name, "Yes")
                self.assertTrue(cut_at and cut_at.lower().endswith(name.lower()), f"cut off at {cut_at}")
                self.assertEqual(left, self.machine.installed_parts(app), "what the cut-off install left")

                self.install(app, self.setup_path, self.browser, open_now="No")
                self.assertInstalled(self.deliverable, self.browser)

    def test_a_removal_cut_off_after_the_shortcuts_is_completed_by_the_next_run(self):
        app = self.app
        self.install(app, self.setup_path, self.browser, open_now="No")
        # The next change after the shortcuts is the deletion of the registration key, whose values go
        # first.
        cut_at = self.cut_off(["uninstaller", "--remove", app.key], "NtDeleteValueKey", "", "Yes")
        self.assertIsNotNone(cut_at, "the removal ran to its end")
        self.assertEqual(["folder", "icon", "uninstaller", "key", "values"], self.machine.installed_parts(app),
                         "what the cut-off removal left")
        self.assertIn(app.key, self.machine.installed_programs(), "the app is still in the list to remove it")

        self.remove(app)


if __name__ == "__main__":
    main()
