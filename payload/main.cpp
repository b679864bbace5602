// make-setup-payload: turns the script body and one app profile into the
// launcher's two argument strings (a C++ source of UTF-16 constants) and the
// profile's icon file.
//
//   make-setup-payload PROFILE_DIR SCRIPT_BODY WEB_ORIGIN OUT_SOURCE OUT_ICON
//   make-setup-payload --check PROFILE_DIR SCRIPT_BODY WEB_ORIGIN
//   make-setup-payload --measure PROFILE_DIR SCRIPT_BODY WEB_ORIGIN
//   make-setup-payload --check-origin WEB_ORIGIN
//
// PROFILE_DIR holds profile.txt, logo-16.png and logo-32.png. The script body
// travels without its comment lines. Nothing is written unless every check
// passes; --check runs every check and writes nothing, so that a profile can be
// judged before it joins profiles/. --measure runs every check but the length
// of the install string and prints, as one JSON object, the units that each
// part of it takes (what new-app fits a logo by). --check-origin judges the
// web origin alone, by the rule that the configure step applies to it too.
// The web origin is judged before any profile, and named as the build's own.
// Each message is one line, written at once, so that those of setups built
// side by side never mix.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "argument_strings.h"
#include "base64.h"
#include "build_error.h"
#include "icon.h"
#include "profile.h"
#include "script_body.h"

namespace {

constexpr size_t kSourceLineUnits = 100;

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw payload::BuildError(path, "cannot be read");
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file.flush()) {
        throw payload::BuildError(path, "cannot be written");
    }
}

std::string FolderName(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path.substr(path.find_last_of('/') + 1);
}

// One constant, split into lines of adjacent literals; the argument strings
// hold only letters, digits, '+', '/', '=', '-' and blanks, so nothing needs
// escaping.
std::string Constant(const std::string& name, const std::string& units) {
    std::ostringstream out;
    out << "extern const char16_t " << name << "[] =";
    for (size_t at = 0; at < units.size(); at += kSourceLineUnits) {
        out << "\n    u\"" << units.substr(at, kSourceLineUnits) << '"';
    }
    out << ";\n";
    return out.str();
}

// One write, which a pipe or terminal never splits for a line this short, ended by a line break.
void WriteLine(int fd, const std::string& text) {
    const std::string line = text + "\n";
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t count = ::write(fd, line.data() + written, line.size() - written);
        if (count <= 0) {
            return;
        }
        written += static_cast<size_t>(count);
    }
}

struct Payload {
    std::string install;    // argument string
    std::string uninstall;  // argument string
    std::vector<uint8_t> icon;
    payload::InstallRoom install_room;
};

enum class Mode { kBuild, kCheck, kMeasure };

// Everything the setup of one profile carries, each part checked; throws
// BuildError at the first refusal. Measuring leaves the install string's
// length to the caller.
Payload MakePayload(const std::string& profile_dir, const std::string& script_body, const std::string& web_origin,
                    Mode mode) {
    const payload::Profile profile =
        payload::ParseProfile(ReadText(profile_dir + "/profile.txt"), FolderName(profile_dir), web_origin);
    const std::vector<uint8_t> png16 = ReadBytes(profile_dir + "/logo-16.png");
    const std::vector<uint8_t> png32 = ReadBytes(profile_dir + "/logo-32.png");
    payload::CheckLogo("logo-16.png", png16, 16);
    payload::CheckLogo("logo-32.png", png32, 32);
    Payload made;
    made.icon = payload::BuildIcon(png16, png32);

    const std::string source = ReadText(script_body);
    payload::CheckScriptBody(source);
    const std::string body = payload::ShippedScriptBody(source);
    made.install_room = payload::MeasureInstallString(profile, made.icon, body);
    if (mode != Mode::kMeasure) {
        payload::CheckInstallLength(made.install_room);
    }
    made.install = payload::EncodeArgumentString(
        payload::ScriptHeader(profile, payload::Variant::kInstall, payload::EncodeBase64(made.icon)) + body);
    made.uninstall =
        payload::EncodeArgumentString(payload::ScriptHeader(profile, payload::Variant::kUninstall, "") + body);
    payload::CheckArgumentLength("uninstall argument string", made.uninstall);
    return made;
}

}  // namespace

// The units of the install string's parts as one JSON object; every value is a number.
std::string RoomJson(const payload::InstallRoom& room) {
    return "{\"installArgumentUnits\": " + std::to_string(room.total_units) +
           ", \"argumentUnitLimit\": " + std::to_string(payload::kMaxArgumentUnits) +
           ", \"switchesUnits\": " + std::to_string(room.switches_units) +
           ", \"scriptUnits\": " + std::to_string(room.body_units) +
           ", \"valuesUnits\": " + std::to_string(room.values_units) +
           ", \"iconUnits\": " + std::to_string(room.icon_units) +
           ", \"iconBytes\": " + std::to_string(room.icon_bytes) +
           ", \"iconRoomBytes\": " + std::to_string(room.icon_room_bytes) + "}\n";
}

// The origin's refusal names the origin, not a profile: every profile would be refused alike.
bool IsWebOrigin(const std::string& web_origin) {
    try {
        payload::CheckWebOrigin(web_origin);
    } catch (const payload::BuildError& error) {
        WriteLine(STDERR_FILENO, "make-setup-payload: web origin '" + web_origin + "': " +
                                     std::string(error.what()).substr(error.field().size() + 2));
        return false;
    }
    return true;
}

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--check-origin" && argc == 3) {
        return IsWebOrigin(argv[2]) ? 0 : 1;
    }
    const Mode mode = first == "--check" ? Mode::kCheck : first == "--measure" ? Mode::kMeasure : Mode::kBuild;
    if (argc != (mode == Mode::kBuild ? 6 : 5)) {
        WriteLine(STDERR_FILENO,
                  "usage: make-setup-payload PROFILE_DIR SCRIPT_BODY WEB_ORIGIN OUT_SOURCE OUT_ICON\n"
                  "       make-setup-payload --check PROFILE_DIR SCRIPT_BODY WEB_ORIGIN\n"
                  "       make-setup-payload --measure PROFILE_DIR SCRIPT_BODY WEB_ORIGIN\n"
                  "       make-setup-payload --check-origin WEB_ORIGIN");
        return 2;
    }
    char** const arguments = mode == Mode::kBuild ? argv + 1 : argv + 2;
    const std::string profile_dir = arguments[0];
    const std::string folder = FolderName(profile_dir);
    if (!IsWebOrigin(arguments[2])) {
        return 1;
    }
    try {
        const Payload made = MakePayload(profile_dir, arguments[1], arguments[2], mode);
        if (mode == Mode::kMeasure) {
            std::cout << RoomJson(made.install_room);
        } else if (mode == Mode::kBuild) {
            WriteBytes(arguments[3], "// Generated by make-setup-payload from profile " + folder +
                                         "; do not edit.\n#include \"setup_arguments.h\"\n\n" +
                                         Constant("kInstallArguments", made.install) +
                                         Constant("kUninstallArguments", made.uninstall));
            WriteBytes(arguments[4], std::string(made.icon.begin(), made.icon.end()));
        }
    } catch (const payload::BuildError& error) {
        WriteLine(STDERR_FILENO, "make-setup-payload: profile " + folder + ": " + error.what());
        return 1;
    }
    return 0;
}
