// Saves a shortcut file through the Windows shell, as a user's own program
// or an older install would have left it:
//
//     make-shortcut.exe LINK_FILE TARGET ARGUMENTS DESCRIPTION
//
// The working directory and icon stay empty. Exit status 0, 1 when the
// shortcut cannot be made or saved.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: make-shortcut.exe LINK_FILE TARGET ARGUMENTS DESCRIPTION\n");
        return 1;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 1;
    }
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    HRESULT result =
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&link));
    if (SUCCEEDED(result)) {
        result = link->SetPath(argv[2]);
    }
    if (SUCCEEDED(result)) {
        result = link->SetArguments(argv[3]);
    }
    if (SUCCEEDED(result)) {
        result = link->SetDescription(argv[4]);
    }
    if (SUCCEEDED(result)) {
        result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    }
    if (SUCCEEDED(result)) {
        result = file->Save(argv[1], TRUE);
    }
    if (file != nullptr) {
        file->Release();
    }
    if (link != nullptr) {
        link->Release();
    }
    CoUninitialize();
    if (FAILED(result)) {
        std::fprintf(stderr, "make-shortcut: cannot save %ls (0x%08lx)\n", argv[1], static_cast<unsigned long>(result));
        return 1;
    }
    return 0;
}
