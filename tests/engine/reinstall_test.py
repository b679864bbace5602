"""Installing again over a complete install on the engine: from the setup, over
shortcuts that differ from the app's only in letter case, and from the
installed Uninstall.exe started without arguments. Each run succeeds, the real
shell object recognises the app's shortcuts as its own, and Uninstall.exe is
not copied onto itself.

    reinstall_test.py RIG_DIR PROGRAM_DIR INSPECT_SETUP PROFILES_DIR WEB_ORIGIN SETUP_EXE
"""
from engine_case import EngineCase, main


class ReinstallTest(EngineCase):
    def setUp(self):
        deliverable = self.deliverables[0]
        self.app = deliverable.app
        self.machine.reset([self.app])
        self.chrome = self.machine.place_browser("ProgramFiles", "Chrome")
        self.setup_path = self.machine.download(deliverable.setup)
        self.install(self.setup_path)

    def install(self, program, *arguments):
        run = self.machine.run([program, *arguments], self.app.name, answers=["Yes", "No"])
        self.assertBoxes(run, [
            f"{self.app.name} | YesNo | Question | Pasang {self.app.name} dan buat pintasan di Desktop serta menu Start?",
            f"{self.app.name} | YesNo | Information | {self.app.name} sudah terpasang. Buka sekarang?",
        ], exit_status=0)

    def assertInstalledWith(self, browser):
        app = self.app
        for link in app.links:
            self.assertEqual({"target": str(browser), "arguments": f"--app={app.url}",
                              "working-directory": str(browser.parent), "icon-location": str(app.icon),
                              "description": f"Tirvanta - {app.name}"}, self.machine.shortcut(link), link)
        registration = self.machine.registration(self.app)
        self.assertEqual((6, ("REG_SZ", f'"{app.uninstaller}" --uninstall')),
                         (len(registration), registration.get("UninstallString")))
        self.assertEqual(self.deliverables[0].setup.read_bytes(), self.machine.path(app.uninstaller).read_bytes())

    def test_installs_again_over_a_complete_install(self):
        # A browser found now that was not there before: the shortcuts are written again.
        edge = self.machine.place_browser("ProgramFiles", "Edge")
        self.machine.path(self.app.icon).write_bytes(b"an older icon")
        self.install(self.setup_path)
        self.assertInstalledWith(edge)
        self.assertEqual(self.deliverables[0].icon, self.machine.path(self.app.icon).read_bytes())

    def test_takes_shortcuts_that_differ_only_in_letter_case_as_its_own(self):
        for link in self.app.links:
            self.machine.make_shortcut(link, self.chrome, f"--app={self.app.url}".upper(),
                                       f"Tirvanta - {self.app.name}".upper())
        self.install(self.setup_path)
        self.assertInstalledWith(self.chrome)

    def test_installs_again_from_the_installed_uninstaller_without_copying_it_onto_itself(self):
        uninstaller = self.machine.path(self.app.uninstaller)
        before = uninstaller.stat()
        self.install(uninstaller)
        after = uninstaller.stat()
        self.assertEqual((before.st_ino, before.st_mtime_ns), (after.st_ino, after.st_mtime_ns),
                         "Uninstall.exe was written")
        self.assertInstalledWith(self.chrome)


if __name__ == "__main__":
    main()
