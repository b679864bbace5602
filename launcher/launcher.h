// The launcher routine: checks its surroundings, hands its own path to the
// child through the environment, starts Windows PowerShell hidden with one of
// the two built-in argument strings and exits without waiting.
//
// It is written once over `Os`, a thin seam of the eight Windows functions it
// calls, so that the very same code runs in the setup executable
// (windows_main.cpp) and against a scripted fake in the host tests. `Os`
// supplies the functions under their Windows names, plus the record types
// StartupInfo (with `cb`) and ProcessInformation (with `hProcess`, `hThread`).
#pragma once

#include <stdint.h>

#include "command_line.h"

namespace launcher {

// Windows reports module paths of up to 32,767 units; a result of 32,768
// means the path was cut short.
inline constexpr uint32_t kModulePathCapacity = 32768;
// The system directory plus the host suffix; 1,024 keeps the quoted host path
// and its blank at 1,025 units of the child's command line at most.
inline constexpr uint32_t kHostPathCapacity = 1024;

inline constexpr char16_t kHostSuffix[] = u"\\WindowsPowerShell\\v1.0\\powershell.exe";
inline constexpr uint32_t kHostSuffixUnits = sizeof(kHostSuffix) / sizeof(char16_t);  // NUL included
// Longest system directory that leaves room for the suffix, its NUL and one
// spare unit: the host path is then at most 1,022 units.
inline constexpr uint32_t kMaxSystemDirectoryUnits = kHostPathCapacity - kHostSuffixUnits - 1;
// The script host's current directory, the system directory alone, and its NUL.
inline constexpr uint32_t kChildDirectoryCapacity = kMaxSystemDirectoryUnits + 1;

inline constexpr char16_t kSetupPathVariable[] = u"TIRVANTA_VIMRA_SETUP_PATH";
inline constexpr char16_t kFailureCaption[] = u"Tirvanta";
inline constexpr char16_t kFailureText[] = u"Windows gagal menjalankan pengaturan aplikasi Tirvanta.";

inline constexpr uint32_t kCreateNoWindow = 0x08000000;
inline constexpr uint32_t kMessageBoxIconError = 0x10;

// The two finished script-host argument strings of one deliverable.
struct ArgumentStrings {
    const char16_t* install;
    const char16_t* uninstall;
};

// All working storage. The executable keeps one instance in zero-filled
// static storage; the tests make a fresh one per case.
template <class Os>
struct LauncherStorage {
    char16_t module_path[kModulePathCapacity];
    char16_t host_path[kHostPathCapacity];
    char16_t child_directory[kChildDirectoryCapacity];
    char16_t command_line[kCommandLineCapacity];
    typename Os::StartupInfo startup;
    typename Os::ProcessInformation process;
};

// Returns true once the script host is running and both of its handles are
// closed; false on any failure, with nothing outside this process changed.
template <class Os>
bool StartScriptHost(Os& os, LauncherStorage<Os>& storage, const ArgumentStrings& arguments) {
    // Both calls come before either result is tested.
    const uint32_t directory_units = os.GetSystemDirectoryW(storage.host_path, kHostPathCapacity);
    const uint32_t module_units = os.GetModuleFileNameW(nullptr, storage.module_path, kModulePathCapacity);
    if (directory_units < 1 || directory_units > kMaxSystemDirectoryUnits) {
        return false;
    }
    if (module_units < 1 || module_units >= kModulePathCapacity) {
        return false;
    }
    if (os.SetEnvironmentVariableW(kSetupPathVariable, storage.module_path) == 0) {
        return false;
    }
    // The child stands in the system directory, never in the launcher's own: Windows holds every
    // process's current directory open, and the removal must be able to delete the app's folder even
    // when Uninstall.exe was started from inside it.
    for (uint32_t i = 0; i < directory_units; ++i) {
        storage.child_directory[i] = storage.host_path[i];
    }
    storage.child_directory[directory_units] = 0;
    for (uint32_t i = 0; i < kHostSuffixUnits; ++i) {
        storage.host_path[directory_units + i] = kHostSuffix[i];
    }

    const bool uninstall = SelectMode(os.GetCommandLineW()) == Mode::kUninstall;
    if (!BuildChildCommandLine(storage.command_line, storage.host_path,
                               uninstall ? arguments.uninstall : arguments.install)) {
        return false;
    }

    storage.startup.cb = sizeof(storage.startup);
    if (os.CreateProcessW(storage.host_path, storage.command_line, nullptr, nullptr, false, kCreateNoWindow,
                          nullptr, storage.child_directory, &storage.startup, &storage.process) == 0) {
        return false;
    }
    // The launcher never waits: the uninstall flow deletes the very file it runs from.
    os.CloseHandle(storage.process.hThread);
    os.CloseHandle(storage.process.hProcess);
    return true;
}

// The whole launcher: ends through ExitProcess with 0 once the script host
// has started, or with 1 after the one failure box.
template <class Os>
void RunLauncher(Os& os, LauncherStorage<Os>& storage, const ArgumentStrings& arguments) {
    if (StartScriptHost(os, storage, arguments)) {
        os.ExitProcess(0);
        return;
    }
    os.MessageBoxW(nullptr, kFailureText, kFailureCaption, kMessageBoxIconError);
    os.ExitProcess(1);
}

}  // namespace launcher
