#include "profile.h"

#include <gtest/gtest.h>

#include "build_error.h"

namespace payload {
namespace {

constexpr char kOrigin[] = "https://tirvanta.example";

std::string ProfileText(const std::string& name, const std::string& slug, const std::string& path) {
    return "name=" + name + "\nslug=" + slug + "\npath=" + path + "\n";
}

TEST(ParseProfileTest, ReadsTheShippedProfiles) {
    const Profile sardenio =
        ParseProfile(ProfileText("Vimra Sardenio", "VimraSardenio", "/vimra-sardenio"), "VimraSardenio", kOrigin);
    EXPECT_EQ("Vimra Sardenio", sardenio.name);
    EXPECT_EQ("VimraSardenio", sardenio.slug);
    EXPECT_EQ("https://tirvanta.example/vimra-sardenio", sardenio.url);

    const Profile tobul = ParseProfile("# second app\n\nslug=VimraTobul\npath=/vimra-sardenio/tobul\nname=VimraTobul",
                                       "VimraTobul", kOrigin);
    EXPECT_EQ("VimraTobul", tobul.name);
    EXPECT_EQ("https://tirvanta.example/vimra-sardenio/tobul", tobul.url);
}

TEST(ParseProfileTest, AcceptsASingleQuoteInTheDisplayName) {
    EXPECT_EQ("Vimra's Tobul", ParseProfile(ProfileText("Vimra's Tobul", "VimraTobul", "/t"), "VimraTobul", kOrigin).name);
}

struct RefusalCase {
    std::string text;
    std::string origin;
    std::string field;
};

TEST(ParseProfileTest, RefusesValuesThatCouldBreakTheSetup) {
    const auto profile = [](const std::string& name, const std::string& slug, const std::string& path) {
        return ProfileText(name, slug, path);
    };
    const RefusalCase kCases[] = {
        // Name: control characters, line breaks, non-ASCII, file-name rules.
        {profile("Vimra\tTobul", "VimraTobul", "/t"), kOrigin, "name"},
        {"name=Vimra\r\nslug=VimraTobul\npath=/t\n", kOrigin, "name"},
        {profile("Vimra\x7f", "VimraTobul", "/t"), kOrigin, "name"},
        {profile("Vimra Sard\xc3\xa9nio", "VimraTobul", "/t"), kOrigin, "name"},
        {profile("", "VimraTobul", "/t"), kOrigin, "name"},
        {profile("Vimra/Tobul", "VimraTobul", "/t"), kOrigin, "name"},
        {profile("Vimra\\Tobul", "VimraTobul", "/t"), kOrigin, "name"},
        {profile("Vimra: Tobul", "VimraTobul", "/t"), kOrigin, "name"},
        {profile("Vimra?", "VimraTobul", "/t"), kOrigin, "name"},
        {profile("Vimra\"Tobul\"", "VimraTobul", "/t"), kOrigin, "name"},
        {profile("Vimra Tobul.", "VimraTobul", "/t"), kOrigin, "name"},
        {profile("Vimra Tobul ", "VimraTobul", "/t"), kOrigin, "name"},
        {profile(" Vimra Tobul", "VimraTobul", "/t"), kOrigin, "name"},
        {profile("con", "VimraTobul", "/t"), kOrigin, "name"},
        {profile("LPT1.app", "VimraTobul", "/t"), kOrigin, "name"},
        {profile(std::string(252, 'V'), "VimraTobul", "/t"), kOrigin, "name"},
        // Slug: a plain file-name word, matching its folder.
        {profile("Vimra", "Vimra Tobul", "/t"), kOrigin, "slug"},
        {profile("Vimra", "Vimra.Tobul", "/t"), kOrigin, "slug"},
        {profile("Vimra", "..", "/t"), kOrigin, "slug"},
        {profile("Vimra", "-Tobul", "/t"), kOrigin, "slug"},
        {profile("Vimra", "Vimra'Tobul", "/t"), kOrigin, "slug"},
        {profile("Vimra", "AUX", "/t"), kOrigin, "slug"},
        {profile("Vimra", "OtherApp", "/t"), kOrigin, "slug"},
        // URL: https only, no blanks or quotes, a host; behind a sound origin, its fault is the path's.
        {profile("Vimra", "VimraTobul", "/a b"), kOrigin, "path"},
        {profile("Vimra", "VimraTobul", "/a'b"), kOrigin, "path"},
        {profile("Vimra", "VimraTobul", "/a\"b"), kOrigin, "path"},
        {profile("Vimra", "VimraTobul", "/a`b"), kOrigin, "path"},
        {profile("Vimra", "VimraTobul", "/a\x01"), kOrigin, "path"},
        // The web origin in front of the path: refused as the origin, whichever profile it meets.
        {profile("Vimra", "VimraTobul", "/t"), "http://tirvanta.example", "origin"},
        {profile("Vimra", "VimraTobul", "/t"), "https://", "origin"},
        {profile("Vimra", "VimraTobul", "/t"), "https:", "origin"},
        {profile("Vimra", "VimraTobul", "/t"), "javascript:", "origin"},
        {profile("Vimra", "VimraTobul", "/t"), "https://tirvanta.example/", "origin"},
        {profile("Vimra", "VimraTobul", "/t"), "https://tirvanta.example/apps", "origin"},
        {profile("Vimra", "VimraTobul", "/t"), "https://tirvanta example", "origin"},
        {profile("Vimra", "VimraTobul", "t"), kOrigin, "path"},
        // The file itself.
        {"name=Vimra\nslug=VimraTobul\n", kOrigin, "path"},
        {"name=Vimra\nname=Other\nslug=VimraTobul\npath=/t\n", kOrigin, "name"},
        {"name=Vimra\nslug=VimraTobul\npath=/t\nicon=x.ico\n", kOrigin, "profile"},
        {"name Vimra\nslug=VimraTobul\npath=/t\n", kOrigin, "profile"},
    };
    for (const RefusalCase& data : kCases) {
        try {
            ParseProfile(data.text, "VimraTobul", data.origin);
            ADD_FAILURE() << "accepted: " << data.text << " with origin " << data.origin;
        } catch (const BuildError& error) {
            EXPECT_EQ(data.field, error.field()) << data.text << " -> " << error.what();
        }
    }
}

}  // namespace
}  // namespace payload
