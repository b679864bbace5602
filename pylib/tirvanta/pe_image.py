"""A PE image's layout, read with Debian's python3-pefile: the offsets of its header fields, data directories and
sections, its imports, and a minimal image in the build's form. Every test, benchmark and fuzzer that reads or
changes a setup's bytes takes the offsets from here."""
import struct
from dataclasses import dataclass
from pathlib import Path

import pefile

PE32_PLUS = 0x20B
AMD64 = 0x8664
# A section that holds initialised, readable data and nothing else (.rdata).
READ_ONLY_DATA = 0x40000040


@dataclass(frozen=True)
class Section:
    name: str
    header_at: int
    # Where the header's PointerToRawData field is, and what it holds: the section's bytes in the file.
    raw_pointer_at: int
    raw_at: int
    raw_size: int


class PeImage:
    """A PE file's layout; `source` is its path or its bytes. Offsets count from the start of the file."""

    def __init__(self, source):
        data = bytes(source) if isinstance(source, (bytes, bytearray)) else Path(source).read_bytes()
        self.pe = pefile.PE(data=data, fast_load=True)

    @property
    def file_header(self):
        return self.pe.FILE_HEADER

    @property
    def optional_header(self):
        return self.pe.OPTIONAL_HEADER

    @property
    def nt_headers_at(self):
        return self.pe.DOS_HEADER.e_lfanew

    @property
    def checksum_at(self):
        return self.pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")

    def _directory(self, name):
        return self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[f"IMAGE_DIRECTORY_ENTRY_{name}"]]

    def directory(self, name):
        """(address, size) of the data directory `name` (EXPORT, IMPORT, RESOURCE, SECURITY, BASERELOC, TLS,
        ...); (0, 0) where the image has none."""
        entry = self._directory(name)
        return entry.VirtualAddress, entry.Size

    def directory_entry_at(self, name):
        """Where the directory's entry (its address and size) stands in the optional header."""
        return self._directory(name).get_file_offset()

    @property
    def certificate_table_entry_at(self):
        return self.directory_entry_at("SECURITY")

    @property
    def certificate_table(self):
        """(offset, size) of the certificate table, whose address is a file offset, not an RVA."""
        return self.directory("SECURITY")

    @property
    def section_table_at(self):
        header = self.pe.FILE_HEADER
        return self.nt_headers_at + 4 + header.sizeof() + header.SizeOfOptionalHeader

    @property
    def sections(self):
        return [Section(section.Name.rstrip(b"\0").decode(), section.get_file_offset(),
                        section.get_field_absolute_offset("PointerToRawData"), section.PointerToRawData,
                        section.SizeOfRawData)
                for section in self.pe.sections]

    def imports(self):
        """{DLL name in lower case: the names of the functions imported from it, "#ORDINAL" for one imported by
        its ordinal}."""
        self.pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
        return {entry.dll.decode().lower(): {function.name.decode() if function.name else f"#{function.ordinal}"
                                             for function in entry.imports}
                for entry in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", [])}


def minimal_image(section_name, data):
    """A PE32+ image of a few hundred bytes plus `data`: the DOS header, the PE headers with 16 empty data
    directories and one read-only data section holding `data`, as the build lays out a setup's strings."""
    directories = 16
    optional_header_size = 112 + 8 * directories
    nt_headers_at = 0x40
    section_table_at = nt_headers_at + 4 + 20 + optional_header_size
    data_at = 0x200
    image = bytearray(data_at) + data
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, nt_headers_at)
    struct.pack_into("<4sHH12xH", image, nt_headers_at, b"PE\0\0", AMD64, 1, optional_header_size)
    struct.pack_into("<H", image, nt_headers_at + 24, PE32_PLUS)
    struct.pack_into("<I", image, nt_headers_at + 24 + 108, directories)
    struct.pack_into("<8s8xII12xI", image, section_table_at, section_name.encode(), len(data), data_at,
                     READ_ONLY_DATA)
    return bytes(image)
