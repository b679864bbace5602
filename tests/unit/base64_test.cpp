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

}  // namespace
}  // namespace payload
