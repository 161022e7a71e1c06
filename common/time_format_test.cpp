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
        tzset();
    }

private:
    std::string saved_;
    bool hadTz_ = false;
};

std::chrono::system_clock::time_point at(long long seconds, long long nanos) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds) +
                                                                        std::chrono::nanoseconds(nanos)));
}

TEST_F(TimeFormat, RFC3339WithAndWithoutFraction) {
    useZone("UTC0");
    const long long t = 1765790400;  // 2025-12-15T09:20:00Z
    EXPECT_EQ(formatRFC3339(at(t, 0), true), "2025-12-15T09:20:00Z");
    EXPECT_EQ(formatRFC3339(at(t, 500'000'000), true), "2025-12-15T09:20:00.5Z");
    EXPECT_EQ(formatRFC3339(at(t, 123'456'000), true), "2025-12-15T09:20:00.123456Z");
    EXPECT_EQ(formatRFC3339(at(t, 123'456'000), false), "2025-12-15T09:20:00Z");

    useZone("CST-8");
    EXPECT_EQ(formatRFC3339(at(t, 1000), true), "2025-12-15T17:20:00.000001+08:00");
    useZone("XYZ+5:30");
    EXPECT_EQ(formatRFC3339(at(t, 0), false), "2025-12-15T03:50:00-05:30");
}

TEST_F(TimeFormat, LocalDateTimeForLogLines) {
    useZone("UTC0");
    EXPECT_EQ(formatLocalDateTime(at(1765790400, 999'000'000)), "2025/12/15 09:20:00");
}

}  // namespace
}  // namespace veltra
