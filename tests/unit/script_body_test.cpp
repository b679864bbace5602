#include "script_body.h"

#include <gtest/gtest.h>

#include "build_error.h"

namespace payload {
namespace {

TEST(ShippedScriptBodyTest, LeavesOutCommentLinesAndNothingElse) {
    const struct {
        const char* source;
        const char* shipped;
    } kCases[] = {
        {"# why\n$a = 1\n", "$a = 1\n"},
        {"if ($a) {\n    # indented\n\t# tabbed\n    $b = 2\n}\n", "if ($a) {\n    $b = 2\n}\n"},
        // A comment after code, a blank line and the indentation stay.
        {"$a = 1  # it's kept\n\n    $b = 2\n", "$a = 1  # it's kept\n\n    $b = 2\n"},
        // '#' inside a word or a string is no comment, and a closed string leaves the next line in code.
        {"$a = 'x # y'\n# gone\n$b = \"it''s $('#')\"\n# gone\n", "$a = 'x # y'\n$b = \"it''s $('#')\"\n"},
        {"$a = 'don''t'\n# gone\n", "$a = 'don''t'\n"},
        {"$a = \"say `\"hi`\"\"\n# gone\n", "$a = \"say `\"hi`\"\"\n"},
        // A here-string that has closed.
        {"$a = @'\nx\n'@\n# gone\n", "$a = @'\nx\n'@\n"},
        // A string split over lines with '+' closes on each.
        {"throw 'one ' +\n# gone\n'two'\n", "throw 'one ' +\n'two'\n"},
        // #requires changes what runs.
        {"#Requires -Version 5.1\n# gone\n", "#Requires -Version 5.1\n"},
        {"# only comments\n", ""},
    };
    for (const auto& data : kCases) {
        EXPECT_EQ(data.shipped, ShippedScriptBody(data.source)) << data.source;
    }
}

TEST(ShippedScriptBodyTest, RefusesBodiesWhereACommentLineIsNoComment) {
    const char* const kBodies[] = {
        "$a = @'\n# data\n'@\n",             // a single-quoted here-string
        "$a = @\"\n    # data $b\n\"@\n",    // a double-quoted here-string
        "$a = 'one\n# data\ntwo'\n",         // a single-quoted string over lines
        "$a = \"one\n# data\"\n",            // a double-quoted one
        "$a = \"$(\n# data\n1)\"\n",         // inside a sub-expression of a string
        "$a = \"$(\"x\")\n# data\n\"\n",    // a string inside a sub-expression does not end the outer one
        "Write-Output one `\n# data\nTwo\n",  // a continued line: leaving it out joins the lines
        "<#\n# help\n#>\n",                  // a block comment: its closing line starts with '#'
        "$a = 1 <# note #>\n",
    };
    for (const char* body : kBodies) {
        EXPECT_THROW(ShippedScriptBody(body), BuildError) << body;
    }
}

TEST(ShippedScriptBodyTest, NamesTheLineAndWhereItLies) {
    try {
        ShippedScriptBody("$a = 1\n$b = @'\n# data\n'@\n");
        FAIL() << "no refusal";
    } catch (const BuildError& error) {
        EXPECT_EQ("script", error.field());
        EXPECT_STREQ("script: line 3 starts with '#' inside a here-string, where leaving it out as a comment would "
                     "change the script",
                     error.what());
    }
}

}  // namespace
}  // namespace payload
