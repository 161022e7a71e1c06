/*
 * Checks the byte limit on names and the shortening of temporary names, with characters of one,
 * three and four bytes so that the limit falls both between characters and inside one.
 */
#include "common/file_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::fileNames {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

// In the last check the fixed parts take 1 + 24 bytes and leave 230. That is room for 76
// three-byte characters (228 bytes), so the borrowed ".md" is lost with the tail.
TEST(FileNames, ATemporaryNameShortensOnlyTheBorrowedPart) {
    const std::string unique = ".corvane-part-0123456789abcdef";  // 30 bytes
    struct Case {
        std::string what;
        std::string borrowed;
        std::string wantBorrowed;
    };
    // With 30 fixed bytes, 225 are left to borrow. 75 three-byte characters fill them exactly;
    // with four-byte ones the limit falls inside the 57th, so 56 (224 bytes) remain. 0xFF is not a
    // continuation byte, so the cut stays at 225.
    const std::vector<Case> cases{
        {"short: kept whole", "out.csv", "out.csv"},
        {"exactly filling the limit: kept whole", std::string(225, 'a'), std::string(225, 'a')},
        {"one byte over: the last byte goes", std::string(226, 'a'), std::string(225, 'a')},
        {"a name at the limit: cut to the room left", std::string(255, 'a'), std::string(225, 'a')},
        {"three-byte characters: cut before a whole character", repeat("数", 80), repeat("数", 75)},
        {"four-byte characters: cut before a whole character", repeat("😀", 60), repeat("😀", 56)},
        {"bytes that are not UTF-8: cut by bytes", std::string(240, '\xFF'), std::string(225, '\xFF')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = temporaryName("", c.borrowed, unique);
        EXPECT_LE(name.size(), kMaxNameBytes);
        EXPECT_EQ(name, c.wantBorrowed + unique);
    }
    // The part before the borrowed one is kept whole too.
    EXPECT_EQ(temporaryName(".", repeat("模", 85) + ".md", ".1766150000123456789.tmp"),
              "." + repeat("模", 76) + ".1766150000123456789.tmp");
}

TEST(FileNames, TheNameLimitCountsBytes) {
    EXPECT_TRUE(fitsNameLimit(std::string(255, 'a')));
    EXPECT_FALSE(fitsNameLimit(std::string(256, 'a')));
    EXPECT_TRUE(fitsNameLimit(repeat("模", 84) + ".md"));  // 255 bytes
    EXPECT_FALSE(fitsNameLimit(repeat("😀", 80) + ".md"));  // 80 characters, 323 bytes
}

}  // namespace
}  // namespace veltra::fileNames
