// What the inspector needs of a Windows executable: its sections' raw data,
// the fields that its Authenticode digest leaves out and its signature entry. Every offset and size is checked
// against the file, so any bytes at all can be read safely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace inspector {

struct Section {
    std::string name;
    size_t offset;  // of its raw data in the file
    size_t size;    // of its raw data
    bool writable;
};

// A WIN_CERTIFICATE entry of type PKCS #7 SignedData: an Authenticode signature.
struct CertificateEntry {
    size_t offset;      // in the file, where the certificate table starts
    size_t length;      // of the entry, its 8-byte header included; within the file
    size_t table_size;  // of the whole table, as its directory entry gives it; at least `length`
};

struct PeImage {
    std::vector<Section> sections;
    size_t checksum_at;  // the optional header's CheckSum field, 4 bytes
    // The certificate table's data directory entry, 8 bytes; none when the
    // optional header has fewer directories.
    std::optional<size_t> certificate_directory_at;
    std::optional<CertificateEntry> certificate;
};

// Throws NotASetup unless `file` is a complete 64-bit (PE32+) Windows
// executable whose sections and certificate table lie within the file.
PeImage ReadPeImage(const std::vector<uint8_t>& file);

}  // namespace inspector
