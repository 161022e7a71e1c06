/*
 * Converts between system_clock times and text. Both formatters start from localParts, which
 * separates whole seconds from nanoseconds and breaks the seconds down in the process's local
 * zone. parseRFC3339 does not depend on that zone: it reads fixed columns through digitsAt,
 * applies the offset written in the text and refuses times outside the clock's range.
 */
#include "common/time_format.hpp"

#include <cstdio>
#include <ctime>

namespace veltra {
namespace {

struct LocalParts {
    std::tm tm{};
    long nanos = 0;
};

LocalParts localParts(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
    long nanos = static_cast<long>(ns % 1'000'000'000);
    // Division truncates towards zero, so times before 1970 can leave a negative rest: -1 ns
    // splits into 0 s and -1 ns, which becomes -1 s and 999999999 ns.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        --secs;
    }
    LocalParts p;
    localtime_r(&secs, &p.tm);
    p.nanos = nanos;
    return p;
}

// The number made of text[pos, pos + n) when those are all digits, else -1.
int digitsAt(std::string_view text, std::size_t pos, std::size_t n) {
    if (pos + n > text.size()) return -1;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text) {
    using namespace std::chrono;
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
    // Indexing is in bounds here: the seconds at columns 17 and 18 were read, so the text has at
    // least 19 characters.
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

    std::size_t pos = 19;
    nanoseconds fraction{0};
    if (pos < text.size() && text[pos] == '.') {
        const std::size_t start = ++pos;
        // The first digit counts 100000000 ns and each later one a tenth of that, so ".5" adds
        // 500000000 ns. After nine digits the scale is zero: more digits are accepted but add
        // nothing.
        long long scale = 100'000'000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            fraction += nanoseconds((text[pos] - '0') * scale);
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos >= text.size()) return std::nullopt;
    seconds offset{0};
    if (text[pos] == 'Z') {
        ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
        const int oh = digitsAt(text, pos + 1, 2), om = digitsAt(text, pos + 4, 2);
        // text[pos + 3] is reached only once the minutes at pos + 4 have been read, so it lies
        // within the text.
        if (oh < 0 || om < 0 || text[pos + 3] != ':' || oh > 23 || om > 59) return std::nullopt;
        offset = hours(oh) + minutes(om);
        if (text[pos] == '-') offset = -offset;
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    // Local time is UTC plus the offset, hence the subtraction: 08:00:00+08:00 is 00:00:00 UTC.
    const sys_seconds utc = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - offset;
    // The clock counts nanoseconds in 64 bits: from 1677 to 2262.
    constexpr sys_seconds earliest = time_point_cast<seconds>(system_clock::time_point::min()) + seconds(1);
    constexpr sys_seconds latest = time_point_cast<seconds>(system_clock::time_point::max()) - seconds(1);
    // Compared in whole seconds, before the conversion to nanoseconds could overflow. The second
    // left free at the top leaves room for the fraction, which is below one second.
    if (utc < earliest || utc > latest) return std::nullopt;
    return time_point_cast<system_clock::duration>(utc + fraction);
}

std::string formatRFC3339(std::chrono::system_clock::time_point t, bool fractional) {
    const LocalParts p = localParts(t);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                          p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
    std::string out(buf, static_cast<std::size_t>(n));
    // A nonzero count has a nonzero digit, so the trimming stops before it reaches the dot.
    if (fractional && p.nanos != 0) {
        std::snprintf(buf, sizeof buf, ".%09ld", p.nanos);
        std::string frac(buf);
        while (frac.back() == '0') frac.pop_back();
        out += frac;
    }
    const long offset = p.tm.tm_gmtoff;
    if (offset == 0) {
        out += 'Z';
    } else {
        // The sign is taken off first so that quotient and remainder are not negative: -19800 s
        // gives 5 and 30, written "-05:30".
        const long abs = offset < 0 ? -offset : offset;
        n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', abs / 3600, (abs % 3600) / 60);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string formatLocalDateTime(std::chrono::system_clock::time_point t) {
    const LocalParts p = localParts(t);
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                                p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace veltra
