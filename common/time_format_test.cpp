/*
 * Checks formatting and parsing against known instants. Formatting depends on the process-wide TZ
 * variable, so its tests use a fixture that sets a zone and puts the earlier setting back. The
 * parsing tests need no zone and stand outside the fixture.
 */
#include "common/time_format.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace veltra {
namespace {

class TimeFormat : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Copied, because a later setenv may invalidate the pointer from getenv. hadTz_ tells an
        // empty TZ from an unset one, which TearDown restores differently.
        saved_ = tz ? tz : "";
        hadTz_ = tz != nullptr;
    }
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void useZone(const char* tz) {
        setenv("TZ", tz, 1);
        // localtime_r is not required to look at TZ again, so the change is made effective here.
        tzset();
    }

private:
    std::string saved_;
    bool hadTz_ = false;
};

std::chrono::system_clock::time_point at(long long seconds, long long nanos) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

TEST_F(TimeFormat, RFC3339WithAndWithoutFraction) {
    useZone("UTC0");
    const long long t = 1765790400;  // 2025-12-15T09:20:00Z
    EXPECT_EQ(formatRFC3339(at(t, 0), true), "2025-12-15T09:20:00Z");
    EXPECT_EQ(formatRFC3339(at(t, 500'000'000), true), "2025-12-15T09:20:00.5Z");
    EXPECT_EQ(formatRFC3339(at(t, 123'456'000), true), "2025-12-15T09:20:00.123456Z");
    EXPECT_EQ(formatRFC3339(at(t, 123'456'000), false), "2025-12-15T09:20:00Z");

    // POSIX zone strings count hours west of UTC as positive, so "CST-8" is eight hours ahead and
    // prints +08:00, and "XYZ+5:30" below prints -05:30.
    useZone("CST-8");
    EXPECT_EQ(formatRFC3339(at(t, 1000), true), "2025-12-15T17:20:00.000001+08:00");
    useZone("XYZ+5:30");
    EXPECT_EQ(formatRFC3339(at(t, 0), false), "2025-12-15T03:50:00-05:30");
}

TEST_F(TimeFormat, LocalDateTimeForLogLines) {
    useZone("UTC0");
    // The fraction is cut off, not rounded: 999 ms still shows second 00.
    EXPECT_EQ(formatLocalDateTime(at(1765790400, 999'000'000)), "2025/12/15 09:20:00");
}

TEST(ParseRFC3339, AcceptsOnlyCompleteTimesWithAZone) {
    using namespace std::chrono;
    const auto at = [](std::string_view text) { return parseRFC3339(text); };
    const auto epoch = [](long long s) { return system_clock::time_point(seconds(s)); };
    EXPECT_EQ(at("1970-01-01T00:00:00Z"), epoch(0));
    EXPECT_EQ(at("1970-01-01T08:00:00+08:00"), epoch(0));
    // Half an hour behind UTC, so 23:30 is midnight of the next day.
    EXPECT_EQ(at("1969-12-31T23:30:00-00:30"), epoch(0));
    EXPECT_EQ(at("2024-02-29T12:00:00.5Z"), epoch(1709208000) + milliseconds(500));
    // The last second accepted: the clock's maximum falls within second 9223372036, and the parser
    // stops one second earlier.
    EXPECT_EQ(at("2262-04-11T23:47:15.999999999Z"), epoch(9223372035) + nanoseconds(999'999'999));
    for (const char* bad :
         {"", "2024-05-01", "2024-05-01T10:00:00", "2024-05-01 10:00:00Z", "2024-05-01t10:00:00Z",
          "2024-05-01T10:00:00z", "2023-02-29T10:00:00Z", "2024-13-01T10:00:00Z", "2024-04-31T10:00:00Z",
          "2024-05-01T24:00:00Z", "2024-05-01T10:00:60Z", "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00+0800",
          "2024-05-01T10:00:00+24:00", "2024-05-01T10:00:00Z ", "24-05-01T10:00:00Z",
          // beyond the clock's range (found by fuzzing the update manifest)
          "1013-01-05T10:00:00+08:00", "1677-09-21T00:12:43Z", "2262-04-11T23:47:17Z",
          "9999-12-31T23:59:59.999999999-23:59"}) {
        EXPECT_FALSE(at(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace veltra
