// What a built setup carries: the launcher's two argument strings, the
// scripts in them, the app profile of their header and the app's icon.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile.h"
#include "signature.h"

namespace inspector {

struct SetupContents {
    payload::Profile profile;
    // As the launcher passes them to the script host, one char per UTF-16 unit.
    std::string install_arguments;
    std::string uninstall_arguments;
    std::string install_script;
    std::string uninstall_script;
    std::string body;  // the script shared by both variants, after their headers
    std::vector<uint8_t> icon;
    std::string authenticode_sha256;  // the image digest, the same signed or not
    std::optional<Signature> signature;
};

// Reads the setup in `file`. Throws NotASetup, saying why, unless it is a
// Windows executable holding exactly one install and one uninstall argument
// string, in read-only data, each the script host's switches and a script in
// the form that make-setup-payload writes, for one profile and one body.
SetupContents ReadSetup(const std::vector<uint8_t>& file);

}  // namespace inspector
