"""`make pictures APP=SLUG OUT=DIR` in the publisher's copy of the source tree, as the README gives it for a new
app's own boxes: it installs and builds what it needs, takes each box's picture under Wine, and leaves no
process of its run behind, neither when it ends as it should, nor on a failure, nor when it is interrupted.

    pictures_test.py [--source DIR] [--tree DIR] --work DIR
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
import uuid

from tirvanta.publisher_tree import link_test_tools, processes_marked, publisher_environment, publisher_options, run

OPTIONS = publisher_options(__doc__, work=True)
SOURCE_DIR, TREE, WORK_DIR = OPTIONS.source, OPTIONS.tree, OPTIONS.work
APP = "VimraTobul"
# Each run's processes carry this variable, with a value of the run's own, in their environment, as every
# process it starts inherits it: Xvfb, the Wine server and every Wine program.
MARK = "TIRVANTA_PICTURES_RUN"
# A stopped run's processes have this long to go.
ENDING_SECONDS = 30


def marked():
    return f"{MARK}={uuid.uuid4().hex}"


def left_running(mark):
    """The processes of the run marked `mark` that are still there once it had time to end them."""
    deadline = time.monotonic() + ENDING_SECONDS
    while processes_marked(mark) and time.monotonic() < deadline:
        time.sleep(0.2)
    return processes_marked(mark)


class Pictures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        link_test_tools(SOURCE_DIR, TREE)

    def test_make_pictures_takes_an_apps_boxes_and_leaves_no_process(self):
        out = WORK_DIR / "pictures"
        mark = marked()
        made = run(TREE, "make", "pictures", f"APP={APP}", f"OUT={out}", settings=dict([mark.split("=", 1)]))
        self.assertEqual(0, made.returncode, made.stdout[-4000:] + made.stderr)
        self.assertEqual([], left_running(mark))
        dialogs = json.loads((out / "dialogs.json").read_text(encoding="utf-8"))
        self.assertGreaterEqual(len(dialogs), 8)
        for dialog in dialogs:
            picture = out / dialog["File"]
            self.assertEqual(b"\x89PNG\r\n\x1a\n", picture.read_bytes()[:8], picture)
        # The boxes are the app's own: each one read back is the promised box with its display name.
        name = next(line.split("=", 1)[1] for line in (TREE / "profiles" / APP / "profile.txt").read_text().splitlines()
                    if line.startswith("name="))
        self.assertIn(name, [dialog["Values"].get("name") for dialog in dialogs])

    def start_pictures(self, mark, *arguments):
        """make_pictures.py run in a session of its own, as a terminal's foreground job."""
        command = ["/usr/bin/python3", "tools/dialog-pictures/make_pictures.py",
                   "--setup", f"build/setups/{APP}Setup.exe", "--out", str(WORK_DIR / "pictures-stopped"),
                   "--work", str(WORK_DIR / "stopped"), *arguments]
        return subprocess.Popen(command, cwd=TREE, env=publisher_environment(dict([mark.split("=", 1)]), TREE),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, start_new_session=True)

    def test_a_run_that_fails_or_is_stopped_leaves_no_process(self):
        rig = WORK_DIR / "stopped" / "rig"
        cases = [
            # Its display runs when the prefix cannot be made.
            ("a failure after the display started", ["--wine-dlls", str(WORK_DIR / "no-such-folder")], None,
             lambda: False),
            ("Ctrl-C once Wine runs", [], signal.SIGINT, lambda: (rig / "prefix" / "system.reg").exists()),
            ("the signal to end once Wine runs", [], signal.SIGTERM, lambda: (rig / "prefix" / "system.reg").exists()),
        ]
        for case, arguments, ending, ready in cases:
            with self.subTest(case):
                # The run's own rig, not one that a run before left.
                shutil.rmtree(rig.parent, ignore_errors=True)
                mark = marked()
                started = self.start_pictures(mark, *arguments)
                try:
                    if ending is not None:
                        deadline = time.monotonic() + 300
                        while not ready() and started.poll() is None and time.monotonic() < deadline:
                            time.sleep(0.1)
                        self.assertIsNone(started.poll(), "the run ended before it could be stopped")
                        # Ctrl-C reaches the terminal's whole foreground job; a signal to end, the one program.
                        if ending == signal.SIGINT:
                            os.killpg(started.pid, ending)
                        else:
                            started.send_signal(ending)
                    _, errors = started.communicate(timeout=300)
                finally:
                    if started.poll() is None:
                        os.killpg(started.pid, signal.SIGKILL)
                self.assertNotEqual(0, started.returncode)
                self.assertTrue(errors.strip().splitlines()[-1].startswith("make_pictures: "), errors)
                self.assertEqual([], left_running(mark))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
