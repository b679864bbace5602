"""Installing again over a complete install on the engine: from the setup, over
shortcuts that differ from the app's only in letter case, and from the
installed Uninstall.exe started without arguments. Each run succeeds, the real
shell object recognises the app's shortcuts as its own, and Uninstall.exe is
not copied onto itself.

    reinstall_test.py --machine MACHINE --setups SLUG
"""
from engine_case import EngineCase, main
from tirvanta.promises import shortcut_field


class ReinstallTest(EngineCase):
    def setUp(self):
        self.deliverable = self.deliverables[0]
        self.app = self.deliverable.app
        self.machine.reset([self.app])
        self.chrome = self.machine.place_browser("ProgramFiles", "Chrome")
        self.setup_path = self.machine.download(self.deliverable.setup)
        self.install(self.app, self.setup_path, self.chrome, open_now="No")

    def test_installs_again_over_a_complete_install(self):
        # A browser found now that was not there before: the shortcuts are written again.
        edge = self.machine.place_browser("ProgramFiles", "Edge")
        self.machine.path(self.app.icon).write_bytes(b"an older icon")
        self.install(self.app, self.setup_path, edge, open_now="No")
        self.assertInstalled(self.deliverable, edge)

    def test_takes_shortcuts_that_differ_only_in_letter_case_as_its_own(self):
        for link in self.app.links:
            self.machine.make_shortcut(link, self.chrome, shortcut_field("arguments", url=self.app.url).upper(),
                                       shortcut_field("description", name=self.app.name).upper())
        self.install(self.app, self.setup_path, self.chrome, open_now="No")
        self.assertInstalled(self.deliverable, self.chrome)

    def test_installs_again_from_the_installed_uninstaller_without_copying_it_onto_itself(self):
        uninstaller = self.machine.path(self.app.uninstaller)
        before = uninstaller.stat()
        self.install(self.app, self.app.uninstaller, self.chrome, open_now="No")
        after = uninstaller.stat()
        self.assertEqual((before.st_ino, before.st_mtime_ns), (after.st_ino, after.st_mtime_ns),
                         "Uninstall.exe was written")
        self.assertInstalled(self.deliverable, self.chrome)


if __name__ == "__main__":
    main()
