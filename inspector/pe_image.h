// What the inspector needs of a Windows executable: its sections' raw data
// and whether it carries a signature. Every offset and size is checked
// against the file, so any bytes at all can be read safely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace inspector {

struct Section {
    std::string name;
    size_t offset;  // of its raw data in the file
    size_t size;    // of its raw data
    bool writable;
};

struct PeImage {
    std::vector<Section> sections;
    // An Authenticode signature (a PKCS #7 certificate entry) is attached.
    // Whether it is valid is for a verifier such as osslsigncode to say.
    bool signed_;
};

// Throws NotASetup unless `file` is a complete 64-bit (PE32+) Windows
// executable whose sections and certificate table lie within the file.
PeImage ReadPeImage(const std::vector<uint8_t>& file);

}  // namespace inspector
