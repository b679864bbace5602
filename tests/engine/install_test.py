"""A user's whole road with each setup on one machine of field_machines.py:
the setup, started from where the machine's user keeps downloads, installs
the app; the complete install is read back, with no mark of a download on
Uninstall.exe while the download keeps its own; the app opens from its Desktop
shortcut; the user removes it the machine's way (through the list of installed
programs, from inside the app's folder or from the download folder), and only
the maker's folder stays.

    install_test.py --machine MACHINE --setups SLUG... [--from PRODUCT]
"""
from engine_case import EngineCase, main


class WholeRoadTest(EngineCase):
    def test_installs_opens_and_removes_each_app(self):
        machine = self.machine
        browser = machine.place_browsers()
        for deliverable in self.deliverables:
            app = deliverable.app
            downloaded = machine.download(deliverable.setup)
            with self.subTest("install", app=app.name, setup=downloaded):
                self.install(app, downloaded, browser, open_now="Yes")
            self.assertInstalled(deliverable, browser)
            self.assertMarks(app)
            with self.subTest("shortcuts made", app=app.name):
                # Only in the user's own Desktop and Programs folders, and one file when they are the same.
                made = set(machine.path(machine.rig.profile).rglob(f"{app.name}.lnk"))
                self.assertEqual({machine.path(link) for link in app.links}, made)
            with self.subTest("open from the Desktop shortcut", app=app.name):
                self.open_from_desktop(app, browser)
            with self.subTest(f"remove from the {machine.field.removal}", app=app.name):
                starts = len(machine.browser_starts(browser))
                self.remove(app)
                self.assertEqual(starts, len(machine.browser_starts(browser)), "the removal started the browser")
        self.assertEqual([], list(machine.path(machine.maker_folder).iterdir()), "only the empty maker folder stays")


if __name__ == "__main__":
    main()
