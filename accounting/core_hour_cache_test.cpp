/*
 * Checks when a stored measurement may be used again and that a new one takes its place. Times are
 * passed in as values, so the tests set an entry's age exactly and never wait.
 */
#include "accounting/core_hour_cache.hpp"

#include <gtest/gtest.h>

namespace veltra::accounting {
namespace {

using namespace std::chrono_literals;

TEST(CoreHourCache, AnEntryStandsForTheSameSlurmClusterWhileYoungerThanTheLifetime) {
    // Counted from the clock's epoch, not from the present, so the results do not depend on when
    // the test runs.
    const auto measured = std::chrono::system_clock::time_point{} + 1000h;
    CoreHourCache cache;
    EXPECT_EQ(cache.fresh("p1", "veltra", measured, 10min), nullptr);
    cache.store("p1", {"veltra", true, 12.5, 3, measured, "measured"});

    struct Case {
        const char* what;
        std::string clusterID, clusterName;
        std::chrono::system_clock::duration age;
        bool fresh;
    };
    // The lifetime is 10 minutes: an age one millisecond below it passes, and an age equal to it
    // does not. A changed name is refused even at age 0.
    const std::vector<Case> cases = {
        {"just measured", "p1", "veltra", 0s, true},
        {"just inside the lifetime", "p1", "veltra", 10min - 1ms, true},
        {"as old as the lifetime", "p1", "veltra", 10min, false},
        {"older", "p1", "veltra", 1h, false},
        {"the profile now reaches another Slurm cluster", "p1", "elsewhere", 0s, false},
        {"another profile", "p2", "veltra", 0s, false},
    };
    for (const Case& c : cases) {
        const coreHourUsageCacheEntry* entry = cache.fresh(c.clusterID, c.clusterName, measured + c.age, 10min);
        EXPECT_EQ(entry != nullptr, c.fresh) << c.what;
        if (entry != nullptr) {
            EXPECT_DOUBLE_EQ(entry->CoreHours, 12.5) << c.what;
        }
    }
}

TEST(CoreHourCache, ARecomputedMeasurementReplacesTheEntry) {
    const auto first = std::chrono::system_clock::time_point{} + 1000h;
    CoreHourCache cache;
    cache.store("p1", {"veltra", true, 12.5, 3, first, "measured"});
    const coreHourUsageCacheEntry& again = cache.store("p1", {"veltra", false, 0, 0, first + 1min, "无法统计"});
    EXPECT_EQ(again.Message, "无法统计");
    // At this moment the first measurement would be exactly 10 minutes old and refused, while the
    // second, made a minute later, is 9 minutes old and stands.
    const coreHourUsageCacheEntry* entry = cache.fresh("p1", "veltra", first + 10min, 10min);
    ASSERT_NE(entry, nullptr);  // the lifetime runs from the new measurement
    // A measurement that failed is kept like any other, so its message is served for the lifetime
    // too.
    EXPECT_FALSE(entry->Available);
    EXPECT_EQ(entry->Message, "无法统计");
}

}  // namespace
}  // namespace veltra::accounting
