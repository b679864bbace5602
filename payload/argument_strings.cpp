#include "argument_strings.h"

#include <cstdint>
#include <vector>

#include "base64.h"
#include "build_error.h"

namespace payload {

std::string QuoteScriptValue(const std::string& value) {
    std::string quoted = "'";
    for (char c : value) {
        quoted += c;
        if (c == '\'') {
            quoted += '\'';
        }
    }
    return quoted + "'";
}

std::string ScriptHeader(const Profile& profile, Variant variant, const std::string& icon_base64) {
    std::string header = "$name = " + QuoteScriptValue(profile.name) + "\n" +
                         "$slug = " + QuoteScriptValue(profile.slug) + "\n" +
                         "$url = " + QuoteScriptValue(profile.url) + "\n";
    if (variant == Variant::kUninstall) {
        return header + "$remove = $true\n";
    }
    return header + "$remove = $false\n" + "$iconBytes = " + QuoteScriptValue(icon_base64) + "\n";
}

void CheckScriptBody(const std::string& body) {
    for (char c : body) {
        const auto unit = static_cast<unsigned char>(c);
        if (c == '\r' || unit >= 0x80 || (unit < 0x20 && c != '\n')) {
            throw BuildError("script", "holds a carriage return, a control character or a character outside ASCII");
        }
    }
    if (body.empty() || body.back() != '\n') {
        throw BuildError("script", "does not end with a line feed");
    }
}

void CheckArgumentLength(const std::string& name, const std::string& argument_string) {
    if (argument_string.size() > kMaxArgumentUnits) {
        throw BuildError(name, std::to_string(argument_string.size()) + " units do not fit the launcher's " +
                                   std::to_string(kMaxArgumentUnits));
    }
}

std::string EncodeArgumentString(const std::string& script) {
    std::vector<uint8_t> utf16le;
    utf16le.reserve(script.size() * 2);
    for (char c : script) {
        utf16le.push_back(static_cast<uint8_t>(c));
        utf16le.push_back(0);
    }
    return kHostSwitches + EncodeBase64(utf16le);
}

}  // namespace payload
