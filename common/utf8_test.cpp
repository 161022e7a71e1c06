#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::utf8 {
namespace {

TEST(Utf8, TrimSpaceRemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"  host  ", "host"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\u3000集群\u3000", "集群"},        // ideographic space
        {"\u00A0a b\u2003", "a b"},          // no-break space, em space
        {"\u0085x\u2028\u2029", "x"},        // NEL, line and paragraph separators
        {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
        {"   ", ""},
        {"", ""},
        {"a\xFF ", "a\xFF"},  // invalid bytes are kept, not trimmed
    };
    for (const Case& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}

TEST(Utf8, CollapseSpaceLeavesOneSpaceBetweenWords) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"  分子   动力学  ", "分子 动力学"},
        {"a\r\n\tb\u3000\u3000c", "a b c"},  // line breaks and ideographic spaces count
        {"one", "one"},
        {" \n\t ", ""},
        {"a\xFF  b", "a\xFF b"},  // invalid bytes are kept as they are
    };
    for (const Case& c : cases) EXPECT_EQ(collapseSpace(c.in), c.out) << c.in;
}

TEST(Utf8, CountsCodePointsWithInvalidBytesCountingOnce) {
    EXPECT_EQ(countCodePoints(""), 0u);
    EXPECT_EQ(countCodePoints("abc"), 3u);
    EXPECT_EQ(countCodePoints("作业名"), 3u);
    EXPECT_EQ(countCodePoints("a\xF0\x9F\x98\x80"), 2u);
    EXPECT_EQ(countCodePoints("\xFF\xFE"), 2u);
}

TEST(Utf8, ToValidReplacesEachRunOfInvalidBytesOnce) {
    struct Case {
        std::string in, out;
    };
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"plain 中文", "plain 中文"},
        {"a\xFFz", "a" + r + "z"},
        {"\xC3", r},              // truncated two-byte sequence
        {"\xE4\xB8", r},          // truncated three-byte sequence
        {"\xED\xA0\x80", r},      // UTF-16 surrogate
        {"\xC0\xAF", r},          // overlong
        {"\xF4\x90\x80\x80", r},  // above U+10FFFF
        {"a\xFF\xFE"
         "b\xFF"
         "c",
         "a" + r + "b" + r + "c"},
    };
    for (const Case& c : cases) EXPECT_EQ(toValid(c.in), c.out);
}

TEST(Utf8, StreamDecoderNeverSplitsACharacterAcrossChunks) {
    const std::string text = "终端输出 ✓ \xF0\x9F\x98\x80 end";
    // Every way of cutting the bytes in two gives the same text back.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        StreamDecoder d;
        const std::string first = d.decode(text.substr(0, cut));
        const std::string second = d.decode(text.substr(cut));
        EXPECT_EQ(toValid(first), first) << cut;
        EXPECT_EQ(first + second + d.finish(), text) << cut;
    }
}

TEST(Utf8, StreamDecoderReplacesInvalidBytesAndFlushesAnIncompleteTail) {
    StreamDecoder d;
    EXPECT_EQ(d.decode("a\xFF"), "a\xEF\xBF\xBD");
    EXPECT_EQ(d.decode("b\xE4\xB8"), "b");
    EXPECT_EQ(d.finish(), "\xEF\xBF\xBD");
    EXPECT_EQ(d.decode("\xAD"), "\xEF\xBF\xBD");  // a lone continuation byte
}

// One run of invalid bytes is one replacement character however the stream
// is cut, also when the run ends in a sequence held back for the next chunk.
TEST(Utf8, StreamDecoderGivesTheWholeTextWhereverTheChunksAreCut) {
    const std::string streams[] = {
        "a\xFF\xFE"
        "b",
        "x\x7F\xFF\xFF\xFE?\xBE\xC0 ",  // found by fuzzing
        "\xFF\xE4\xB8"
        "c",
        "\xFF\xE4\xB8",
    };
    for (const std::string& text : streams) {
        StreamDecoder whole;
        std::string expected = whole.decode(text);
        expected += whole.finish();
        EXPECT_EQ(expected, toValid(text));
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            for (std::size_t cut2 = cut; cut2 <= text.size(); ++cut2) {
                StreamDecoder d;
                std::string got = d.decode(text.substr(0, cut));
                got += d.decode(text.substr(cut, cut2 - cut));
                got += d.decode(text.substr(cut2));
                got += d.finish();
                EXPECT_EQ(got, expected) << cut << " " << cut2;
            }
        }
    }
}

}  // namespace
}  // namespace veltra::utf8
