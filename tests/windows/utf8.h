// UTF-8 text of the test programs' records and output.
#ifndef TIRVANTA_TESTS_WINDOWS_UTF8_H_
#define TIRVANTA_TESTS_WINDOWS_UTF8_H_

#include <windows.h>

#include <string>

inline std::string ToUtf8(const std::wstring& text) {
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], bytes, nullptr, nullptr);
    return utf8;
}

#endif  // TIRVANTA_TESTS_WINDOWS_UTF8_H_
