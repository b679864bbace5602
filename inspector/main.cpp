// inspect-setup: shows what a built setup will do, and refuses, saying why,
// any file that is not such a setup.
//
//   inspect-setup SETUP_EXE...                 describe each setup
//   inspect-setup --json SETUP_EXE...          the same as one JSON array
//   inspect-setup --extract DIR SETUP_EXE      describe it and write into DIR the
//       argument strings (install.args, uninstall.args), the scripts
//       (install.ps1, uninstall.ps1), the icon (<slug>.ico) and the JSON
//       description (setup.json)
//
// Exit status 0, 1 when a file is not a setup or cannot be read or written,
// 2 on wrong use.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "argument_strings.h"
#include "not_a_setup.h"
#include "setup_contents.h"
#include "digest.h"

namespace {

constexpr char kUsage[] =
    "usage: inspect-setup SETUP_EXE...\n"
    "       inspect-setup --json SETUP_EXE...\n"
    "       inspect-setup --extract DIR SETUP_EXE\n";

class CannotAccess : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Inspected {
    std::string file_name;
    size_t size;
    std::string sha256;
    inspector::SetupContents contents;
};

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        throw CannotAccess("is not a file that can be read");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw CannotAccess("cannot be read");
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        throw CannotAccess("cannot be read");
    }
    return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file.flush()) {
        throw CannotAccess("cannot write " + path);
    }
}

std::string BaseName(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

Inspected Inspect(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    return {BaseName(path), bytes.size(), inspector::Sha256Hex(bytes.data(), bytes.size()), inspector::ReadSetup(bytes)};
}

std::string WithThousands(size_t number) {
    std::string digits = std::to_string(number);
    for (size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

std::string Fit(const std::string& arguments) {
    return WithThousands(arguments.size()) + " of " + WithThousands(payload::kMaxArgumentUnits) + " units" +
           (arguments.size() > payload::kMaxArgumentUnits ? ", TOO LONG: the launcher refuses to start" : "");
}

void Describe(std::ostream& out, const Inspected& setup) {
    const inspector::SetupContents& contents = setup.contents;
    out << setup.file_name << " (" << WithThousands(setup.size) << " bytes, SHA-256 " << setup.sha256 << ")\n"
        << "  display name      " << contents.profile.name << '\n'
        << "  slug              " << contents.profile.slug << '\n'
        << "  URL               " << contents.profile.url << '\n'
        << "  install string    " << Fit(contents.install_arguments) << '\n'
        << "  uninstall string  " << Fit(contents.uninstall_arguments) << '\n'
        << "  script body       SHA-256 " << inspector::Sha256Hex(contents.body) << '\n'
        << "  icon              " << WithThousands(contents.icon.size()) << " bytes\n"
        << "  signature         "
        << (contents.signed_ ? "Authenticode signature attached (check it with osslsigncode verify)" : "none")
        << '\n';
}

std::string JsonString(const std::string& text) {
    std::ostringstream out;
    out << '"';
    for (char c : text) {
        const auto unit = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (unit < 0x20 || unit >= 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out << "\\u00" << kHex[unit >> 4] << kHex[unit & 15];
        } else {
            out << c;
        }
    }
    out << '"';
    return out.str();
}

// One setup as a JSON object, its lines indented by `indent`.
std::string JsonObject(const Inspected& setup, const std::string& indent) {
    const inspector::SetupContents& contents = setup.contents;
    std::ostringstream out;
    out << indent << "{\n"
        << indent << "  \"file\": " << JsonString(setup.file_name) << ",\n"
        << indent << "  \"size\": " << setup.size << ",\n"
        << indent << "  \"sha256\": \"" << setup.sha256 << "\",\n"
        << indent << "  \"name\": " << JsonString(contents.profile.name) << ",\n"
        << indent << "  \"slug\": " << JsonString(contents.profile.slug) << ",\n"
        << indent << "  \"url\": " << JsonString(contents.profile.url) << ",\n"
        << indent << "  \"installArgumentUnits\": " << contents.install_arguments.size() << ",\n"
        << indent << "  \"uninstallArgumentUnits\": " << contents.uninstall_arguments.size() << ",\n"
        << indent << "  \"argumentUnitLimit\": " << payload::kMaxArgumentUnits << ",\n"
        << indent << "  \"scriptBodySha256\": \"" << inspector::Sha256Hex(contents.body) << "\",\n"
        << indent << "  \"signed\": " << (contents.signed_ ? "true" : "false") << "\n"
        << indent << "}";
    return out.str();
}

void DescribeJson(std::ostream& out, const std::vector<Inspected>& setups) {
    out << "[\n";
    for (size_t i = 0; i < setups.size(); ++i) {
        out << JsonObject(setups[i], "  ") << (i + 1 < setups.size() ? "," : "") << '\n';
    }
    out << "]\n";
}

void Extract(const std::string& dir, const Inspected& setup) {
    const inspector::SetupContents& contents = setup.contents;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    WriteFile(dir + "/setup.json", JsonObject(setup, "") + "\n");
    WriteFile(dir + "/install.args", contents.install_arguments);
    WriteFile(dir + "/uninstall.args", contents.uninstall_arguments);
    WriteFile(dir + "/install.ps1", contents.install_script);
    WriteFile(dir + "/uninstall.ps1", contents.uninstall_script);
    // A plain word, as the header check made sure: no path can come of it.
    WriteFile(dir + "/" + contents.profile.slug + ".ico", std::string(contents.icon.begin(), contents.icon.end()));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    bool json = false;
    std::string extract_dir;
    if (!arguments.empty() && arguments[0] == "--json") {
        json = true;
        arguments.erase(arguments.begin());
    } else if (arguments.size() == 3 && arguments[0] == "--extract") {
        extract_dir = arguments[1];
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.empty() || arguments[0].rfind("--", 0) == 0) {
        std::cerr << kUsage;
        return 2;
    }

    std::vector<Inspected> setups;
    for (const std::string& path : arguments) {
        try {
            setups.push_back(Inspect(path));
            if (!extract_dir.empty()) {
                Extract(extract_dir, setups.back());
            }
        } catch (const inspector::NotASetup& refusal) {
            std::cerr << "inspect-setup: " << path << ": not a Tirvanta setup: " << refusal.what() << '\n';
            return 1;
        } catch (const CannotAccess& error) {
            std::cerr << "inspect-setup: " << path << ": " << error.what() << '\n';
            return 1;
        }
    }
    if (json) {
        DescribeJson(std::cout, setups);
    } else {
        for (const Inspected& setup : setups) {
            Describe(std::cout, setup);
        }
    }
    return std::cout.flush() ? 0 : 1;
}
