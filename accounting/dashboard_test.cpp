/*
 * Checks the dashboard fold and its JSON with hand-made job lists and a fixed current time. The
 * fixture pins the process time zone, because day buckets and submit times are both read as local
 * time. Each test builds jobs, wraps them in an available result, folds them and compares counts,
 * sums or dates worked out by hand.
 */
#include "accounting/dashboard.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace veltra::accounting {
namespace {

// Holds the process-wide TZ setting for the length of one test; UTC is the default, and a test may
// switch zones before it builds a summary.
class Dashboard : public ::testing::Test {
protected:
    void SetUp() override { useZone("UTC0"); }
    // Removes TZ again so that code run later in the process does not inherit a test's zone.
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }
    static void useZone(const char* tz) {
        setenv("TZ", tz, 1);
        // localtime_r need not notice a changed TZ by itself; tzset makes the new zone take
        // effect.
        tzset();
    }
};

constexpr std::time_t kNow = 1765792800;  // 2025-12-15T10:00:00Z

// The defaults describe a job submitted on the day of kNow with one allocated core hour and no
// measured CPU time, so a test spells out only what it checks.
AccountingJob job(const std::string& id, const std::string& state, const std::string& submit = "2025-12-15T08:00:00",
                  double allocatedHours = 1, std::optional<double> actualHours = std::nullopt,
                  const std::string& partition = "cpu") {
    AccountingJob j;
    j.ID = id;
    j.State = state;
    j.Submit = submit;
    j.Partition = partition;
    j.AllocatedCoreHours = allocatedHours;
    j.ActualCPUHours = actualHours;
    return j;
}

// The values are matched by position, so this line must follow the field order of
// AccountingResult.
AccountingResult available(std::vector<AccountingJob> jobs, const std::string& range = "7d") {
    return {true, "", range, true, true, std::move(jobs)};
}

// The first dates count today as a day of the range: seven days ending on December 15 start on
// December 9, and thirty start on November 16.
TEST_F(Dashboard, EveryDayOfTheRangeIsPresentAndEmptyListsStayLists) {
    struct Case {
        const char* range;
        std::size_t days;
        const char* first;
    };
    for (const Case& c : {Case{"today", 1, "2025-12-15"}, Case{"7d", 7, "2025-12-09"}, Case{"30d", 30, "2025-11-16"}}) {
        const DashboardSummary s = buildDashboard(available({}, c.range), kNow);
        // Must stop the test on a mismatch, since front() and back() on an empty vector are
        // undefined.
        ASSERT_EQ(s.Daily.size(), c.days) << c.range;
        EXPECT_EQ(s.Daily.front().Date, c.first) << c.range;
        EXPECT_EQ(s.Daily.back().Date, "2025-12-15") << c.range;
        for (const DailyUsage& d : s.Daily) EXPECT_EQ(d.Jobs, 0);

        const auto j = toJSON(s);
        EXPECT_EQ(j["range"], c.range);
        EXPECT_EQ(j["totalJobs"], 0);
        // With no jobs there is nothing to divide, so the ratios are null and not zero.
        for (const char* key : {"successRate", "actualCpuHours", "cpuEfficiency"}) EXPECT_TRUE(j[key].is_null()) << key;
        EXPECT_EQ(j["partitions"], nlohmann::json::array());
        EXPECT_EQ(j["recentFailures"], nlohmann::json::array());
    }

    // Stays at its defaults except for message and range, so it counts as unavailable; its daily
    // list is empty, not filled with zero days.
    AccountingResult refused;
    refused.Message = "当前集群未启用 sacct，作业记账统计不可用";
    refused.Range = "30d";
    const auto j = toJSON(buildDashboard(refused, kNow));
    EXPECT_FALSE(j["available"]);
    EXPECT_EQ(j["message"], refused.Message);
    EXPECT_EQ(j["range"], "30d");
    EXPECT_EQ(j["daily"], nlohmann::json::array());
}

// Across the end of daylight saving time a day is 25 hours long; every date
// still appears exactly once.
TEST_F(Dashboard, DaysAreCalendarDaysAcrossAClockChange) {
    // In this zone clocks go back on the first Sunday of November, which is November 2 in 2025.
    useZone("EST5EDT,M3.2.0,M11.1.0");
    const DashboardSummary s = buildDashboard(available({}, "30d"), 1763650800 /* 2025-11-20T10:00:00-05:00 */);
    ASSERT_EQ(s.Daily.size(), 30u);
    EXPECT_EQ(s.Daily.front().Date, "2025-10-22");
    // Index 11 is the 25-hour day. Steps of 24 hours from local midnight would reach 23:00 on
    // November 2 at index 12 and list that date twice.
    EXPECT_EQ(s.Daily[11].Date, "2025-11-02");
    EXPECT_EQ(s.Daily[12].Date, "2025-11-03");
    EXPECT_EQ(s.Daily.back().Date, "2025-11-20");
}

// Covers how states map to counters, including the ones that reach no counter but the total.
TEST_F(Dashboard, StatesAndSuccessRate) {
    struct Case {
        const char* what;
        std::vector<std::string> states;
        std::int64_t running, pending, completed, failed;
        std::optional<double> successRate;
    };
    // A rate of 0 and a missing rate are different results: eight failures give 0 of 8, while jobs
    // that are all running or pending give no rate.
    const std::vector<Case> cases = {
        {"nothing finished", {"RUNNING", "PENDING", "COMPLETING", "CONFIGURING"}, 3, 1, 0, 0, std::nullopt},
        {"three completed, one timeout", {"COMPLETED", "COMPLETED", "COMPLETED", "TIMEOUT"}, 0, 0, 3, 1, 75},
        {"cancelled as sacct prints it", {"CANCELLED by 1000", "CANCELLED+", "COMPLETED"}, 0, 0, 1, 2, 100.0 / 3},
        {"every failure state",
         {"FAILED", "TIMEOUT", "DEADLINE", "NODE_FAIL", "BOOT_FAIL", "PREEMPTED", "CANCELLED", "OUT_OF_MEMORY"},
         0,
         0,
         0,
         8,
         0},
        {"other states count only in the total",
         {"SUSPENDED", "REQUEUED", "RESIZING", "bogus"},
         0,
         0,
         0,
         0,
         std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<AccountingJob> jobs;
        for (const std::string& state : c.states) jobs.push_back(job(std::to_string(jobs.size() + 1), state));
        const DashboardSummary s = buildDashboard(available(jobs), kNow);
        EXPECT_EQ(s.TotalJobs, static_cast<std::int64_t>(c.states.size())) << c.what;
        EXPECT_EQ(s.Running, c.running) << c.what;
        EXPECT_EQ(s.Pending, c.pending) << c.what;
        EXPECT_EQ(s.Completed, c.completed) << c.what;
        EXPECT_EQ(s.Failed, c.failed) << c.what;
        EXPECT_EQ(s.SuccessRate.has_value(), c.successRate.has_value()) << c.what;
        // Dereferences only when both sides hold a value; the line above has already reported a
        // mismatch.
        if (s.SuccessRate && c.successRate) {
            EXPECT_DOUBLE_EQ(*s.SuccessRate, *c.successRate) << c.what;
        }
    }
}

// Ids run from 20 down to 11, and 18, 15 and 12 are completed, which leaves seven failures. The
// first five are kept in input order, and 13 and 11 are only counted.
TEST_F(Dashboard, TheFiveNewestFailuresInTheResultsOrder) {
    std::vector<AccountingJob> jobs;
    for (int id = 20; id > 10; --id) jobs.push_back(job(std::to_string(id), id % 3 == 0 ? "COMPLETED" : "FAILED"));
    const DashboardSummary s = buildDashboard(available(jobs), kNow);
    EXPECT_EQ(s.Failed, 7);
    std::vector<std::string> ids;
    for (const AccountingJob& j : s.RecentFailures) ids.push_back(j.ID);
    EXPECT_EQ(ids, (std::vector<std::string>{"20", "19", "17", "16", "14"}));
}

// Six jobs sit on the edges of the week: midnight on the first day, one second before it, and
// either side of today's midnight.
TEST_F(Dashboard, CoreHoursByPartitionAndDay) {
    const DashboardSummary s = buildDashboard(
        available({
            job("6", "RUNNING", "2025-12-15T09:00:00", 2, 1),
            job("5", "COMPLETED", "2025-12-15T00:00:00", 4, std::nullopt, ""),  // no partition, no TotalCPU
            job("4", "COMPLETED", "2025-12-14T23:59:59", 8, 6, "debug"),
            job("3", "FAILED", "Unknown", 1, 1, "gpu"),  // no day of its own
            job("2", "COMPLETED", "2025-12-09T00:00:00", 1, 0.5),
            job("1", "COMPLETED", "2025-12-08T23:59:59", 16, 8, ""),  // before the first day
        }),
        kNow);
    // 2 + 4 + 8 + 1 + 1 + 16, so the totals include the job without a date and the one before the
    // first day.
    EXPECT_DOUBLE_EQ(s.AllocatedCoreHours, 32);
    EXPECT_DOUBLE_EQ(*s.ActualCPUHours, 16.5);
    // Jobs without TotalCPU still count in the allocated hours it is divided by.
    EXPECT_DOUBLE_EQ(*s.CPUEfficiency, 16.5 / 32 * 100);

    std::vector<std::pair<std::string, double>> partitions;
    for (const PartitionUsage& p : s.Partitions) partitions.emplace_back(p.Partition, p.AllocatedCoreHours);
    // The two jobs without a partition share one entry, 4 + 16 = 20 hours, which the sort puts
    // first although a cpu job came earlier.
    EXPECT_EQ(partitions,
              (std::vector<std::pair<std::string, double>>{{"未指定", 20}, {"debug", 8}, {"cpu", 3}, {"gpu", 1}}));
    EXPECT_EQ(s.Partitions[0].Jobs, 2);

    ASSERT_EQ(s.Daily.size(), 7u);
    const DailyUsage& first = s.Daily.front();
    EXPECT_EQ(first.Date, "2025-12-09");
    EXPECT_EQ(first.Jobs, 1);
    EXPECT_DOUBLE_EQ(first.ActualCPUHours, 0.5);
    const DailyUsage& yesterday = s.Daily[5];
    EXPECT_EQ(yesterday.Jobs, 1);
    EXPECT_DOUBLE_EQ(yesterday.AllocatedCoreHours, 8);
    const DailyUsage& today = s.Daily[6];
    EXPECT_EQ(today.Jobs, 2);
    EXPECT_DOUBLE_EQ(today.AllocatedCoreHours, 6);
    EXPECT_DOUBLE_EQ(today.ActualCPUHours, 1);  // the job without TotalCPU adds nothing
    std::int64_t dailyJobs = 0;
    for (const DailyUsage& d : s.Daily) dailyJobs += d.Jobs;
    // Four of six: the job submitted at "Unknown" and the one from December 8 belong to no bucket.
    EXPECT_EQ(dailyJobs, 4);

    const auto j = toJSON(s);
    // Comparing whole objects also catches a key that is added, dropped or renamed.
    EXPECT_EQ(
        j["daily"][6],
        (nlohmann::json{{"date", "2025-12-15"}, {"jobs", 2}, {"allocatedCoreHours", 6.0}, {"actualCpuHours", 1.0}}));
    EXPECT_EQ(j["partitions"][1], (nlohmann::json{{"partition", "debug"}, {"jobs", 1}, {"allocatedCoreHours", 8.0}}));
    EXPECT_EQ(j["recentFailures"][0]["id"], "3");
}

}  // namespace
}  // namespace veltra::accounting
