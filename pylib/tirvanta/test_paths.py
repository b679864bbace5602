"""The build's paths that the tests need, from the one file that their registration writes
(cmake/TirvantaTests.cmake: BUILD/tests/paths.json) and names to every test in TIRVANTA_TEST_PATHS: the
programs built, the setups and their list, the profiles, the web origin, each rig's folder and each product
that one folder of tests makes for another's. A test takes only what varies from test to test as options."""
import json
import os
from functools import cached_property
from pathlib import Path

VARIABLE = "TIRVANTA_TEST_PATHS"


class TestPaths:
    @cached_property
    def _paths(self):
        if VARIABLE not in os.environ:
            raise SystemExit(f"{VARIABLE} is not set: run the tests with ctest, which names the build's "
                             "tests/paths.json")
        return json.loads(Path(os.environ[VARIABLE]).read_text(encoding="utf-8"))

    def _path(self, name):
        return Path(self._paths[name])

    source = property(lambda self: self._path("source"))
    build = property(lambda self: self._path("build"))
    # What tools/install-deps.sh fetched (.tools/).
    tools = property(lambda self: self._path("tools"))
    cmake = property(lambda self: self._path("cmake"))
    inspector = property(lambda self: self._path("inspector"))
    make_setup_payload = property(lambda self: self._path("make_setup_payload"))
    # The setups the build made, with its list of them, setups.json.
    setups = property(lambda self: self._path("setups"))
    test_programs = property(lambda self: self._path("test_programs"))
    profiles = property(lambda self: self._path("profiles"))
    script_body = property(lambda self: self._path("script_body"))
    web_origin = property(lambda self: self._paths["web_origin"])

    def product(self, name):
        """The path of a product that a test of another folder makes (a fixture): signed-setups,
        setup-scripts, windows-kit, publisher-tree, added-app-build."""
        return Path(self._paths["products"][name])

    def rig(self, name):
        """The folder of a rig: wine, or engine-<folder> for a Windows of the engine's machines."""
        return Path(self._paths["rigs"][name])

    def setup(self, slug, product=None):
        """The setup of `slug` as the build made it, or in the folder of setups that `product` is."""
        return (self.product(product) if product else self.setups) / f"{slug}Setup.exe"

BUILD = TestPaths()
