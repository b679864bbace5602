"""A build tree with one app more than the source tree has, for the release
tests: a copy of the source tree with a profile added whose slug comes before
every other in the build's list, built with cmake for the tests' web origin,
so that the release tests meet a build whose first setup is no shipped app.

    added_app_build.py

Leaves the copy in the product added-app-build's folder: tree/, built in tree/build.
"""
import shutil
import subprocess
import sys

from tirvanta.source_tree import copy_source_tree
from tirvanta.test_paths import BUILD

# A digit sorts before every letter: the build lists this app first, whatever the other slugs are.
SLUG = "0Tambahan"
PROFILE = f"name=Aplikasi Tambahan\nslug={SLUG}\npath=/aplikasi-tambahan\n"
# Logos the build takes as they are.
LOGOS_OF = "VimraTobul"


def build_with_added_app(source, work, origin):
    tree = work / "tree"
    copy_source_tree(source, tree)
    profile = tree / "profiles" / SLUG
    profile.mkdir()
    (profile / "profile.txt").write_text(PROFILE)
    for logo in ("logo-16.png", "logo-32.png"):
        shutil.copyfile(tree / "profiles" / LOGOS_OF / logo, profile / logo)
    for command in (["cmake", "-S", tree, "-B", tree / "build", "-DBUILD_TESTING=OFF",
                     f"-DTIRVANTA_WEB_ORIGIN={origin}"],
                    ["cmake", "--build", tree / "build", "--parallel", "2"]):
        result = subprocess.run([str(word) for word in command], capture_output=True, text=True, timeout=900)
        if result.returncode != 0:
            sys.exit(f"{command[:2]} ended with {result.returncode}: {result.stdout[-4000:]}{result.stderr}")
    print(f"built {tree / 'build'} with profiles/{SLUG} added")


if __name__ == "__main__":
    if len(sys.argv) != 1:
        sys.exit(__doc__)
    build_with_added_app(BUILD.source, BUILD.product("added-app-build"), BUILD.web_origin)
