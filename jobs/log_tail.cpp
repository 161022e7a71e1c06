/*
 * Reads the end of a log without transferring the rest, then trims it to whole lines. readLogTail
 * seeks and collects bytes; logTailText does the text work without any file, so it can be tested
 * alone.
 */
#include "jobs/log_tail.hpp"

#include <vector>

#include "common/utf8.hpp"

namespace veltra::jobs {

Result<LogTail> readLogTail(SeekableReader& file, std::uint64_t size) {
    const bool seeked = size > kLogTailBytes;
    if (seeked) {
        if (Status s = file.seek(size - kLogTailBytes); !s) return s.error();
    }
    // Bounds the read even when the log keeps growing after its size was taken.
    constexpr std::size_t limit = kLogTailBytes + 1;
    std::string bytes(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        auto n = file.read(bytes.data() + got, limit - got);
        if (!n) return n.error();
        if (*n == 0) break;
        got += *n;
    }
    bytes.resize(got);
    return logTailText(std::move(bytes), seeked);
}

LogTail logTailText(std::string bytes, bool seeked) {
    if (seeked) {
        // A seek usually lands inside a line, so the text up to the first line feed goes; without
        // a line feed everything stays.
        const std::size_t lf = bytes.find('\n');
        if (lf != std::string::npos) bytes.erase(0, lf + 1);
    }
    std::string text = utf8::toValid(bytes);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();

    std::vector<std::size_t> lineStarts{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') lineStarts.push_back(i + 1);
    }
    const bool dropLines = lineStarts.size() > kLogTailLines;
    if (dropLines) text.erase(0, lineStarts[lineStarts.size() - kLogTailLines]);
    return LogTail{std::move(text), seeked || dropLines};
}

}  // namespace veltra::jobs
