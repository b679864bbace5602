"""Two apps of the maker side by side on one machine: both install, and
removing one through the list of installed programs leaves every item of the
other, which still opens and is removed whole after it, and the maker's
folder.

    side_by_side_test.py --machine MACHINE --setups SLUG SLUG
"""
from engine_case import EngineCase, main


class SideBySideTest(EngineCase):
    def test_removing_one_app_leaves_the_other(self):
        machine = self.machine
        browser = machine.place_browsers()
        removed, kept = self.deliverables
        for deliverable in self.deliverables:
            self.install(deliverable.app, machine.download(deliverable.setup), browser, open_now="No")
        for deliverable in self.deliverables:
            self.assertInstalled(deliverable, browser)

        self.remove(removed.app)
        self.assertInstalled(kept, browser)
        self.open_from_desktop(kept.app, browser)

        self.remove(kept.app)
        self.assertEqual([], list(machine.path(machine.maker_folder).iterdir()), "only the empty maker folder stays")


if __name__ == "__main__":
    main()
