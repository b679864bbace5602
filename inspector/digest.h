// The SHA-256 fingerprints that the inspector reports, from OpenSSL's libcrypto.
#pragma once

#include <cstdint>
#include <string>

namespace inspector {

// The digest of `size` bytes at `data` as 64 lower-case hex digits.
std::string Sha256Hex(const uint8_t* data, size_t size);

inline std::string Sha256Hex(const std::string& bytes) {
    return Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace inspector
