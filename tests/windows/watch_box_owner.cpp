// Waits for the program that shows a message box to end, and tells how it
// ended: the exit status of a setup's script, whose host has no window of its
// own and is started by a launcher that does not wait for it.
//
//     watch-box-owner.exe CAPTION RESULT_FILE
//
// Finds the dialog captioned CAPTION and opens the process that owns it, then
// writes "watching: <process ID>" into RESULT_FILE, so that the caller knows it
// may answer the box. When that process has ended, it writes the file again,
// UTF-8 lines:
//     exit-status: <the process's exit status>
//     still-running: <name of each program that the process started and
//                     that was still running when it ended>
//     end
// A program that the process started and that has already ended is not
// listed; a caller looking for one checks what it left behind.
// Exit status 0, or 1 when no such box is shown, 2 on wrong use, 3 when the
// process cannot be watched, 4 when RESULT_FILE cannot be written.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

#include "box_owner.h"

namespace {

// The setup's script ends long before this; a test that never answers its box
// must not leave this program behind for ever.
constexpr DWORD kWatchTimeoutMilliseconds = 600000;

std::wstring StillRunningChildren(DWORD parent) {
    std::wstring lines;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return L"still-running: (the running programs cannot be listed)\n";
    }
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent) {
            lines += L"still-running: " + std::wstring(entry.szExeFile) + L"\n";
        }
    }
    CloseHandle(snapshot);
    return lines;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: watch-box-owner.exe CAPTION RESULT_FILE\n");
        return 2;
    }
    const DWORD owner = FindBoxOwner(argv[1]);
    if (owner == 0) {
        std::fprintf(stderr, "watch-box-owner: no message box with caption %ls\n", argv[1]);
        return 1;
    }
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner);
    if (process == nullptr) {
        std::fprintf(stderr, "watch-box-owner: cannot open process %lu (error %lu)\n", owner, GetLastError());
        return 3;
    }
    if (!WriteResult(argv[2], L"watching: " + std::to_wstring(owner) + L"\n")) {
        return 4;
    }
    DWORD status = 0;
    if (WaitForSingleObject(process, kWatchTimeoutMilliseconds) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process, &status)) {
        std::fprintf(stderr, "watch-box-owner: process %lu did not end\n", owner);
        return 3;
    }
    CloseHandle(process);
    const std::wstring result =
        L"exit-status: " + std::to_wstring(status) + L"\n" + StillRunningChildren(owner) + L"end\n";
    return WriteResult(argv[2], result) ? 0 : 4;
}
