// The last part of a job's log file: at most its last 512 KiB are read and
// at most its last 300 lines are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace veltra::jobs {

inline constexpr std::uint64_t kLogTailBytes = 524288;
inline constexpr std::size_t kLogTailLines = 300;

// A remote file opened for reading.
class SeekableReader {
public:
    virtual ~SeekableReader() = default;
    virtual Status seek(std::uint64_t offset) = 0;
    // Up to `size` bytes; 0 at the end of the file.
    virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

struct LogTail {
    std::string text;
    bool cut = false;
};

Result<LogTail> readLogTail(SeekableReader& file, std::uint64_t size);

// The text part of readLogTail: `bytes` were read from the start of the file,
// or from a seek into it when `seeked`.
LogTail logTailText(std::string bytes, bool seeked);

}  // namespace veltra::jobs
