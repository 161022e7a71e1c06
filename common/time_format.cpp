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
    if (nanos < 0) {
        nanos += 1'000'000'000;
        --secs;
    }
    LocalParts p;
    localtime_r(&secs, &p.tm);
    p.nanos = nanos;
    return p;
}

}  // namespace

std::string formatRFC3339(std::chrono::system_clock::time_point t, bool fractional) {
    const LocalParts p = localParts(t);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.tm.tm_year + 1900,
                          p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
    std::string out(buf, static_cast<std::size_t>(n));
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
        const long abs = offset < 0 ? -offset : offset;
        n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', abs / 3600,
                          (abs % 3600) / 60);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string formatLocalDateTime(std::chrono::system_clock::time_point t) {
    const LocalParts p = localParts(t);
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", p.tm.tm_year + 1900,
                                p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace veltra
