"""The setups a build made, as its list (setups/setups.json) names them, one for each profile: the release, the
kit and the tests take them from it, so that the image of a profile removed or renamed since is never taken."""
import json
from pathlib import Path

from tirvanta.refusal import Refusal
from tirvanta.release.settings import readable_file as readable


def listed(setups_dir):
    """(slug, path) of each setup of the build's list in `setups_dir`, in its order; [] where there is no list."""
    setups_dir = Path(setups_dir)
    listing = setups_dir / "setups.json"
    if not listing.is_file():
        return []
    return [(entry["slug"], setups_dir / entry["file"]) for entry in json.loads(listing.read_text(encoding="utf-8"))]


def built(setups_dir, remedy):
    """The listed setups, each one made; refused, naming `remedy`, where the list or a setup is missing."""
    listing = Path(setups_dir) / "setups.json"
    if not readable(listing):
        raise Refusal(f"no {listing}: {remedy}")
    setups = listed(setups_dir)
    missing = [path.name for _, path in setups if not readable(path)]
    if not setups or missing:
        raise Refusal(f"the build has not made {', '.join(missing) or 'any setup'}: {remedy}")
    return setups

