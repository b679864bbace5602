// Starts one exact command line, waits for it and passes on its exit status:
//
//     start-command-line.exe FILE
//
// FILE holds the command line as UTF-8 without a byte-order mark, taken whole:
// nothing is trimmed, so the file must not end in a line break unless the
// command line does. The line goes to CreateProcessW with no application
// name, so Windows finds the program in the line itself, as it does for a
// registered uninstall command, and the started program sees exactly these
// units in GetCommandLineW. The child inherits this program's environment and
// current directory.
//
// Exit status: the child's, or 255 (with a message on standard error) when
// the line cannot be read or started.
#include <windows.h>

#include <cstdio>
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: start-command-line.exe FILE\n");
        return kCannotStart;
    }
    std::wstring line;
    if (!ReadCommandLine(argv[1], &line)) {
        return Fail("cannot read a UTF-8 command line from", argv[1]);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the line, so it gets the string's own buffer.
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return Fail("cannot start the command line in", argv[1]);
    }
    CloseHandle(process.hThread);
    DWORD status = kCannotStart;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &status)) {
        status = kCannotStart;
        Fail("cannot read the exit status of the command line in", argv[1]);
    }
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
