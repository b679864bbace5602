// Answers the message box that another process shows, as a user would, and
// keeps a picture of it, for the Windows test run (windows-kit/):
//
//     answer-box.exe CAPTION BUTTON PICTURE SECONDS
//
// waits up to SECONDS for a dialog with exactly that caption, and until it
// takes keyboard input, bringing it forward where it did not come to the
// front by itself (Windows gives the foreground only to a process that may
// take it, and may leave a new box behind other windows); writes, as UTF-8
// lines on standard output, "owner: " and the ID of the process that shows
// it, "foreground: " and "by itself" or "brought forward", and the box's
// description (box_controls.h: its text, buttons and icon); saves the
// box as Windows draws it, a 24-bit BMP file at PICTURE; then presses BUTTON
// (a control ID: IDOK 1, IDYES 6, IDNO 7). Windows' button words follow its
// language, their IDs do not.
// Exit status 0; 1 when no such box comes in time, 2 on wrong use, 3 when it
// never takes input, 4 when it has no such button (it is left open), 5 when
// the picture cannot be written, 6 when Windows keeps it behind other windows
// and does not let it be brought forward ("foreground: kept behind").
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "box_controls.h"
#include "box_owner.h"
#include "utf8.h"

namespace {

constexpr DWORD kPollMilliseconds = 20;
// Far beyond the few milliseconds a shown box takes to become active.
constexpr DWORD kActiveTimeoutMilliseconds = 30000;
// How long a box may take to come to the front by itself before it is brought forward: far beyond those few
// milliseconds too, so that a box reported as brought forward did not come by itself.
constexpr DWORD kByItselfMilliseconds = 10000;
constexpr int kKeptBehind = 6;

void WriteLine(const std::wstring& line) {
    const std::string utf8 = ToUtf8(line + L"\n");
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

// The box's pixels as on the screen, where it is the active window on top.
bool SavePicture(HWND box, const wchar_t* path) {
    RECT place = {};
    GetWindowRect(box, &place);
    const int width = place.right - place.left;
    const int height = place.bottom - place.top;
    if (width <= 0 || height <= 0) {
        return false;
    }
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    const bool copied = BitBlt(memory, 0, 0, width, height, screen, place.left, place.top, SRCCOPY) != 0;
    SelectObject(memory, previous);

    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(header);
    header.biWidth = width;
    header.biHeight = height;  // rows bottom up, as BMP files keep them
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    std::vector<BYTE> pixels(static_cast<size_t>(stride) * height);
    const bool read = copied && GetDIBits(memory, bitmap, 0, height, pixels.data(),
                                          reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS) == height;
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!read) {
        return false;
    }
    BITMAPFILEHEADER file_header = {};
    file_header.bfType = 0x4d42;  // "BM"
    file_header.bfOffBits = sizeof(file_header) + sizeof(header);
    file_header.bfSize = file_header.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE* out = _wfopen(path, L"wb");
    if (out == nullptr) {
        return false;
    }
    const bool written = std::fwrite(&file_header, sizeof(file_header), 1, out) == 1 &&
                         std::fwrite(&header, sizeof(header), 1, out) == 1 &&
                         std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    return std::fclose(out) == 0 && written;
}

#ifdef TIRVANTA_FOREGROUND_REFUSED
// Built so as answer-box-kept-behind.exe for the tests: a Windows that keeps every box behind other windows
// and refuses to bring it forward, which Wine never does.
bool InFront(HWND) { return false; }
void BringForward(HWND) {}
#else
bool InFront(HWND box) { return GetForegroundWindow() == box; }

// Brings the box to the front as a click on it would. Windows lets a process set the foreground window only
// under its rules, which a thread that shares the foreground thread's input state meets.
void BringForward(HWND box) {
    if (SetForegroundWindow(box)) {
        return;
    }
    const DWORD own = GetCurrentThreadId();
    const DWORD front = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    const bool attached = front != 0 && front != own && AttachThreadInput(own, front, TRUE);
    BringWindowToTop(box);
    SetForegroundWindow(box);
    if (attached) {
        AttachThreadInput(own, front, FALSE);
    }
}
#endif

// Waits up to `milliseconds` for the box to take keyboard input.
bool WaitForInput(HWND box, DWORD milliseconds) {
    for (DWORD waited = 0; !InFront(box) || !TakesInput(box); waited += kPollMilliseconds) {
        if (waited >= milliseconds) {
            return false;
        }
        Sleep(kPollMilliseconds);
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: answer-box.exe CAPTION BUTTON PICTURE SECONDS\n");
        return 2;
    }
    const int button = _wtoi(argv[2]);
    const DWORD timeout = static_cast<DWORD>(_wtoi(argv[4])) * 1000;
    // "#32770" is the window class of every dialog, message boxes included.
    HWND box = nullptr;
    for (DWORD waited = 0; (box = FindWindowW(L"#32770", argv[1])) == nullptr; waited += kPollMilliseconds) {
        if (waited >= timeout) {
            std::fprintf(stderr, "answer-box: no message box with caption %ls came within %ls s\n", argv[1],
                         argv[4]);
            return 1;
        }
        Sleep(kPollMilliseconds);
    }
    const bool by_itself = WaitForInput(box, kByItselfMilliseconds);
    if (!by_itself) {
        BringForward(box);
    }
    const bool takes_input = by_itself || WaitForInput(box, kActiveTimeoutMilliseconds - kByItselfMilliseconds);
    DWORD owner = 0;
    GetWindowThreadProcessId(box, &owner);
    WriteLine(L"owner: " + std::to_wstring(owner));
    if (!takes_input) {
        if (!InFront(box)) {
            WriteLine(L"foreground: kept behind");
            std::fflush(stdout);
            std::fprintf(stderr, "answer-box: Windows kept the box behind other windows\n");
            return kKeptBehind;
        }
        std::fprintf(stderr, "answer-box: the box never took input\n");
        return 3;
    }
    WriteLine(by_itself ? L"foreground: by itself" : L"foreground: brought forward");
    WriteBoxControls(ReadBoxControls(box));
    std::fflush(stdout);
    if (!SavePicture(box, argv[3])) {
        std::fprintf(stderr, "answer-box: the picture cannot be written to %ls\n", argv[3]);
        return 5;
    }
    HWND control = GetDlgItem(box, button);
    if (control == nullptr || !IsWindowVisible(control)) {
        std::fprintf(stderr, "answer-box: the box has no button %d\n", button);
        return 4;
    }
    // As a click does: the box ends with that button's ID. Gone before this program ends, so that the next
    // box of the same caption is a new one.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    for (DWORD waited = 0; IsWindow(box) && waited < kActiveTimeoutMilliseconds; waited += kPollMilliseconds) {
        Sleep(kPollMilliseconds);
    }
    return 0;
}
