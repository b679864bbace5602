#include "pe_image.h"

#include <algorithm>

#include "not_a_setup.h"

namespace inspector {

namespace {

constexpr size_t kDosHeaderSize = 64;
constexpr size_t kNewHeaderOffsetAt = 0x3c;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kPe32PlusMagic = 0x20b;
constexpr size_t kChecksumAt = 64;          // in a PE32+ optional header
constexpr size_t kDataDirectoriesAt = 112;  // in a PE32+ optional header
constexpr uint32_t kCertificateTableIndex = 4;
constexpr uint32_t kSectionWritable = 0x80000000;
constexpr uint16_t kCertificateRevision2 = 0x0200;
constexpr uint16_t kCertificatePkcsSignedData = 0x0002;
constexpr size_t kCertificateHeaderSize = 8;

// Reads little-endian values at checked offsets.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& file) : file_(file) {}

    bool Holds(uint64_t offset, uint64_t size) const { return offset <= file_.size() && size <= file_.size() - offset; }

    uint32_t Read(uint64_t offset, size_t size, const char* what) const {
        if (!Holds(offset, size)) {
            throw NotASetup(std::string("truncated: the ") + what + " lies beyond the end of the file");
        }
        uint32_t value = 0;
        for (size_t i = 0; i < size; ++i) {
            value |= uint32_t{file_[offset + i]} << (8 * i);
        }
        return value;
    }
    uint16_t U16(uint64_t offset, const char* what) const { return static_cast<uint16_t>(Read(offset, 2, what)); }
    uint32_t U32(uint64_t offset, const char* what) const { return Read(offset, 4, what); }

private:
    const std::vector<uint8_t>& file_;
};

std::optional<CertificateEntry> ReadCertificateTable(const Reader& file, uint64_t entry) {
    // Unlike the other directories, this one gives a file offset.
    const uint32_t offset = file.U32(entry, "certificate table entry");
    const uint32_t size = file.U32(entry + 4, "certificate table entry");
    if (offset == 0 && size == 0) {
        return std::nullopt;
    }
    if (size < kCertificateHeaderSize || !file.Holds(offset, size)) {
        throw NotASetup("truncated: the certificate table lies beyond the end of the file");
    }
    const uint32_t length = file.U32(offset, "certificate");
    const uint16_t revision = file.U16(offset + 4, "certificate");
    const uint16_t type = file.U16(offset + 6, "certificate");
    if (length < kCertificateHeaderSize || length > size || revision != kCertificateRevision2 ||
        type != kCertificatePkcsSignedData) {
        throw NotASetup("the certificate table holds no Authenticode signature");
    }
    return CertificateEntry{offset, length, size};
}

// The linker lays the sections' raw data out one after another. Overlapping
// sections would each be searched again: a file of a few megabytes could
// then keep the reader busy for hours.
void CheckSectionsApart(std::vector<Section> sections) {
    sections.erase(std::remove_if(sections.begin(), sections.end(), [](const Section& s) { return s.size == 0; }),
                   sections.end());
    std::sort(sections.begin(), sections.end(), [](const Section& a, const Section& b) { return a.offset < b.offset; });
    for (size_t i = 1; i < sections.size(); ++i) {
        if (sections[i].offset < sections[i - 1].offset + sections[i - 1].size) {
            throw NotASetup("the section table is damaged: sections " + sections[i - 1].name + " and " +
                            sections[i].name + " overlap");
        }
    }
}

}  // namespace

PeImage ReadPeImage(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) {
        throw NotASetup("the file is empty");
    }
    const Reader file(bytes);
    if (bytes.size() < kDosHeaderSize || bytes[0] != 'M' || bytes[1] != 'Z') {
        throw NotASetup("not a Windows executable (no MZ header)");
    }
    const uint32_t pe_header = file.U32(kNewHeaderOffsetAt, "PE header offset");
    if (file.U32(pe_header, "PE header") != 0x00004550) {  // "PE\0\0"
        throw NotASetup("not a Windows executable (no PE header)");
    }
    const uint64_t file_header = uint64_t{pe_header} + 4;
    const uint16_t section_count = file.U16(file_header + 2, "PE header");
    const uint16_t optional_header_size = file.U16(file_header + 16, "PE header");
    const uint64_t optional_header = file_header + kFileHeaderSize;
    if (optional_header_size < kDataDirectoriesAt ||
        file.U16(optional_header, "optional header") != kPe32PlusMagic) {
        throw NotASetup("not a 64-bit Windows executable");
    }
    const uint32_t directory_count = file.U32(optional_header + kDataDirectoriesAt - 4, "optional header");
    if (kDataDirectoriesAt + 8 * uint64_t{directory_count} > optional_header_size) {
        throw NotASetup("the optional header is damaged");
    }

    PeImage image{{}, optional_header + kChecksumAt, std::nullopt, std::nullopt};
    if (directory_count > kCertificateTableIndex) {
        image.certificate_directory_at = optional_header + kDataDirectoriesAt + 8 * kCertificateTableIndex;
        image.certificate = ReadCertificateTable(file, *image.certificate_directory_at);
    }
    for (uint16_t i = 0; i < section_count; ++i) {
        const uint64_t header = optional_header + optional_header_size + static_cast<uint64_t>(i) * kSectionHeaderSize;
        if (!file.Holds(header, kSectionHeaderSize)) {
            throw NotASetup("truncated: the section table lies beyond the end of the file");
        }
        std::string name(bytes.begin() + static_cast<std::ptrdiff_t>(header),
                         bytes.begin() + static_cast<std::ptrdiff_t>(header + 8));
        name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
        // The name may end up in a message.
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return c >= 0x20 && c <= 0x7e ? c : '?'; });
        const uint32_t size = file.U32(header + 16, "section table");
        const uint32_t offset = file.U32(header + 20, "section table");
        const uint32_t characteristics = file.U32(header + 36, "section table");
        if (size != 0 && !file.Holds(offset, size)) {
            throw NotASetup("truncated: section " + name + " lies beyond the end of the file");
        }
        image.sections.push_back({name, offset, size, (characteristics & kSectionWritable) != 0});
    }
    CheckSectionsApart(image.sections);
    return image;
}

}  // namespace inspector
