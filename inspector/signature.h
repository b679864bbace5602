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

// An RFC 3161 time stamp on a signature, and what Windows checks of it. Whether
// the authority's certificate is trusted is for osslsigncode verify (or
// Windows) to say.
struct TimeStamp {
    std::string time;       // ISO 8601 UTC
    std::string authority;  // subject of the certificate the token carries, RFC 2253, UTF-8
    // The authority's signature over the token verifies with that certificate.
    bool verifies;
    // That certificate's extended key usage names time stamping.
    bool for_time_stamping;
    // The token's message imprint is the digest of this signature's value: it
    // stamps this signature and no other.
    bool covers_signature;
    std::string digest_algorithm;         // of the message imprint
    std::string signer_digest_algorithm;  // of the authority's signature over the token
};

struct Signature {
    std::string digest_algorithm;  // of the image digest, as people write it: "SHA-256", "SHA-1", ...
    std::string signer_digest_algorithm;  // of the signer's signature over its attributes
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
    std::string certificate_sha256;  // of the certificate's DER, lower-case hex
    // The certificate's extended key usage names code signing, or it has none.
    bool for_code_signing;
    std::string key_algorithm;  // of the certificate's public key: "RSA", "EC", ...
    int key_bits;
    // The object identifiers of the certificate's critical extensions that
    // libcrypto does not know: a verifier that meets one must refuse the
    // certificate.
    std::vector<std::string> unknown_critical_extensions;
    // The certificate was valid at the time of a time stamp that verifies, is
    // for time stamps and covers this signature, or now without one.
    bool valid_at_signing;
    // The certificate table ends the file, and holds nothing beyond the
    // signature and the zeros that pad it to 8 bytes: bytes anywhere else
    // would go along unsigned.
    bool table_ends_file;
    bool table_holds_only_signature;
    std::optional<TimeStamp> time_stamp;
    // The signers of the signatures nested in this one's unsigned attributes
    // (Authenticode's second signature), "(unreadable)" for one that cannot be
    // read; Windows shows them beside the first.
    std::vector<std::string> nested_signers;
};

// The Authenticode digest of `file` as the SHA-256 of it, in lower-case hex:
// the same for a setup and its signed copy.
std::string AuthenticodeSha256Hex(const std::vector<uint8_t>& file, const PeImage& image);

// The signature in the certificate table of `file`, none when there is no
// table. Throws NotASetup when the table's PKCS #7 cannot be read.
std::optional<Signature> ReadSignature(const std::vector<uint8_t>& file, const PeImage& image);

}  // namespace inspector
