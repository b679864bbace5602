// Answers the message boxes of programs that run side by side, each box
// through its own button, as a user answers two copies of a setup started at
// once, and tells how each program ended:
//
//     answer-together.exe CAPTION COUNT RESULT_FILE BUTTON...
//
// For each BUTTON (a control ID: IDOK 1, IDYES 6, IDNO 7) in turn, waits until
// COUNT dialogs captioned CAPTION are shown (by the programs of the first
// such round), then clicks that button in each of them, one right after the
// other; a box without that button (an error box) is answered OK. Then waits
// for the programs to end and writes RESULT_FILE, UTF-8 lines:
//     box: <round> <process ID> <the box's text>
//     exit-status: <process ID> <exit status>
//     end
// A round that does not come (a program ended, or none showed its box in
// time) ends the answering; the boxes shown so far are reported.
// Exit status 0, 2 on wrong use, 3 when a program cannot be watched or does
// not end, 4 when RESULT_FILE cannot be written.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "box_controls.h"
#include "box_owner.h"

namespace {

// Far beyond what a script host under load takes to show its next box.
constexpr DWORD kBoxTimeoutMilliseconds = 180000;
constexpr DWORD kEndTimeoutMilliseconds = 180000;
constexpr DWORD kPollMilliseconds = 10;

struct Box {
    HWND window;
    DWORD owner;
};

struct Search {
    const wchar_t* caption;
    std::vector<Box> boxes;
};

BOOL CALLBACK CollectBox(HWND window, LPARAM search_pointer) {
    Search* search = reinterpret_cast<Search*>(search_pointer);
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    // "#32770" is the window class of every dialog, message boxes included.
    if (IsWindowVisible(window) && std::wcscmp(name, L"#32770") == 0 && WindowText(window) == search->caption) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        search->boxes.push_back({window, owner});
    }
    return TRUE;
}

template <typename T>
bool Holds(const std::vector<T>& items, T item) {
    for (const T& held : items) {
        if (held == item) {
            return true;
        }
    }
    return false;
}

bool AnyEnded(const std::vector<HANDLE>& processes) {
    for (HANDLE process : processes) {
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            return true;
        }
    }
    return false;
}

// COUNT boxes not yet `answered` of the programs `owners` (of any program in
// the first round) whose button `button`, or OK, takes input; fewer when a
// program ended or they did not come in time.
std::vector<Box> WaitForBoxes(const wchar_t* caption, size_t count, const std::vector<DWORD>& owners,
                              const std::vector<HANDLE>& processes, const std::vector<HWND>& answered, int button) {
    for (DWORD waited = 0; waited < kBoxTimeoutMilliseconds; waited += kPollMilliseconds) {
        Search search{caption, {}};
        EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&search));
        std::vector<Box> ready;
        for (const Box& box : search.boxes) {
            HWND control = GetDlgItem(box.window, button);
            if (control == nullptr) {
                control = GetDlgItem(box.window, IDOK);
            }
            if ((owners.empty() || Holds(owners, box.owner)) && !Holds(answered, box.window) && control != nullptr &&
                IsWindowEnabled(control)) {
                ready.push_back(box);
            }
        }
        if (ready.size() >= count || AnyEnded(processes)) {
            return ready;
        }
        Sleep(kPollMilliseconds);
    }
    return {};
}

// Clicks the button as a user does: the box comes to the front and its own
// button is pressed.
void Click(HWND box, int button) {
    HWND control = GetDlgItem(box, button);
    if (control == nullptr) {
        control = GetDlgItem(box, IDOK);
    }
    SetForegroundWindow(box);
    SendMessageW(control, BM_CLICK, 0, 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: answer-together.exe CAPTION COUNT RESULT_FILE BUTTON...\n");
        return 2;
    }
    const wchar_t* caption = argv[1];
    const size_t count = static_cast<size_t>(_wtoi(argv[2]));
    std::vector<DWORD> owners;
    std::vector<HANDLE> processes;
    // A box answered may still be on its way out when the next round looks.
    std::vector<HWND> answered;
    std::wstring result;
    for (int round = 4; round < argc; ++round) {
        const int button = _wtoi(argv[round]);
        const std::vector<Box> boxes = WaitForBoxes(caption, count, owners, processes, answered, button);
        for (const Box& box : boxes) {
            result += L"box: " + std::to_wstring(round - 3) + L" " + std::to_wstring(box.owner) + L" " +
                      ReadBoxControls(box.window).text + L"\n";
        }
        if (owners.empty()) {
            for (const Box& box : boxes) {
                HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, box.owner);
                if (process == nullptr) {
                    std::fprintf(stderr, "answer-together: cannot open process %lu\n", box.owner);
                    return 3;
                }
                owners.push_back(box.owner);
                processes.push_back(process);
            }
        }
        if (boxes.size() < count) {
            break;
        }
        for (const Box& box : boxes) {
            Click(box.window, button);
            answered.push_back(box.window);
        }
    }
    for (size_t i = 0; i < processes.size(); ++i) {
        DWORD status = 0;
        if (WaitForSingleObject(processes[i], kEndTimeoutMilliseconds) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(processes[i], &status)) {
            std::fprintf(stderr, "answer-together: process %lu did not end\n", owners[i]);
            return 3;
        }
        CloseHandle(processes[i]);
        result += L"exit-status: " + std::to_wstring(owners[i]) + L" " + std::to_wstring(status) + L"\n";
    }
    return WriteResult(argv[3], result + L"end\n") ? 0 : 4;
}
