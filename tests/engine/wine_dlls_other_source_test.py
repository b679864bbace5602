"""build-wine-dll.sh with a Wine source that a patch does not fit, as a Wine other than those the patches
are known to apply to: the build stops with the line that names the known versions, and leaves no DLL,
neither a half-patched one nor one of Wine's own.

    wine_dlls_other_source_test.py --work DIR

The Wine source and tools are those that tools/install-deps.sh fetched into .tools/wine.
"""
import argparse
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

from tirvanta.test_paths import BUILD

parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
parser.add_argument("--work", required=True, type=Path)
WINE_DLLS = Path(__file__).resolve().parent / "wine-dlls"
TOOLS_DIR, WORK_DIR = BUILD.tools / "wine", parser.parse_args().work.resolve()
PATCH = WINE_DLLS / "scrrun-short-path.patch"


def first_hunk_context(patch):
    """The lines around the first hunk's change, which must stand in the source as they are."""
    hunk = patch.split("\n@@ ")[1]
    return [line[1:] for line in hunk.splitlines()[1:] if line.startswith(" ") and line.strip()]


class OtherWineSource(unittest.TestCase):
    def test_a_patch_that_does_not_fit_stops_the_build_with_the_known_versions_and_no_dll(self):
        shutil.rmtree(WORK_DIR, ignore_errors=True)
        tools = WORK_DIR / "tools"
        (tools / "wine-src" / "dlls").mkdir(parents=True)
        (tools / "root").symlink_to(TOOLS_DIR / "root")
        (tools / "wine-src" / "include").symlink_to(TOOLS_DIR / "wine-src" / "include")
        module = tools / "wine-src" / "dlls" / "scrrun"
        shutil.copytree(TOOLS_DIR / "wine-src" / "dlls" / "scrrun", module)
        # Another Wine: the same functions, written otherwise where the first hunk goes.
        source = module / "filesystem.c"
        text = source.read_text()
        for line in first_hunk_context(PATCH.read_text()):
            text = text.replace(line + "\n", line + " /* as another Wine writes it */\n")
        source.write_text(text)

        out = WORK_DIR / "out"
        built = subprocess.run([WINE_DLLS / "build-wine-dll.sh", tools, out, "scrrun", PATCH], capture_output=True,
                               text=True, timeout=300)
        self.assertEqual(1, built.returncode, built.stdout + built.stderr)
        wine = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "wine"], capture_output=True, text=True).stdout
        self.assertEqual(f"build-wine-dll: scrrun-short-path.patch does not apply to Wine {wine}; the patches are "
                         "known to apply to Wine 8.0 (Debian 12, 8.0~repack-4) and Wine 10.0 (Debian 13, "
                         "10.0~repack-6)", built.stderr.strip().splitlines()[-1])
        self.assertEqual([], [path.name for path in out.rglob("*.dll")])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
