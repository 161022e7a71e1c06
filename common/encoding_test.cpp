/*
 * Checks both encodings in both directions against fixed texts, then feeds the decoders malformed
 * input that they must refuse.
 */
#include "common/encoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veltra {
namespace {

TEST(Encoding, HexRoundTripsAndRefusesOddOrForeignDigits) {
    // The explicit length keeps the leading NUL byte, which would otherwise end the string at
    // once.
    EXPECT_EQ(hexLower(std::string("\x00\x9f\xff", 3)), "009fff");
    EXPECT_EQ(decodeHex("009FfF"), std::string("\x00\x9f\xff", 3));
    EXPECT_EQ(decodeHex(""), std::string());
    for (const char* bad : {"0", "0g", " 00", "00 "}) EXPECT_FALSE(decodeHex(bad).has_value()) << bad;
}

TEST(Encoding, Base64IsStandardAndPadded) {
    const struct {
        std::string bytes, text;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="}};
    for (const auto& c : cases) {
        EXPECT_EQ(encodeBase64(c.bytes), c.text);
        EXPECT_EQ(decodeBase64(c.text), c.bytes) << c.text;
    }
    // Covers missing, misplaced and excess padding, white space, and the "-" and "_" of the
    // URL-safe alphabet.
    for (const char* bad : {"Zg", "Zg=", "Zg==Zg==", "Z===", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "===="}) {
        EXPECT_FALSE(decodeBase64(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace veltra
