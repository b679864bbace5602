// A test browser that behaves towards the programs that start it as Chromium browsers (Microsoft Edge,
// Google Chrome) do, for the Windows test run (windows-kit/) and its tests: placed at a browser's path,
//
//     msedge.exe [--app=URL | URL | --other-switch]...
//
// The first start of a browser at that path opens a window for its command line and keeps running while it
// has a window. A later start, as Chromium's process singleton does, hands its command line to the running
// one (WM_COPYDATA to its message window) and ends at once; the running one opens the window. The first
// start with a new profile (no "First Run" file in its user data folder, "User Data" beside the program)
// also opens a welcome window, as a fresh browser does.
//
// Every window is a visible top-level window, titled after what it shows: "<URL> - app" for --app=URL,
// "<URL>" for a page, "New tab" without one, "Welcome"; each title ends in " - Tirvanta test browser".
// WM_CLOSE closes a window, and the process ends with its last one.
// Exit status 0; 1 when it can neither hand its command line over nor open a window.
#include <windows.h>
#include <shellapi.h>

#include <cwctype>
#include <functional>
#include <string>

namespace {

constexpr wchar_t kWindowClass[] = L"TirvantaTestBrowserWindow";
constexpr wchar_t kSingletonClass[] = L"TirvantaTestBrowserSingleton";
constexpr wchar_t kTitleEnd[] = L" - Tirvanta test browser";
// A running browser that does not take a command line within this long is hung.
constexpr UINT kHandOverMilliseconds = 10000;
constexpr ULONG_PTR kCommandLineData = 1;

int open_windows = 0;

std::wstring ProgramPath() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
    return path;
}

// The running browser of a program path: paths name the same file in any letter case.
std::wstring SingletonName(const std::wstring& program) {
    std::wstring name = program;
    for (wchar_t& letter : name) {
        letter = static_cast<wchar_t>(std::towupper(letter));
    }
    return name;
}

// Its profile: the folder "User Data" beside the program, so that a test browser keeps out of a real one's.
std::wstring UserDataFolder(const std::wstring& program) {
    return program.substr(0, program.find_last_of(L'\\')) + L"\\User Data";
}

bool OpenWindow(const std::wstring& title) {
    HWND window = CreateWindowExW(0, kWindowClass, (title + kTitleEnd).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 640, 480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        return false;
    }
    ++open_windows;
    ShowWindow(window, SW_SHOWNORMAL);
    return true;
}

// The windows that a command line asks for, as Chromium reads it: each --app= and each page, or a new tab.
bool OpenWindowsFor(const wchar_t* command_line) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(command_line, &count);
    if (arguments == nullptr) {
        return false;
    }
    bool opened = false;
    bool ok = true;
    for (int index = 1; index < count; ++index) {
        const std::wstring argument = arguments[index];
        if (argument.rfind(L"--app=", 0) == 0) {
            ok = OpenWindow(argument.substr(6) + L" - app") && ok;
            opened = true;
        } else if (argument.rfind(L"--", 0) != 0) {
            ok = OpenWindow(argument) && ok;
            opened = true;
        }
    }
    LocalFree(arguments);
    return opened ? ok : OpenWindow(L"New tab");
}

LRESULT CALLBACK BrowserWindow(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY && --open_windows == 0) {
        PostQuitMessage(0);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK SingletonWindow(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (data->dwData != kCommandLineData || data->cbData % sizeof(wchar_t) != 0) {
            return FALSE;
        }
        const std::wstring command_line(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
        return OpenWindowsFor(command_line.c_str()) ? TRUE : FALSE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool HandOver(HWND running) {
    const std::wstring command_line = GetCommandLineW();
    COPYDATASTRUCT data = {kCommandLineData, static_cast<DWORD>(command_line.size() * sizeof(wchar_t)),
                           const_cast<wchar_t*>(command_line.data())};
    DWORD_PTR taken = FALSE;
    return SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                               kHandOverMilliseconds, &taken) != 0 &&
           taken == TRUE;
}

}  // namespace

int wmain() {
    const std::wstring program = ProgramPath();
    const std::wstring singleton = SingletonName(program);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW browser_class = {};
    browser_class.lpfnWndProc = BrowserWindow;
    browser_class.hInstance = instance;
    browser_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    browser_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    browser_class.lpszClassName = kWindowClass;
    WNDCLASSW singleton_class = {};
    singleton_class.lpfnWndProc = SingletonWindow;
    singleton_class.hInstance = instance;
    singleton_class.lpszClassName = kSingletonClass;
    if (!RegisterClassW(&browser_class) || !RegisterClassW(&singleton_class)) {
        return 1;
    }

    // One start at a time finds the running browser or becomes it, as two starts may come together.
    HANDLE turn = CreateMutexW(nullptr, FALSE, (L"Local\\TirvantaTestBrowser-" +
                                                std::to_wstring(std::hash<std::wstring>()(singleton))).c_str());
    if (turn == nullptr || WaitForSingleObject(turn, INFINITE) == WAIT_FAILED) {
        return 1;
    }
    HWND running = FindWindowExW(HWND_MESSAGE, nullptr, kSingletonClass, singleton.c_str());
    if (running != nullptr) {
        const bool handed_over = HandOver(running);
        ReleaseMutex(turn);
        return handed_over ? 0 : 1;
    }
    HWND own = CreateWindowExW(0, kSingletonClass, singleton.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                               nullptr);
    ReleaseMutex(turn);
    if (own == nullptr) {
        return 1;
    }

    const std::wstring profile = UserDataFolder(program);
    const std::wstring first_run = profile + L"\\First Run";
    bool opened = true;
    if (GetFileAttributesW(first_run.c_str()) == INVALID_FILE_ATTRIBUTES) {
        CreateDirectoryW(profile.c_str(), nullptr);
        CloseHandle(CreateFileW(first_run.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
        opened = OpenWindow(L"Welcome");
    }
    if (!OpenWindowsFor(GetCommandLineW()) || !opened) {
        return 1;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
