// Base64 of our own: the decoder refuses every form but RFC 4648 with padding, which no library promises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace payload {

// Standard alphabet, "=" padding, one line.
std::string EncodeBase64(const std::vector<uint8_t>& bytes);

// The bytes of text in exactly the form EncodeBase64 writes: standard
// alphabet, padded to a multiple of four, no line breaks, unused bits zero.
// Nothing for any other text.
std::optional<std::vector<uint8_t>> DecodeBase64(const std::string& text);

}  // namespace payload
