// What a connection's sacct offers: asked once, on the connection's first
// accounting query (whether sacct is there, then the fields its
// --helpformat names), and kept for the connection's life, so that a later
// query costs only its own sacct command.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/mutex.hpp"
#include "common/per_connection.hpp"
#include "common/result.hpp"
#include "remote/command_runner.hpp"

namespace veltra::accounting {

// Thread-safe. Two first queries at once may both ask; either answer is kept.
class SacctFields {
public:
    // The fields sacct knows (none when --helpformat could not be read: then
    // every column is asked for), asked when not yet known. Fails with the
    // unavailable result's message when sacct is missing or the check itself
    // failed. Only answers of the cluster are kept, never a time-out or a
    // lost connection.
    Result<std::optional<std::set<std::string>>> get(remote::CommandRunner& commands, std::chrono::milliseconds limit)
        EXCLUDES(mu_);

private:
    Mutex mu_;
    std::optional<std::optional<std::set<std::string>>> known_ GUARDED_BY(mu_);
};

// The SacctFields of each cluster's connection; a new connection of the
// cluster starts afresh.
using SacctFieldsByConnection = PerConnection<SacctFields>;

}  // namespace veltra::accounting
