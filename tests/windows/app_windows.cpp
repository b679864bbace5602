// The windows of apps for the Windows test run (windows-kit/), which sees an app open by its window, whichever
// process owns it: lists the visible top-level windows with the program that owns each, closes windows as a
// user does, and opens a shortcut as the shell does when a user double-clicks it:
//
//     app-windows.exe list
//     app-windows.exe close SECONDS HANDLE...
//     app-windows.exe open SHORTCUT
//
// `list` writes one UTF-8 line per visible top-level window, in Z order: its handle and the ID of the
// process that owns it (both decimal), the full path of that process's program in its long form (empty where
// Windows does not tell it) and the window's title, separated by tabs (a tab in a title becomes a blank).
// `close` posts WM_CLOSE to each window, as its close button does, and waits up to SECONDS for all of them
// to be gone; it writes "closed: HANDLE" or "open: HANDLE" for each, a handle that names no window counting
// as closed.
// `open` hands the file to the shell (ShellExecuteExW, "open"), which starts what it names, and ends when the
// shell has; a shell that hangs hangs this program, not the run that started it.
// Exit status 0; 1 when a window is still open or the shell cannot open the file; 2 on wrong use.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "box_owner.h"
#include "utf8.h"

namespace {

constexpr DWORD kPollMilliseconds = 50;

void WriteLine(const std::wstring& line) {
    const std::string utf8 = ToUtf8(line + L"\n");
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

std::wstring ProgramPath(DWORD process_id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (process == nullptr) {
        return L"";
    }
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    path.resize(QueryFullProcessImageNameW(process, 0, &path[0], &size) ? size : 0);
    CloseHandle(process);
    // A program started through the short 8.3 form of its path (as a shortcut may name it) is the same program.
    std::wstring long_path(32768, L'\0');
    const DWORD long_size = path.empty() ? 0 : GetLongPathNameW(path.c_str(), &long_path[0],
                                                                 static_cast<DWORD>(long_path.size()));
    if (long_size == 0 || long_size >= long_path.size()) {
        return path;
    }
    long_path.resize(long_size);
    return long_path;
}

BOOL CALLBACK DescribeWindow(HWND window, LPARAM) {
    if (!IsWindowVisible(window)) {
        return TRUE;
    }
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    std::wstring title = WindowText(window);
    for (wchar_t& letter : title) {
        if (letter == L'\t' || letter == L'\r' || letter == L'\n') {
            letter = L' ';
        }
    }
    WriteLine(std::to_wstring(reinterpret_cast<UINT_PTR>(window)) + L"\t" + std::to_wstring(process_id) + L"\t" +
              ProgramPath(process_id) + L"\t" + title);
    return TRUE;
}

int Close(int count, wchar_t** handles, DWORD timeout) {
    std::vector<HWND> windows;
    for (int index = 0; index < count; ++index) {
        HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(_wcstoui64(handles[index], nullptr, 10)));
        windows.push_back(window);
        if (IsWindow(window)) {
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
    }
    for (DWORD waited = 0; waited < timeout; waited += kPollMilliseconds) {
        bool all_closed = true;
        for (HWND window : windows) {
            all_closed = all_closed && !IsWindow(window);
        }
        if (all_closed) {
            break;
        }
        Sleep(kPollMilliseconds);
    }
    int status = 0;
    for (int index = 0; index < count; ++index) {
        const bool open = IsWindow(windows[index]) != 0;
        WriteLine(std::wstring(open ? L"open: " : L"closed: ") + handles[index]);
        status = open ? 1 : status;
    }
    return status;
}

int Open(const wchar_t* file) {
    // The shell may hand the file to handlers that are COM objects.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW open = {};
    open.cbSize = sizeof(open);
    open.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    open.lpVerb = L"open";
    open.lpFile = file;
    open.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&open)) {
        std::fprintf(stderr, "app-windows: the shell cannot open %ls (error %lu)\n", file, GetLastError());
        return 1;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"list") == 0) {
        EnumWindows(DescribeWindow, 0);
        return 0;
    }
    if (argc >= 4 && std::wcscmp(argv[1], L"close") == 0) {
        return Close(argc - 3, argv + 3, static_cast<DWORD>(_wtoi(argv[2])) * 1000);
    }
    if (argc == 3 && std::wcscmp(argv[1], L"open") == 0) {
        return Open(argv[2]);
    }
    std::fprintf(stderr, "usage: app-windows.exe list | close SECONDS HANDLE... | open SHORTCUT\n");
    return 2;
}
