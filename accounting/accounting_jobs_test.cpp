#include "accounting/accounting_jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace veltra::accounting {
namespace {

class Accounting : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }
};

const std::vector<std::string> kAllColumns = accountingColumns(std::nullopt);

// A sacct line in the order of kAllColumns.
std::string line(const std::string& id, const std::string& submit, const std::string& elapsedRaw,
                 const std::string& cpus, const std::string& cpuTimeRaw, const std::string& totalCPU,
                 const std::string& maxRss, const std::string& state = "COMPLETED",
                 const std::string& timeLimitMinutes = "60") {
    return id + "|name" + id + "|" + state + "|cpu|" + submit + "|" + submit + "|" + submit + "|01:00:00|" +
           elapsedRaw + "|" + cpus + "|node1|0:0|" + cpuTimeRaw + "|" + totalCPU + "|100M|" + maxRss + "|" +
           timeLimitMinutes + "\n";
}

TEST_F(Accounting, Ranges) {
    const std::time_t now = 1765792800;  // 2025-12-15T10:00:00Z
    struct Case {
        const char* key;
        const char* canonical;
        const char* start;
    };
    for (const Case& c : {Case{"", "7d", "2025-12-09T00:00:00"}, Case{"7d", "7d", "2025-12-09T00:00:00"},
                          Case{"30d", "30d", "2025-11-16T00:00:00"}, Case{"today", "today", "2025-12-15T00:00:00"}}) {
        auto r = accountingRange(c.key, now);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->key, c.canonical);
        EXPECT_EQ(r->startText, c.start);
        EXPECT_EQ(r->endText, "2025-12-15T10:00:00");
    }
    EXPECT_EQ(accountingRange("1d", now).error().message(), "不支持的统计范围");
}

TEST_F(Accounting, ColumnsFollowTheClustersFieldSet) {
    EXPECT_EQ(kAllColumns.size(), 17u);
    EXPECT_EQ(kAllColumns.back(), "TimelimitRaw");
    const auto noMaxRss = accountingColumns(parseFieldSet("JobIDRaw JobName\nCPUTimeRAW totalcpu ReqMem\n"));
    EXPECT_EQ(noMaxRss.back(), "ReqMem");
    EXPECT_EQ(noMaxRss.size(), 15u);
    EXPECT_EQ(accountingColumns(std::set<std::string>{}).size(), 17u);
    EXPECT_EQ(sacctAccountingCommand("a", {"JobIDRaw", "State"}),
              "LC_ALL=C sacct -S 'a' -E now -u \"$USER\" -n -P -o 'JobIDRaw,State'");
}

TEST_F(Accounting, FoldsStepsAndComputesHours) {
    const std::string out =
        line("30", "2025-12-14T10:00:00", "3600", "4", "", "00:00:00", "") +
        line("30.batch", "2025-12-14T10:00:00", "3600", "4", "", "00:10:00", "1024K") +
        line("30.0", "2025-12-14T10:00:00", "3600", "4", "", "00:05:00", "2G") +
        line("31", "2025-12-14T11:00:00", "3600", "4", "14400", "02:00:00", "", "CANCELLED by 1000", "UNLIMITED") +
        line("32", "2025-12-14T12:00:00", "100", "1", "", "01:00.5", "") +  // two-part TotalCPU
        line("33", "2025-12-01T12:00:00", "100", "1", "", "", "") +         // submitted before the range
        line("batch", "2025-12-14T12:00:00", "1", "1", "", "", "") + "34|too|few|fields\n" +
        line("35_2", "Unknown", "0", "0", "-1", "bogus", "") + line("1234+1", "Unknown", "0", "0", "", "", "") +
        line("35_2.0", "Unknown", "0", "0", "", "bogus", "");
    const auto jobs = parseAccountingOutput(out, kAllColumns, 1765670400 /* 2025-12-14T00:00:00Z */);
    std::vector<std::string> ids;
    for (const auto& j : jobs) ids.push_back(j.ID);
    EXPECT_EQ(ids, (std::vector<std::string>{"32", "31", "30", "1234+1", "35_2"}));

    const AccountingJob& folded = jobs[2];
    EXPECT_DOUBLE_EQ(*folded.TotalCPUSeconds, 900);
    EXPECT_DOUBLE_EQ(folded.AllocatedCoreHours, 4);  // ElapsedRaw x AllocCPUS without CPUTimeRAW
    EXPECT_DOUBLE_EQ(*folded.CPUEfficiency, 900.0 / 14400 * 100);
    EXPECT_EQ(folded.MaxRSS, "2G");
    EXPECT_EQ(folded.TimeLimitSeconds, 3600);

    const AccountingJob& cancelled = jobs[1];
    EXPECT_EQ(cancelled.State, "CANCELLED");
    EXPECT_DOUBLE_EQ(*cancelled.CPUEfficiency, 50);
    EXPECT_DOUBLE_EQ(*cancelled.ActualCPUHours, 2);
    EXPECT_FALSE(cancelled.TimeLimitSeconds.has_value());
    EXPECT_TRUE(toJSON(cancelled)["timeLimitSeconds"].is_null());

    EXPECT_DOUBLE_EQ(*jobs[0].TotalCPUSeconds, 60.5);

    const AccountingJob& unknown = jobs[4];
    EXPECT_FALSE(unknown.TotalCPUSeconds.has_value());
    EXPECT_FALSE(unknown.CPUEfficiency.has_value());
    const auto j = toJSON(unknown);
    EXPECT_TRUE(j["cpuEfficiency"].is_null());
    EXPECT_TRUE(j["actualCpuHours"].is_null());
    EXPECT_EQ(j["allocatedCoreHours"], 0.0);
}

// Jobs whose Submit parses come first, newest first, then the others by job
// number; ties in either go to the larger id. Every order of the same rows
// gives this one order.
TEST_F(Accounting, OneOrderForAnyMixOfSubmitTimesWhateverOrderSacctPrints) {
    const std::vector<std::string> rows = {
        line("7", "Unknown", "0", "1", "", "", ""),
        line("20_10", "2025-12-14T09:00:00", "0", "1", "", "", ""),
        line("12", "2025-12-14T10:00:00", "0", "1", "", "", ""),
        line("3", "None", "0", "1", "", "", ""),
        line("20_2", "2025-12-14T09:00:00", "0", "1", "", "", ""),
        line("40", "Unknown", "0", "1", "", "", ""),
        line("5", "2025-12-14T11:00:00", "0", "1", "", "", ""),
        line("9", "2025-12-14T09:00:00", "0", "1", "", "", ""),
        line("30", "", "0", "1", "", "", ""),
        line("11", "2025-12-14T10:00:00", "0", "1", "", "", ""),
    };
    const std::vector<std::string> expected = {"5", "12", "11", "20_10", "20_2", "9", "40", "30", "7", "3"};
    for (std::size_t rotation = 0; rotation < rows.size(); ++rotation) {
        for (bool reversed : {false, true}) {
            std::vector<std::string> order = rows;
            std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(rotation), order.end());
            if (reversed) std::reverse(order.begin(), order.end());
            std::string out;
            for (const std::string& r : order) out += r;
            std::vector<std::string> ids;
            for (const auto& j : parseAccountingOutput(out, kAllColumns, 1765670400)) ids.push_back(j.ID);
            EXPECT_EQ(ids, expected) << "rotation " << rotation << (reversed ? " reversed" : "");
        }
    }
}

// Figures no real job has, found by fuzzing: they give no limit or no
// figure rather than an overflow.
TEST_F(Accounting, ExtremeFiguresStayInRange) {
    const std::string big = "9223372036854775807";
    const std::string out = line("40", "2025-12-14T10:00:00", "1", "1", "", "", "", "COMPLETED", "153722867280912930") +
                            line("41", "2025-12-14T10:00:00", "1", "1", "", "", "", "COMPLETED", "153722867280912931") +
                            line("42", "2025-12-14T10:00:00", "1", "1", "", "", "", "COMPLETED", big);
    const std::string huge = "00:00:1e308";
    const std::string sums = line("50", "2025-12-14T10:00:00", "1", "1", "", "", "") +
                             line("50.0", "2025-12-14T10:00:00", "1", "1", "", huge, "") +
                             line("50.1", "2025-12-14T10:00:00", "1", "1", "", huge, "") +
                             line("51", "2025-12-14T10:00:00", "1", "1", "1e-307", "01:00:00", "");
    const auto summed = parseAccountingOutput(sums, kAllColumns, 0);
    ASSERT_EQ(summed.size(), 2u);
    EXPECT_FALSE(summed[1].TotalCPUSeconds.has_value());  // the steps' sum is beyond a double
    EXPECT_DOUBLE_EQ(*summed[0].TotalCPUSeconds, 3600);
    EXPECT_FALSE(summed[0].CPUEfficiency.has_value());  // so is the share of a tiny allocation

    const auto jobs = parseAccountingOutput(out, kAllColumns, 0);
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[2].TimeLimitSeconds, 153722867280912930 * 60);
    EXPECT_FALSE(jobs[1].TimeLimitSeconds.has_value());
    EXPECT_FALSE(jobs[0].TimeLimitSeconds.has_value());
}

TEST_F(Accounting, EmptyOutputGivesNoJobs) { EXPECT_TRUE(parseAccountingOutput("  \n", kAllColumns, 0).empty()); }

}  // namespace
}  // namespace veltra::accounting
