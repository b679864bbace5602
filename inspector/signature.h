// A setup's Authenticode image digest and the signature attached to it, read
// with OpenSSL's libcrypto. Any bytes at all are read or refused with
// NotASetup: every length and offset is checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe_image.h"

namespace inspector {

struct Signature {
    std::string digest_algorithm;  // as people write it: "SHA-256", "SHA-1", ...
    // The image digest that the signature carries is the file's own.
    bool matches_image;
    // The signature over that digest verifies with the signer's certificate.
    // Whether the certificate chains to a trusted root is for osslsigncode
    // verify (or Windows) to say.
    bool verifies;
    std::string signer;  // subject of the signer's certificate, RFC 2253, UTF-8
    std::string issuer;
    std::string valid_from;  // ISO 8601 UTC, YYYY-MM-DDTHH:MM:SSZ
    std::string valid_to;
    std::string certificate_sha256;         // of the certificate's DER, lower-case hex
    std::optional<std::string> time_stamp;  // the RFC 3161 time, ISO 8601 UTC
};

// The Authenticode digest of `file` as the SHA-256 of it, in lower-case hex:
// the same for a setup and its signed copy.
std::string AuthenticodeSha256Hex(const std::vector<uint8_t>& file, const PeImage& image);

// The signature in the certificate table of `file`, none when there is no
// table. Throws NotASetup when the table's PKCS #7 cannot be read.
std::optional<Signature> ReadSignature(const std::vector<uint8_t>& file, const PeImage& image);

}  // namespace inspector
