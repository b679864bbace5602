// The script-host argument strings: the script header of one profile and
// variant, the shared body, and their encoded form for the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "profile.h"

namespace payload {

enum class Variant { kInstall, kUninstall };

// Switches common to both argument strings; the encoded script follows.
inline constexpr char kHostSwitches[] =
    "-NoLogo -NoProfile -NonInteractive -STA -WindowStyle Hidden -EncodedCommand ";

// The launcher's command line holds 32,767 units; the quoted host path and
// its blank take up to 1,025 of them.
inline constexpr size_t kMaxArgumentUnits = 32767 - 1025;

// A value for a single-quoted script literal: quotes doubled.
std::string QuoteScriptValue(const std::string& value);

// The header lines of one variant; the install variant carries the icon.
std::string ScriptHeader(const Profile& profile, Variant variant, const std::string& icon_base64);

// Throws BuildError unless the body is ASCII text with line-feed line ends,
// its last line included.
void CheckScriptBody(const std::string& body);

// Throws BuildError unless the argument string fits the launcher's command line.
void CheckArgumentLength(const std::string& name, const std::string& argument_string);

// What takes the room of an install argument string, in UTF-16 units. Each
// script character costs 8/3 units (UTF-16, then base64); the parts add up to
// the whole.
struct InstallRoom {
    size_t switches_units;
    size_t body_units;    // the script body
    size_t values_units;  // the header lines but the icon's: name, slug, URL, mode
    size_t icon_units;    // the icon's header line
    size_t icon_bytes;
    size_t icon_room_bytes;  // the largest icon that would fit beside the rest
    size_t total_units;
};

InstallRoom MeasureInstallString(const Profile& profile, const std::vector<uint8_t>& icon, const std::string& body);

// Throws BuildError unless the install argument string fits the launcher's
// command line; the reason says what takes the room and what to do.
void CheckInstallLength(const InstallRoom& room);

// The switches followed by the script, as UTF-16LE in base64. Every unit is
// ASCII, so each char of the result is one UTF-16 unit.
std::string EncodeArgumentString(const std::string& script);

}  // namespace payload
