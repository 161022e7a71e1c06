#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace veltra {

// RFC 3339 in local time with the zone offset ("Z" when the offset is zero).
// With fractional seconds: up to nine digits, trailing zeros dropped.
std::string formatRFC3339(std::chrono::system_clock::time_point t, bool fractional);

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" with every field in
// range (day within its month, no leap second); none for anything else.
std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text);

// "2006/01/02 15:04:05" in local time, for log lines.
std::string formatLocalDateTime(std::chrono::system_clock::time_point t);

}  // namespace veltra
