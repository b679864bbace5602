"""Reads a built setup executable: its two script-host argument strings, the
scripts they carry, and the icon inside the install script.

As a command, writes what one setup carries into a folder:
    setup_image.py decode SETUP_EXE OUT_DIR
gives OUT_DIR/install.args and uninstall.args (the argument strings),
install.ps1 and uninstall.ps1 (the scripts) and <slug>.ico (the icon).
"""
import base64
import re
import sys
from pathlib import Path

import pefile

HOST_SWITCHES = "-NoLogo -NoProfile -NonInteractive -STA -WindowStyle Hidden -EncodedCommand "


class NotASetup(Exception):
    pass


def find_argument_strings(path):
    """Returns {'install': str, 'uninstall': str} from the image's read-only data."""
    pe = pefile.PE(str(path), fast_load=True)
    needle = HOST_SWITCHES.encode("utf-16-le")
    found = {}
    for section in pe.sections:
        data = section.get_data()
        for match in re.finditer(re.escape(needle), data):
            if match.start() % 2:
                continue
            end = match.start()
            while data[end:end + 2] not in (b"\0\0", b""):
                end += 2
            if data[end:end + 2] != b"\0\0":
                raise NotASetup(f"{path}: argument string without its NUL")
            if section.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_WRITE"]:
                raise NotASetup(f"{path}: argument string in writable section {section.Name!r}")
            text = data[match.start():end].decode("utf-16-le")
            variant = "uninstall" if "\n$remove = $true\n" in decode_script(text) else "install"
            if variant in found:
                raise NotASetup(f"{path}: two {variant} argument strings")
            found[variant] = text
    if set(found) != {"install", "uninstall"}:
        raise NotASetup(f"{path}: argument strings found: {sorted(found)}")
    return found


def decode_script(argument_string):
    if not argument_string.startswith(HOST_SWITCHES):
        raise NotASetup("argument string does not start with the script host's switches")
    encoded = argument_string[len(HOST_SWITCHES):]
    return base64.b64decode(encoded, validate=True).decode("utf-16-le")


def header_value(script, variable):
    match = re.search(r"^\$" + variable + r" = '((?:[^']|'')*)'$", script, re.MULTILINE)
    if not match:
        raise NotASetup(f"no ${variable} line")
    return match.group(1).replace("''", "'")


def icon_bytes(install_script):
    return base64.b64decode(header_value(install_script, "iconBytes"), validate=True)


def decode(exe, out_dir):
    strings = find_argument_strings(exe)
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    for variant, text in strings.items():
        (out_dir / f"{variant}.args").write_text(text, encoding="ascii")
        (out_dir / f"{variant}.ps1").write_bytes(decode_script(text).encode("ascii"))
    install = decode_script(strings["install"])
    (out_dir / f"{header_value(install, 'slug')}.ico").write_bytes(icon_bytes(install))


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] != "decode":
        sys.exit(__doc__)
    decode(sys.argv[2], sys.argv[3])
