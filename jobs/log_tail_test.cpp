/*
 * Checks the log tail in two ways: through an in-memory file that counts the bytes read, and
 * directly on the text rules.
 */
#include "jobs/log_tail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace veltra::jobs {
namespace {

// A file in memory that counts what was read from it.
class MemoryFile : public SeekableReader {
public:
    explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}
    // Accepts any offset; a read at or past the end then returns 0.
    Status seek(std::uint64_t offset) override {
        pos_ = offset;
        return {};
    }
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        if (pos_ >= bytes_.size()) return std::size_t{0};
        // Short reads, as a network file gives them.
        const std::size_t n = std::min({size, bytes_.size() - static_cast<std::size_t>(pos_), std::size_t{70000}});
        std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        transferred += n;
        return n;
    }
    std::size_t transferred = 0;

private:
    std::string bytes_;
    std::uint64_t pos_ = 0;
};

// Each line takes width + 1 bytes with its line feed. The width must hold the number, since resize
// would otherwise cut it off.
std::string numberedLines(int count, std::size_t width) {
    std::string s;
    for (int i = 1; i <= count; ++i) {
        std::string line = "line " + std::to_string(i);
        line.resize(width, '.');
        s += line + "\n";
    }
    return s;
}

TEST(LogTail, ATenMiBLogTransfersOnlyItsTail) {
    const std::string bytes = numberedLines(100000, 104);  // 10.5 MB
    MemoryFile file(bytes);
    // With at most 70000 bytes a read, the 524288 bytes take eight reads, which exercises the
    // loop.
    auto tail = readLogTail(file, bytes.size());
    ASSERT_TRUE(tail.ok());
    EXPECT_EQ(file.transferred, kLogTailBytes);
    EXPECT_TRUE(tail->cut);
    // 300 lines have 299 line feeds between them, as the final one is stripped; the first kept is
    // 100000 - 299 = 99701.
    EXPECT_EQ(std::count(tail->text.begin(), tail->text.end(), '\n'), 299);
    EXPECT_EQ(tail->text.substr(0, 11), "line 99701.");
    EXPECT_EQ(tail->text.substr(tail->text.size() - 104, 12), "line 100000.");
}

TEST(LogTail, LineAndByteRules) {
    struct Case {
        std::string bytes;
        bool seeked;
        std::string text;
        bool cut;
    };
    const std::string small200 = numberedLines(200, 500);  // 100 KiB, 200 lines
    // In the 301-line case each line is 9 bytes, so the expected text skips the first 9 and ends
    // before the last line feed. A seeked text counts as cut even when no line was removed.
    const std::vector<Case> cases = {
        {small200, false, small200.substr(0, small200.size() - 1), false},
        {numberedLines(301, 8), false, numberedLines(301, 8).substr(9, 300 * 9 - 1), true},
        {"a\r\nb\r\n\n\n\r\n", false, "a\r\nb", false},
        {"partial\nwhole\n", true, "whole", true},
        {"no line feed at all", true, "no line feed at all", true},
        {"bad \xFF\xFE bytes", false, "bad \xEF\xBF\xBD bytes", false},
        {"", false, "", false},
    };
    for (const Case& c : cases) {
        const LogTail t = logTailText(c.bytes, c.seeked);
        EXPECT_EQ(t.text, c.text);
        EXPECT_EQ(t.cut, c.cut);
    }
}

}  // namespace
}  // namespace veltra::jobs
