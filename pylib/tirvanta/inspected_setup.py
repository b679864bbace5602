"""What the inspector (inspect-setup) reads out of a built setup, for the
tests and the benchmark: they use its reading, not one of their own; and the
profile values it should find there."""
import json
import subprocess
import tempfile
from pathlib import Path

VARIANTS = ("install", "uninstall")


class InspectedSetup:
    def __init__(self, arguments, scripts, icon):
        self.arguments = arguments  # variant -> argument string
        self.scripts = scripts      # variant -> script text
        self.icon = icon


def extract(inspect_setup, setup):
    """The argument strings, scripts and icon of `setup`; raises if the inspector refuses it."""
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch)
        subprocess.run([str(inspect_setup), "--extract", str(folder), str(setup)], check=True,
                       stdout=subprocess.DEVNULL, timeout=60)
        icons = list(folder.glob("*.ico"))
        return InspectedSetup({v: (folder / f"{v}.args").read_text(encoding="ascii") for v in VARIANTS},
                              {v: (folder / f"{v}.ps1").read_text(encoding="ascii") for v in VARIANTS},
                              icons[0].read_bytes())


def describe(inspect_setup, setups):
    """The inspector's JSON description of each setup."""
    output = subprocess.run([str(inspect_setup), "--json", *map(str, setups)], check=True, capture_output=True,
                            text=True, timeout=60).stdout
    return json.loads(output)


def shipped_body(source):
    """The script body that a setup carries, from its source text: every line but those whose first character
    other than a blank is '#'. The source has no such line inside a string, where the build would refuse it."""
    return "".join(line for line in source.splitlines(keepends=True) if not line.lstrip(" \t").startswith("#"))


def profile_slugs(profiles_dir):
    """The slug of every deliverable: the folders under profiles/ with a profile.txt."""
    return sorted(p.parent.name for p in Path(profiles_dir).glob("*/profile.txt"))


def expected_profile(profiles_dir, slug, web_origin):
    """The name, slug and URL that the setup of profiles/<slug> must carry."""
    lines = (Path(profiles_dir) / slug / "profile.txt").read_text().splitlines()
    values = dict(line.split("=", 1) for line in lines if line and not line.startswith("#"))
    return {"name": values["name"], "slug": values["slug"], "url": web_origin + values["path"]}
