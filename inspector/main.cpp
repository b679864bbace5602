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
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "argument_strings.h"
#include "digest.h"
#include "not_a_setup.h"
#include "setup_contents.h"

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
        << "  image digest      SHA-256 " << contents.authenticode_sha256 << " (Authenticode)\n";
    if (!contents.signature) {
        out << "  signature         none\n";
        return;
    }
    const inspector::Signature& signature = *contents.signature;
    // Whether the certificate is trusted is osslsigncode verify's to say.
    out << "  signature         Authenticode, " << signature.digest_algorithm << ", "
        << (signature.matches_image ? "matches the image" : "DOES NOT MATCH the image") << ", "
        << (signature.verifies ? "verifies with the signer's certificate" : "DOES NOT VERIFY") << '\n'
        << "  signer            " << signature.signer << '\n'
        << "  issuer            " << signature.issuer << '\n'
        << "  valid             " << signature.valid_from << " to " << signature.valid_to << '\n'
        << "  time stamp        " << (signature.time_stamp ? signature.time_stamp->time : "none") << '\n';
    if (signature.time_stamp) {
        const inspector::TimeStamp& stamp = *signature.time_stamp;
        out << "  time-stamped by   " << stamp.authority << ", "
            << (stamp.verifies ? "verifies with its certificate" : "DOES NOT VERIFY") << ", "
            << (stamp.for_time_stamping ? "for time stamps" : "NOT FOR TIME STAMPS") << ", "
            << (stamp.covers_signature ? "covers this signature" : "DOES NOT COVER THIS SIGNATURE") << ", imprint "
            << stamp.digest_algorithm << ", signed with " << stamp.signer_digest_algorithm << '\n';
    }
    const bool dated = signature.time_stamp && signature.time_stamp->verifies &&
                       signature.time_stamp->for_time_stamping && signature.time_stamp->covers_signature;
    out << "  certificate       " << (signature.for_code_signing ? "for code signing" : "NOT FOR CODE SIGNING") << ", "
        << (signature.valid_at_signing ? "valid" : "NOT VALID") << (dated ? " at the time stamp" : " now") << ", "
        << signature.key_algorithm << ' ' << signature.key_bits << " bits";
    for (const std::string& extension : signature.unknown_critical_extensions) {
        out << ", UNKNOWN CRITICAL EXTENSION " << extension;
    }
    out << '\n'
        << "  table             "
        << (signature.table_ends_file ? "ends the file" : "DOES NOT END THE FILE") << ", "
        << (signature.table_holds_only_signature ? "holds only the signature and its padding"
                                                 : "HOLDS BYTES BEYOND THE SIGNATURE AND ITS PADDING")
        << '\n';
    for (const std::string& signer : signature.nested_signers) {
        out << "  nested signature  " << signer << '\n';
    }
}

nlohmann::ordered_json SignatureJson(const std::optional<inspector::Signature>& signature) {
    if (!signature) {
        return nullptr;
    }
    const std::optional<inspector::TimeStamp>& stamp = signature->time_stamp;
    // Each fact of the time stamp is null when there is none.
    auto of_stamp = [&stamp](auto fact) { return stamp ? nlohmann::ordered_json(fact(*stamp)) : nullptr; };
    return {
        {"digestAlgorithm", signature->digest_algorithm},
        {"signerDigestAlgorithm", signature->signer_digest_algorithm},
        {"matchesImage", signature->matches_image},
        {"verifies", signature->verifies},
        {"signer", signature->signer},
        {"issuer", signature->issuer},
        {"validFrom", signature->valid_from},
        {"validTo", signature->valid_to},
        {"certificateSha256", signature->certificate_sha256},
        {"forCodeSigning", signature->for_code_signing},
        {"keyAlgorithm", signature->key_algorithm},
        {"keyBits", signature->key_bits},
        {"unknownCriticalExtensions", signature->unknown_critical_extensions},
        {"validAtSigning", signature->valid_at_signing},
        {"timeStamp", of_stamp([](const inspector::TimeStamp& s) { return s.time; })},
        {"timeStampAuthority", of_stamp([](const inspector::TimeStamp& s) { return s.authority; })},
        {"timeStampVerifies", of_stamp([](const inspector::TimeStamp& s) { return s.verifies; })},
        {"timeStampForTimeStamping", of_stamp([](const inspector::TimeStamp& s) { return s.for_time_stamping; })},
        {"timeStampCoversSignature", of_stamp([](const inspector::TimeStamp& s) { return s.covers_signature; })},
        {"timeStampDigestAlgorithm", of_stamp([](const inspector::TimeStamp& s) { return s.digest_algorithm; })},
        {"timeStampSignerDigestAlgorithm",
         of_stamp([](const inspector::TimeStamp& s) { return s.signer_digest_algorithm; })},
        {"tableEndsFile", signature->table_ends_file},
        {"tableHoldsOnlySignature", signature->table_holds_only_signature},
        {"nestedSigners", signature->nested_signers},
    };
}

// One setup as a JSON object, its keys in this order.
nlohmann::ordered_json JsonObject(const Inspected& setup) {
    const inspector::SetupContents& contents = setup.contents;
    return {
        {"file", setup.file_name},
        {"size", setup.size},
        {"sha256", setup.sha256},
        {"name", contents.profile.name},
        {"slug", contents.profile.slug},
        {"url", contents.profile.url},
        {"installArgumentUnits", contents.install_arguments.size()},
        {"uninstallArgumentUnits", contents.uninstall_arguments.size()},
        {"argumentUnitLimit", payload::kMaxArgumentUnits},
        {"scriptBodySha256", inspector::Sha256Hex(contents.body)},
        {"signed", contents.signature.has_value()},
        {"authenticodeSha256", contents.authenticode_sha256},
        {"signature", SignatureJson(contents.signature)},
    };
}

// Two-space indents, one value a line, ASCII only. A file name need not be
// UTF-8: bytes that are not become U+FFFD rather than stop the output.
std::string JsonText(const nlohmann::ordered_json& value) {
    return value.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void DescribeJson(std::ostream& out, const std::vector<Inspected>& setups) {
    nlohmann::ordered_json described = nlohmann::ordered_json::array();
    std::transform(setups.begin(), setups.end(), std::back_inserter(described), JsonObject);
    out << JsonText(described);
}

void Extract(const std::string& dir, const Inspected& setup) {
    const inspector::SetupContents& contents = setup.contents;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    WriteFile(dir + "/setup.json", JsonText(JsonObject(setup)));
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
