// Shows one message box as the setup script asks Windows Forms for it, so that
// the tests learn what each standard icon looks like in a box on their display:
//
//     show-message-box.exe BOX_FILE
//
// BOX_FILE is UTF-8 text: the buttons (OK or YesNo) on the first line, the icon
// (None, Error, Question, Warning or Information) on the second, the caption on
// the third, and everything after the third line end, unchanged, is the text.
// The box's content travels in a file and not on the command line so that any
// text arrives as it is, quotes, line ends and all.
// The exit status is the button pressed (IDOK 1, IDYES 6, IDNO 7); 64 when the
// file cannot be read or is malformed, 65 when the box cannot be shown.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr int kBadBoxFile = 64;
constexpr int kNotShown = 65;

std::wstring FromUtf8(const std::string& utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (units == 0) {
        return std::wstring();
    }
    std::wstring wide(units, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), &wide[0], units);
    return wide;
}

// Takes one line off the front of `rest`; false when no line end is left.
bool TakeLine(std::string& rest, std::string& line) {
    const std::string::size_type end = rest.find('\n');
    if (end == std::string::npos) {
        return false;
    }
    line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    rest.erase(0, end + 1);
    return true;
}

// The numbers of the Windows Forms names, which are those of MessageBoxW's style bits.
bool ButtonStyle(const std::string& name, UINT& style) {
    if (name == "OK") {
        style = MB_OK;
    } else if (name == "YesNo") {
        style = MB_YESNO;
    } else {
        return false;
    }
    return true;
}

bool IconStyle(const std::string& name, UINT& style) {
    if (name == "None") {
        style = 0;
    } else if (name == "Error") {
        style = MB_ICONERROR;
    } else if (name == "Question") {
        style = MB_ICONQUESTION;
    } else if (name == "Warning") {
        style = MB_ICONWARNING;
    } else if (name == "Information") {
        style = MB_ICONINFORMATION;
    } else {
        return false;
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: show-message-box.exe BOX_FILE\n");
        return kBadBoxFile;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "show-message-box: cannot read %ls\n", argv[1]);
        return kBadBoxFile;
    }
    std::string rest((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string buttons;
    std::string icon;
    std::string caption;
    UINT button_style = 0;
    UINT icon_style = 0;
    if (!TakeLine(rest, buttons) || !TakeLine(rest, icon) || !TakeLine(rest, caption) ||
        !ButtonStyle(buttons, button_style) || !IconStyle(icon, icon_style)) {
        std::fprintf(stderr, "show-message-box: %ls is not buttons, icon and caption lines followed by the text\n",
                     argv[1]);
        return kBadBoxFile;
    }
    const std::wstring text = FromUtf8(rest);
    const std::wstring title = FromUtf8(caption);
    if (text.empty() != rest.empty() || title.empty() != caption.empty()) {
        std::fprintf(stderr, "show-message-box: %ls is not UTF-8\n", argv[1]);
        return kBadBoxFile;
    }
    // Without an owner, as Windows Forms shows a box when the script has no window of its own.
    const int pressed = MessageBoxW(nullptr, text.c_str(), title.c_str(), button_style | icon_style);
    return pressed == 0 ? kNotShown : pressed;
}
