/*
 * Turns the text of accounting columns into numbers, times and plain state names. Each parser
 * trims or narrows its input, tries the forms it knows and returns none for the rest, so callers
 * can tell a missing value from zero. Time stamps pass through two steps, reading the digits into
 * a Clock and then checking and converting it in toTime. Durations and memory sizes share
 * parseFloat, which refuses trailing text and values that are not finite.
 */
#include "accounting/slurm_values.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "common/ascii_text.hpp"
#include "common/utf8.hpp"

namespace veltra::accounting {
namespace {

// Reads exactly `digits` ASCII digits at text[pos].
std::optional<int> fixedDigits(std::string_view text, std::size_t pos, std::size_t digits) {
    // A field that runs past the end gives none, so callers may ask for their fields before they
    // check the length.
    if (pos + digits > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Calendar fields as they were read, without a range check; toTime does that before it converts
// them.
struct Clock {
    std::tm tm{};
    std::optional<long> offsetSeconds;  // an explicit zone offset
};

// YYYY-MM-DD followed by `sep` and HH:MM:SS when `sep` is not NUL.
std::optional<Clock> readDateTime(std::string_view t, char sep, bool withTime) {
    const auto year = fixedDigits(t, 0, 4), month = fixedDigits(t, 5, 2), day = fixedDigits(t, 8, 2);
    // A missing day already ends the test for texts under ten characters, so t[4] and t[7] are
    // within bounds when they are read.
    if (!year || !month || !day || t.size() < 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    Clock c;
    // std::tm counts years from 1900 and months from 0, so 2025-12 becomes 125 and 11.
    c.tm.tm_year = *year - 1900;
    c.tm.tm_mon = *month - 1;
    c.tm.tm_mday = *day;
    if (!withTime) return t.size() == 10 ? std::optional<Clock>(c) : std::nullopt;
    const auto hour = fixedDigits(t, 11, 2), minute = fixedDigits(t, 14, 2), second = fixedDigits(t, 17, 2);
    if (t.size() < 19 || t[10] != sep || t[13] != ':' || t[16] != ':' || !hour || !minute || !second) {
        return std::nullopt;
    }
    c.tm.tm_hour = *hour;
    c.tm.tm_min = *minute;
    c.tm.tm_sec = *second;
    return c;
}

// timegm and mktime would silently carry an excess over, turning month 13 into January of the next
// year, so the fields are checked first. Hours, minutes and seconds need no lower bound because
// fixedDigits reads no sign.
bool inRange(const std::tm& tm) {
    return tm.tm_mon >= 0 && tm.tm_mon < 12 && tm.tm_mday >= 1 && tm.tm_mday <= 31 && tm.tm_hour < 24 &&
           tm.tm_min < 60 && tm.tm_sec < 60;
}

std::optional<std::time_t> toTime(Clock c) {
    if (!inRange(c.tm)) return std::nullopt;
    // The fields are taken as UTC and the offset is then removed: 08:00 at +0800 is 08:00 UTC
    // minus 28800 seconds, which is midnight UTC.
    if (c.offsetSeconds) return timegm(&c.tm) - *c.offsetSeconds;
    // With -1 mktime itself works out whether daylight saving time applies; the 0 left by
    // initialisation would claim that it does not.
    c.tm.tm_isdst = -1;
    return std::mktime(&c.tm);
}

}  // namespace

std::string normalizeAccountingState(std::string_view text) {
    if (!text.empty() && text.back() == '+') text.remove_suffix(1);
    std::string trimmed = utf8::trimSpace(text);
    // Without a blank this is npos, and substr then keeps the whole text.
    const std::size_t blank = trimmed.find(' ');
    return asciiUpper(std::string_view(trimmed).substr(0, blank));
}

std::optional<std::time_t> parseSlurmTimestamp(std::string_view text) {
    const std::string t = utf8::trimSpace(text);
    if (t.empty() || t == "Unknown" || t == "N/A" || t == "None") return std::nullopt;
    if (t.size() == 19) {
        if (auto c = readDateTime(t, 'T', true)) return toTime(*c);
        if (auto c = readDateTime(t, ' ', true)) return toTime(*c);
    }
    // Nineteen characters of date and time, a sign and four digits make 24.
    if (t.size() == 24 && (t[19] == '+' || t[19] == '-')) {
        auto c = readDateTime(std::string_view(t).substr(0, 19), 'T', true);
        const auto hh = fixedDigits(t, 20, 2), mm = fixedDigits(t, 22, 2);
        if (c && hh && mm) {
            // The sign covers hours and minutes together: -0530 gives -(18000 + 1800) = -19800.
            c->offsetSeconds = (t[19] == '-' ? -1 : 1) * (*hh * 3600L + *mm * 60L);
            return toTime(*c);
        }
    }
    if (auto c = readDateTime(t, '\0', false)) return toTime(*c);
    return std::nullopt;
}

std::optional<double> parseFloat(std::string_view text) {
    // std::from_chars does not accept a leading plus, so one is removed here.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use and also reads "inf" and "nan", so the
    // end position and finiteness are both checked.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> parseSlurmDuration(std::string_view text) {
    const std::string t = utf8::trimSpace(text);
    if (t.empty() || t == "Unknown" || t == "N/A") return std::nullopt;
    const auto dayParts = splitAt(t, '-');
    if (dayParts.size() > 2) return std::nullopt;
    double days = 0;
    if (dayParts.size() == 2) {
        const auto d = parseFloat(dayParts[0]);
        if (!d) return std::nullopt;
        days = *d;
    }
    const auto clock = splitAt(dayParts.back(), ':');
    // sacct prints TotalCPU below one hour as MM:SS.mmm; that form has no day part.
    const bool minutesAndSeconds = clock.size() == 2 && dayParts.size() == 1;
    if (clock.size() != 3 && !minutesAndSeconds) return std::nullopt;
    double parts[3] = {0, 0, 0};
    // The clock parts are aligned to the right: with two of them the hours stay 0, and "59:59"
    // gives 59 * 60 + 59 = 3599.
    const std::size_t first = 3 - clock.size();
    for (std::size_t i = 0; i < clock.size(); ++i) {
        const auto v = parseFloat(clock[i]);
        if (!v) return std::nullopt;
        parts[first + i] = *v;
    }
    const double seconds = days * 86400 + parts[0] * 3600 + parts[1] * 60 + parts[2];
    // Finite parts can still overflow together, as 1e308 days times 86400 does.
    if (!std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

std::optional<std::int64_t> parseSlurmMemory(std::string_view text) {
    const std::string t = asciiUpper(utf8::trimSpace(text));
    if (t.empty() || t == "UNKNOWN" || t == "N/A") return std::nullopt;
    double unit = 1;
    std::string_view number = t;
    switch (t.back()) {
        case 'K': unit = 1024.0; break;
        case 'M': unit = 1048576.0; break;
        case 'G': unit = 1073741824.0; break;
        case 'T': unit = 1099511627776.0; break;
        default:
            // A final digit means plain bytes; another letter, such as the P of "4P", is refused
            // and not ignored.
            if (t.back() < '0' || t.back() > '9') return std::nullopt;
    }
    if (unit != 1) number.remove_suffix(1);
    const auto value = parseFloat(number);
    if (!value) return std::nullopt;
    const double bytes = std::round(*value * unit);
    // Casting a double outside the range of int64 is undefined, and the bound lies just inside
    // that range, which ends near 9.22e18.
    if (bytes >= 9.2e18 || bytes <= -9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(bytes);
}

// The result is a view into tres and must not outlive that text. An item with nothing after the
// "=" gives an empty view, not none.
std::optional<std::string_view> findTRESValue(std::string_view tres, std::string_view name) {
    while (!tres.empty()) {
        const std::size_t comma = tres.find(',');
        const std::string_view item = tres.substr(0, comma);
        // The size test comes first so that the index of the "=" exists. Requiring the "=" right
        // after the name keeps "memory=2" from matching "mem".
        if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=') {
            return item.substr(name.size() + 1);
        }
        if (comma == std::string_view::npos) break;
        tres.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

}  // namespace veltra::accounting
