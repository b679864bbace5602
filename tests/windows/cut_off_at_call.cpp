// Ends the program that shows a message box at an exact point of its work,
// as a power cut or Task Manager would, without a race: attached as a
// debugger, it stops the program at each entry of one ntdll system call and
// ends it (TerminateProcess, status 1) at the first call that would make the
// change named, before that change is made. Any other call goes on past the
// breakpoint, which stays in place, so no call can slip past it unseen.
//
//     cut-off-at-call.exe CAPTION CALL NAME RESULT_FILE
//
// CALL is one of the table below; the call counts when the name it works on
// ends with NAME, without regard to letter case (an empty NAME matches every
// call). When the breakpoint is set it writes "armed" into RESULT_FILE, so
// that the caller knows it may answer the box; when the program has ended it
// writes the file again, UTF-8 lines:
//     cut-off: <the name of the call's object>     (only when it cut it off)
//     end
// Exit status 0, or 1 when no such box is shown, 2 on wrong use, 3 when the
// program cannot be debugged, 4 when RESULT_FILE cannot be written.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "box_owner.h"
#include "utf8.h"

namespace {

// A program that never reaches the call must not keep this one waiting for ever.
constexpr DWORD kWaitMilliseconds = 600000;
constexpr BYTE kBreakpoint = 0xcc;
// Every system call stub of ntdll starts as Windows' do, with "mov r10, rcx", which the breakpoint takes
// the place of and which is done here for a call that goes on.
constexpr BYTE kMoveR10Rcx[] = {0x4c, 0x8b, 0xd1};

// Where the x64 calling convention puts the arguments the calls are told
// apart by, at the call's first instruction.
enum class NameArgument {
    kObjectAttributesInR8,  // NtCreateFile(handle, access, attributes, ...): a file or folder made or written
    kValueNameInRdx,        // NtSetValueKey(key, value name, ...), NtDeleteValueKey(key, value name)
    kNone,                  // NtDeleteKey(key): a registry key deleted
};

struct CallKind {
    const char* name;
    NameArgument argument;
};

constexpr CallKind kCalls[] = {
    {"NtCreateFile", NameArgument::kObjectAttributesInR8},
    {"NtSetValueKey", NameArgument::kValueNameInRdx},
    {"NtDeleteValueKey", NameArgument::kValueNameInRdx},
    {"NtDeleteKey", NameArgument::kNone},
};

// Access and dispositions of NtCreateFile that create or write, as opposed to opening to read.
constexpr DWORD kWriteAccess = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr ULONG kFileOpen = 1;  // FILE_OPEN: the only disposition that never creates or replaces

template <typename T>
bool ReadTarget(HANDLE process, ULONG_PTR address, T* value) {
    SIZE_T read = 0;
    return ReadProcessMemory(process, reinterpret_cast<const void*>(address), value, sizeof(T), &read) &&
           read == sizeof(T);
}

// The text of a UNICODE_STRING in the debugged program; empty when it cannot be read.
std::wstring ReadUnicodeString(HANDLE process, ULONG_PTR address) {
    struct {
        USHORT length;
        USHORT maximum_length;
        ULONG64 buffer;
    } string = {};
    if (address == 0 || !ReadTarget(process, address, &string) || string.buffer == 0) {
        return L"";
    }
    std::wstring text(string.length / sizeof(wchar_t), L'\0');
    SIZE_T read = 0;
    if (!text.empty() && !ReadProcessMemory(process, reinterpret_cast<const void*>(string.buffer), &text[0],
                                            string.length, &read)) {
        return L"";
    }
    return text;
}

bool EndsWith(const std::wstring& text, const wchar_t* suffix) {
    const size_t length = std::wcslen(suffix);
    return text.size() >= length && _wcsicmp(text.c_str() + text.size() - length, suffix) == 0;
}

// Whether the call stopped at with `context` is the one to cut off at; `object` gets the name it works on.
bool IsCutOffCall(HANDLE process, const CONTEXT& context, NameArgument argument, const wchar_t* name,
                  std::wstring* object) {
    switch (argument) {
        case NameArgument::kObjectAttributesInR8: {
            // OBJECT_ATTRIBUTES: Length, RootDirectory, then ObjectName at offset 16.
            ULONG64 object_name = 0;
            ULONG disposition = 0;
            // The eighth argument, CreateDisposition, lies above the return address and the home space.
            if (!ReadTarget(process, context.R8 + 16, &object_name) ||
                !ReadTarget(process, context.Rsp + 0x40, &disposition)) {
                return false;
            }
            *object = ReadUnicodeString(process, object_name);
            const bool writes = (context.Rdx & kWriteAccess) != 0 || disposition != kFileOpen;
            return writes && EndsWith(*object, name);
        }
        case NameArgument::kValueNameInRdx:
            *object = ReadUnicodeString(process, context.Rdx);
            return EndsWith(*object, name);
        case NameArgument::kNone:
            *object = L"(key)";
            return true;
    }
    return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: cut-off-at-call.exe CAPTION CALL NAME RESULT_FILE\n");
        return 2;
    }
    const CallKind* call = nullptr;
    for (const CallKind& kind : kCalls) {
        if (ToUtf8(argv[2]) == kind.name) {
            call = &kind;
        }
    }
    if (call == nullptr) {
        std::fprintf(stderr, "cut-off-at-call: unknown call %ls\n", argv[2]);
        return 2;
    }
    const wchar_t* result_file = argv[4];
    const DWORD owner = FindBoxOwner(argv[1]);
    if (owner == 0) {
        std::fprintf(stderr, "cut-off-at-call: no message box with caption %ls\n", argv[1]);
        return 1;
    }
    // ntdll lies at the same address in every process of the machine; the stub is compared below.
    const auto address =
        reinterpret_cast<ULONG_PTR>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), call->name));
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, owner);
    if (address == 0 || process == nullptr || !DebugActiveProcess(owner)) {
        std::fprintf(stderr, "cut-off-at-call: cannot debug process %lu (error %lu)\n", owner, GetLastError());
        return 3;
    }
    DebugSetProcessKillOnExit(FALSE);

    bool armed = false;
    std::wstring cut_off;
    DEBUG_EVENT event = {};
    while (WaitForDebugEvent(&event, kWaitMilliseconds)) {
        DWORD continue_status = DBG_CONTINUE;
        if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            CloseHandle(event.u.CreateProcessInfo.hFile);
        } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
            CloseHandle(event.u.LoadDll.hFile);
        } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            const std::wstring result = (cut_off.empty() ? L"" : L"cut-off: " + cut_off + L"\n") + L"end\n";
            return WriteResult(result_file, result) ? 0 : 4;
        } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
            const EXCEPTION_RECORD& exception = event.u.Exception.ExceptionRecord;
            const auto at = reinterpret_cast<ULONG_PTR>(exception.ExceptionAddress);
            if (exception.ExceptionCode == EXCEPTION_BREAKPOINT && !armed) {
                // The break-in that attaching causes: every thread stands still, so the call can be patched.
                BYTE stub[sizeof(kMoveR10Rcx)] = {};
                if (!ReadTarget(process, address, &stub) || std::memcmp(stub, kMoveR10Rcx, sizeof(stub)) != 0 ||
                    !WriteProcessMemory(process, reinterpret_cast<void*>(address), &kBreakpoint, 1, nullptr) ||
                    !FlushInstructionCache(process, reinterpret_cast<void*>(address), 1)) {
                    std::fprintf(stderr, "cut-off-at-call: cannot set the breakpoint (error %lu)\n", GetLastError());
                    return 3;
                }
                armed = true;
                if (!WriteResult(result_file, L"armed\n")) {
                    return 4;
                }
            } else if (exception.ExceptionCode == EXCEPTION_BREAKPOINT && at == address && cut_off.empty()) {
                HANDLE thread = OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, event.dwThreadId);
                CONTEXT context = {};
                context.ContextFlags = CONTEXT_FULL;
                if (thread == nullptr || !GetThreadContext(thread, &context)) {
                    std::fprintf(stderr, "cut-off-at-call: cannot read a thread (error %lu)\n", GetLastError());
                    return 3;
                }
                std::wstring object;
                if (IsCutOffCall(process, context, call->argument, argv[3], &object)) {
                    cut_off = object;
                    TerminateProcess(process, 1);
                } else {
                    // The instruction under the breakpoint, then on with the next one.
                    context.R10 = context.Rcx;
                    context.Rip = address + sizeof(kMoveR10Rcx);
                    if (!SetThreadContext(thread, &context)) {
                        std::fprintf(stderr, "cut-off-at-call: cannot resume a thread (error %lu)\n", GetLastError());
                        return 3;
                    }
                }
                CloseHandle(thread);
            } else if (exception.ExceptionCode != EXCEPTION_BREAKPOINT) {
                // The program's own exceptions (.NET raises and handles many) are for it to handle.
                continue_status = DBG_EXCEPTION_NOT_HANDLED;
            }
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continue_status);
    }
    std::fprintf(stderr, "cut-off-at-call: process %lu did not end\n", owner);
    return 3;
}
