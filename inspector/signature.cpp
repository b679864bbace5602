#include "signature.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <tuple>
#include <stdexcept>
#include <utility>

#include "not_a_setup.h"

namespace inspector {

namespace {

constexpr size_t kCertificateHeaderSize = 8;  // WIN_CERTIFICATE: length, revision, type
constexpr size_t kPaddingAlignment = 8;       // signing pads the file to this before the table
constexpr char kSpcIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";
constexpr char kRfc3161TimeStampOid[] = "1.3.6.1.4.1.311.3.3.1";  // Microsoft's unsigned attribute
constexpr char kNestedSignatureOid[] = "1.3.6.1.4.1.311.2.4.1";    // likewise

// Frees an OpenSSL object with its own function.
template <auto kFree>
struct Freer {
    template <typename T>
    void operator()(T* object) const {
        kFree(object);
    }
};
using Asn1Object = std::unique_ptr<ASN1_OBJECT, Freer<ASN1_OBJECT_free>>;
using Asn1Time = std::unique_ptr<ASN1_TIME, Freer<ASN1_TIME_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free>>;
using BioChain = std::unique_ptr<BIO, Freer<BIO_free_all>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX_free>>;
using DigestInfo = std::unique_ptr<X509_SIG, Freer<X509_SIG_free>>;
using Pkcs7 = std::unique_ptr<PKCS7, Freer<PKCS7_free>>;
using TstInfo = std::unique_ptr<TS_TST_INFO, Freer<TS_TST_INFO_free>>;
// The certificates are the PKCS #7's own: only the stack is freed.
struct CertificatesFreer {
    void operator()(STACK_OF(X509) * certificates) const { sk_X509_free(certificates); }
};
using Certificates = std::unique_ptr<STACK_OF(X509), CertificatesFreer>;
struct SequenceFreer {
    void operator()(ASN1_SEQUENCE_ANY* sequence) const { sk_ASN1_TYPE_pop_free(sequence, ASN1_TYPE_free); }
};
using Sequence = std::unique_ptr<ASN1_SEQUENCE_ANY, SequenceFreer>;

[[noreturn]] void Refuse(const std::string& reason) {
    // What libcrypto noted of the failure is not wanted by the next reader.
    ERR_clear_error();
    throw NotASetup("the Authenticode signature cannot be read: " + reason);
}

std::string Hex(const unsigned char* bytes, size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += kHex[bytes[i] >> 4];
        hex += kHex[bytes[i] & 15];
    }
    return hex;
}

// The Authenticode digest: the file up to its certificate table (its end if
// unsigned, padded with zeros as signing pads it) less the checksum field
// and the certificate table's directory entry, which signing changes. None
// when libcrypto cannot compute `algorithm`: a signature may name one that
// it knows but does not provide (MD4, say) or one of variable length.
std::optional<std::string> AuthenticodeDigest(const std::vector<uint8_t>& file, const PeImage& image,
                                              const EVP_MD* algorithm) {
    const size_t end = image.certificate ? image.certificate->offset : file.size();
    // Two spans left out, in the order they lie in the header.
    std::vector<std::pair<size_t, size_t>> left_out = {{image.checksum_at, 4}};
    if (image.certificate_directory_at) {
        left_out.push_back({*image.certificate_directory_at, 8});
    }
    const DigestContext context(EVP_MD_CTX_new());
    if (!context || (EVP_MD_get_flags(algorithm) & EVP_MD_FLAG_XOF) != 0 ||
        EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
        return std::nullopt;
    }
    bool hashed = true;
    size_t at = 0;
    auto hash_up_to = [&](size_t until) {
        until = std::min(until, end);  // a table that lies in the headers ends the digest there
        if (at < until) {
            hashed = hashed && EVP_DigestUpdate(context.get(), file.data() + at, until - at) == 1;
        }
        at = std::max(at, until);
    };
    for (const auto& [offset, size] : left_out) {
        hash_up_to(offset);
        at = std::max(at, offset + size);
    }
    hash_up_to(end);
    if (!image.certificate && file.size() % kPaddingAlignment != 0) {
        const uint8_t zeros[kPaddingAlignment] = {};
        hashed = hashed &&
                 EVP_DigestUpdate(context.get(), zeros, kPaddingAlignment - file.size() % kPaddingAlignment) == 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (!hashed || EVP_DigestFinal_ex(context.get(), digest, &digest_size) != 1) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(digest), digest_size);
}

// The digest of `size` bytes; none when libcrypto cannot compute `algorithm`.
std::optional<std::string> DigestOf(const EVP_MD* algorithm, const unsigned char* bytes, size_t size) {
    const DigestContext context(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    const bool computed = context && algorithm != nullptr && (EVP_MD_get_flags(algorithm) & EVP_MD_FLAG_XOF) == 0 &&
                          EVP_DigestInit_ex(context.get(), algorithm, nullptr) == 1 &&
                          EVP_DigestUpdate(context.get(), bytes, size) == 1 &&
                          EVP_DigestFinal_ex(context.get(), digest, &digest_size) == 1;
    ERR_clear_error();
    if (!computed) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(digest), digest_size);
}

bool Equal(const std::string& bytes, const ASN1_OCTET_STRING* octets) {
    return static_cast<size_t>(ASN1_STRING_length(octets)) == bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), ASN1_STRING_get0_data(octets),
                      [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

// An object identifier in dotted numbers; `otherwise` when it cannot be written.
std::string DottedOid(const ASN1_OBJECT* object, const char* otherwise) {
    char text[80];
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    return length > 0 && static_cast<size_t>(length) < sizeof text ? text : otherwise;
}

std::string AlgorithmName(const ASN1_OBJECT* algorithm) {
    switch (OBJ_obj2nid(algorithm)) {
        case NID_md5: return "MD5";
        case NID_sha1: return "SHA-1";
        case NID_sha256: return "SHA-256";
        case NID_sha384: return "SHA-384";
        case NID_sha512: return "SHA-512";
        default: break;
    }
    char text[80];
    const int length = OBJ_obj2txt(text, sizeof text, algorithm, 0);
    return length > 0 && static_cast<size_t>(length) < sizeof text ? text : "an unknown algorithm";
}

// The DER bytes of an ASN1_TYPE that holds a SEQUENCE, tag and length included.
bool SequenceBytes(const ASN1_TYPE* value, const unsigned char** bytes, long* size) {
    if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr) {
        return false;
    }
    *bytes = ASN1_STRING_get0_data(value->value.sequence);
    *size = ASN1_STRING_length(value->value.sequence);
    return true;
}

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
//                                       messageDigest DigestInfo }
DigestInfo ImageDigestInfo(const PKCS7* signed_data) {
    const PKCS7* content = signed_data->d.sign->contents;
    const Asn1Object indirect_data(OBJ_txt2obj(kSpcIndirectDataOid, 1));
    if (content == nullptr || content->type == nullptr || !indirect_data ||
        OBJ_cmp(content->type, indirect_data.get()) != 0) {
        Refuse("its signed content is not an Authenticode image digest");
    }
    const unsigned char* bytes = nullptr;
    long size = 0;
    if (!SequenceBytes(content->d.other, &bytes, &size)) {
        Refuse("its image digest is missing");
    }
    const Sequence indirect_data_content(d2i_ASN1_SEQUENCE_ANY(nullptr, &bytes, size));
    if (!indirect_data_content || sk_ASN1_TYPE_num(indirect_data_content.get()) != 2 ||
        !SequenceBytes(sk_ASN1_TYPE_value(indirect_data_content.get(), 1), &bytes, &size)) {
        Refuse("its image digest is damaged");
    }
    // DigestInfo has the form of X509_SIG: an AlgorithmIdentifier and an OCTET STRING.
    DigestInfo digest_info(d2i_X509_SIG(nullptr, &bytes, size));
    if (!digest_info) {
        Refuse("its image digest is damaged");
    }
    return digest_info;
}

// Whether the signer's signature over its signed attributes verifies with
// its certificate's key, and those attributes' digest is that of the signed
// content: SpcIndirectDataContent's value, without its tag and length, as
// Authenticode signs it. Whether the certificate is trusted is not asked.
bool SignatureVerifies(PKCS7* signed_data, PKCS7_SIGNER_INFO* signer_info, X509* certificate) {
    const unsigned char* content = nullptr;
    long content_size = 0;
    if (!SequenceBytes(signed_data->d.sign->contents->d.other, &content, &content_size)) {
        return false;
    }
    long value_size = 0;
    int tag = 0;
    int object_class = 0;
    const unsigned char* value = content;
    // 0x80 flags an encoding error; ImageDigestInfo has parsed this sequence already.
    if ((ASN1_get_object(&value, &value_size, &tag, &object_class, content_size) & 0x80) != 0) {
        return false;
    }
    const EVP_MD* digest = EVP_get_digestbyobj(signer_info->digest_alg->algorithm);
    BioChain chain(BIO_new(BIO_f_md()));
    BIO* sink = BIO_new(BIO_s_null());
    if (!chain || sink == nullptr) {
        BIO_free(sink);
        throw std::runtime_error("libcrypto cannot verify a signature");
    }
    BIO_push(chain.get(), sink);
    const bool verifies = digest != nullptr && BIO_set_md(chain.get(), digest) == 1 &&
                          BIO_write(chain.get(), value, static_cast<int>(value_size)) == value_size &&
                          PKCS7_signatureVerify(chain.get(), signed_data, signer_info, certificate) == 1;
    // A signature that does not verify leaves libcrypto's reasons behind.
    ERR_clear_error();
    return verifies;
}

std::string IsoTime(const ASN1_TIME* time, const char* what) {
    std::tm parts{};
    char text[32];
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1 ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
        Refuse(std::string("its ") + what + " is damaged");
    }
    return text;
}

// One line, RFC 2253 order (most specific first), UTF-8 kept as it is.
std::string NameLine(const X509_NAME* name, const char* what) {
    const Bio out(BIO_new(BIO_s_mem()));
    constexpr unsigned long kRfc2253KeepingUtf8 = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
    if (!out || name == nullptr || X509_NAME_print_ex(out.get(), name, 0, kRfc2253KeepingUtf8) < 0) {
        Refuse(std::string("its ") + what + " name is damaged");
    }
    const char* text = nullptr;
    const long size = BIO_get_mem_data(out.get(), &text);
    return size > 0 ? std::string(text, static_cast<size_t>(size)) : std::string();
}

// Whether the token's signature verifies with `authority`: the digest of its
// content (TSTInfo) against the digest it signed, and its signature over that.
bool TokenVerifies(PKCS7* token, PKCS7_SIGNER_INFO* signer_info, X509* authority) {
    // PKCS7_dataInit reads the content through a digest of each of the token's algorithms.
    const BioChain content(PKCS7_dataInit(token, nullptr));
    bool verifies = false;
    if (content) {
        char buffer[4096];
        while (BIO_read(content.get(), buffer, sizeof buffer) > 0) {
        }
        verifies = PKCS7_signatureVerify(content.get(), token, signer_info, authority) == 1;
    }
    ERR_clear_error();
    return verifies;
}

// Windows takes a certificate for time stamps only when its extended key usage
// names them, and one for code signing when it names code signing or there is
// no such extension.
bool ForTimeStamping(X509* certificate) {
    const bool named = (X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) != 0 &&
                       (X509_get_extended_key_usage(certificate) & XKU_TIMESTAMP) != 0;
    ERR_clear_error();
    return named;
}

bool ForCodeSigning(X509* certificate) {
    // All bits when the certificate has no extended key usage; none when it cannot be read.
    const bool allowed = (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) != 0;
    ERR_clear_error();
    return allowed;
}

// The kind of the certificate's public key as people write it, and its size in bits.
std::pair<std::string, int> PublicKey(X509* certificate) {
    const EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key == nullptr) {
        Refuse("its signer certificate's key cannot be read");
    }
    const int type = EVP_PKEY_get_base_id(key);
    std::string name;
    switch (type) {
        case EVP_PKEY_RSA: name = "RSA"; break;
        case EVP_PKEY_EC: name = "EC"; break;
        case EVP_PKEY_DSA: name = "DSA"; break;
        default: {
            const char* short_name = OBJ_nid2sn(type);
            name = short_name != nullptr ? short_name : "an unknown key type";
        }
    }
    return {name, EVP_PKEY_get_bits(key)};
}

// A critical extension binds every verifier to understand it: one that does not
// must refuse the certificate (RFC 5280, 4.2).
std::vector<std::string> UnknownCriticalExtensions(const X509* certificate) {
    std::vector<std::string> unknown;
    for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
        X509_EXTENSION* extension = X509_get_ext(certificate, i);
        if (X509_EXTENSION_get_critical(extension) != 0 && X509_supported_extension(extension) == 0) {
            unknown.push_back(DottedOid(X509_EXTENSION_get_object(extension), "an unknown extension"));
        }
    }
    return unknown;
}

// Whether the certificate was valid at `time`, or is now when there is none.
bool ValidAt(const X509* certificate, const ASN1_TIME* time) {
    const ASN1_TIME* from = X509_get0_notBefore(certificate);
    const ASN1_TIME* to = X509_get0_notAfter(certificate);
    bool valid = false;
    if (time != nullptr) {
        // -1, 0 or 1 as the first time is earlier, the same or later; -2 when one cannot be read.
        const int since = ASN1_TIME_compare(from, time);
        const int until = ASN1_TIME_compare(time, to);
        valid = since != -2 && since <= 0 && until != -2 && until <= 0;
    } else {
        valid = X509_cmp_current_time(from) < 0 && X509_cmp_current_time(to) > 0;
    }
    ERR_clear_error();
    return valid;
}

// The one signer of `signed_data` and the certificate it carries for it;
// `what` ("it", "its time stamp") and `no_certificate` word a refusal.
std::pair<PKCS7_SIGNER_INFO*, X509*> OnlySigner(PKCS7* signed_data, const std::string& what,
                                                const std::string& no_certificate) {
    STACK_OF(PKCS7_SIGNER_INFO)* signer_infos = PKCS7_get_signer_info(signed_data);
    if (sk_PKCS7_SIGNER_INFO_num(signer_infos) != 1) {
        Refuse(what + " has " + std::to_string(std::max(sk_PKCS7_SIGNER_INFO_num(signer_infos), 0)) +
               " signers rather than one");
    }
    // The certificates are the PKCS #7's own: the stack of them can go.
    const Certificates signers(PKCS7_get0_signers(signed_data, nullptr, 0));
    if (!signers || sk_X509_num(signers.get()) != 1) {
        Refuse(no_certificate);
    }
    return {sk_PKCS7_SIGNER_INFO_value(signer_infos, 0), sk_X509_value(signers.get(), 0)};
}

struct ReadStamp {
    TimeStamp stamp;
    Asn1Time time;
};

// The RFC 3161 time stamp that signing with a time-stamp server puts among
// the signer's unsigned attributes: a SignedData whose content is TSTInfo,
// signed by the authority, whose message imprint is the digest of the
// signer's signature value.
std::optional<ReadStamp> ReadTimeStamp(PKCS7_SIGNER_INFO* signer_info) {
    const Asn1Object time_stamp_oid(OBJ_txt2obj(kRfc3161TimeStampOid, 1));
    if (!time_stamp_oid) {
        throw std::runtime_error("libcrypto cannot make an object identifier");
    }
    const STACK_OF(X509_ATTRIBUTE)* attributes = signer_info->unauth_attr;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), time_stamp_oid.get()) != 0) {
            continue;
        }
        const unsigned char* bytes = nullptr;
        long size = 0;
        if (X509_ATTRIBUTE_count(attribute) != 1 ||
            !SequenceBytes(X509_ATTRIBUTE_get0_type(attribute, 0), &bytes, &size)) {
            Refuse("its time stamp is damaged");
        }
        const Pkcs7 token(d2i_PKCS7(nullptr, &bytes, size));
        if (!token || !PKCS7_type_is_signed(token.get()) || token->d.sign == nullptr) {
            Refuse("its time stamp is damaged");
        }
        const TstInfo info(PKCS7_to_TS_TST_INFO(token.get()));
        if (!info) {
            Refuse("its time stamp is damaged");
        }
        const auto [token_signer, authority] =
            OnlySigner(token.get(), "its time stamp", "its time stamp holds no certificate of its authority");

        ReadStamp read;
        read.stamp.time = IsoTime(TS_TST_INFO_get_time(info.get()), "time stamp");
        read.time.reset(ASN1_STRING_dup(TS_TST_INFO_get_time(info.get())));
        if (!read.time) {
            throw std::runtime_error("libcrypto cannot copy a time");
        }
        read.stamp.authority = NameLine(X509_get_subject_name(authority), "time-stamp authority's");
        read.stamp.verifies = TokenVerifies(token.get(), token_signer, authority);
        read.stamp.for_time_stamping = ForTimeStamping(authority);
        TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
        const ASN1_OBJECT* imprint_algorithm = nullptr;
        X509_ALGOR_get0(&imprint_algorithm, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
        const std::optional<std::string> signature_digest =
            DigestOf(EVP_get_digestbyobj(imprint_algorithm), ASN1_STRING_get0_data(signer_info->enc_digest),
                     static_cast<size_t>(ASN1_STRING_length(signer_info->enc_digest)));
        read.stamp.covers_signature = signature_digest && Equal(*signature_digest, TS_MSG_IMPRINT_get_msg(imprint));
        read.stamp.digest_algorithm = AlgorithmName(imprint_algorithm);
        read.stamp.signer_digest_algorithm = AlgorithmName(token_signer->digest_alg->algorithm);
        ERR_clear_error();
        return read;
    }
    return std::nullopt;
}

// The signer of each signature nested among the signer's unsigned attributes:
// each value of the attribute is a ContentInfo holding a SignedData.
std::vector<std::string> NestedSigners(const PKCS7_SIGNER_INFO* signer_info) {
    const Asn1Object nested_oid(OBJ_txt2obj(kNestedSignatureOid, 1));
    if (!nested_oid) {
        throw std::runtime_error("libcrypto cannot make an object identifier");
    }
    std::vector<std::string> signers;
    const STACK_OF(X509_ATTRIBUTE)* attributes = signer_info->unauth_attr;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), nested_oid.get()) != 0) {
            continue;
        }
        for (int value = 0; value < X509_ATTRIBUTE_count(attribute); ++value) {
            const unsigned char* bytes = nullptr;
            long size = 0;
            Pkcs7 nested;
            if (SequenceBytes(X509_ATTRIBUTE_get0_type(attribute, value), &bytes, &size)) {
                nested.reset(d2i_PKCS7(nullptr, &bytes, size));
            }
            std::string signer = "(unreadable)";
            if (nested && PKCS7_type_is_signed(nested.get()) && nested->d.sign != nullptr) {
                const Certificates certificates(PKCS7_get0_signers(nested.get(), nullptr, 0));
                if (certificates && sk_X509_num(certificates.get()) == 1) {
                    signer = NameLine(X509_get_subject_name(sk_X509_value(certificates.get(), 0)), "nested signer's");
                }
            }
            ERR_clear_error();
            signers.push_back(signer);
        }
    }
    return signers;
}

}  // namespace

std::string AuthenticodeSha256Hex(const std::vector<uint8_t>& file, const PeImage& image) {
    const std::optional<std::string> digest = AuthenticodeDigest(file, image, EVP_sha256());
    if (!digest) {
        throw std::runtime_error("libcrypto cannot compute SHA-256");  // only when it cannot allocate or load it
    }
    return Hex(reinterpret_cast<const unsigned char*>(digest->data()), digest->size());
}

std::optional<Signature> ReadSignature(const std::vector<uint8_t>& file, const PeImage& image) {
    if (!image.certificate) {
        return std::nullopt;
    }
    // ReadPeImage made sure that the entry lies within the file and holds its header.
    const unsigned char* bytes = file.data() + image.certificate->offset + kCertificateHeaderSize;
    const long size = static_cast<long>(image.certificate->length - kCertificateHeaderSize);
    const Pkcs7 signed_data(d2i_PKCS7(nullptr, &bytes, size));
    if (!signed_data || !PKCS7_type_is_signed(signed_data.get()) || signed_data->d.sign == nullptr) {
        Refuse("it is not PKCS #7 SignedData");
    }
    // d2i_PKCS7 stopped at the end of the PKCS #7, within the entry.
    const size_t signature_end = static_cast<size_t>(bytes - file.data());
    const size_t table_end = image.certificate->offset + image.certificate->table_size;
    const auto [signer_info, certificate] = OnlySigner(signed_data.get(), "it", "it holds no signer certificate");

    const DigestInfo digest_info = ImageDigestInfo(signed_data.get());
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* carried_digest = nullptr;
    X509_SIG_get0(digest_info.get(), &algorithm, &carried_digest);
    const ASN1_OBJECT* algorithm_oid = nullptr;
    X509_ALGOR_get0(&algorithm_oid, nullptr, nullptr, algorithm);
    const EVP_MD* digest_type = EVP_get_digestbyobj(algorithm_oid);
    if (digest_type == nullptr) {
        Refuse("its digest algorithm " + AlgorithmName(algorithm_oid) + " is unknown");
    }
    const std::optional<std::string> image_digest = AuthenticodeDigest(file, image, digest_type);
    if (!image_digest) {
        Refuse("its digest algorithm " + AlgorithmName(algorithm_oid) + " cannot be computed with libcrypto");
    }

    Signature signature;
    signature.digest_algorithm = AlgorithmName(algorithm_oid);
    signature.signer_digest_algorithm = AlgorithmName(signer_info->digest_alg->algorithm);
    signature.matches_image = Equal(*image_digest, carried_digest);
    signature.verifies = SignatureVerifies(signed_data.get(), signer_info, certificate);
    signature.signer = NameLine(X509_get_subject_name(certificate), "signer's");
    signature.issuer = NameLine(X509_get_issuer_name(certificate), "issuer's");
    signature.valid_from = IsoTime(X509_get0_notBefore(certificate), "certificate's validity");
    signature.valid_to = IsoTime(X509_get0_notAfter(certificate), "certificate's validity");
    unsigned char fingerprint[EVP_MAX_MD_SIZE];
    unsigned int fingerprint_size = 0;
    if (X509_digest(certificate, EVP_sha256(), fingerprint, &fingerprint_size) != 1) {
        Refuse("its signer certificate is damaged");
    }
    signature.certificate_sha256 = Hex(fingerprint, fingerprint_size);
    signature.for_code_signing = ForCodeSigning(certificate);
    std::tie(signature.key_algorithm, signature.key_bits) = PublicKey(certificate);
    signature.unknown_critical_extensions = UnknownCriticalExtensions(certificate);
    signature.nested_signers = NestedSigners(signer_info);
    std::optional<ReadStamp> stamp = ReadTimeStamp(signer_info);
    // Only a sound time stamp of this signature tells when it was made.
    const bool dated =
        stamp && stamp->stamp.verifies && stamp->stamp.for_time_stamping && stamp->stamp.covers_signature;
    signature.valid_at_signing = ValidAt(certificate, dated ? stamp->time.get() : nullptr);
    if (stamp) {
        signature.time_stamp = std::move(stamp->stamp);
    }
    signature.table_ends_file = table_end == file.size();
    signature.table_holds_only_signature =
        table_end - signature_end < kPaddingAlignment &&
        std::all_of(file.begin() + static_cast<std::ptrdiff_t>(signature_end),
                    file.begin() + static_cast<std::ptrdiff_t>(table_end), [](uint8_t byte) { return byte == 0; });
    return signature;
}

}  // namespace inspector
