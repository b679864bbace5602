"""The new-app tool (tools/new-app/new_app.py): the logos it makes from
pictures of every kind, judged by the build's own check and by what they
show; and its refusals, each of which leaves no folder behind.

    new_app_test.py   (on the tests' own build tree, with make-setup-payload built)
"""
import hashlib
import io
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

from PIL import Image, ImageDraw, PngImagePlugin, features

from tirvanta.test_paths import BUILD

NEW_APP, BUILD_DIR, SCRIPT_BODY = BUILD.source / "tools" / "new-app" / "new_app.py", BUILD.build, BUILD.script_body
PROFILES_DIR = BUILD.profiles
MAKE_SETUP_PAYLOAD = BUILD.make_setup_payload
WEB_ORIGIN = (BUILD_DIR / "web-origin.txt").read_text().strip()
SYSTEM_PYTHON = "/usr/bin/python3"
# The launcher's limit for the install string, and the part of it that fitted logos leave free.
UNIT_LIMIT = 31742
RESERVE_UNITS = 3200

RED = (200, 40, 40)
BLUE = (30, 60, 190)
GREY = (90, 90, 90)
WHITE = (255, 255, 255)
# The colour under the transparent pixels of the drawings: a resize that does
# not premultiply by alpha lets it bleed into the disc's edge.
HIDDEN = (0, 255, 0)


# Pictures, each made here: a hard-edged disc in the middle, on transparency
# or on an opaque background.

def disc(width, height, colour=RED, background=HIDDEN + (0,), mode="RGBA"):
    picture = Image.new(mode, (width, height), background)
    radius = min(width, height) * 0.3
    centre_x, centre_y = width / 2, height / 2
    ImageDraw.Draw(picture).ellipse((centre_x - radius, centre_y - radius, centre_x + radius, centre_y + radius),
                                    fill=colour)
    return picture


def saved(picture, format_name, **options):
    out = io.BytesIO()
    picture.save(out, format_name, **options)
    return out.getvalue()


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_16_bit(picture, colour_type, transparent=None):
    """A 16-bit PNG (grey, colour type 0, or RGBA, 6) of the 8-bit picture, which Pillow cannot write."""
    channels = {0: "L", 6: "RGBA"}[colour_type]
    samples = picture.convert(channels)
    width, height = picture.size
    rows = b""
    for y in range(height):
        row = [samples.getpixel((x, y)) for x in range(width)]
        values = [v for pixel in row for v in (pixel if isinstance(pixel, tuple) else (pixel,))]
        rows += b"\0" + struct.pack(f">{len(values)}H", *(v * 257 for v in values))
    extra = png_chunk(b"tRNS", struct.pack(">H", transparent * 257)) if transparent is not None else b""
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, colour_type, 0, 0, 0))
            + extra + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b""))


def png_with_extra_chunks(picture):
    # What image tools write: gamma, colour space, pixel size, text and time, one chunk after the pixels too.
    info = PngImagePlugin.PngInfo()
    info.add(b"gAMA", struct.pack(">I", 45455))
    info.add(b"sRGB", b"\0")
    info.add(b"cHRM", struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000))
    info.add(b"bKGD", struct.pack(">3H", 255, 255, 255))
    info.add(b"tIME", struct.pack(">HBBBBB", 2024, 5, 17, 10, 0, 0))
    info.add_text("Software", "an image tool")
    info.add(b"tEXt", b"Comment\0after the pixels", after_idat=True)
    return saved(picture, "PNG", pnginfo=info, dpi=(72, 72))


def svg_disc(width, height):
    radius = min(width, height) * 0.3
    colour = "#%02x%02x%02x" % RED
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {width} {height}" width="{width}" '
            f'height="{height}"><circle cx="{width / 2}" cy="{height / 2}" r="{radius}" fill="{colour}"/></svg>\n'
            ).encode()


def gif(picture):
    # From RGB: Pillow 11 writes the palette of an RGBA picture's quantization into a GIF as if it were RGB.
    palette_picture = picture.convert("RGB").quantize(4)
    return saved(palette_picture, "GIF", transparency=palette_picture.getpixel((0, 0)))


def icon_file(images):
    """An ICO file holding each picture as PNG, in the order given."""
    pngs = [saved(image, "PNG") for image in images]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for image, png in zip(images, pngs):
        entries += struct.pack("<BBBBHHII", image.width % 256, image.height % 256, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    return header + entries + b"".join(pngs)


def animation(format_name, frames=3, **options):
    pictures = [disc(64, 64, colour) for colour in (RED, BLUE, GREY)[:frames]]
    return saved(pictures[0], format_name, save_all=True, append_images=pictures[1:], **options)


def noise(size, seed):
    rng = random.Random(seed)
    return saved(Image.frombytes("RGBA", (size, size), rng.randbytes(size * size * 4)), "PNG")


class Look:
    """What a logo made from a picture must show."""

    def __init__(self, colour=RED, background=None, tolerance=3):
        self.colour = colour
        self.background = background  # None: transparent
        self.tolerance = tolerance


TRANSPARENT_DISC = Look()


def picture_cases():
    """(case, file name, bytes, what its logos must show)."""
    cases = [
        ("RGBA PNG", "logo.png", saved(disc(96, 96), "PNG"), TRANSPARENT_DISC),
        ("PNG with gAMA, sRGB, cHRM, bKGD, tIME, pHYs, tEXt", "export.png", png_with_extra_chunks(disc(96, 96)),
         TRANSPARENT_DISC),
        ("palette PNG with a transparent entry", "palette.png",
         saved(disc(96, 96).quantize(4), "PNG"), TRANSPARENT_DISC),
        ("4-bit palette PNG", "palette-4.png", saved(disc(96, 96).quantize(4), "PNG", bits=4), TRANSPARENT_DISC),
        ("grey PNG", "grey.png", saved(disc(96, 96, GREY[0], WHITE[0], "L"), "PNG"), Look(GREY, WHITE)),
        ("grey PNG with alpha", "grey-alpha.png", saved(disc(96, 96, GREY[:1] + (255,), (0, 0), "LA"), "PNG"),
         Look(GREY)),
        ("16-bit RGBA PNG", "deep.png", png_16_bit(disc(96, 96), 6), TRANSPARENT_DISC),
        ("16-bit grey PNG with a transparent grey", "deep-grey.png",
         png_16_bit(disc(96, 96, GREY[0], 7, "L"), 0, transparent=7), Look(GREY)),
        ("JPEG", "photo.jpg", saved(disc(96, 96, RED, WHITE, "RGB"), "JPEG", quality=95), Look(RED, WHITE, 12)),
        ("GIF with a transparent entry", "logo.gif", gif(disc(96, 96)), TRANSPARENT_DISC),
        ("wide picture, centred and not stretched", "wide.png", saved(disc(160, 96), "PNG"), TRANSPARENT_DISC),
        ("tall picture, centred and not stretched", "tall.png", saved(disc(64, 200), "PNG"), TRANSPARENT_DISC),
        ("large picture", "large.png", saved(disc(1500, 1500), "PNG"), TRANSPARENT_DISC),
        ("wide SVG", "logo.svg", svg_disc(120, 80), TRANSPARENT_DISC),
        # Its largest image is the picture; a 32-pixel image of another drawing must not be taken.
        ("ICO", "logo.ico", icon_file([disc(32, 32, BLUE), disc(96, 96)]), TRANSPARENT_DISC),
    ]
    if features.check("webp"):
        cases.append(("lossless WebP", "logo.webp", saved(disc(96, 96), "WEBP", lossless=True), TRANSPARENT_DISC))
    return cases


def run_new_app(profiles, picture, slug="KasirToko", name="Kasir Toko", path="/kasir-toko", logo16=None):
    command = [SYSTEM_PYTHON, str(NEW_APP), "--build-dir", str(BUILD_DIR), "--profiles", str(profiles),
               "--name", name, "--slug", slug, "--path", path, "--logo", str(picture)]
    if logo16 is not None:
        command += ["--logo16", str(logo16)]
    return subprocess.run(command, capture_output=True, text=True, timeout=120)


def build_check(folder, mode="--check"):
    return subprocess.run([str(MAKE_SETUP_PAYLOAD), mode, str(folder), str(SCRIPT_BODY), WEB_ORIGIN],
                          capture_output=True, text=True, timeout=60)


def png_layout(data):
    """The chunk types of a PNG file and its IHDR's bit depth, colour type and interlacing."""
    at, kinds = 8, []
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        kinds.append(kind.decode())
        if kind == b"IHDR":
            header = struct.unpack_from(">IIBBBBB", data, at + 8)
        at += 12 + length
    return kinds, header[2], header[3], header[6]


def pixels(path):
    with Image.open(path) as image:
        return image.mode, image.tobytes()


def tree(folder):
    """Every path under `folder`, hidden ones too."""
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


def distance(colour, expected):
    return max(abs(a - b) for a, b in zip(colour, expected))


class Scratch(unittest.TestCase):
    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.scratch)

    def picture(self, name, data):
        path = self.scratch / "pictures" / name
        path.parent.mkdir(exist_ok=True)
        path.write_bytes(data)
        return path

    def profiles(self, name="profiles"):
        folder = self.scratch / name
        folder.mkdir()
        return folder


class MakesLogos(Scratch):
    def check_look(self, logo, look):
        size = logo.width
        middle = size // 2
        pixels = [[logo.getpixel((x, y)) for x in range(size)] for y in range(size)]
        # Opaque, but for the filter's ringing on a disc a few pixels wide.
        self.assertGreaterEqual(pixels[middle][middle][3], 255 - 8, "the middle is not opaque")
        self.assertLessEqual(distance(pixels[middle][middle][:3], look.colour), look.tolerance,
                             "the middle lost the picture's colour")
        if look.background is None:
            self.assertEqual(0, pixels[0][0][3], "a transparent corner became visible")
            # Every pixel the disc covers at all keeps its colour: no fringe, dark or of the hidden colour.
            fringe = [(x, y, pixels[y][x]) for y in range(size) for x in range(size)
                      if pixels[y][x][3] >= 16 and distance(pixels[y][x][:3], look.colour) > look.tolerance]
            self.assertEqual([], fringe, "edge pixels off the disc's colour")
            weights = [[pixel[3] for pixel in row] for row in pixels]
        else:
            self.assertLessEqual(distance(pixels[0][0], look.background + (255,)), look.tolerance)
            weights = [[distance(pixel[:3], look.background) for pixel in row] for row in pixels]
        total = sum(map(sum, weights))
        centre_x = sum(x * w for row in weights for x, w in enumerate(row)) / total + 0.5
        centre_y = sum(y * sum(row) for y, row in enumerate(weights)) / total + 0.5
        self.assertAlmostEqual(size / 2, centre_x, delta=0.25, msg="the disc moved sideways")
        self.assertAlmostEqual(size / 2, centre_y, delta=0.25, msg="the disc moved up or down")
        # Round, not stretched: as wide as it is high.
        covered = [(x, y) for y in range(size) for x in range(size) if weights[y][x] >= max(map(max, weights)) / 2]
        width = max(x for x, _ in covered) - min(x for x, _ in covered)
        height = max(y for _, y in covered) - min(y for _, y in covered)
        self.assertLessEqual(abs(width - height), 1, "the disc is stretched")

    def test_every_kind_of_picture_gives_logos_the_build_accepts_showing_the_picture(self):
        for case, file_name, data, look in picture_cases():
            with self.subTest(case):
                picture = self.picture(file_name, data)
                made = [self.profiles(f"{file_name}-{run}") for run in (1, 2)]
                for profiles in made:
                    result = run_new_app(profiles, picture)
                    self.assertEqual(0, result.returncode, result.stderr)
                folder = made[0] / "KasirToko"
                checked = build_check(folder)
                self.assertEqual(0, checked.returncode, checked.stderr)
                self.assertEqual(["logo-16.png", "logo-32.png", "profile.txt"], tree(folder))
                for size in (16, 32):
                    with Image.open(folder / f"logo-{size}.png") as logo:
                        self.assertEqual(((size, size), "RGBA"), (logo.size, logo.mode))
                        with self.subTest(case, size=size):
                            self.check_look(logo.convert("RGBA"), look)
                for name in ("logo-16.png", "logo-32.png", "profile.txt"):
                    self.assertEqual((folder / name).read_bytes(), (made[1] / "KasirToko" / name).read_bytes(),
                                     f"{name} differs from one run to the next")

    def test_the_profile_holds_the_values_and_says_what_to_run_next(self):
        picture = self.picture("logo.png", saved(disc(64, 64), "PNG"))
        profiles = self.profiles()
        result = run_new_app(profiles, picture, name="Kasir Toko", slug="KasirToko", path="/kasir-toko/kasir")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual("name=Kasir Toko\nslug=KasirToko\npath=/kasir-toko/kasir\n",
                         (profiles / "KasirToko" / "profile.txt").read_text())
        self.assertIn(f"{WEB_ORIGIN}/kasir-toko/kasir", result.stdout)
        self.assertRegex(result.stdout, r"(?m)^  make$")
        self.assertRegex(result.stdout, r"(?m)^  \S*inspect-setup dist/KasirTokoSetup\.exe$")

    def test_a_picture_of_its_own_for_the_16_pixel_logo(self):
        profiles = self.profiles()
        result = run_new_app(profiles, self.picture("logo.png", saved(disc(96, 96), "PNG")),
                             logo16=self.picture("logo-16.png", saved(disc(16, 16, BLUE), "PNG")))
        self.assertEqual(0, result.returncode, result.stderr)
        for size, colour in ((32, RED), (16, BLUE)):
            with Image.open(profiles / "KasirToko" / f"logo-{size}.png") as logo:
                self.assertLessEqual(distance(logo.getpixel((size // 2, size // 2)), colour + (255,)), 3, size)


    def test_a_picture_that_is_not_square_is_said_to_be_centred(self):
        square, wide = saved(disc(96, 96), "PNG"), saved(disc(160, 96), "PNG")
        cases = [
            ("square", dict(picture=("logo.png", square)), []),
            ("wide", dict(picture=("wide.png", wide)), [r"LOGO=\S*wide\.png is 160 x 96 pixels"]),
            ("wide SVG", dict(picture=("wide.svg", svg_disc(120, 80))), [r"LOGO=\S*wide\.svg is 512 x 34\d pixels as drawn"]),
            ("square, with a tall picture of its own for 16 pixels",
             dict(picture=("logo.png", square), logo16=("tall-16.png", saved(disc(20, 30), "PNG"))),
             [r"LOGO16=\S*tall-16\.png is 20 x 30 pixels"]),
            ("both wide", dict(picture=("wide.png", wide), logo16=("wide-16.png", saved(disc(40, 20), "PNG"))),
             [r"LOGO=\S*wide\.png is 160 x 96 pixels", r"LOGO16=\S*wide-16\.png is 40 x 20 pixels"]),
        ]
        for case, pictures, notes in cases:
            with self.subTest(case):
                arguments = {key: self.picture(*picture) for key, picture in pictures.items()}
                result = run_new_app(self.profiles(case.replace(" ", "-").replace(",", "")), **arguments)
                self.assertEqual(0, result.returncode, result.stderr)
                said = [line for line in result.stdout.splitlines() if "not square" in line]
                self.assertEqual(len(notes), len(said), result.stdout)
                for note, line in zip(notes, said):
                    self.assertRegex(line, f"^{note}, not square: it was centred on a transparent square, not "
                                           f"stretched\\.$")


class FitsLogos(Scratch):
    def test_a_noisy_photograph_is_fitted_into_a_profile_that_builds(self):
        pictures = dict(picture=self.picture("photo-32.png", noise(32, 3)),
                        logo16=self.picture("photo-16.png", noise(16, 4)))
        made = [self.profiles(f"run-{run}") for run in (1, 2)]
        for profiles in made:
            result = run_new_app(profiles, **pictures)
            self.assertEqual(0, result.returncode, result.stderr)
        self.assertRegex(result.stdout, r"The exact logos \(an icon of [\d,]+ bytes\) would leave less than 3,200 "
                                        r"units free, so they were fitted to .+: an icon of [\d,]+ bytes, PSNR "
                                        r"[\d.]+ dB against the exact logos, the largest change of a channel \d+ of "
                                        r"255\.")
        folder = made[0] / "KasirToko"
        checked = build_check(folder)
        self.assertEqual(0, checked.returncode, checked.stderr)
        room = json.loads(build_check(folder, "--measure").stdout)
        self.assertLessEqual(room["installArgumentUnits"], UNIT_LIMIT - RESERVE_UNITS)
        self.assertIn(f"Its install string takes {room['installArgumentUnits']:,} of the launcher's "
                      f"{UNIT_LIMIT:,} units", result.stdout)
        for name in ("logo-16.png", "logo-32.png"):
            self.assertEqual((["IHDR", "IDAT", "IEND"], 8, 6, 0), png_layout((folder / name).read_bytes()))
            self.assertEqual((folder / name).read_bytes(), (made[1] / "KasirToko" / name).read_bytes(),
                             f"{name} differs from one run to the next")

    def test_a_small_flat_logo_is_exact(self):
        # Drawn at the logos' own sizes, so that scaling leaves every pixel as it is.
        drawings = {32: disc(32, 32, background=(0, 0, 0, 0)), 16: disc(16, 16, BLUE, background=(0, 0, 0, 0))}
        profiles = self.profiles()
        result = run_new_app(profiles, self.picture("flat-32.png", saved(drawings[32], "PNG")),
                             logo16=self.picture("flat-16.png", saved(drawings[16], "PNG")))
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertIn("The logos are exact", result.stdout)
        self.assertNotIn("fitted", result.stdout)
        for size, drawing in drawings.items():
            self.assertEqual(("RGBA", drawing.tobytes()), pixels(profiles / "KasirToko" / f"logo-{size}.png"), size)


class ShippedLogos(unittest.TestCase):
    # Each shipped logo's pixels (SHA-256 of its RGBA bytes) and its size in bytes as first drawn and packed.
    FIRST = {
        ("VimraSardenio", 16): ("94513b9f8910c588d0cec6c7cb075080a85bf7ff2f2b08b6fe817c649df9660a", 632),
        ("VimraSardenio", 32): ("349e858c0a2d0ccaf439cf496ce309b6df1dec5ba1a0805326590b45108fb0c2", 1317),
        ("VimraTobul", 16): ("e4d20d8579423f9774db6b15ac62bf9ab8d5b28dc8fd5d0e0a79c7bcc84397e3", 602),
        ("VimraTobul", 32): ("260cd862a89f5412e7d67cbe300f8336379ac0325b3a1f6f3195fa9c1981191a", 1097),
    }

    def test_packed_again_the_logos_keep_their_pixels_in_fewer_bytes(self):
        for (slug, size), (pixel_digest, first_size) in self.FIRST.items():
            with self.subTest(slug, size=size):
                path = PROFILES_DIR / slug / f"logo-{size}.png"
                mode, data = pixels(path)
                self.assertEqual(("RGBA", pixel_digest), (mode, hashlib.sha256(data).hexdigest()))
                self.assertLess(path.stat().st_size, first_size)
                self.assertEqual((["IHDR", "IDAT", "IEND"], 8, 6, 0), png_layout(path.read_bytes()))


class Refuses(Scratch):
    def refusal_cases(self):
        """(case, run_new_app arguments, what the one line must say: the words, or each of several)."""
        logo = self.picture("logo.png", saved(disc(64, 64), "PNG"))
        cases = [
            ("slug of an existing app", dict(slug="KasirToko"),
             ("SLUG=KasirToko: ", "KasirToko already exists; a new app needs a slug of its own")),
            ("slug of an existing app in other case", dict(slug="KASIRTOKO"),
             ("SLUG=KASIRTOKO: ", "KasirToko already exists, the same slug in other letter case; Windows does not "
              "tell letter case apart in file names, so the two apps' folders and setups (KasirTokoSetup.exe, "
              "KASIRTOKOSetup.exe) would collide")),
            ("name Windows cannot give a file", dict(name="Kasir: Toko"),
             "NAME: holds a character that Windows file names cannot hold"),
            ("name with a line break", dict(name="Kasir\nToko"), "NAME: holds a line break"),
            ("name outside printable ASCII", dict(name="Kasir Tökö"), "NAME: holds a control character"),
            ("slug with a folder in it", dict(slug="Warung/Kopi"), "SLUG: is not a plain word"),
            ("slug of the folder above", dict(slug=".."), "SLUG: is not a plain word"),
            ("path without its '/'", dict(path="warung-kopi"), "URL_PATH: does not start with '/'"),
            # The same value, whose URL the build judges: named as the publisher gave it, as above.
            ("URL with a quote", dict(path="/warung'kopi"), "URL_PATH: holds a blank or a quote"),
            ("logos too large for the launcher's command line with a long URL",
             dict(picture=self.picture("noise-32.png", noise(32, 1)),
                  logo16=self.picture("noise-16.png", noise(16, 2)), path="/" + "w" * 6000),
             ("URL_PATH", "install argument string:")),
            ("logos that even reduced to two colours leave the reserve no room beside a long URL",
             dict(picture=self.picture("noise-32.png", noise(32, 1)),
                  logo16=self.picture("noise-16.png", noise(16, 2)), path="/" + "w" * 4000),
             ("NAME, URL_PATH and LOGO: install argument string:", "even with the logos reduced to 2 colours",
              "shorten NAME or URL_PATH")),
            ("no picture there", dict(picture=self.scratch / "missing.png"), ("LOGO=", "missing.png: cannot be read")),
            ("text that is no picture", dict(picture=self.picture("notes.png", b"Kasir Toko\n" * 20)),
             ("LOGO=", "notes.png: cannot be read as a picture")),
            ("PNG cut in half", dict(picture=self.picture("cut.png", saved(disc(64, 64), "PNG")[:300])),
             ("LOGO=", "cut.png: cannot be read as a picture")),
            ("SVG that is not well formed", dict(picture=self.picture("broken.svg", b"<svg><circle</svg>")),
             ("LOGO=", "broken.svg: cannot be read as an SVG picture")),
            ("picture smaller than the logo", dict(picture=self.picture("small.png", saved(disc(24, 24), "PNG"))),
             ("LOGO=", "small.png: is 24 x 24 pixels")),
            ("wide picture too low", dict(picture=self.picture("strip.png", saved(disc(200, 20), "PNG"))),
             ("LOGO=", "strip.png: is 200 x 20 pixels")),
            ("16-pixel picture smaller than its logo",
             dict(logo16=self.picture("small-16.png", saved(disc(12, 12), "PNG"))),
             ("LOGO16=", "small-16.png: is 12 x 12")),
            ("animated GIF", dict(picture=self.picture("spin.gif", animation("GIF"))), ("LOGO=", "spin.gif: is animated")),
            ("animated PNG", dict(picture=self.picture("spin.png", animation("PNG"))), ("LOGO=", "spin.png: is animated")),
        ]
        if features.check("webp_anim"):
            cases.append(("animated WebP", dict(picture=self.picture("spin.webp", animation("WEBP", lossless=True))),
                          ("LOGO=", "spin.webp: is animated")))
        return logo, cases

    def test_each_refusal_is_one_line_and_leaves_no_folder(self):
        logo, cases = self.refusal_cases()
        profiles = self.profiles()
        self.assertEqual(0, run_new_app(profiles, logo).returncode)
        before = {p: p.read_bytes() for p in (profiles / "KasirToko").iterdir()}
        for case, arguments, message in cases:
            with self.subTest(case):
                arguments = {"slug": "WarungKopi", "picture": logo, **arguments}
                result = run_new_app(profiles, **arguments)
                self.assertEqual(1, result.returncode, result.stdout + result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(1, len(lines), result.stderr)
                self.assertTrue(lines[0].startswith("new-app: "), lines[0])
                for words in (message,) if isinstance(message, str) else message:
                    self.assertIn(words, lines[0])
                self.assertEqual(["KasirToko"], os.listdir(profiles), "a folder was left behind")
                self.assertEqual(before, {p: p.read_bytes() for p in (profiles / "KasirToko").iterdir()})

    def test_a_build_tree_not_yet_configured_is_named(self):
        unconfigured = self.scratch / "build"
        unconfigured.mkdir()
        result = subprocess.run([SYSTEM_PYTHON, str(NEW_APP), "--build-dir", str(unconfigured), "--name", "Kasir",
                                 "--slug", "Kasir", "--path", "/kasir", "--logo", "logo.png"],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(1, result.returncode)
        self.assertIn(f"{unconfigured} is not a configured build tree", result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
