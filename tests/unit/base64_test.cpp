#include "base64.h"

#include <gtest/gtest.h>

namespace payload {
namespace {

TEST(EncodeBase64Test, MatchesTheRfc4648TestVectors) {
    const struct {
        const char* input;
        const char* encoded;
    } kVectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& data : kVectors) {
        const std::string input = data.input;
        EXPECT_EQ(data.encoded, EncodeBase64(std::vector<uint8_t>(input.begin(), input.end()))) << input;
    }
}

TEST(EncodeBase64Test, UsesTheStandardAlphabetForHighBytes) {
    EXPECT_EQ("+/8=", EncodeBase64({0xfb, 0xff}));
    EXPECT_EQ("AP/+", EncodeBase64({0x00, 0xff, 0xfe}));
}

TEST(DecodeBase64Test, ReadsBackWhatEncodeWrites) {
    using namespace std::string_literals;
    for (const std::string& text : {""s, "f"s, "fo"s, "foo"s, "foob"s, "fooba"s, "foobar"s, "\xfb\xff"s, "\x00\xff\xfe"s}) {
        const std::vector<uint8_t> bytes(text.begin(), text.end());
        EXPECT_EQ(bytes, DecodeBase64(EncodeBase64(bytes))) << EncodeBase64(bytes);
    }
}

TEST(DecodeBase64Test, RefusesEveryOtherForm) {
    for (const char* text : {
             "Zg=",        // not a multiple of four
             "Zm9vY",      // likewise
             "Zm9*",       // outside the alphabet
             "Zm9-",       // the URL-safe alphabet
             "Zm9v\nYg==",  // a line break
             "Zm9vYg",     // padding left out
             "Zg==Zm8=",   // padding before the end
             "Z===",       // more padding than a group can have
             "====",
             "Zm=v",       // a digit after padding
             "Zh==",       // unused bits set: a second text for "f"
             "Zm9=",       // likewise for "fo"
         }) {
        EXPECT_FALSE(DecodeBase64(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace payload
