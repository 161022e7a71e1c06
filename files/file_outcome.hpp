// How the copy of one file ended, as a transfer of one or many files learns it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace veltra::files {

struct FileOutcome {
    std::string status;  // "completed", "failed" or "cancelled"
    std::int64_t copied = 0;
    double bytesPerSec = 0;
    std::string message;    // the user's words for a failure or a cancel
    bool timedOut = false;  // the peer stopped answering: nothing more should be asked of it
    // Whether both sides' SHA-256 agreed; none when the file was not checked.
    std::optional<bool> verified;
};

}  // namespace veltra::files
