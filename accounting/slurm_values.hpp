// Parsers for the values sacct prints: states, time stamps, durations and
// memory sizes.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::accounting {

// "CANCELLED by 1000" → "CANCELLED"; "RUNNING+" → "RUNNING".
std::string normalizeAccountingState(std::string_view text);

// Local-time forms YYYY-MM-DDTHH:MM:SS, the same with a +hhmm offset,
// YYYY-MM-DD HH:MM:SS and YYYY-MM-DD; none for Unknown, N/A, None.
std::optional<std::time_t> parseSlurmTimestamp(std::string_view text);

// [D-]HH:MM:SS[.fff], or MM:SS[.fff] without a day part, in seconds.
std::optional<double> parseSlurmDuration(std::string_view text);

// A number with an optional K, M, G or T (binary units), in bytes.
std::optional<std::int64_t> parseSlurmMemory(std::string_view text);

// One item of a TRES list ("billing=2,cpu=2,mem=600M,node=1"): the text after
// "name=", none when no item has that name.
std::optional<std::string_view> findTRESValue(std::string_view tres, std::string_view name);

// A decimal floating-point number as the whole text.
std::optional<double> parseFloat(std::string_view text);

}  // namespace veltra::accounting
