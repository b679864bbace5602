// Stands in for powershell.exe. Records what it was handed, then stays alive
// until the test releases it, so that the test can see the launcher exit
// while its child is still running.
//
// Everything goes into the folder named by TIRVANTA_TEST_RECORD_DIR, which the
// test sets and the launcher passes on with the rest of its environment:
//   alive              exists exactly as long as this process: it is held open
//                      with delete-on-close, so Windows removes it at exit
//   command-line       GetCommandLineW() as UTF-16LE bytes, no NUL
//   setup-path         TIRVANTA_VIMRA_SETUP_PATH as UTF-16LE bytes, no NUL;
//                      missing if the variable is not set
//   current-directory  GetCurrentDirectoryW() as UTF-16LE bytes, no NUL
//   ready              written last: the three records above are complete
// The test then creates "release" to let it end with status 0.
#include <windows.h>

#include <string>

namespace {

constexpr wchar_t kRecordDirectoryVariable[] = L"TIRVANTA_TEST_RECORD_DIR";
constexpr wchar_t kSetupPathVariable[] = L"TIRVANTA_VIMRA_SETUP_PATH";
// A test that dies before releasing the stand-in must not leave it behind for
// ever; every test releases it long before this.
constexpr DWORD kReleaseTimeoutMilliseconds = 120000;
constexpr DWORD kPollMilliseconds = 10;

enum ExitStatus { kReleased = 0, kNoRecordDirectory = 2, kCannotRecord = 3, kNeverReleased = 4 };

bool WriteRecord(const std::wstring& path, const std::wstring& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), bytes, &written, nullptr) && written == bytes;
    return CloseHandle(file) && ok;
}

bool ReadVariable(const wchar_t* name, std::wstring* value) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return false;
    }
    value->resize(size);
    const DWORD length = GetEnvironmentVariableW(name, &(*value)[0], size);
    if (length >= size) {
        return false;
    }
    value->resize(length);
    return true;
}

std::wstring CurrentDirectory() {
    std::wstring directory(GetCurrentDirectoryW(0, nullptr), L'\0');
    directory.resize(GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), &directory[0]));
    return directory;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int wmain() {
    std::wstring directory;
    if (!ReadVariable(kRecordDirectoryVariable, &directory)) {
        return kNoRecordDirectory;
    }
    directory += L'\\';

    // Never closed: the process's exit closes it and so removes the file.
    HANDLE alive = CreateFileW((directory + L"alive").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (alive == INVALID_HANDLE_VALUE) {
        return kCannotRecord;
    }

    std::wstring setup_path;
    const bool has_setup_path = ReadVariable(kSetupPathVariable, &setup_path);
    if (!WriteRecord(directory + L"command-line", GetCommandLineW()) ||
        (has_setup_path && !WriteRecord(directory + L"setup-path", setup_path)) ||
        !WriteRecord(directory + L"current-directory", CurrentDirectory()) ||
        !WriteRecord(directory + L"ready", L"")) {
        return kCannotRecord;
    }

    const std::wstring release = directory + L"release";
    for (DWORD waited = 0; waited < kReleaseTimeoutMilliseconds; waited += kPollMilliseconds) {
        if (Exists(release)) {
            return kReleased;
        }
        Sleep(kPollMilliseconds);
    }
    return kNeverReleased;
}
