// Process entry of the setup executable. It is linked without the C run-time
// library or the compiler's start-up code (see the build), so this routine is
// the first and last code that runs, and it ends through ExitProcess.
#include <windows.h>

#include "launcher.h"
#include "setup_arguments.h"

namespace {

// Windows' wide text is UTF-16 in wchar_t; the launcher's code is written in
// char16_t so that it means the same on the host, where wchar_t is wider.
const wchar_t* Wide(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}
wchar_t* Wide(char16_t* text) {
    return reinterpret_cast<wchar_t*>(text);
}

struct WindowsOs {
    using StartupInfo = STARTUPINFOW;
    using ProcessInformation = PROCESS_INFORMATION;

    uint32_t GetSystemDirectoryW(char16_t* buffer, uint32_t size) {
        return ::GetSystemDirectoryW(Wide(buffer), size);
    }
    uint32_t GetModuleFileNameW(HMODULE module, char16_t* buffer, uint32_t size) {
        return ::GetModuleFileNameW(module, Wide(buffer), size);
    }
    int SetEnvironmentVariableW(const char16_t* name, const char16_t* value) {
        return ::SetEnvironmentVariableW(Wide(name), Wide(value));
    }
    const char16_t* GetCommandLineW() {
        return reinterpret_cast<const char16_t*>(::GetCommandLineW());
    }
    int CreateProcessW(const char16_t* application, char16_t* command_line, SECURITY_ATTRIBUTES* process_security,
                       SECURITY_ATTRIBUTES* thread_security, bool inherit_handles, uint32_t flags, void* environment,
                       const char16_t* directory, StartupInfo* startup, ProcessInformation* process) {
        return ::CreateProcessW(Wide(application), Wide(command_line), process_security, thread_security,
                                inherit_handles, flags, environment, Wide(directory), startup, process);
    }
    int CloseHandle(HANDLE handle) {
        return ::CloseHandle(handle);
    }
    void ExitProcess(uint32_t status) {
        ::ExitProcess(status);
    }
    int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, uint32_t style) {
        return ::MessageBoxW(owner, Wide(text), Wide(caption), style);
    }
};

// Zero-filled at load, as the startup record must be apart from its size.
launcher::LauncherStorage<WindowsOs> storage;

}  // namespace

extern "C" void LauncherMain() {
    WindowsOs os;
    launcher::RunLauncher(os, storage, {kInstallArguments, kUninstallArguments});
}
