#include "setup_contents.h"

#include <optional>

#include "argument_strings.h"
#include "base64.h"
#include "build_error.h"
#include "not_a_setup.h"
#include "pe_image.h"
#include "signature.h"

namespace inspector {

namespace {

struct Script {
    std::string text;
    payload::Profile profile;
    payload::Variant variant;
    std::string icon_base64;
    std::string body;
};

// The argument strings in a section: every run of UTF-16 units, at an even
// offset, that starts with the host's switches and ends at a NUL unit.
std::vector<std::string> FindArgumentStrings(const std::vector<uint8_t>& file, const Section& section) {
    const std::string switches = payload::kHostSwitches;
    std::vector<std::string> found;
    const size_t end = section.offset + section.size - section.size % 2;
    for (size_t at = section.offset; at + 2 * switches.size() <= end; at += 2) {
        size_t matched = 0;
        while (matched < switches.size() && file[at + 2 * matched] == static_cast<uint8_t>(switches[matched]) &&
               file[at + 2 * matched + 1] == 0) {
            ++matched;
        }
        if (matched < switches.size()) {
            continue;
        }
        std::string units;
        size_t unit = at;
        for (; unit < end && (file[unit] != 0 || file[unit + 1] != 0); unit += 2) {
            if (file[unit + 1] != 0 || file[unit] >= 0x80) {
                throw NotASetup("an argument string in section " + section.name + " holds a character outside ASCII");
            }
            units += static_cast<char>(file[unit]);
        }
        if (unit == end) {
            throw NotASetup("truncated: an argument string in section " + section.name + " has no end");
        }
        if (section.writable) {
            throw NotASetup("an argument string lies in the writable section " + section.name);
        }
        found.push_back(units);
        at = unit;
    }
    return found;
}

// The script inside an argument string: UTF-16LE text in base64.
std::string DecodeScript(const std::string& arguments) {
    const std::string switches = payload::kHostSwitches;
    const std::optional<std::vector<uint8_t>> utf16 = payload::DecodeBase64(arguments.substr(switches.size()));
    if (!utf16 || utf16->size() % 2 != 0) {
        throw NotASetup("the encoded script of an argument string is damaged (not base64 of UTF-16 text)");
    }
    std::string script;
    for (size_t i = 0; i < utf16->size(); i += 2) {
        if ((*utf16)[i + 1] != 0 || (*utf16)[i] >= 0x80) {
            throw NotASetup("a script holds a character outside ASCII");
        }
        script += static_cast<char>((*utf16)[i]);
    }
    return script;
}

// The value of the header line "$<variable> = '<value>'" at `at`, its quotes
// undoubled; moves `at` past the line.
std::string HeaderValue(const std::string& script, size_t& at, const std::string& variable) {
    const std::string start = "$" + variable + " = '";
    if (script.compare(at, start.size(), start) != 0) {
        throw NotASetup("a script header has no $" + variable + " line where expected");
    }
    std::string value;
    for (size_t i = at + start.size(); i < script.size(); ++i) {
        if (script[i] != '\'') {
            value += script[i];
        } else if (i + 1 < script.size() && script[i + 1] == '\'') {
            value += '\'';
            ++i;
        } else if (i + 1 < script.size() && script[i + 1] == '\n') {
            at = i + 2;
            return value;
        } else {
            break;
        }
    }
    throw NotASetup("a script header's $" + variable + " line is damaged");
}

// Splits a script into its header's values and the body. The header is then
// written again as the build writes it: what reads differently is refused.
Script ParseScript(const std::string& script) {
    size_t at = 0;
    Script parsed;
    parsed.text = script;
    parsed.profile.name = HeaderValue(script, at, "name");
    parsed.profile.slug = HeaderValue(script, at, "slug");
    parsed.profile.url = HeaderValue(script, at, "url");
    const std::string uninstall_line = "$remove = $true\n";
    parsed.variant = script.compare(at, uninstall_line.size(), uninstall_line) == 0 ? payload::Variant::kUninstall
                                                                                     : payload::Variant::kInstall;
    if (parsed.variant == payload::Variant::kInstall) {
        at = script.find('\n', at);
        if (at == std::string::npos) {
            throw NotASetup("a script header ends early");
        }
        ++at;
        parsed.icon_base64 = HeaderValue(script, at, "iconBytes");
    }
    try {
        payload::CheckProfileValues(parsed.profile);
    } catch (const payload::BuildError& error) {
        throw NotASetup(std::string("a script header carries a value the build refuses: ") + error.what());
    }
    const std::string header = payload::ScriptHeader(parsed.profile, parsed.variant, parsed.icon_base64);
    if (script.compare(0, header.size(), header) != 0) {
        throw NotASetup("a script header differs from the form the build writes");
    }
    parsed.body = script.substr(header.size());
    try {
        payload::CheckScriptBody(parsed.body);
    } catch (const payload::BuildError& error) {
        throw NotASetup(std::string("a script body is damaged: ") + error.what());
    }
    return parsed;
}

bool SameProfile(const payload::Profile& a, const payload::Profile& b) {
    return a.name == b.name && a.slug == b.slug && a.url == b.url;
}

// An ICO file: reserved 0, type 1, at least one image.
bool IsIcon(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 6 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0 &&
           (bytes[4] != 0 || bytes[5] != 0);
}

}  // namespace

SetupContents ReadSetup(const std::vector<uint8_t>& file) {
    const PeImage image = ReadPeImage(file);
    std::optional<Script> install, uninstall;
    SetupContents contents{};
    for (const Section& section : image.sections) {
        for (const std::string& arguments : FindArgumentStrings(file, section)) {
            Script script = ParseScript(DecodeScript(arguments));
            const bool is_install = script.variant == payload::Variant::kInstall;
            std::optional<Script>& slot = is_install ? install : uninstall;
            if (slot) {
                throw NotASetup(std::string("the file holds two ") + (is_install ? "install" : "uninstall") +
                                " argument strings");
            }
            slot = std::move(script);
            (is_install ? contents.install_arguments : contents.uninstall_arguments) = arguments;
        }
    }
    if (!install || !uninstall) {
        throw NotASetup(std::string("the file holds no ") + (install ? "uninstall" : "install") +
                        " argument string of a Tirvanta setup");
    }
    if (!SameProfile(install->profile, uninstall->profile) || install->body != uninstall->body) {
        throw NotASetup("the install and uninstall scripts are for different apps or bodies");
    }
    const std::optional<std::vector<uint8_t>> icon = payload::DecodeBase64(install->icon_base64);
    if (!icon || !IsIcon(*icon)) {
        throw NotASetup("the icon in the install script is damaged");
    }
    contents.profile = install->profile;
    contents.install_script = install->text;
    contents.uninstall_script = uninstall->text;
    contents.body = install->body;
    contents.icon = *icon;
    contents.authenticode_sha256 = AuthenticodeSha256Hex(file, image);
    contents.signature = ReadSignature(file, image);
    return contents;
}

}  // namespace inspector
