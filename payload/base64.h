#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace payload {

// Standard alphabet, "=" padding, one line.
std::string EncodeBase64(const std::vector<uint8_t>& bytes);

}  // namespace payload
