"""A setup that carries the read-only attribute, as one copied from a disc, a
write-protected stick or a share, or unpacked by an archiver that keeps
attributes, on the engine: its install leaves an Uninstall.exe that is not
read-only, and the removal through the list of installed programs leaves
nothing; an older install's read-only Uninstall.exe and icon are installed
over and removed, while a read-only file of the user's in the app's folder
stays with the folder.

Wine backs the read-only attribute with the file's write bits, so this runs,
as an ordinary user's programs do, where those bits count: as root, without
the capabilities that pass over file permissions.

    read_only_test.py --machine MACHINE --setups SLUG
"""
import stat

from engine_case import EngineCase, main

WRITE_BITS = stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH
CAP_DAC_OVERRIDE = 1


def passes_over_file_permissions():
    """Whether this process may write what a file's permissions forbid, as root with CAP_DAC_OVERRIDE may."""
    with open("/proc/self/status", encoding="ascii") as status:
        effective = next(int(line.split()[1], 16) for line in status if line.startswith("CapEff:"))
    return bool(effective & 1 << CAP_DAC_OVERRIDE)


class ReadOnlySetupTest(EngineCase):
    def setUp(self):
        if passes_over_file_permissions():
            self.fail("run where file permissions do not count, nor therefore Windows' read-only attribute")
        self.deliverable = self.deliverables[0]
        self.app = self.deliverable.app
        self.machine.reset([self.app])
        self.browser = self.machine.place_browsers()
        self.setup_path = self.machine.download(self.deliverable.setup)

    def set_read_only(self, *paths):
        for path in paths:
            file = self.machine.path(path)
            file.chmod(file.stat().st_mode & ~WRITE_BITS)

    def assertWritable(self, path):
        self.assertNotEqual(0, self.machine.path(path).stat().st_mode & stat.S_IWUSR, f"{path} is read-only")

    def test_a_read_only_setup_installs_an_uninstaller_that_removes_the_app_whole(self):
        self.set_read_only(self.setup_path)
        self.install(self.app, self.setup_path, self.browser, open_now="No")
        self.assertInstalled(self.deliverable, self.browser)
        self.assertWritable(self.app.uninstaller)
        self.remove(self.app)

    def test_installs_over_an_older_read_only_uninstaller(self):
        self.install(self.app, self.setup_path, self.browser, open_now="No")
        self.set_read_only(self.app.uninstaller)
        self.install(self.app, self.setup_path, self.browser, open_now="No")
        self.assertInstalled(self.deliverable, self.browser)
        self.assertWritable(self.app.uninstaller)

    def test_removes_the_apps_own_read_only_files_and_keeps_the_users(self):
        self.install(self.app, self.setup_path, self.browser, open_now="No")
        users_file = self.app.folder / "catatan.txt"
        self.machine.path(users_file).write_text("punya saya")
        self.set_read_only(self.app.icon, self.app.uninstaller, users_file)
        run = self.machine.run(["uninstaller", "--remove", self.app.key], self.app.name, answers=["Yes"])
        self.assertEqual(0, run.exit_status, run.describe())
        self.assertEqual(["folder"], self.machine.installed_parts(self.app))
        self.assertEqual([users_file.name], [path.name for path in self.machine.path(self.app.folder).iterdir()])


if __name__ == "__main__":
    main()
