#pragma once

#include <stdexcept>
#include <string>

namespace payload {

// A refusal of the build: names the field (or file) at fault and why.
class BuildError : public std::runtime_error {
public:
    BuildError(const std::string& field, const std::string& reason)
        : std::runtime_error(field + ": " + reason), field_(field) {}
    const std::string& field() const { return field_; }

private:
    std::string field_;
};

}  // namespace payload
