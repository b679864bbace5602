// The app icon: two logo images (16 and 32 pixels, PNG) in one ICO file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace payload {

// Throws BuildError (field `name`) unless `png` is a complete PNG file of
// `size` x `size` pixels, 8-bit RGBA, not interlaced, holding only the
// chunks IHDR, IDAT and IEND, each with a correct checksum.
void CheckLogo(const std::string& name, const std::vector<uint8_t>& png, uint32_t size);

// The ICO file: header, two directory entries (planes 0, 32 bits per pixel),
// the 16-pixel PNG at offset 38 and the 32-pixel PNG straight after it.
std::vector<uint8_t> BuildIcon(const std::vector<uint8_t>& png16, const std::vector<uint8_t>& png32);

}  // namespace payload
