// Starts one exact command line, waits for it and passes on its exit status:
//
//     start-command-line.exe [--no-window] FILE
//
// FILE holds the command line as UTF-8 without a byte-order mark, taken whole:
// nothing is trimmed, so the file must not end in a line break unless the
// command line does. The line goes to CreateProcessW with no application
// name, so Windows finds the program in the line itself, as it does for a
// registered uninstall command, and the started program sees exactly these
// units in GetCommandLineW. The child inherits this program's environment and
// current directory. With --no-window the child gets no console window
// (CREATE_NO_WINDOW), as the setup's launcher starts the script host.
//
// Exit status: the child's, or 255 (with a message on standard error) when
// the line cannot be read or started.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr int kCannotStart = 255;
// CreateProcessW takes at most 32,767 units plus the NUL.
constexpr DWORD kMaxFileBytes = 4 * 32767;

bool ReadCommandLine(const wchar_t* path, std::wstring* line) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::string bytes(kMaxFileBytes + 1, '\0');
    DWORD read = 0;
    const bool ok = ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    if (!ok || read == 0 || read > kMaxFileBytes) {
        return false;
    }
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(read),
                                          nullptr, 0);
    if (units == 0) {
        return false;
    }
    line->resize(units);
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(read), &(*line)[0],
                               units) == units;
}

int Fail(const char* what, const wchar_t* path) {
    std::fprintf(stderr, "start-command-line: %s %ls (error %lu)\n", what, path, GetLastError());
    return kCannotStart;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool no_window = argc == 3 && std::wcscmp(argv[1], L"--no-window") == 0;
    if (argc != 2 && !no_window) {
        std::fprintf(stderr, "usage: start-command-line.exe [--no-window] FILE\n");
        return kCannotStart;
    }
    const wchar_t* file = argv[argc - 1];
    std::wstring line;
    if (!ReadCommandLine(file, &line)) {
        return Fail("cannot read a UTF-8 command line from", file);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the line, so it gets the string's own buffer.
    const DWORD flags = no_window ? CREATE_NO_WINDOW : 0;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &process)) {
        return Fail("cannot start the command line in", file);
    }
    CloseHandle(process.hThread);
    DWORD status = kCannotStart;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &status)) {
        status = kCannotStart;
        Fail("cannot read the exit status of the command line in", file);
    }
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
