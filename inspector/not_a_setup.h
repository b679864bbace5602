#pragma once

#include <stdexcept>
#include <string>

namespace inspector {

// The file is not a setup that this project built, or is damaged: says why.
class NotASetup : public std::runtime_error {
public:
    explicit NotASetup(const std::string& reason) : std::runtime_error(reason) {}
};

}  // namespace inspector
