"""A user's whole road with one setup on the engine: the downloaded setup
installs the app (Microsoft Edge and Google Chrome both present), the app
opens from its Desktop shortcut, and Windows removes it through the list of
installed programs.

    install_test.py RIG_DIR PROGRAM_DIR INSPECT_SETUP PROFILES_DIR WEB_ORIGIN SETUP_EXE
"""
from engine_case import EngineCase, main


class InstallOpenRemoveTest(EngineCase):
    def test_installs_opens_and_removes_the_app(self):
        machine = self.machine
        deliverable = self.deliverables[0]
        app = deliverable.app
        # Chrome at the first root searched, Edge at the last: Edge still wins.
        machine.place_browser("ProgramFiles(x86)", "Chrome")
        edge = machine.place_browser("LOCALAPPDATA", "Edge")
        downloaded = machine.download(deliverable.setup)

        with self.subTest("install"):
            run = machine.run([downloaded], app.name, answers=["Yes", "Yes"])
            self.assertBoxes(run, [
                f"{app.name} | YesNo | Question | Pasang {app.name} dan buat pintasan di Desktop serta menu Start?",
                f"{app.name} | YesNo | Information | {app.name} sudah terpasang. Buka sekarang?",
            ], exit_status=0)
            self.assertTrue(machine.wait_for_starts(edge, 1), f"the browser was not started: {run.still_running}")
            self.assertEqual([[f"--app={app.url}"]], [start["arguments"] for start in machine.browser_starts(edge)])

        with self.subTest("files"):
            self.assertEqual(sorted([app.icon.name, app.uninstaller.name]),
                             sorted(path.name for path in machine.path(app.folder).iterdir()))
            self.assertEqual(deliverable.icon, machine.path(app.icon).read_bytes(), "the icon file")
            self.assertEqual(deliverable.setup.read_bytes(), machine.path(app.uninstaller).read_bytes(),
                             "Uninstall.exe is a copy of the setup")

        for link in app.links:
            with self.subTest("shortcut", link=link):
                self.assertEqual({"target": str(edge), "arguments": f"--app={app.url}",
                                  "working-directory": str(edge.parent), "icon-location": str(app.icon),
                                  "description": f"Tirvanta - {app.name}"}, machine.shortcut(link))

        with self.subTest("registration"):
            self.assertEqual({"DisplayName": ("REG_SZ", app.name), "DisplayVersion": ("REG_SZ", "1.0.0"),
                              "Publisher": ("REG_SZ", "Tirvanta"), "DisplayIcon": ("REG_SZ", str(app.icon)),
                              "InstallLocation": ("REG_SZ", str(app.folder)),
                              "UninstallString": ("REG_SZ", f'"{app.uninstaller}" --uninstall')},
                             machine.registration(app))
            self.assertEqual(app.name, machine.installed_programs().get(app.key), "the list of installed programs")

        with self.subTest("open from the Desktop shortcut"):
            status = machine.rig.run(["wine", "start", "/unix", machine.path(app.desktop_link)])
            self.assertEqual(0, status, "exit status of start")
            self.assertTrue(machine.wait_for_starts(edge, 2), "the shortcut did not start the browser")
            self.assertEqual({"arguments": [f"--app={app.url}"], "current-directory": str(edge.parent)},
                             machine.browser_starts(edge)[-1])

        with self.subTest("remove through the list of installed programs"):
            run = machine.run(["uninstaller", "--remove", app.key], app.name, answers=["Yes"])
            self.assertBoxes(run, [
                f"{app.name} | YesNo | Question | Hapus {app.name} dari Windows? "
                "Akun dan data di Tirvanta tetap tersimpan.",
                f"{app.name} | OK | None | {app.name} sudah dihapus dari Windows.",
            ], exit_status=0)
            self.assertEqual([], [link for link in app.links if machine.path(link).exists()], "shortcuts left")
            self.assertIsNone(machine.registration(app), "registration left")
            self.assertNotIn(app.key, machine.installed_programs())
            self.assertEqual([], list(machine.path(machine.maker_folder).iterdir()),
                             "only the empty maker folder stays")
            self.assertEqual(2, len(machine.browser_starts(edge)), "the removal started the browser")


if __name__ == "__main__":
    main()
