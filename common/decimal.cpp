/*
 * Parses a signed 64-bit decimal with std::from_chars, which takes a minus sign but no plus, so
 * one leading plus is dropped first.
 */
#include "common/decimal.hpp"

#include <charconv>

namespace veltra {

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value outside 64 bits sets ec; trailing text, as in "12x", leaves end short of the text's
    // end.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace veltra
