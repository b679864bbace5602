// The profile reader of make-setup-payload: any profile text, folder name and
// web origin is read or refused with BuildError, and so is any set of values
// given to the check directly.
//
// Input: the web origin, a line feed, the folder's name, a line feed, the text.
#include <cstdint>
#include <string>

#include "build_error.h"
#include "profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t origin_end = input.find('\n');
    const size_t folder_end = origin_end == std::string::npos ? std::string::npos : input.find('\n', origin_end + 1);
    if (folder_end == std::string::npos) {
        return 0;
    }
    const std::string origin = input.substr(0, origin_end);
    const std::string folder = input.substr(origin_end + 1, folder_end - origin_end - 1);
    const std::string text = input.substr(folder_end + 1);
    try {
        // A profile is only ever read for the folder it names.
        if (payload::ParseProfile(text, folder, origin).slug != folder) {
            __builtin_trap();
        }
    } catch (const payload::BuildError&) {
    }
    // The same three parts as raw values, line breaks and all.
    try {
        payload::CheckProfileValues({origin, folder, text});
    } catch (const payload::BuildError&) {
    }
    return 0;
}
