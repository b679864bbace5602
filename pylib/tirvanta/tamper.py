"""What a misbehaving signer does to a setup after, or before, signing it; the
release tests' sign commands run it.

    python3 -m tirvanta.tamper flip OFFSET FILE...   flips the lowest bit of the byte at OFFSET
                                    (from the end when negative) of each file
    python3 -m tirvanta.tamper hide FILE             grows the certificate table and the
                                    signature's entry in it by 8 bytes that
                                    are no part of the signature
"""
import struct
import sys
from pathlib import Path

from tirvanta.pe_image import PeImage


def flip(path, offset):
    data = bytearray(path.read_bytes())
    data[offset] ^= 1
    path.write_bytes(data)


def hide(path):
    data = bytearray(path.read_bytes())
    image = PeImage(data)
    entry, (at, size) = image.certificate_table_entry_at, image.certificate_table
    struct.pack_into("<II", data, entry, at, size + 8)
    struct.pack_into("<I", data, at, struct.unpack_from("<I", data, at)[0] + 8)
    path.write_bytes(data + b"hidden!!")


if __name__ == "__main__":
    if sys.argv[1:2] == ["flip"] and len(sys.argv) > 3:
        for name in sys.argv[3:]:
            flip(Path(name), int(sys.argv[2]))
    elif sys.argv[1:2] == ["hide"] and len(sys.argv) == 3:
        hide(Path(sys.argv[2]))
    else:
        sys.exit(__doc__)
