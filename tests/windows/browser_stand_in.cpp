// Stands in for Microsoft Edge or Google Chrome: placed at a browser's path,
// it records how it was started and ends at once.
//
// Each start appends one record to "starts.txt" in its own folder, UTF-8:
//     start
//     argument: <each argument after the program, as Windows splits them>
//     current-directory: <the folder it was started in>
//     end
// "end" is written last, so a record without it is still being written.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "utf8.h"

namespace {

std::wstring OwnFolder() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring CurrentDirectory() {
    std::wstring directory(GetCurrentDirectoryW(0, nullptr), L'\0');
    directory.resize(GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), &directory[0]));
    return directory;
}

}  // namespace

int wmain() {
    std::wstring record = L"start\n";
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int index = 1; arguments != nullptr && index < count; ++index) {
        record += L"argument: " + std::wstring(arguments[index]) + L"\n";
    }
    LocalFree(arguments);
    record += L"current-directory: " + CurrentDirectory() + L"\nend\n";

    // Appending writes go to the end even when two starts overlap.
    HANDLE file = CreateFileW((OwnFolder() + L"\\starts.txt").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    const std::string bytes = ToUtf8(record);
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    return CloseHandle(file) && ok ? 0 : 1;
}
