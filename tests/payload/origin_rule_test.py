"""The web origin's rule, applied twice: by the configure step (cmake/BuildSettings.cmake, before any
profile) and by make-setup-payload (payload/profile.cpp). Both must refuse the same origins with the same
words, and a refused origin is named as the build's own, never as a profile's fault.

    origin_rule_test.py
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from tirvanta.test_paths import BUILD

TOOL, CMAKE, PROFILES_DIR, SCRIPT_BODY = BUILD.make_setup_payload, BUILD.cmake, BUILD.profiles, BUILD.script_body
BUILD_SETTINGS = BUILD.source / "cmake" / "BuildSettings.cmake"
RULE = "a web origin is https:// and a host, with no path, no trailing '/', no blank and no quote"

# (origin, the fault named, or None for an origin both take)
CASES = [
    ("https://tirvanta.example", None),
    ("https://apps.example.com:8443", None),
    ("https://localhost", None),
    ("https://xn--ldz-pmb.example", None),
    ("", "is empty"),
    ("https://apps.example.com/", "ends with '/'"),
    ("https://apps.example.com/kasir/", "ends with '/'"),
    ("https://apps.example.com/kasir", "holds a path, a query or a fragment after its host"),
    ("https://apps.example.com?x=1", "holds a path, a query or a fragment after its host"),
    ("https://apps.example.com#top", "holds a path, a query or a fragment after its host"),
    ("http://apps.example.com", "does not start with https://"),
    ("HTTPS://apps.example.com", "does not start with https://"),
    ("apps.example.com", "does not start with https://"),
    ("javascript:", "does not start with https://"),
    ("https:", "does not start with https://"),
    ("https://", "has no host after https://"),
    ("https:///kasir", "has no host after https://"),
    ("https://apps example.com", "holds a blank or a quote"),
    ("https://apps.example.com\"", "holds a blank or a quote"),
    ("https://apps.example.com'", "holds a blank or a quote"),
    ("https://apps.example.com`", "holds a blank or a quote"),
    ("https://apps.example.com\t", "holds a control character or a character outside printable ASCII"),
    ("https://\u0142odz.example", "holds a control character or a character outside printable ASCII"),
    ("https://apps.example.com\nhttps://other.example", "holds a line break"),
    ("https://apps.example.com\r", "holds a line break"),
]


def as_read(output):
    """A program's output as text, a carriage return kept as it is, without its last line break."""
    return output.decode().removesuffix("\n")


def configure_refusal(origin):
    """What the configure step says of `origin`: its line, or "" when it takes it."""
    judged = subprocess.run([str(CMAKE), "-P", str(BUILD_SETTINGS)], capture_output=True,
                            env=dict(os.environ, TIRVANTA_WEB_ORIGIN=origin), timeout=60)
    if judged.returncode != 0:
        raise AssertionError(f"cmake -P failed: {judged.stderr}")
    return as_read(judged.stderr)


def payload_refusal(origin):
    """What make-setup-payload --check-origin says of `origin`: its line, or "" when it takes it."""
    judged = subprocess.run([str(TOOL), "--check-origin", origin], capture_output=True, timeout=60)
    if (judged.returncode == 0) != (judged.stderr == b""):
        raise AssertionError(f"status {judged.returncode} with {judged.stderr!r}")
    return as_read(judged.stderr)


class OriginRule(unittest.TestCase):
    def test_the_configure_step_and_the_payload_tool_judge_each_origin_alike(self):
        for origin, fault in CASES:
            with self.subTest(origin=origin):
                configured, checked = configure_refusal(origin), payload_refusal(origin)
                if fault is None:
                    self.assertEqual(("", ""), (configured, checked))
                    continue
                self.assertEqual(f"TIRVANTA_WEB_ORIGIN '{origin}': {fault}; {RULE}", configured)
                self.assertEqual(f"make-setup-payload: web origin '{origin}': {fault}; {RULE}", checked)

    def test_a_build_with_a_refused_origin_names_the_origin_once_and_writes_nothing(self):
        work = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, work)
        outputs = [work / "setup_arguments.cpp", work / "app.ico"]
        for mode in [], ["--check"], ["--measure"]:
            with self.subTest(mode=mode):
                arguments = [str(PROFILES_DIR / "VimraTobul"), str(SCRIPT_BODY), "https://apps.example.com/"]
                result = subprocess.run([str(TOOL), *mode, *arguments, *([] if mode else map(str, outputs))],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual((1, ""), (result.returncode, result.stdout))
                self.assertEqual([f"make-setup-payload: web origin 'https://apps.example.com/': ends with '/'; "
                                  f"{RULE}"], result.stderr.splitlines())
                self.assertEqual([], list(work.iterdir()))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
