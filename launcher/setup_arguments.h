// The two script-host argument strings of one deliverable, generated at build
// time from the script body and the deliverable's app profile.
#pragma once

extern const char16_t kInstallArguments[];
extern const char16_t kUninstallArguments[];
