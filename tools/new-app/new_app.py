"""Makes a new app's profile folder, profiles/<slug>/, from its three values and one picture of any size
(make new-app): profile.txt and the logos logo-16.png and logo-32.png, fitted into the room that the launcher's
command line leaves them. The build's own checks (make-setup-payload --check) judge the folder before it joins
profiles/; a refusal leaves nothing behind and names the value by its make variable.

    new_app.py --build-dir BUILD --name NAME --slug SLUG --path URL_PATH --logo PICTURE
               [--logo16 PICTURE] [--profiles DIR]
"""
import argparse
import io
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image, ImageOps

import tight_png
from tirvanta.refusal import Refusal, one_line

PROGRAM = "new-app"
ROOT = Path(__file__).resolve().parents[2]
SCRIPT_BODY = ROOT / "script" / "setup.ps1"
# An SVG is drawn this many pixels on its longer side, then scaled down like
# any picture: enough detail for a 32-pixel logo.
SVG_DRAWING_SIZE = 512
# Large pictures are box-averaged down to no fewer pixels than this on a side
# before the filter, which then has eight source pixels or more per logo pixel.
FILTERED_SIDE = 256
# Pillow holds a 16-bit grey PNG in these modes, its samples 0 to 65535.
SIXTEEN_BIT_GREY_MODES = ("I", "I;16", "I;16B", "I;16L")
PICTURE_ERRORS = (OSError, SyntaxError, ValueError, EOFError, Image.DecompressionBombError)
# Each field that the build's check names, as the make variable of `make new-app` that gave its value; the logos'
# files are those of LOGO and LOGO16, as given.
VARIABLES = {"name": "NAME", "slug": "SLUG", "path": "URL_PATH", "url": "URL_PATH",
             "install argument string": "NAME, URL_PATH and LOGO: install argument string",
             "uninstall argument string": "NAME and URL_PATH: uninstall argument string"}
# Units of the install string that fitted logos leave free for the script to grow by, about a tenth of the
# launcher's limit: the largest change the script has had took 3,024 units (1,134 characters, the short paths
# for letters outside the code page), a usual one 800 to 1,300. An app published today still builds after
# that many more.
RESERVE_UNITS = 3200
# The icon file's own bytes around its two PNG files: header and two directory entries.
ICON_FRAME_BYTES = 6 + 2 * 16
# zopfli's stream is rarely more than this much smaller than zlib's best: a reduction whose zlib estimate is
# larger than the room by more is not worth packing.
ZOPFLI_GAIN = 0.85


def is_svg(path):
    if path.suffix.lower() in (".svg", ".svgz"):
        return True
    # Every raster format starts with a binary signature; XML starts with '<'.
    with path.open("rb") as file:
        return file.read(4096).lstrip(b"\xef\xbb\xbf \t\r\n").startswith(b"<")


def draw_svg(path, given):
    """The SVG drawn SVG_DRAWING_SIZE pixels on its longer side; `given` names it in a refusal."""
    rsvg_convert = shutil.which("rsvg-convert")
    if rsvg_convert is None:
        raise Refusal(f"{given}: an SVG picture needs rsvg-convert: apt-get install librsvg2-bin")
    drawn = subprocess.run([rsvg_convert, "--width", str(SVG_DRAWING_SIZE), "--height", str(SVG_DRAWING_SIZE),
                            "--keep-aspect-ratio", "--format", "png", str(path.resolve())],
                           capture_output=True, timeout=120)
    if drawn.returncode != 0:
        raise Refusal(f"{given}: cannot be read as an SVG picture "
                      f"({one_line(drawn.stderr.decode(errors='replace'))})")
    return Image.open(io.BytesIO(drawn.stdout))


def open_raster(path, smallest, given):
    """The still picture at `path`, at least `smallest` pixels on its shorter side; `given` names it in a
    refusal. A PNG of any colour type and bit depth, a JPEG, WebP, GIF, BMP or TIFF, an ICO (its largest image);
    an SVG is drawn by rsvg-convert first (draw_svg)."""
    try:
        image = Image.open(path)
        if image.format == "ICO":
            image.size = max(image.info["sizes"], key=lambda size: size[0] * size[1])
        frames = getattr(image, "n_frames", 1)
        # A camera's JPEG (MPO) holds the picture and a smaller copy of it: a still picture all the same.
        if frames > 1 and image.format != "MPO":
            raise Refusal(f"{given}: is animated ({frames} frames); a logo is one still picture")
        image.load()
        image = ImageOps.exif_transpose(image)
    except PICTURE_ERRORS as error:
        raise Refusal(f"{given}: cannot be read as a picture ({one_line(error)})") from None
    width, height = image.size
    if min(width, height) < smallest:
        raise Refusal(f"{given}: is {width} x {height} pixels; a logo needs at least {smallest} on the shorter "
                      "side, as it is only ever scaled down")
    return image


def rgba(image):
    """The picture as 8-bit RGBA, whatever its colour type and bit depth."""
    if image.mode in SIXTEEN_BIT_GREY_MODES:
        # Pillow would clip these samples to 8 bits rather than scale them, and forget their transparent grey;
        # its arithmetic on images (ImageMath) takes them in some versions and not in others.
        samples = list(image.getdata())
        grey = Image.new("L", image.size)
        grey.putdata([int(sample / 257.0 + 0.5) for sample in samples])
        alpha = Image.new("L", image.size, 255)
        transparent = image.info.get("transparency")
        if transparent is not None:
            alpha.putdata([0 if sample == transparent else 255 for sample in samples])
        return Image.merge("RGBA", (grey, grey, grey, alpha))
    return image.convert("RGBA")


class Picture:
    """A picture that a make variable (LOGO, LOGO16) gave, as 8-bit RGBA."""

    def __init__(self, variable, path, smallest):
        self.variable = variable
        self.given = f"{variable}={path}"
        try:
            self.svg = is_svg(path)
        except OSError as error:
            raise Refusal(f"{self.given}: cannot be read ({one_line(error.strerror)})") from None
        self.image = rgba(draw_svg(path, self.given) if self.svg else open_raster(path, smallest, self.given))

    def centring_note(self):
        """The line that says the picture was centred on a transparent square, or None for a square one."""
        width, height = self.image.size
        if width == height:
            return None
        return (f"{self.given} is {width} x {height} pixels{' as drawn' if self.svg else ''}, not square: it was "
                f"centred on a transparent square, not stretched.")


def clamped(value):
    return min(255, max(0, round(value)))


def scaled_logo(picture, size):
    """The logo of `size` pixels: the picture centred on a transparent square and scaled down with a Lanczos
    filter on premultiplied alpha, so that no colour hidden under transparent pixels bleeds into the edges. It is
    written as 8-bit RGBA PNG holding only IHDR, IDAT and IEND, as small as PNG allows (tight_png.py), the same
    bytes on every run."""
    width, height = picture.size
    side = max(width, height)
    # Premultiplied, so that the colour of transparent pixels weighs nothing.
    square = Image.new("RGBa", (side, side))
    square.paste(picture.convert("RGBa"), ((side - width) // 2, (side - height) // 2))
    square = square.reduce(max(1, side // FILTERED_SIDE))
    red, green, blue, alpha = (channel.convert("F").resize((size, size), Image.LANCZOS).getdata()
                               for channel in square.split())
    pixels = []
    for premultiplied_red, premultiplied_green, premultiplied_blue, coverage in zip(red, green, blue, alpha):
        opacity = clamped(coverage)
        if opacity == 0:
            pixels.append((0, 0, 0, 0))
            continue
        # Divided by the filter's own alpha before either is clamped: where the
        # filter overshoots at an edge, the colour stays the picture's own.
        pixels.append(tuple(clamped(value * 255.0 / coverage)
                            for value in (premultiplied_red, premultiplied_green, premultiplied_blue)) + (opacity,))
    logo = Image.new("RGBA", (size, size))
    logo.putdata(pixels)
    return logo


def opaque_or_cleared(logo):
    """`logo` with every fully transparent pixel (0, 0, 0, 0), as scaled_logo writes them."""
    pixels = [pixel if pixel[3] else (0, 0, 0, 0) for pixel in logo.getdata()]
    cleared = Image.new("RGBA", logo.size)
    cleared.putdata(pixels)
    return cleared


def fewer_colours(colours):
    def reduce(logo):
        # libimagequant chooses the palette with alpha; without dithering, whose noise would cost bytes.
        palette = logo.quantize(colors=colours, method=Image.Quantize.LIBIMAGEQUANT, dither=Image.Dither.NONE)
        return opaque_or_cleared(palette.convert("RGBA"))
    return f"{colours} colours", reduce


def fewer_levels(bits):
    def reduce(logo):
        # Each colour channel rounded to 2**bits levels; alpha, mostly flat, stays exact.
        step = 1 << (8 - bits)
        red, green, blue, alpha = logo.split()
        rounded = [channel.point(lambda v: min(255, (v + step // 2) // step * step)) for channel in (red, green, blue)]
        return opaque_or_cleared(Image.merge("RGBA", rounded + [alpha]))
    return f"{2 ** bits} levels of each colour", reduce


# Every reduction that fitting may take, each applied to both logos.
REDUCTIONS = [fewer_colours(colours) for colours in (256, 128, 64, 32, 16, 8, 4, 2)] + \
             [fewer_levels(bits) for bits in (7, 6, 5, 4, 3, 2)]


def premultiplied(logo):
    return [value for red, green, blue, alpha in logo.getdata()
            for value in (red * alpha / 255, green * alpha / 255, blue * alpha / 255, alpha)]


def closeness(exact, reduced):
    """PSNR in dB of the reduced logos against the exact ones, and the largest change of a channel, both on
    premultiplied RGBA, so that a colour nobody sees counts for nothing."""
    before = [v for logo in exact for v in premultiplied(logo)]
    after = [v for logo in reduced for v in premultiplied(logo)]
    changes = [abs(a - b) for a, b in zip(before, after)]
    mean_square = sum(change * change for change in changes) / len(changes)
    psnr = math.inf if mean_square == 0 else 10 * math.log10(255 ** 2 / mean_square)
    return psnr, round(max(changes))


class Fitting:
    """How the logos were made to fit: what reduction, and how close the result is."""

    def __init__(self, exact_icon_bytes, reduction, psnr, largest_change):
        self.exact_icon_bytes = exact_icon_bytes
        self.reduction = reduction
        self.psnr = psnr
        self.largest_change = largest_change


def is_one_folder_name(slug):
    return slug not in ("", ".", "..") and "/" not in slug and "\0" not in slug


def check_slug_is_new(profiles, slug):
    for folder in profiles.iterdir():
        if folder.name == slug:
            raise Refusal(f"SLUG={slug}: {shown(folder)} already exists; a new app needs a slug of its own")
        if folder.name.casefold() == slug.casefold():
            raise Refusal(f"SLUG={slug}: {shown(folder)} already exists, the same slug in other letter case; "
                          f"Windows does not tell letter case apart in file names, so the two apps' folders and "
                          f"setups ({folder.name}Setup.exe, {slug}Setup.exe) would collide: a new app needs a slug "
                          f"of its own")


def profile_text(name, slug, path):
    for field, value in (("name", name), ("slug", slug), ("path", path)):
        if "\n" in value:
            raise Refusal(f"{VARIABLES[field]}: holds a line break; profile.txt gives each value one line")
    return f"name={name}\nslug={slug}\npath={path}\n"


def run_payload_tool(payload_tool, mode, folder, web_origin, variables):
    """Runs the build's own checks on the folder (--check, or --measure for the install string's room);
    returns what the tool printed, or raises Refusal with the build's reason, the field it names given as
    the make variable that `variables` ({field: variable}) maps it to."""
    checked = subprocess.run([str(payload_tool), mode, str(folder), str(SCRIPT_BODY), web_origin],
                             capture_output=True, text=True, errors="replace", timeout=60)
    if checked.returncode != 0:
        reason = checked.stderr.strip()
        prefix = f"make-setup-payload: profile {folder.name}: "
        if reason.startswith(prefix):
            reason = reason[len(prefix):]
            field, separator, rest = reason.partition(": ")
            if separator and field in variables:
                reason = f"{variables[field]}: {rest}"
        raise Refusal(one_line(reason))
    return checked.stdout


def write_logos(folder, logos):
    for size, png in logos.items():
        (folder / f"logo-{size}.png").write_bytes(png)


class Reduced:
    """The logos after one reduction, how close they are to the exact ones, and an estimate of their icon's size."""

    def __init__(self, description, logos, exact):
        self.description = description
        self.logos = logos
        self.psnr, self.largest_change = closeness([exact[size] for size in sorted(exact)],
                                                   [logos[size] for size in sorted(logos)])
        self.estimated_icon_bytes = ICON_FRAME_BYTES + sum(map(tight_png.estimated_size, logos.values()))


def fit_logos(measure, logos):
    """The PNG files of the logos ({16: image, 32: image}) that leave RESERVE_UNITS of the install string free:
    the exact ones where they do, otherwise those of the closest reduction of a ladder (fewer colours with their
    alpha, fewer levels of each colour) that does, still as RGBA. `measure` writes PNG
    files into the candidate folder and returns the payload tool's measurement of them. Returns the files, their
    measurement and a Fitting (None for the exact logos)."""
    exact = {size: tight_png.packed(logo) for size, logo in logos.items()}
    room = measure(exact)
    target = room["argumentUnitLimit"] - RESERVE_UNITS
    if room["installArgumentUnits"] <= target:
        return exact, room, None
    # The icon's room at the target: a byte of the icon costs about 32/9 units.
    icon_budget = room["iconRoomBytes"] - RESERVE_UNITS * 9 // 32
    candidates = [Reduced(description, {size: reduce(logo) for size, logo in logos.items()}, logos)
                  for description, reduce in REDUCTIONS]
    # The closest first; of equally close ones, the smallest.
    candidates.sort(key=lambda candidate: (-candidate.psnr, candidate.estimated_icon_bytes))
    smallest = min(candidates, key=lambda candidate: candidate.estimated_icon_bytes)
    for candidate in candidates:
        # Not packed where even zopfli's gain could not fit it; the smallest always is, for the numbers.
        if candidate is not smallest and candidate.estimated_icon_bytes * ZOPFLI_GAIN > icon_budget:
            continue
        packed = {size: tight_png.packed(logo) for size, logo in candidate.logos.items()}
        measured = measure(packed)
        if measured["installArgumentUnits"] <= target:
            return packed, measured, Fitting(room["iconBytes"], candidate.description, candidate.psnr,
                                             candidate.largest_change)
        if candidate is smallest:
            smallest_measured = measured
    raise Refusal(f"NAME, URL_PATH and LOGO: install argument string: {smallest_measured['installArgumentUnits']} units even with the "
                  f"logos reduced to {smallest.description} (an icon of {smallest_measured['iconBytes']} bytes), "
                  f"over the {target} that leave {RESERVE_UNITS} of the launcher's {room['argumentUnitLimit']} "
                  f"free for the script to grow: the script takes {room['scriptUnits']}, the name and URL "
                  f"{room['valuesUnits']}; shorten NAME or URL_PATH")


def make_folder(args, web_origin):
    """Writes profiles/<slug>/ whole, or nothing; returns it, the logos' PNG files, the install string's
    room, the Fitting and the pictures read."""
    text = profile_text(args.name, args.slug, args.path)
    if is_one_folder_name(args.slug):
        check_slug_is_new(args.profiles, args.slug)
    pictures = {32: Picture("LOGO", args.logo, 32)}
    pictures[16] = Picture("LOGO16", args.logo16, 16) if args.logo16 else pictures[32]
    logos = {size: scaled_logo(picture.image, size) for size, picture in pictures.items()}
    # The build's fields as the make variables that gave them.
    variables = dict(VARIABLES, **{f"logo-{size}.png": picture.variable for size, picture in pictures.items()})

    # The folder is made and checked beside its place, then moved there in one step.
    staging = Path(tempfile.mkdtemp(prefix=".new-app-", dir=args.profiles))
    try:
        # A slug that is no folder name is refused by the check before the folder's name is compared.
        candidate = staging / (args.slug if is_one_folder_name(args.slug) else "candidate")
        candidate.mkdir()
        (candidate / "profile.txt").write_bytes(text.encode("utf-8", errors="surrogateescape"))
        payload_tool = args.build_dir / "make-setup-payload"

        def measure(pngs):
            write_logos(candidate, pngs)
            return json.loads(run_payload_tool(payload_tool, "--measure", candidate, web_origin, variables))

        pngs, room, fitting = fit_logos(measure, logos)
        write_logos(candidate, pngs)
        run_payload_tool(payload_tool, "--check", candidate, web_origin, variables)
        folder = args.profiles / args.slug
        check_slug_is_new(args.profiles, args.slug)
        os.rename(candidate, folder)
    finally:
        shutil.rmtree(staging)
    return folder, pngs, room, fitting, pictures


def shown(path):
    """`path` relative to the working folder when it is inside it."""
    try:
        return path.resolve().relative_to(Path.cwd())
    except ValueError:
        return path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", type=Path, required=True,
                        help="a configured build tree holding make-setup-payload and web-origin.txt")
    parser.add_argument("--name", required=True, help="display name: dialog captions, shortcut names")
    parser.add_argument("--slug", required=True, help="one word: folder, icon and setup file names")
    parser.add_argument("--path", required=True, help="the app's URL path, starting with '/'")
    parser.add_argument("--logo", type=Path, required=True, help="the picture both logos are made from")
    parser.add_argument("--logo16", type=Path, help="a picture of its own for the 16-pixel logo")
    parser.add_argument("--profiles", type=Path, default=ROOT / "profiles", help="where the profile folders are")
    args = parser.parse_args()

    try:
        web_origin = (args.build_dir / "web-origin.txt").read_text().strip()
    except OSError:
        sys.exit(f"{PROGRAM}: {args.build_dir} is not a configured build tree; configure it with cmake first")
    try:
        folder, pngs, room, fitting, pictures = make_folder(args, web_origin)
    except Refusal as refusal:
        sys.exit(f"{PROGRAM}: {refusal}")

    logo16 = args.logo16 or args.logo
    print(f"{PROGRAM}: made {shown(folder)}/ for {args.name}, which opens {web_origin}{args.path}:")
    print("  profile.txt  name, slug and path")
    print(f"  logo-32.png  32 x 32 pixels from {args.logo} ({len(pngs[32]):,} bytes)")
    print(f"  logo-16.png  16 x 16 pixels from {logo16} ({len(pngs[16]):,} bytes)")
    for note in dict.fromkeys(picture.centring_note() for picture in pictures.values()):
        if note:
            print(note)
    units, limit = room["installArgumentUnits"], room["argumentUnitLimit"]
    print(f"Its install string takes {units:,} of the launcher's {limit:,} units ({units / limit:.1%}); "
          f"{limit - units:,} are left for the script to grow.")
    if fitting:
        print(f"The exact logos (an icon of {fitting.exact_icon_bytes:,} bytes) would leave less than "
              f"{RESERVE_UNITS:,} units free, so they were fitted to {fitting.reduction}: an icon of "
              f"{room['iconBytes']:,} bytes, PSNR {fitting.psnr:.1f} dB against the exact logos, the largest "
              f"change of a channel {fitting.largest_change} of 255.")
    else:
        print("The logos are exact: every pixel as scaled from the picture.")
    print("Build its setup and read it back with:")
    print("  make")
    print(f"  {shown(args.build_dir)}/inspect-setup dist/{args.slug}Setup.exe")


if __name__ == "__main__":
    main()
