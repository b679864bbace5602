// The reader that inspect-setup runs on any file a user hands it: every input
// is read or refused with NotASetup; it never crashes, hangs, reads out of
// bounds or runs into undefined behaviour.
#include <cstdint>
#include <vector>

#include "argument_strings.h"
#include "not_a_setup.h"
#include "setup_contents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    try {
        const inspector::SetupContents contents = inspector::ReadSetup(file);
        // A setup read back is one the build could have written: its argument
        // strings are the encoding of its scripts, in the only form there is.
        if (payload::EncodeArgumentString(contents.install_script) != contents.install_arguments ||
            payload::EncodeArgumentString(contents.uninstall_script) != contents.uninstall_arguments) {
            __builtin_trap();
        }
    } catch (const inspector::NotASetup&) {
        // A refusal that says why is a right answer.
    }
    return 0;
}
