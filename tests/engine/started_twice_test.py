"""A setup started twice, as a user who clicks it again while Windows
PowerShell starts: two questions come, and both are answered Yes as close
together as a user can, each box through its own button; then the same for
the removal from Windows' list of installed programs. Each run ends with its
own last box and status 0, no error box is shown, every script host ends, and
the result is the complete install and then the complete removal. Where the
first run ends in an error box (a shortcut of the user's own in the way), it
lets go of the app's lock before that box: the second run shows its own next
box while the first one is still open, and no script host is left waiting.

    started_twice_test.py --machine MACHINE --setups SLUG
"""
from pathlib import PureWindowsPath

from engine_case import EngineCase, main
from tirvanta.promises import box
from tirvanta.wine_rig import POWERSHELL


class StartedTwiceTest(EngineCase):
    def setUp(self):
        self.machine.reset([deliverable.app for deliverable in self.deliverables])

    def assertBothRuns(self, result, texts, exit_status=0):
        """Both launchers ended at once with 0, and both script hosts showed exactly `texts` and ended with
        `exit_status`."""
        launcher_statuses, boxes, statuses = result
        self.assertEqual([0, 0], launcher_statuses, "exit statuses of the launchers")
        self.assertEqual(2, len(boxes), f"the script hosts that showed boxes: {boxes}")
        for host, shown in boxes.items():
            self.assertEqual(texts, shown, f"the boxes of script host {host}")
        self.assertEqual({host: exit_status for host in boxes}, statuses, "exit statuses of the scripts")
        self.assertEqual([], self.machine.rig.prefix_processes(str(POWERSHELL)), "a script host still runs")

    def test_two_starts_at_once_install_and_then_remove_the_app(self):
        machine = self.machine
        deliverable = self.deliverables[0]
        app = deliverable.app
        browser = machine.place_browsers()
        setup = machine.download(deliverable.setup)

        installs = machine.run_together([setup], app.name, 2, ["Yes", "No"],
                                        cwd=machine.path(PureWindowsPath(setup).parent))
        self.assertBothRuns(installs, [box("installQuestion", name=app.name)["text"],
                                       box("installed", name=app.name)["text"]])
        self.assertInstalled(deliverable, browser)
        self.assertEqual([], machine.browser_starts(browser), "the browser was started")

        removals = machine.run_together(["uninstaller", "--remove", app.key], app.name, 2, ["Yes", "OK"])
        self.assertBothRuns(removals, [box("removeQuestion", name=app.name)["text"],
                                       box("removed", name=app.name)["text"]])
        self.assertEqual([], machine.installed_parts(app), "what the removals left")
        self.assertNotIn(app.key, machine.installed_programs())

    def test_a_first_run_that_ends_in_an_error_box_lets_the_second_go_on_meanwhile(self):
        machine = self.machine
        deliverable = self.deliverables[0]
        app = deliverable.app
        browser = machine.place_browsers()
        link = app.desktop_link
        machine.make_shortcut(link, PureWindowsPath(r"C:\windows\notepad.exe"), "", "Catatan saya")
        setup = machine.download(deliverable.setup)

        # The second round is answered only once both error boxes are on screen together: the run that took
        # the lock first keeps its box open until then.
        refusals = machine.run_together([setup], app.name, 2, ["Yes", "OK"],
                                        cwd=machine.path(PureWindowsPath(setup).parent))
        self.assertBothRuns(refusals, [box("installQuestion", name=app.name)["text"],
                                       box("shortcutInTheWay", name=app.name, path=link)["text"]], exit_status=1)
        self.assertEqual([f"shortcut {link}"], machine.installed_parts(app), "what the runs left")
        self.assertEqual([], machine.browser_starts(browser), "the browser was started")


if __name__ == "__main__":
    main()
