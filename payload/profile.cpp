#include "profile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include "build_error.h"

namespace payload {

namespace {

// A shortcut file name is the display name plus ".lnk", within Windows'
// 255-unit limit for one path component.
constexpr size_t kMaxNameLength = 255 - 4;
constexpr size_t kMaxSlugLength = 64;

bool IsPrintableAscii(char c) {
    return c >= 0x20 && c <= 0x7e;
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Windows keeps these device names for itself, with any extension.
bool IsDeviceName(const std::string& file_name) {
    static const std::array<std::string, 22> kDevices = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
        "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    std::string stem = Upper(file_name.substr(0, file_name.find('.')));
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    return std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end();
}

// Why `value` cannot be a value of one line of printable ASCII, or empty when it can.
std::string TextFault(const std::string& value) {
    if (value.empty()) {
        return "is empty";
    }
    for (char c : value) {
        if (c == '\n' || c == '\r') {
            return "holds a line break";
        }
        if (!IsPrintableAscii(c)) {
            return "holds a control character or a character outside printable ASCII";
        }
    }
    return "";
}

void CheckText(const std::string& field, const std::string& value) {
    const std::string fault = TextFault(value);
    if (!fault.empty()) {
        throw BuildError(field, fault);
    }
}

void CheckName(const std::string& name) {
    CheckText("name", name);
    if (name.size() > kMaxNameLength) {
        throw BuildError("name", "is longer than a shortcut file name may be");
    }
    if (name.find_first_of("<>:\"/\\|?*") != std::string::npos) {
        throw BuildError("name", "holds a character that Windows file names cannot hold");
    }
    if (name.front() == ' ' || name.back() == ' ' || name.back() == '.') {
        throw BuildError("name", "starts or ends with a blank, or ends with a dot");
    }
    if (IsDeviceName(name)) {
        throw BuildError("name", "is a Windows device name");
    }
}

void CheckSlug(const std::string& slug) {
    CheckText("slug", slug);
    const bool plain = std::all_of(slug.begin(), slug.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
    if (!plain || !std::isalnum(static_cast<unsigned char>(slug.front())) || slug.size() > kMaxSlugLength) {
        throw BuildError("slug", "is not a plain word of letters, digits, '-' and '_' starting with a letter or digit");
    }
    if (IsDeviceName(slug)) {
        throw BuildError("slug", "is a Windows device name");
    }
}

// Blanks and quotes would end the URL early on the browser's command line and in shortcut arguments.
constexpr char kBlanksAndQuotes[] = " \"'`";

void CheckUrl(const std::string& url) {
    CheckText("url", url);
    const std::string scheme = "https://";
    if (url.compare(0, scheme.size(), scheme) != 0 || url.size() == scheme.size() || url[scheme.size()] == '/') {
        throw BuildError("url", "is not an https:// address with a host");
    }
    if (url.find_first_of(kBlanksAndQuotes) != std::string::npos) {
        throw BuildError("url", "holds a blank or a quote");
    }
}

// Why `origin` is not one, or empty when it is; the checks in this order, as cmake/BuildSettings.cmake makes them.
std::string WebOriginFault(const std::string& origin) {
    const std::string text_fault = TextFault(origin);
    if (!text_fault.empty()) {
        return text_fault;
    }
    const std::string scheme = "https://";
    if (origin.compare(0, scheme.size(), scheme) != 0) {
        return "does not start with https://";
    }
    if (origin.find_first_of(kBlanksAndQuotes) != std::string::npos) {
        return "holds a blank or a quote";
    }
    const std::string rest = origin.substr(scheme.size());
    if (rest.empty() || rest.front() == '/') {
        return "has no host after https://";
    }
    if (rest.back() == '/') {
        return "ends with '/'";
    }
    if (rest.find_first_of("/?#") != std::string::npos) {
        return "holds a path, a query or a fragment after its host";
    }
    return "";
}

}  // namespace

void CheckWebOrigin(const std::string& origin) {
    const std::string fault = WebOriginFault(origin);
    if (!fault.empty()) {
        throw BuildError("origin", fault + "; " + kWebOriginRule);
    }
}

void CheckProfileValues(const Profile& profile) {
    CheckName(profile.name);
    CheckSlug(profile.slug);
    CheckUrl(profile.url);
}

Profile ParseProfile(const std::string& text, const std::string& folder_name, const std::string& web_origin) {
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        if (equals == std::string::npos || (key != "name" && key != "slug" && key != "path")) {
            throw BuildError("profile", "unknown line '" + line + "'");
        }
        if (!values.emplace(key, line.substr(equals + 1)).second) {
            throw BuildError(key, "is given twice");
        }
    }
    for (const char* key : {"name", "slug", "path"}) {
        if (values.count(key) == 0) {
            throw BuildError(key, "is missing");
        }
    }
    CheckWebOrigin(web_origin);
    if (values["path"].empty() || values["path"][0] != '/') {
        throw BuildError("path", "does not start with '/'");
    }

    Profile profile{values["name"], values["slug"], web_origin + values["path"]};
    try {
        CheckProfileValues(profile);
    } catch (const BuildError& error) {
        // The origin is sound, so the URL's fault is the path's: named as the profile names it.
        if (error.field() != "url") {
            throw;
        }
        throw BuildError("path", std::string(error.what()).substr(error.field().size() + 2));
    }
    if (profile.slug != folder_name) {
        throw BuildError("slug", "differs from the profile's folder name '" + folder_name + "'");
    }
    return profile;
}

}  // namespace payload
