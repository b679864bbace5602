// The launcher's two command lines: the one it was started with, which picks
// the mode, and the one it builds for the script host.
#pragma once

#include <stdint.h>

namespace launcher {

// The child's command line buffer: CreateProcessW takes at most 32,767 units
// plus the terminating NUL.
inline constexpr uint32_t kCommandLineCapacity = 32768;

// The only switch the launcher knows; Windows appends it to the registered
// uninstall command.
inline constexpr char16_t kUninstallSwitch[] = u"--uninstall";

enum class Mode { kInstall, kUninstall };

// Reads a process command line in place. Uninstall only when everything after
// the program token (and the blanks and tabs that follow it) is exactly the
// uninstall switch; anything else, an empty rest included, means install.
Mode SelectMode(const char16_t* command_line);

// Writes '"' host_path '"' ' ' arguments into `buffer` (kCommandLineCapacity
// units). The arguments are copied as they are; if they would not fit, returns
// false, since a cut script must never reach the script host.
bool BuildChildCommandLine(char16_t* buffer, const char16_t* host_path, const char16_t* arguments);

}  // namespace launcher
