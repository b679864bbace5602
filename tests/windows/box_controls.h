// One description of a message box, read from its controls, for every program
// that reads, answers or pictures a setup's boxes: its text, the control IDs of
// its visible buttons and the place of its icon. Written as UTF-8 lines:
//     text: <the box's text>
//     button: <control ID>          one line for each visible button
//     icon: <left> <top> <width> <height>   only when the box shows an icon
#ifndef TIRVANTA_TESTS_WINDOWS_BOX_CONTROLS_H_
#define TIRVANTA_TESTS_WINDOWS_BOX_CONTROLS_H_

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "box_owner.h"
#include "utf8.h"

// Where the icon stands, relative to the box's window. Windows does not hand one process the icon of another's
// box, so a reader tells the icon by the pixels there.
struct IconPlace {
    LONG left, top, width, height;
};

struct BoxControls {
    std::wstring text;
    std::vector<int> buttons;
    bool has_icon = false;
    IconPlace icon = {};
};

namespace box_controls_detail {

inline bool IsClass(HWND control, const wchar_t* name) {
    wchar_t found[64] = {};
    GetClassNameW(control, found, 64);
    return _wcsicmp(found, name) == 0;
}

inline BOOL CALLBACK ReadControl(HWND control, LPARAM read_pointer) {
    auto* read = reinterpret_cast<std::pair<HWND, BoxControls*>*>(read_pointer);
    BoxControls& box = *read->second;
    if (IsClass(control, L"Static")) {
        // The icon is a static control too, whose text is empty and not the box's; a box without an icon
        // keeps that control, empty.
        if ((GetWindowLongPtrW(control, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
            box.text = WindowText(control);
        } else if (SendMessageW(control, STM_GETICON, 0, 0) != 0) {
            RECT window = {};
            RECT icon = {};
            GetWindowRect(read->first, &window);
            GetWindowRect(control, &icon);
            box.has_icon = true;
            box.icon = {icon.left - window.left, icon.top - window.top, icon.right - icon.left,
                        icon.bottom - icon.top};
        }
    } else if (IsClass(control, L"Button") && IsWindowVisible(control)) {
        box.buttons.push_back(GetDlgCtrlID(control));
    }
    return TRUE;
}

}  // namespace box_controls_detail

inline BoxControls ReadBoxControls(HWND box) {
    BoxControls controls;
    std::pair<HWND, BoxControls*> read{box, &controls};
    EnumChildWindows(box, box_controls_detail::ReadControl, reinterpret_cast<LPARAM>(&read));
    return controls;
}

// The description's lines, as the tests and the Windows test kit read them.
inline std::wstring DescribeBoxControls(const BoxControls& box) {
    std::wstring lines = L"text: " + box.text + L"\n";
    for (int button : box.buttons) {
        lines += L"button: " + std::to_wstring(button) + L"\n";
    }
    if (box.has_icon) {
        lines += L"icon: " + std::to_wstring(box.icon.left) + L" " + std::to_wstring(box.icon.top) + L" " +
                 std::to_wstring(box.icon.width) + L" " + std::to_wstring(box.icon.height) + L"\n";
    }
    return lines;
}

inline void WriteBoxControls(const BoxControls& box) {
    const std::string utf8 = ToUtf8(DescribeBoxControls(box));
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

#endif  // TIRVANTA_TESTS_WINDOWS_BOX_CONTROLS_H_
