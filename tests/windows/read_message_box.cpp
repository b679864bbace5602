// Describes the message box that another process shows, for the tests to
// compare with the expected one:
//
//     read-message-box.exe CAPTION
//
// finds the dialog with exactly that caption and waits until it takes keyboard
// input: it is the foreground window and the focus is on one of its controls.
// Then it writes the box's description (box_controls.h) on standard output:
// its text, the control ID of each visible button (IDOK is 1) and the place of
// its icon, for a test to compare the pixels there with those of each
// standard icon.
// Exit status 1 when no such box is shown, 3 when it never takes input.
#include <windows.h>

#include <cstdio>

#include "box_controls.h"
#include "box_owner.h"

namespace {

// Far beyond the few milliseconds a shown box takes to become active.
constexpr DWORD kActiveTimeoutMilliseconds = 30000;
constexpr DWORD kPollMilliseconds = 10;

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
    WriteBoxControls(ReadBoxControls(box));
    return 0;
}
