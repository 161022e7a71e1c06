// Points in time by which a remote step must be done.
#pragma once

#include <chrono>
#include <optional>

namespace veltra::remote {

using Clock = std::chrono::steady_clock;
// No value: wait as long as it takes (or until the connection closes).
using Deadline = std::optional<Clock::time_point>;

inline Deadline deadlineAfter(std::chrono::milliseconds limit) { return Clock::now() + limit; }

}  // namespace veltra::remote
