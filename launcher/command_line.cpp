#include "command_line.h"

namespace launcher {

namespace {

constexpr char16_t kQuote = u'"';

bool IsBlank(char16_t unit) {
    return unit == u' ' || unit == u'\t';
}

const char16_t* SkipProgramToken(const char16_t* cursor) {
    if (*cursor == kQuote) {
        // Blanks inside the quotes belong to the program path.
        ++cursor;
        while (*cursor != 0 && *cursor != kQuote) {
            ++cursor;
        }
        if (*cursor == kQuote) {
            ++cursor;
        }
        return cursor;
    }
    while (*cursor != 0 && !IsBlank(*cursor)) {
        ++cursor;
    }
    return cursor;
}

}  // namespace

Mode SelectMode(const char16_t* command_line) {
    const char16_t* rest = SkipProgramToken(command_line);
    while (IsBlank(*rest)) {
        ++rest;
    }
    for (const char16_t* expected = kUninstallSwitch; *expected != 0; ++expected, ++rest) {
        if (*rest != *expected) {
            return Mode::kInstall;
        }
    }
    return *rest == 0 ? Mode::kUninstall : Mode::kInstall;
}

bool BuildChildCommandLine(char16_t* buffer, const char16_t* host_path, const char16_t* arguments) {
    // The host path is at most 1,022 units (the caller checks the system
    // directory's length), so only the argument copy needs a bound.
    uint32_t position = 0;
    buffer[position++] = kQuote;
    for (const char16_t* unit = host_path; *unit != 0; ++unit) {
        buffer[position++] = *unit;
    }
    buffer[position++] = kQuote;
    buffer[position++] = u' ';

    constexpr uint32_t kLastIndex = kCommandLineCapacity - 1;
    for (const char16_t* unit = arguments;; ++unit, ++position) {
        if (*unit == 0) {
            buffer[position] = 0;
            return true;
        }
        if (position == kLastIndex) {
            return false;
        }
        buffer[position] = *unit;
    }
}

}  // namespace launcher
