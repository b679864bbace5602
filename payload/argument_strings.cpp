#include "argument_strings.h"

#include <cstdint>
#include <vector>

#include "base64.h"
#include "build_error.h"

namespace payload {

namespace {

// Base64 gives four characters for every three bytes begun.
size_t Base64Length(size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

// The units of the argument string of a script of `characters` ASCII characters.
size_t ArgumentUnits(size_t characters) {
    return sizeof kHostSwitches - 1 + Base64Length(2 * characters);
}

}  // namespace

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

InstallRoom MeasureInstallString(const Profile& profile, const std::vector<uint8_t>& icon, const std::string& body) {
    InstallRoom room{};
    room.switches_units = EncodeArgumentString("").size();
    room.body_units = EncodeArgumentString(body).size() - room.switches_units;
    const std::string install_header = ScriptHeader(profile, Variant::kInstall, EncodeBase64(icon));
    // The header without its last line, the icon's.
    const std::string values_header =
        install_header.substr(0, install_header.rfind('\n', install_header.size() - 2) + 1);
    const size_t without_icon = EncodeArgumentString(values_header + body).size();
    room.values_units = without_icon - room.switches_units - room.body_units;
    room.total_units = EncodeArgumentString(install_header + body).size();
    room.icon_units = room.total_units - without_icon;
    room.icon_bytes = icon.size();
    // The largest icon that fits beside the same script and values.
    const size_t fixed_characters = (install_header + body).size() - Base64Length(icon.size());
    room.icon_room_bytes = 0;
    if (ArgumentUnits(fixed_characters) <= kMaxArgumentUnits) {
        size_t bytes = ((kMaxArgumentUnits - ArgumentUnits(fixed_characters)) * 3 / 8) * 3 / 4 + 8;
        while (bytes > 0 && ArgumentUnits(fixed_characters + Base64Length(bytes)) > kMaxArgumentUnits) {
            --bytes;
        }
        room.icon_room_bytes = bytes;
    }
    return room;
}

void CheckInstallLength(const InstallRoom& room) {
    if (room.total_units <= kMaxArgumentUnits) {
        return;
    }
    std::string reason = std::to_string(room.total_units) + " units do not fit the launcher's " +
                         std::to_string(kMaxArgumentUnits) + ": the script takes " + std::to_string(room.body_units) +
                         ", the name and URL " + std::to_string(room.values_units) + ", the icon " +
                         std::to_string(room.icon_units) + " (" + std::to_string(room.icon_bytes) + " bytes); ";
    if (room.switches_units + room.body_units > kMaxArgumentUnits) {
        reason += "the script alone is too long for any app";
    } else if (room.icon_room_bytes == 0) {
        reason += "the name and URL leave no room for the icon: shorten them";
    } else {
        reason += "there is room for an icon of " + std::to_string(room.icon_room_bytes) +
                  " bytes: make new-app fits the logo into it, or draw a simpler logo";
    }
    throw BuildError("install argument string", reason);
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
