#include "icon.h"

#include <algorithm>
#include <array>

#include "build_error.h"

namespace payload {

namespace {

constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr size_t kIhdrLength = 13;
constexpr uint8_t kBitDepth8 = 8;
constexpr uint8_t kColourTypeRgba = 6;
constexpr size_t kIconHeaderSize = 6;
constexpr size_t kIconEntrySize = 16;

uint32_t ReadBigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
           uint32_t{bytes[at + 3]};
}

uint32_t Crc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void AppendLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

}  // namespace

void CheckLogo(const std::string& name, const std::vector<uint8_t>& png, uint32_t size) {
    if (png.size() < kPngSignature.size() ||
        !std::equal(kPngSignature.begin(), kPngSignature.end(), png.begin())) {
        throw BuildError(name, "is not a PNG file");
    }
    size_t at = kPngSignature.size();
    int chunk_index = 0;
    bool ended = false;
    while (at < png.size()) {
        if (ended) {
            throw BuildError(name, "has bytes after its IEND chunk");
        }
        if (png.size() - at < 12) {
            throw BuildError(name, "ends inside a chunk");
        }
        const uint32_t length = ReadBigEndian32(png, at);
        if (length > png.size() - at - 12) {
            throw BuildError(name, "ends inside a chunk");
        }
        const std::string type(png.begin() + at + 4, png.begin() + at + 8);
        if (Crc32(png.data() + at + 4, length + 4) != ReadBigEndian32(png, at + 8 + length)) {
            throw BuildError(name, "has a " + type + " chunk with a wrong checksum");
        }
        const bool first = chunk_index == 0;
        if (first != (type == "IHDR") || (type != "IHDR" && type != "IDAT" && type != "IEND")) {
            throw BuildError(name, "holds a " + type + " chunk; only IHDR, IDAT and IEND may appear, IHDR first");
        }
        if (type == "IHDR") {
            const size_t data = at + 8;
            if (length != kIhdrLength || ReadBigEndian32(png, data) != size ||
                ReadBigEndian32(png, data + 4) != size) {
                throw BuildError(name, "is not " + std::to_string(size) + " x " + std::to_string(size) + " pixels");
            }
            if (png[data + 8] != kBitDepth8 || png[data + 9] != kColourTypeRgba || png[data + 10] != 0 ||
                png[data + 11] != 0 || png[data + 12] != 0) {
                throw BuildError(name, "is not 8-bit RGBA without interlacing");
            }
        }
        if (type == "IEND") {
            if (chunk_index < 2) {
                throw BuildError(name, "has no IDAT chunk");
            }
            ended = true;
        }
        at += 12 + length;
        ++chunk_index;
    }
    if (!ended) {
        throw BuildError(name, "has no IEND chunk");
    }
}

std::vector<uint8_t> BuildIcon(const std::vector<uint8_t>& png16, const std::vector<uint8_t>& png32) {
    std::vector<uint8_t> icon;
    AppendLittleEndian(icon, 0, 2);  // reserved
    AppendLittleEndian(icon, 1, 2);  // type: icon
    AppendLittleEndian(icon, 2, 2);  // image count
    uint32_t offset = kIconHeaderSize + 2 * kIconEntrySize;
    for (const auto* png : {&png16, &png32}) {
        const uint32_t pixels = png == &png16 ? 16 : 32;
        icon.push_back(static_cast<uint8_t>(pixels));  // width
        icon.push_back(static_cast<uint8_t>(pixels));  // height
        icon.push_back(0);                             // colour count
        icon.push_back(0);                             // reserved
        AppendLittleEndian(icon, 0, 2);                // planes
        AppendLittleEndian(icon, 32, 2);               // bits per pixel
        AppendLittleEndian(icon, static_cast<uint32_t>(png->size()), 4);
        AppendLittleEndian(icon, offset, 4);
        offset += static_cast<uint32_t>(png->size());
    }
    icon.insert(icon.end(), png16.begin(), png16.end());
    icon.insert(icon.end(), png32.begin(), png32.end());
    return icon;
}

}  // namespace payload
