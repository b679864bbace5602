"""What every engine test starts from: its command line, the machine, and the
apps of the setups it runs, with the values their profiles give them.

    <test>.py RIG_DIR PROGRAM_DIR INSPECT_SETUP PROFILES_DIR WEB_ORIGIN SETUP_EXE...
"""
import sys
import unittest
from dataclasses import dataclass
from pathlib import Path

from machine import Machine

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "image"))
import inspected_setup  # noqa: E402


@dataclass
class Deliverable:
    setup: Path
    app: object
    # The icon file the build made for the app, as the inspector reads it out of the setup.
    icon: bytes


class EngineCase(unittest.TestCase):
    machine = None
    deliverables = []

    @classmethod
    def setUpClass(cls):
        rig_dir, programs, inspect_setup, profiles, web_origin, *setups = sys.argv[1:]
        cls.machine = Machine(rig_dir, programs)
        cls.deliverables = []
        for setup in map(Path, setups):
            values = inspected_setup.expected_profile(profiles, setup.stem.removesuffix("Setup"), web_origin)
            cls.deliverables.append(Deliverable(setup, cls.machine.app(values["name"], values["slug"], values["url"]),
                                                inspected_setup.extract(inspect_setup, setup).icon))
        cls.machine.reset([deliverable.app for deliverable in cls.deliverables])

    def assertBoxes(self, run, expected, exit_status):
        """The run showed exactly these boxes (caption | buttons | icon | text) and no other window, and its
        script ended so."""
        self.assertEqual(expected, [box.describe() for box in run.boxes], run.describe())
        self.assertEqual([], run.other_windows, "windows beside the first box")
        self.assertEqual(exit_status, run.exit_status, f"exit status of the script\n{run.describe()}")
        self.assertEqual(0, run.launcher_status, "exit status of the launcher")


def main():
    unittest.main(argv=sys.argv[:1], verbosity=2)
