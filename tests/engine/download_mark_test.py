"""The browser's mark of a download (the Zone.Identifier stream) on the
engine. Windows' copy of a file takes its streams along, so an install that
kept the copy as it is would leave an Uninstall.exe that Windows checks as a
download at every start. Wine's copy takes no streams; the mark is therefore
staged on the installed Uninstall.exe as Windows' copy leaves it, and each
install from the marked download, or from the marked Uninstall.exe itself,
must take it away while the download keeps its own.

    download_mark_test.py --machine MACHINE --setups SLUG... [--from PRODUCT]
"""
from engine_case import EngineCase, main


class DownloadMarkTest(EngineCase):
    def test_uninstall_exe_loses_the_mark_that_the_download_keeps(self):
        machine = self.machine
        browser = machine.place_browsers()
        for deliverable in self.deliverables:
            app = deliverable.app
            downloaded = machine.download(deliverable.setup)
            self.assertIsNotNone(machine.download_mark(downloaded), "the machine's browser marks downloads")
            self.install(app, downloaded, browser, open_now="No")
            for started in downloaded, app.uninstaller:
                with self.subTest("install again", app=app.name, started=started):
                    machine.mark_as_downloaded(app.uninstaller)
                    self.install(app, started, browser, open_now="No")
                    self.assertInstalled(deliverable, browser)
                    self.assertMarks(app)
            self.remove(app)


if __name__ == "__main__":
    main()
