/*
 * Compares the quoted form of each input byte for byte with fixed text, since an equivalent JSON
 * spelling would not be enough here.
 */
#include "common/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltra {
namespace {

TEST(JSONText, EscapesExactlyTheContractsCharacters) {
    struct Case {
        std::string in, out;
    };
    // Includes neighbours that must stay unescaped: "/", 0x7F and U+2027, the character just
    // before U+2028.
    const std::vector<Case> cases = {
        {"", R"("")"},
        {"plain 中文 é", "\"plain 中文 é\""},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"<script>&", R"("\u003cscript\u003e\u0026")"},
        {"\u2028\u2029\u2027", "\"\\u2028\\u2029\u2027\""},
        {"a\xFF\xFEz\xE2\x80", "\"a\uFFFDz\uFFFD\""},  // invalid bytes, a cut-off U+2028
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jsonQuoted(c.in), c.out) << c.in;
        // Checks the expected text itself, so that the table cannot demand something that is not
        // JSON.
        EXPECT_TRUE(nlohmann::json::accept(c.out)) << c.out;
    }
}

}  // namespace
}  // namespace veltra
