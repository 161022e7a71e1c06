#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace veltra {

// A whole decimal number with an optional sign, as the entire text.
std::optional<std::int64_t> parseDecimal(std::string_view text);

// parseDecimal, with 0 for text that is not a number.
inline std::int64_t decimalOrZero(std::string_view text) { return parseDecimal(text).value_or(0); }

}  // namespace veltra
