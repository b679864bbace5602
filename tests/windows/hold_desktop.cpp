// Holds the Wine prefix's desktop open while a group of tests runs:
//
//     hold-desktop.exe READY_FILE
//
// Wine closes a desktop, and ends the explorer process that draws it, one
// second after the last program using it has ended; the next program that
// shows a window starts a new explorer. A program that starts while the old
// desktop is closing, or that waits too long for a new explorer on a busy
// machine, gets no display driver: its windows, message boxes included, are
// never shown. While this program runs, the desktop stays open, so the tests'
// programs find it ready.
//
// It creates a hidden window, which needs the display driver and so waits
// until the desktop is ready, then creates READY_FILE and waits until Wine
// ends it (wineserver -k). Exit status 1 when no window can be created, 2 when
// READY_FILE cannot be created.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hold-desktop.exe READY_FILE\n");
        return 2;
    }
    HWND window = CreateWindowExW(0, L"Static", L"hold-desktop", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                  nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "hold-desktop: no window can be created (error %lu)\n", GetLastError());
        return 1;
    }
    HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE || !CloseHandle(ready)) {
        std::fprintf(stderr, "hold-desktop: cannot create %ls\n", argv[1]);
        return 2;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    return 0;
}
