/*
 * Feeds each parser literal column texts and compares the value, or the absence of one, with the
 * expected result. Refused inputs stand beside accepted ones, because returning none is as much a
 * part of the contract as the number is.
 */
#include "accounting/slurm_values.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace veltra::accounting {
namespace {

TEST(SlurmValues, States) {
    EXPECT_EQ(normalizeAccountingState("CANCELLED by 1000"), "CANCELLED");
    EXPECT_EQ(normalizeAccountingState("RUNNING+"), "RUNNING");
    EXPECT_EQ(normalizeAccountingState(" completed "), "COMPLETED");
    EXPECT_EQ(normalizeAccountingState(""), "");
}

TEST(SlurmValues, Durations) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    // Days may be fractional: 1.5 days are 129600 seconds, and 2-01:00:00 is 2 * 86400 + 3600 =
    // 176400.
    const std::vector<Case> cases = {
        {"12:34:56", 45296},
        {"00:01:02.345", 62.345},
        {"2-01:00:00", 176400},
        {"1.5-00:00:00", 129600},
        {" 00:10:00 ", 600},
        {"00:00.016", 0.016},
        {"59:59", 3599},
        {"01:02.345", 62.345},
        {"1-02:03", std::nullopt},  // two clock parts only without a day part
        {"42", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"1-2-3:00:00", std::nullopt},
        {"", std::nullopt},
        {"Unknown", std::nullopt},
        {"N/A", std::nullopt},
        {"x:00:00", std::nullopt},
        {"1e308-00:00:00", std::nullopt},
        {"1e308:1e308:1e308", std::nullopt},  // beyond a double (fuzzing)
    };
    for (const Case& c : cases) {
        const auto got = parseSlurmDuration(c.text);
        // Stops here on a mismatch, as reading the expected value below would otherwise touch an
        // empty optional.
        ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.text;
        if (got) {
            // The sum is made in floating point, so fractions such as 62.345 are compared with a
            // tolerance.
            EXPECT_NEAR(*got, *c.seconds, 1e-9) << c.text;
        }
    }
}

TEST(SlurmValues, Memory) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> bytes;
    };
    // "4Gn" fails on its last letter, which is no unit, while "G" passes the unit step and fails
    // because no number is left.
    const std::vector<Case> cases = {
        {"1024", 1024},        {"1024K", 1048576},
        {"100M", 104857600},   {"2G", 2147483648},
        {"1T", 1099511627776}, {"1.5k", 1536},
        {"0.5K", 512},         {"2.5", 3},  // halves away from zero
        {"", std::nullopt},    {"unknown", std::nullopt},
        {"N/A", std::nullopt}, {"4Gn", std::nullopt},
        {"G", std::nullopt},   {"4P", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseSlurmMemory(c.text), c.bytes) << c.text;
}

TEST(SlurmValues, TRESItems) {
    struct Case {
        const char* tres;
        std::optional<std::string_view> mem;
    };
    // vmem and gres/gpumem end in the wanted name and memory begins with it, so a plain substring
    // search would pick the wrong item.
    const std::vector<Case> cases = {
        {"billing=2,cpu=2,mem=600M,node=1", "600M"},
        {"cpu=00:00:00,energy=0,fs/disk=87660,mem=180008K,pages=3,vmem=191024K", "180008K"},
        {"mem=1G", "1G"},
        {"gres/gpumem=4G,memory=2,vmem=1G", std::nullopt},  // only the item named exactly mem
        {"energy=0", std::nullopt},
        {"", std::nullopt},
        {"cpu=1,mem=", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(findTRESValue(c.tres, "mem"), c.mem) << c.tres;
}

TEST(SlurmValues, Timestamps) {
    // POSIX writes the zone sign the other way round: CST-8 is eight hours ahead of UTC. So 08:00
    // local time is midnight UTC, and the bare date, being local midnight, is 28800 seconds
    // earlier.
    setenv("TZ", "CST-8", 1);
    tzset();
    EXPECT_EQ(parseSlurmTimestamp("2025-12-15T08:00:00"), 1765756800);
    EXPECT_EQ(parseSlurmTimestamp("2025-12-15 08:00:00"), 1765756800);
    EXPECT_EQ(parseSlurmTimestamp("2025-12-15T00:00:00+0000"), 1765756800);
    EXPECT_EQ(parseSlurmTimestamp("2025-12-15"), 1765728000);
    // Month 13 has the right shape and fails the range check; the time without seconds has 16
    // characters and matches no form.
    for (const char* bad : {"", "Unknown", "N/A", "None", "2026-13-01T00:00:00", "2025-12-15T08:00", "yesterday"}) {
        EXPECT_FALSE(parseSlurmTimestamp(bad).has_value()) << bad;
    }
    // TZ belongs to the whole process, so it is removed again before other tests run, and tzset
    // makes the C library notice.
    unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace veltra::accounting
