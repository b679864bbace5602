// What the programs that watch a setup's script share: the process that
// shows a message box, and the result file they report through.
#ifndef TIRVANTA_TESTS_WINDOWS_BOX_OWNER_H_
#define TIRVANTA_TESTS_WINDOWS_BOX_OWNER_H_

#include <windows.h>

#include <string>

#include "utf8.h"

// The text of a window or control.
inline std::wstring WindowText(HWND window) {
    std::wstring text(GetWindowTextLengthW(window) + 1, L'\0');
    text.resize(GetWindowTextW(window, &text[0], static_cast<int>(text.size())));
    return text;
}

// Whether the box takes keyboard input: it is the foreground window and the focus is on one of its controls.
// A key pressed or a picture taken before that would be lost or show the box half drawn.
inline bool TakesInput(HWND box) {
    GUITHREADINFO thread = {};
    thread.cbSize = sizeof(thread);
    return GetForegroundWindow() == box && GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &thread) &&
           thread.hwndFocus != nullptr && IsChild(box, thread.hwndFocus);
}

// The ID of the process that shows the message box captioned `caption`; 0 when none is shown.
inline DWORD FindBoxOwner(const wchar_t* caption) {
    // "#32770" is the window class of every dialog, message boxes included.
    HWND box = FindWindowW(L"#32770", caption);
    DWORD owner = 0;
    if (box == nullptr || GetWindowThreadProcessId(box, &owner) == 0) {
        return 0;
    }
    return owner;
}

// Writes `text` as UTF-8 into the file at `path`, under another name first
// and then moved, so that a reader never sees half a result.
inline bool WriteResult(const wchar_t* path, const std::wstring& text) {
    const std::wstring partial = std::wstring(path) + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::string bytes = ToUtf8(text);
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    return CloseHandle(file) && ok && MoveFileExW(partial.c_str(), path, MOVEFILE_REPLACE_EXISTING);
}

#endif  // TIRVANTA_TESTS_WINDOWS_BOX_OWNER_H_
