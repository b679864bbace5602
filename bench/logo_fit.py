"""Makes real app icons into profiles with new-app, each in a scratch folder,
and prints how they fared: how many logos were exact, how many were fitted and
how closely (the worst case too), how many were refused, and the room that the
largest icon leaves the script to grow by.

    /usr/bin/python3 bench/logo_fit.py [--build-dir build] [--work build/bench/logos] [--jobs 2]

The pictures come from Debian's packages, fetched with `apt-get download` into
the work folder and unpacked there (nothing is installed): photographs (GNOME's
user pictures), shaded icons (Tango, PNG and SVG), flat icons (Papirus, SVG),
the 48-pixel icons of gvim and OpenJDK 17, and a plasma fractal that
ImageMagick draws. The build tree must hold a built make-setup-payload
(`make`). The goal: every picture makes a profile that the build accepts.
"""
import argparse
import concurrent.futures
import json
import re
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NEW_APP = ROOT / "tools" / "new-app" / "new_app.py"
SCRIPT_BODY = ROOT / "script" / "setup.ps1"
SYSTEM_PYTHON = "/usr/bin/python3"

# (style, Debian package, pattern inside it, how many of its sorted matches: spread evenly, or all).
SOURCES = [
    ("photograph", "gnome-control-center-data", "usr/share/pixmaps/faces/*.jpg", None),
    ("shaded PNG", "tango-icon-theme", "usr/share/icons/Tango/32x32/apps/*.png", 40),
    ("shaded SVG", "tango-icon-theme", "usr/share/icons/Tango/scalable/apps/*.svg", 20),
    ("flat SVG", "papirus-icon-theme", "usr/share/icons/Papirus/64x64/apps/*.svg", 40),
    ("app PNG", "vim-common", "usr/share/icons/hicolor/48x48/apps/gvim.png", None),
    ("app PNG", "openjdk-17-jre", "usr/share/icons/hicolor/48x48/apps/openjdk-17.png", None),
]
FRACTAL = ("photograph", "fractal.png")

FITTED = re.compile(r"fitted to (?P<reduction>.+?): an icon of [\d,]+ bytes, PSNR (?P<psnr>[\d.]+|inf) dB "
                    r"against the exact logos, the largest change of a channel (?P<change>\d+) of 255")


def unpacked(work, package):
    """The folder into which `package` is unpacked, fetched first when it is not there yet."""
    folder = work / "packages" / package
    if folder.is_dir():
        return folder
    downloads = work / "downloads"
    downloads.mkdir(parents=True, exist_ok=True)
    subprocess.run(["apt-get", "download", package], cwd=downloads, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    archive = sorted(downloads.glob(f"{package}_*.deb"))[-1]
    staging = folder.with_name(folder.name + ".partial")
    shutil.rmtree(staging, ignore_errors=True)
    staging.mkdir(parents=True)
    subprocess.run(["dpkg-deb", "-x", str(archive), str(staging)], check=True)
    staging.rename(folder)
    return folder


def spread(paths, count):
    """`count` of the paths, evenly spread over them, or all."""
    if count is None or count >= len(paths):
        return paths
    return [paths[index * len(paths) // count] for index in range(count)]


def pictures(work):
    """(style, path) of every picture of the set."""
    chosen = []
    for style, package, pattern, count in SOURCES:
        root = unpacked(work, package)
        # Icon themes link one drawing under several names: each drawing once.
        found, seen = [], set()
        for path in sorted(root.glob(pattern)):
            real = path.resolve()
            if real.is_file() and real not in seen:
                seen.add(real)
                found.append(real)
        chosen += [(style, path) for path in spread(found, count)]
    fractal = work / FRACTAL[1]
    if not fractal.exists():
        subprocess.run(["convert", "-size", "512x512", "-seed", "4", "plasma:fractal", str(fractal)], check=True)
    chosen.append((FRACTAL[0], fractal))
    return chosen


def make_profile(build_dir, scratch, number, style, picture):
    """Runs new-app on one picture; returns what became of it."""
    profiles = scratch / f"{number:03d}"
    shutil.rmtree(profiles, ignore_errors=True)
    profiles.mkdir(parents=True)
    slug = f"App{number:03d}"
    made = subprocess.run([SYSTEM_PYTHON, str(NEW_APP), "--build-dir", str(build_dir), "--profiles", str(profiles),
                           "--name", f"App {number:03d}", "--slug", slug, "--path", f"/app-{number:03d}",
                           "--logo", str(picture)], capture_output=True, text=True, timeout=600)
    outcome = {"style": style, "picture": picture.name, "refusal": None, "fitted": None}
    if made.returncode != 0:
        outcome["refusal"] = made.stderr.strip()
        return outcome
    web_origin = (build_dir / "web-origin.txt").read_text().strip()
    measured = subprocess.run([str(build_dir / "make-setup-payload"), "--measure", str(profiles / slug),
                               str(SCRIPT_BODY), web_origin], capture_output=True, text=True, check=True)
    outcome.update(json.loads(measured.stdout))
    fitted = FITTED.search(made.stdout)
    if fitted:
        outcome["fitted"] = {"reduction": fitted["reduction"], "psnr": float(fitted["psnr"]),
                             "change": int(fitted["change"])}
    return outcome


def print_report(outcomes):
    styles = list(dict.fromkeys(outcome["style"] for outcome in outcomes))
    print(f"{'style':<14}{'pictures':>9}{'exact':>7}{'fitted':>8}{'refused':>9}{'worst PSNR':>12}"
          f"{'largest change':>16}")
    for style in styles + ["all"]:
        group = [o for o in outcomes if style in ("all", o["style"])]
        fitted = [o for o in group if o["fitted"]]
        refused = [o for o in group if o["refusal"]]
        worst = min((o["fitted"]["psnr"] for o in fitted), default=None)
        change = max((o["fitted"]["change"] for o in fitted), default=None)
        print(f"{style:<14}{len(group):>9}{len(group) - len(fitted) - len(refused):>7}{len(fitted):>8}"
              f"{len(refused):>9}{'-' if worst is None else f'{worst:.1f} dB':>12}"
              f"{'-' if change is None else change:>16}")
    fitted = [o for o in outcomes if o["fitted"]]
    if fitted:
        worst = min(fitted, key=lambda o: o["fitted"]["psnr"])
        widest = max(fitted, key=lambda o: o["fitted"]["change"])
        print(f"fitted: median PSNR {statistics.median(o['fitted']['psnr'] for o in fitted):.1f} dB; worst "
              f"{worst['fitted']['psnr']:.1f} dB ({worst['picture']}, {worst['fitted']['reduction']}); largest "
              f"change of a channel {widest['fitted']['change']} of 255 ({widest['picture']})")
        reductions = {}
        for outcome in fitted:
            reductions[outcome["fitted"]["reduction"]] = reductions.get(outcome["fitted"]["reduction"], 0) + 1
        print("reductions taken: " + ", ".join(f"{name} {count}" for name, count in sorted(
            reductions.items(), key=lambda item: -item[1])))
    accepted = [o for o in outcomes if not o["refusal"]]
    if accepted:
        largest = max(accepted, key=lambda o: o["iconBytes"])
        limit = largest["argumentUnitLimit"]
        print(f"largest icon: {largest['iconBytes']:,} bytes ({largest['picture']}), its install string "
              f"{largest['installArgumentUnits']:,} of {limit:,} units: "
              f"{limit - largest['installArgumentUnits']:,} left for the script to grow")
    for outcome in outcomes:
        if outcome["refusal"]:
            print(f"refused: {outcome['picture']}: {outcome['refusal']}")
    for outcome in outcomes:
        if outcome["picture"] in ("gvim.png", "openjdk-17.png", FRACTAL[1]) and not outcome["refusal"]:
            state = (f"fitted to {outcome['fitted']['reduction']}, PSNR {outcome['fitted']['psnr']:.1f} dB"
                     if outcome["fitted"] else "exact")
            print(f"{outcome['picture']}: {state}, an icon of {outcome['iconBytes']:,} bytes, install string "
                  f"{outcome['installArgumentUnits']:,} units")
    goal = "met" if all(not o["refusal"] for o in outcomes) else "not met"
    print(f"goal, every picture makes a profile that the build accepts: {goal}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", type=Path, default=ROOT / "build")
    parser.add_argument("--work", type=Path, default=ROOT / "build" / "bench" / "logos")
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    build_dir, work = args.build_dir.resolve(), args.work.resolve()
    if not (build_dir / "make-setup-payload").exists():
        sys.exit(f"logo_fit: {build_dir} holds no make-setup-payload; run make first")
    chosen = pictures(work)
    scratch = work / "profiles"
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        outcomes = list(pool.map(lambda item: make_profile(build_dir, scratch, item[0], *item[1]),
                                 enumerate(chosen)))
    print(f"{len(outcomes)} pictures made into profiles by new-app ({scratch}):")
    print_report(outcomes)


if __name__ == "__main__":
    main()
