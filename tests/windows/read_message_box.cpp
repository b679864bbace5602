// Describes the message box that another process shows, for the tests to
// compare with the expected one:
//
//     read-message-box.exe CAPTION
//
// finds the dialog with exactly that caption and waits until it takes keyboard
// input: it is the foreground window and the focus is on one of its controls.
// Then it writes, as UTF-8 lines on standard output, "text: " and the box's
// text, "button: " and the control ID of each visible button (IDOK is 1), and
// "icon: " and the place of the icon in the box's window (left, top, width and
// height in pixels) when the box shows one, for a test to compare the pixels
// there with those of each standard icon: Windows does not hand one process
// the icon of another's box.
// Exit status 1 when no such box is shown, 3 when it never takes input.
#include <windows.h>

#include <cstdio>
#include <string>

#include "box_owner.h"
#include "utf8.h"

namespace {

// Far beyond the few milliseconds a shown box takes to become active.
constexpr DWORD kActiveTimeoutMilliseconds = 30000;
constexpr DWORD kPollMilliseconds = 10;

std::wstring ClassName(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

void WriteLine(const std::wstring& line) {
    const std::string utf8 = ToUtf8(line + L"\n");
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

BOOL CALLBACK DescribeControl(HWND control, LPARAM box) {
    const std::wstring name = ClassName(control);
    const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
    // The icon is a static control too; its text is empty and not the box's.
    const bool is_static = _wcsicmp(name.c_str(), L"Static") == 0;
    if (is_static && (style & SS_TYPEMASK) == SS_ICON) {
        // A box without an icon keeps the icon control, empty.
        if (SendMessageW(control, STM_GETICON, 0, 0) == 0) {
            return TRUE;
        }
        RECT window = {};
        RECT icon = {};
        GetWindowRect(reinterpret_cast<HWND>(box), &window);
        GetWindowRect(control, &icon);
        WriteLine(L"icon: " + std::to_wstring(icon.left - window.left) + L" " + std::to_wstring(icon.top - window.top) +
                  L" " + std::to_wstring(icon.right - icon.left) + L" " + std::to_wstring(icon.bottom - icon.top));
    } else if (is_static) {
        WriteLine(L"text: " + WindowText(control));
    } else if (_wcsicmp(name.c_str(), L"Button") == 0 && IsWindowVisible(control)) {
        WriteLine(L"button: " + std::to_wstring(GetDlgCtrlID(control)));
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: read-message-box.exe CAPTION\n");
        return 2;
    }
    // "#32770" is the window class of every dialog, message boxes included.
    HWND box = FindWindowW(L"#32770", argv[1]);
    if (box == nullptr) {
        std::fprintf(stderr, "read-message-box: no message box with caption %ls\n", argv[1]);
        return 1;
    }
    // A key pressed before that would be lost.
    for (DWORD waited = 0; !TakesInput(box); waited += kPollMilliseconds) {
        if (waited >= kActiveTimeoutMilliseconds) {
            std::fprintf(stderr, "read-message-box: the box never became the active window\n");
            return 3;
        }
        Sleep(kPollMilliseconds);
    }
    EnumChildWindows(box, DescribeControl, reinterpret_cast<LPARAM>(box));
    return 0;
}
