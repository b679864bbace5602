"""PNG files of 8-bit RGBA logos, as small as PNG allows without changing a
pixel: every filter strategy is tried, each result deflated, and the smallest
file kept. zopfli (`zopfli --zlib`) writes the deflate stream; it spends far
more time than zlib searching for matches, which is what a file that travels
on a command line, read once, wants. The file holds IHDR, IDAT and IEND only
(colour type 6, not interlaced) and comes out the same on every run.
"""
import math
import shutil
import struct
import subprocess
import tempfile
import zlib
from pathlib import Path

from tirvanta.refusal import Refusal

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
BYTES_PER_PIXEL = 4
# zopfli's iterations: beyond this, files of a logo's size shrink by a byte or two at many times the time.
ZOPFLI_ITERATIONS = 50
# The filter strategies whose zlib streams are smallest are deflated again by zopfli; the order zlib gives them
# is nearly always zopfli's.
ZOPFLI_CANDIDATES = 3
NONE, SUB, UP, AVERAGE, PAETH = range(5)


def _predictor(kind, left, above, above_left):
    if kind == SUB:
        return left
    if kind == UP:
        return above
    if kind == AVERAGE:
        return (left + above) // 2
    if kind == PAETH:
        estimate = left + above - above_left
        distances = (abs(estimate - left), abs(estimate - above), abs(estimate - above_left))
        if distances[0] <= distances[1] and distances[0] <= distances[2]:
            return left
        return above if distances[1] <= distances[2] else above_left
    return 0


def filtered_row(kind, row, above):
    """One row's filter byte and its bytes, each the difference from the filter's prediction."""
    out = bytearray([kind])
    for at, value in enumerate(row):
        left = row[at - BYTES_PER_PIXEL] if at >= BYTES_PER_PIXEL else 0
        above_left = above[at - BYTES_PER_PIXEL] if at >= BYTES_PER_PIXEL else 0
        out.append((value - _predictor(kind, left, above[at], above_left)) & 0xFF)
    return bytes(out)


def _signed_sum(filtered):
    # The usual heuristic: small differences, read as signed bytes, compress well.
    return sum(value if value < 128 else 256 - value for value in filtered[1:])


def _entropy(filtered):
    counts = {}
    for value in filtered[1:]:
        counts[value] = counts.get(value, 0) + 1
    total = len(filtered) - 1
    return -sum(count * math.log2(count / total) for count in counts.values())


def _row_choices(rows, width):
    """For each row: the row above it and its five filtered forms."""
    above = bytes(width * BYTES_PER_PIXEL)
    for row in rows:
        yield [filtered_row(kind, row, above) for kind in range(5)]
        above = row


def filter_strategies(image):
    """The filtered image data of each strategy, by name: one filter for every row, or a choice per row."""
    width, height = image.size
    raw = image.tobytes()
    stride = width * BYTES_PER_PIXEL
    rows = [raw[y * stride:(y + 1) * stride] for y in range(height)]
    choices = list(_row_choices(rows, width))
    strategies = {name: b"".join(forms[kind] for forms in choices)
                  for kind, name in enumerate(("none", "sub", "up", "average", "paeth"))}
    strategies["minimum sum"] = b"".join(min(forms, key=_signed_sum) for forms in choices)
    strategies["entropy"] = b"".join(min(forms, key=_entropy) for forms in choices)
    # Each row in the form that adds least to the zlib stream of the rows before it.
    chosen = b""
    for forms in choices:
        chosen += min(forms, key=lambda form: len(zlib.compress(chosen + form, 9)))
    strategies["smallest stream"] = chosen
    return strategies


def zopfli(data):
    """The zlib stream that zopfli makes of `data`, checked by inflating it again."""
    program = shutil.which("zopfli")
    if program is None:
        raise Refusal("packing a logo needs zopfli: apt-get install zopfli")
    with tempfile.TemporaryDirectory(prefix="tight-png-") as scratch:
        source = Path(scratch) / "filtered"
        source.write_bytes(data)
        stream = subprocess.run([program, "--zlib", "-c", f"--i{ZOPFLI_ITERATIONS}", str(source)],
                                capture_output=True, check=True, timeout=300).stdout
    if zlib.decompress(stream) != data:
        raise RuntimeError("zopfli gave a stream that does not inflate to its input")
    return stream


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_file(size, stream):
    """A PNG file of an 8-bit RGBA image `size` pixels wide and high, its pixels in `stream`."""
    header = struct.pack(">IIBBBBB", size[0], size[1], 8, 6, 0, 0, 0)
    return PNG_SIGNATURE + _chunk(b"IHDR", header) + _chunk(b"IDAT", stream) + _chunk(b"IEND", b"")


def estimated_size(image):
    """The file's size with zlib's best effort, never below what `packed` gives: fast, for choosing."""
    streams = (zlib.compress(data, 9) for data in filter_strategies(image).values())
    return len(png_file(image.size, min(streams, key=len)))


def packed(image):
    """The smallest PNG file of the RGBA `image` that this module can write."""
    strategies = filter_strategies(image)
    # Ties go to the strategy named first, so that every run gives the same bytes.
    ranked = sorted(strategies.values(), key=lambda data: len(zlib.compress(data, 9)))
    streams = [zopfli(data) for data in ranked[:ZOPFLI_CANDIDATES]]
    streams.append(zlib.compress(ranked[0], 9))
    return png_file(image.size, min(streams, key=len))
