/*
 * Runs sacct output, some built by a helper and some written out in full, through
 * parseAccountingOutput and checks the records, their order and their JSON. Further tests cover
 * the range keys, the column choice and the command text. The rows follow one shared column list,
 * so a change to the columns or their order means changing the rows too. The fixture fixes the
 * time zone, because the expected texts and epoch seconds are written for UTC.
 */
#include "accounting/accounting_jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace veltra::accounting {
namespace {

class Accounting : public ::testing::Test {
protected:
    // localtime_r and mktime work in the process's zone. tzset makes the C library take up the new
    // TZ before a test runs.
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    // TZ is removed, not set back to an earlier value, so later tests in this process run in the
    // system's default zone.
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }
};

// With no field set each optional column is included, which makes 20 columns. A row with fewer
// values would be skipped by the parser.
const std::vector<std::string> kAllColumns = accountingColumns(std::nullopt);

// A sacct line in the order of kAllColumns.
std::string line(const std::string& id, const std::string& submit, const std::string& elapsedRaw,
                 const std::string& cpus, const std::string& cpuTimeRaw, const std::string& totalCPU,
                 const std::string& maxRss, const std::string& state = "COMPLETED",
                 const std::string& timeLimitMinutes = "60") {
    // Submit also serves as Start and End. The three bars after the time limit leave AllocTRES,
    // TRESUsageInTot and JobID empty, so these rows never yield a memory efficiency or array ids.
    return id + "|name" + id + "|" + state + "|cpu|" + submit + "|" + submit + "|" + submit + "|01:00:00|" +
           elapsedRaw + "|" + cpus + "|node1|0:0|" + cpuTimeRaw + "|" + totalCPU + "|100M|" + maxRss + "|" +
           timeLimitMinutes + "|||\n";
}

TEST_F(Accounting, Ranges) {
    const std::time_t now = 1765792800;  // 2025-12-15T10:00:00Z
    struct Case {
        const char* key;
        const char* canonical;
        const char* start;
    };
    // The 30-day case crosses a month: the 15th less 29 days is day -14 of December, which mktime
    // turns into 16 November. The empty key must come back as "7d".
    for (const Case& c : {Case{"", "7d", "2025-12-09T00:00:00"}, Case{"7d", "7d", "2025-12-09T00:00:00"},
                          Case{"30d", "30d", "2025-11-16T00:00:00"}, Case{"today", "today", "2025-12-15T00:00:00"}}) {
        auto r = accountingRange(c.key, now);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->key, c.canonical);
        EXPECT_EQ(r->startText, c.start);
        EXPECT_EQ(r->endText, "2025-12-15T10:00:00");
    }
    // A key outside the known ones gives an error, not a default range.
    EXPECT_EQ(accountingRange("1d", now).error().message(), "不支持的统计范围");
}

TEST_F(Accounting, ColumnsFollowTheClustersFieldSet) {
    EXPECT_EQ(kAllColumns.size(), 20u);
    EXPECT_EQ(kAllColumns.back(), "JobID");
    // Four optional columns are known here, "totalcpu" despite its case, so the list has 12 fixed
    // ones, these 4 and JobID: 17. State and other fixed columns are requested although this set
    // lacks them.
    const auto noMaxRss = accountingColumns(parseFieldSet("JobIDRaw JobName\nCPUTimeRAW totalcpu ReqMem AllocTRES\n"));
    EXPECT_EQ(noMaxRss.back(), "JobID");
    EXPECT_EQ(noMaxRss[noMaxRss.size() - 2], "AllocTRES");
    EXPECT_EQ(noMaxRss.size(), 17u);
    // An empty set counts as a field list that could not be read, so nothing is left out.
    EXPECT_EQ(accountingColumns(std::set<std::string>{}).size(), 20u);
    EXPECT_EQ(sacctAccountingCommand("a", {"JobIDRaw", "State"}),
              "LC_ALL=C sacct -S 'a' -E now -u \"$USER\" -n -P -o 'JobIDRaw,State'");
}

TEST_F(Accounting, FoldsStepsAndComputesHours) {
    // Job 30 reports zero CPU time, so its figure has to come from its two steps. The rows "batch"
    // and "34|too|few|fields" are there to be ignored: the first has no job id, the second too few
    // values.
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
    // 32, 31 and 30 go by Submit, newest first. The two with an unknown Submit follow by job
    // number, 1234 before 35. Job 33 is gone because it was submitted before the range, and
    // "35_2.0" was folded into its job.
    EXPECT_EQ(ids, (std::vector<std::string>{"32", "31", "30", "1234+1", "35_2"}));

    const AccountingJob& folded = jobs[2];
    // 00:10:00 and 00:05:00 from the steps are 600 + 300 seconds.
    EXPECT_DOUBLE_EQ(*folded.TotalCPUSeconds, 900);
    EXPECT_DOUBLE_EQ(folded.AllocatedCoreHours, 4);  // ElapsedRaw x AllocCPUS without CPUTimeRAW
    EXPECT_DOUBLE_EQ(*folded.CPUEfficiency, 900.0 / 14400 * 100);
    // Compared as sizes, 2G is larger than the batch step's 1024K.
    EXPECT_EQ(folded.MaxRSS, "2G");
    // The helper's default limit of 60 minutes, in seconds.
    EXPECT_EQ(folded.TimeLimitSeconds, 3600);

    const AccountingJob& cancelled = jobs[1];
    EXPECT_EQ(cancelled.State, "CANCELLED");
    // CPUTimeRAW is given as 14400 and TotalCPU is two hours, 7200 s, so half of the allocation
    // was used.
    EXPECT_DOUBLE_EQ(*cancelled.CPUEfficiency, 50);
    EXPECT_DOUBLE_EQ(*cancelled.ActualCPUHours, 2);
    EXPECT_FALSE(cancelled.TimeLimitSeconds.has_value());
    EXPECT_TRUE(toJSON(cancelled)["timeLimitSeconds"].is_null());

    // With two parts the text is minutes and seconds: "01:00.5" is 60.5 s, not an hour.
    EXPECT_DOUBLE_EQ(*jobs[0].TotalCPUSeconds, 60.5);

    // Neither the job nor its step has a readable TotalCPU, so the CPU figures stay unset. The
    // CPUTimeRAW of -1 is passed over for elapsed times CPUs, here 0 x 0, which gives 0 core
    // hours.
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
    // The rows mix three distinct Submit times, some shared by several jobs, with three texts that
    // do not parse: "Unknown", "None" and an empty one.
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
    // 5 is newest, 12 and 11 tie at 10:00, and 20_10, 20_2 and 9 tie at 09:00. Then come the jobs
    // without a time, 40, 30, 7 and 3. 20_10 precedes 20_2 because the longer id wins before the
    // texts are compared; as plain text the order would be reversed.
    const std::vector<std::string> expected = {"5", "12", "11", "20_10", "20_2", "9", "40", "30", "7", "3"};
    // Ten rotations, each forwards and backwards, give 20 input orders. A comparison that left a
    // tie open could pass with one order and fail with another.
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
    // The largest value a signed 64-bit integer holds; as minutes it is far too long to be turned
    // into seconds.
    const std::string big = "9223372036854775807";
    // 153722867280912930 x 60 is 9223372036854775800, just within 64 bits; one minute more would
    // exceed them. The pair tests both sides of the bound.
    const std::string out = line("40", "2025-12-14T10:00:00", "1", "1", "", "", "", "COMPLETED", "153722867280912930") +
                            line("41", "2025-12-14T10:00:00", "1", "1", "", "", "", "COMPLETED", "153722867280912931") +
                            line("42", "2025-12-14T10:00:00", "1", "1", "", "", "", "COMPLETED", big);
    // One such step still fits a double, whose largest value is about 1.8e308, but two added
    // together do not.
    const std::string huge = "00:00:1e308";
    const std::string sums = line("50", "2025-12-14T10:00:00", "1", "1", "", "", "") +
                             line("50.0", "2025-12-14T10:00:00", "1", "1", "", huge, "") +
                             line("50.1", "2025-12-14T10:00:00", "1", "1", "", huge, "") +
                             line("51", "2025-12-14T10:00:00", "1", "1", "1e-307", "01:00:00", "");
    const auto summed = parseAccountingOutput(sums, kAllColumns, 0);
    // Both jobs share a Submit time, so the larger number comes first: summed[0] is job 51 and
    // summed[1] is job 50.
    ASSERT_EQ(summed.size(), 2u);
    EXPECT_FALSE(summed[1].TotalCPUSeconds.has_value());  // the steps' sum is beyond a double
    EXPECT_DOUBLE_EQ(*summed[0].TotalCPUSeconds, 3600);
    // 3600 s over 1e-307 core seconds is beyond a double, so the efficiency is dropped while the
    // CPU time itself is kept.
    EXPECT_FALSE(summed[0].CPUEfficiency.has_value());  // so is the share of a tiny allocation

    const auto jobs = parseAccountingOutput(out, kAllColumns, 0);
    ASSERT_EQ(jobs.size(), 3u);
    // The three jobs tie on Submit and come out as 42, 41, 40, so the one whose limit still fits
    // is last.
    EXPECT_EQ(jobs[2].TimeLimitSeconds, 153722867280912930 * 60);
    EXPECT_FALSE(jobs[1].TimeLimitSeconds.has_value());
    EXPECT_FALSE(jobs[0].TimeLimitSeconds.has_value());
}

// sacct's own lines from the test cluster (JobIDRaw ... TimelimitRaw, AllocTRES,
// TRESUsageInTot), and the memory figures seff gives for them: the largest
// step's sum of its tasks' peaks, of the job's allocated memory.
TEST_F(Accounting, MemoryAsSeffCountsIt) {
    // In step 1655.0 MaxRSS is 90016K but mem in TRESUsageInTot is 180008K, twice as much. The two
    // columns must therefore be read separately.
    const std::string twoTasksTwoSteps =
        "1655|seffprobe|COMPLETED|cpu|2026-12-19T23:58:06|2026-12-19T23:58:06|2026-12-19T23:58:11|00:00:05|5|2|node1|"
        "0:0|10|00:00.234|600M||UNLIMITED|billing=2,cpu=2,mem=600M,node=1||\n"
        "1655.batch|batch|COMPLETED||2026-12-19T23:58:06|2026-12-19T23:58:06|2026-12-19T23:58:11|00:00:05|5|2|node1|"
        "0:0|10|00:00.029||10664K||cpu=2,mem=600M,node=1|cpu=00:00:00,energy=0,fs/disk=58737,mem=10664K,pages=0,"
        "vmem=219460K|\n"
        "1655.extern|extern|COMPLETED||2026-12-19T23:58:06|2026-12-19T23:58:06|2026-12-19T23:58:11|00:00:05|5|2|node1|"
        "0:0|10|00:00.001||1384K||billing=2,cpu=2,mem=600M,node=1|cpu=00:00:00,energy=0,fs/disk=3980,mem=1384K,"
        "pages=0,vmem=2500K|\n"
        "1655.0|python3|COMPLETED||2026-12-19T23:58:06|2026-12-19T23:58:06|2026-12-19T23:58:09|00:00:03|3|2|node1|0:0|"
        "6|00:00.163||90016K||cpu=2,mem=600M,node=1|cpu=00:00:00,energy=0,fs/disk=87660,mem=180008K,pages=3,"
        "vmem=191024K|\n"
        "1655.1|python3|COMPLETED||2026-12-19T23:58:09|2026-12-19T23:58:09|2026-12-19T23:58:11|00:00:02|2|2|node1|0:0|"
        "4|00:00.039||38476K||cpu=2,mem=600M,node=1|cpu=00:00:00,energy=0,fs/disk=43830,mem=38476K,pages=0,"
        "vmem=44312K|\n";
    // Task 1 of array 1656: its own raw id, the batch step holds the memory.
    const std::string arrayTask =
        "1659|seffarr|COMPLETED|cpu|2026-12-20T00:00:48|2026-12-20T00:00:49|2026-12-20T00:00:51|00:00:02|2|1|node1|0:0|"
        "2|00:00.068|1G||525600|billing=1,cpu=1,mem=1G,node=1||1656_1\n"
        "1659.batch|batch|COMPLETED||2026-12-20T00:00:49|2026-12-20T00:00:49|2026-12-20T00:00:51|00:00:02|2|1|node1|"
        "0:0|2|00:00.066||70816K||cpu=1,mem=1G,node=1|cpu=00:00:00,energy=0,fs/disk=48050,mem=70816K,pages=0,"
        "vmem=77624K|1656_1.batch\n"
        "1659.extern|extern|COMPLETED||2026-12-20T00:00:49|2026-12-20T00:00:49|2026-12-20T00:00:51|00:00:02|2|1|node1|"
        "0:0|2|00:00.001||1396K||billing=1,cpu=1,mem=1G,node=1|cpu=00:00:00,energy=0,fs/disk=3980,mem=1396K,pages=0,"
        "vmem=2500K|\n";
    // Cancelled while pending: nothing allocated, no steps.
    const std::string neverRan =
        "1657|seffpend|CANCELLED by 1001|cpu|2026-12-20T00:00:48|None|2026-12-20T00:01:07|00:00:00|0|1|None assigned|"
        "0:0|0|00:00:00|100M||Partition_Limit|||\n";
    // Running: the steps report their usage only when they end.
    const std::string running =
        "1660|seffsync|RUNNING|cpu|2026-12-20T00:03:40|2026-12-20T00:03:40|Unknown|00:00:11|11|2|node1|0:0|22|"
        "00:00:00|600M||UNLIMITED|billing=2,cpu=2,mem=600M,node=1||\n"
        "1660.batch|batch|RUNNING||2026-12-20T00:03:40|2026-12-20T00:03:40|Unknown|00:00:11|11|2|node1|0:0|22|00:00:00|"
        "|||cpu=2,mem=600M,node=1||\n"
        "1660.0|python3|RUNNING||2026-12-20T00:03:40|2026-12-20T00:03:40|Unknown|00:00:11|11|2|node1|0:0|22|00:00:00|"
        "|||cpu=2,mem=600M,node=1||\n";
    // A step too short to be sampled has no mem at all; the extern step's counts.
    const std::string unsampled =
        "1661|seffq|COMPLETED|cpu|2026-12-20T00:05:00|2026-12-20T00:05:00|2026-12-20T00:05:00|00:00:00|0|2|node1|0:0|"
        "0|00:00.207|600M||UNLIMITED|billing=2,cpu=2,mem=600M,node=1||\n"
        "1661.batch|batch|COMPLETED||2026-12-20T00:05:00|2026-12-20T00:05:00|2026-12-20T00:05:00|00:00:00|0|2|node1|"
        "0:0|0|00:00.018||||cpu=2,mem=600M,node=1|energy=0|\n"
        "1661.extern|extern|COMPLETED||2026-12-20T00:05:00|2026-12-20T00:05:00|2026-12-20T00:05:00|00:00:00|0|2|node1|"
        "0:0|0|00:00.002||1396K||billing=2,cpu=2,mem=600M,node=1|cpu=00:00:00,energy=0,fs/disk=3980,mem=1396K,pages=0,"
        "vmem=2500K|\n";
    // Units sacct uses for larger figures, and a gres beside mem.
    const std::string units =
        "1700|big|COMPLETED|cpu|2026-12-20T01:00:00|2026-12-20T01:00:00|2026-12-20T02:00:00|01:00:00|3600|8|node1|0:0|"
        "28800|04:00:00|16G||120|billing=8,cpu=8,gres/gpu=1,mem=16G,node=2||\n"
        "1700.0|run|COMPLETED||2026-12-20T01:00:00|2026-12-20T01:00:00|2026-12-20T02:00:00|01:00:00|3600|8|node1|0:0|"
        "28800|04:00:00||1.5G||cpu=8,gres/gpu=1,mem=16G,node=2|cpu=04:00:00,mem=6.25G,vmem=7G|\n"
        "1700.1|post|COMPLETED||2026-12-20T01:00:00|2026-12-20T01:00:00|2026-12-20T02:00:00|01:00:00|3600|8|node1|0:0|"
        "28800|00:00:00||900M||cpu=8,mem=16G,node=2|cpu=00:00:00,mem=1200M,vmem=2G|\n";

    // The K, M and G in sacct's figures are powers of 1024, so 180008K is 180008 * K bytes.
    constexpr std::int64_t K = 1024;
    struct Case {
        const char* what;
        std::string lines;
        std::string id;
        std::string maxRss;
        // Unset means the JSON must carry null. Zero would wrongly claim that the job used no
        // memory.
        std::optional<std::int64_t> used;
        std::optional<double> efficiency;
    };
    // Both sides of each percentage are in the same unit: 180008K of 600M is 180008 of 614400K,
    // about 29.3 percent. For the units case 6.25G is 6400M, and 1200M from the other step is
    // smaller. The running job has an allocation but no usage, so its efficiency stays unset too.
    const std::vector<Case> cases = {
        {"two tasks, several steps", twoTasksTwoSteps, "1655", "90016K", 180008 * K, 180008.0 / (600 * 1024) * 100},
        {"an array task", arrayTask, "1659", "70816K", 70816 * K, 70816.0 / (1024 * 1024) * 100},
        {"never ran", neverRan, "1657", "", std::nullopt, std::nullopt},
        {"still running", running, "1660", "", std::nullopt, std::nullopt},
        {"a step too short to sample", unsampled, "1661", "1396K", 1396 * K, 1396.0 / (600 * 1024) * 100},
        {"G and M units", units, "1700", "1.5G", 6400 * K * K, 6.25 / 16 * 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto jobs = parseAccountingOutput(c.lines, kAllColumns, 0);
        // One record per case shows that the batch, extern and numbered steps were folded in and
        // did not become jobs of their own.
        ASSERT_EQ(jobs.size(), 1u);
        const AccountingJob& job = jobs[0];
        EXPECT_EQ(job.ID, c.id);
        EXPECT_EQ(job.MaxRSS, c.maxRss);
        EXPECT_EQ(job.MemoryUsedBytes, c.used);
        // Stops the test on a mismatch, so the value below is read only when both sides have one.
        ASSERT_EQ(job.MemoryEfficiency.has_value(), c.efficiency.has_value());
        if (c.efficiency) {
            EXPECT_NEAR(*job.MemoryEfficiency, *c.efficiency, 1e-9);
        }
        const auto json = toJSON(job);
        EXPECT_EQ(json["memoryUsedBytes"], c.used ? nlohmann::json(*c.used) : nlohmann::json(nullptr));
        EXPECT_EQ(json["memoryEfficiency"].is_null(), !c.efficiency);
    }

    // seff's CPU efficiency: TotalCPU of elapsed x allocated CPUs.
    const auto big = parseAccountingOutput(units, kAllColumns, 0);
    ASSERT_EQ(big.size(), 1u);
    // TotalCPU of 04:00:00 is 14400 s, half of the 28800 core seconds that 8 CPUs give in an hour.
    // The job row has its own CPU time, so the steps' times are not added to it.
    EXPECT_DOUBLE_EQ(*big[0].CPUEfficiency, 50);
}

// A job of two tasks that each peaked at 700M of 3G was told to cut --mem,
// reading one task's MaxRSS as the job's memory.
TEST_F(Accounting, MemoryAdviceReadsTheJobsFigureNotOneTasks) {
    // Step 1658.0 peaked at 1449464K over its tasks, about 46 percent of 3G, while its MaxRSS of
    // 724804K alone would suggest 23 percent.
    const std::string halfUsed =
        "1658|seffbig|COMPLETED|cpu|2026-12-20T00:00:48|2026-12-20T00:00:51|2026-12-20T00:10:54|00:10:03|603|2|node1|"
        "0:0|1206|20:01.067|3G||UNLIMITED|billing=2,cpu=2,mem=3G,node=1||\n"
        "1658.batch|batch|COMPLETED||2026-12-20T00:00:51|2026-12-20T00:00:51|2026-12-20T00:10:54|00:10:03|603|2|node1|"
        "0:0|1206|00:00.015||10460K||cpu=2,mem=3G,node=1|cpu=00:00:00,energy=0,fs/disk=31213,mem=10460K,pages=0,"
        "vmem=219460K|\n"
        "1658.0|python3|COMPLETED||2026-12-20T00:00:51|2026-12-20T00:00:51|2026-12-20T00:10:54|00:10:03|603|2|node1|"
        "0:0|1206|20:01.052||724804K||cpu=2,mem=3G,node=1|cpu=00:00:00,energy=0,fs/disk=87660,mem=1449464K,pages=0,"
        "vmem=1460784K|\n";
    const auto kept = parseAccountingOutput(halfUsed, kAllColumns, 0);
    ASSERT_EQ(kept.size(), 1u);
    // An empty array also means no CPU advice: 20:01.067 is about 1201 of 1206 core seconds. The
    // key is present even when there is nothing to say.
    EXPECT_EQ(toJSON(kept[0])["advice"], nlohmann::json::array());

    std::string quarterUsed = halfUsed;
    // The 12 characters replaced are the whole "mem=1449464K" entry. Everything else stays the
    // same, so the memory figure alone brings on the advice.
    quarterUsed.replace(quarterUsed.find("mem=1449464K"), 12, "mem=724804K");
    const auto cut = parseAccountingOutput(quarterUsed, kAllColumns, 0);
    ASSERT_EQ(cut.size(), 1u);
    const auto advice = toJSON(cut[0])["advice"];
    ASSERT_EQ(advice.size(), 1u);
    // 724804K is 707.8M, shown rounded as 708M, and 23.04 percent of 3G is shown as 23%.
    EXPECT_EQ(advice[0]["text"], "内存峰值 708M，仅为申请 3G 的 23%：可减少 --mem");
}

// sacct names an array task by JobID ("1710_2") and its own allocation by
// JobIDRaw ("1712"); the pending rest of the array is one row whose raw id is
// the array's.
TEST_F(Accounting, ArrayTasksCarryTheQueuesNames) {
    // Holds the columns from Partition to TRESUsageInTot with the bar after them, so each row
    // below needs three values in front and its JobID behind.
    const std::string tail =
        "|cpu|2026-12-20T01:00:00|2026-12-20T01:00:00|Unknown|00:00:03|3|1|node1|0:0|3|00:00:00|"
        "100M||1|billing=1,cpu=1,mem=100M,node=1||";
    const std::string out = "1712|arr|COMPLETED" + tail + "1710_2\n" + "1712.batch|batch|COMPLETED" + tail +
                            "1710_2.batch\n" + "1711|arr|RUNNING" + tail + "1710_1\n" + "1710|arr|PENDING" + tail +
                            "1710_[3-5%2]\n" + "1709|plain|COMPLETED" + tail + "1709\n" + "1708|het|COMPLETED" + tail +
                            "1708+0\n";
    struct Case {
        std::string raw, arrayJob, arrayTask;
    };
    // Each row has the same Submit, so the result is ordered by raw id, largest first, and the
    // cases are listed that way to be matched by index. The pending rest keeps its bracketed index
    // text whole, while "1709" and "1708+0" have no underscore and give no array ids.
    const std::vector<Case> cases = {
        {"1712", "1710", "2"}, {"1711", "1710", "1"}, {"1710", "1710", "[3-5%2]"}, {"1709", "", ""}, {"1708", "", ""}};
    const auto jobs = parseAccountingOutput(out, kAllColumns, 0);
    // Six rows give five jobs, because 1712.batch belongs to 1712.
    ASSERT_EQ(jobs.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].raw);
        EXPECT_EQ(jobs[i].ID, cases[i].raw);
        const auto json = toJSON(jobs[i]);
        EXPECT_EQ(json["arrayJobId"], cases[i].arrayJob);
        EXPECT_EQ(json["arrayTaskId"], cases[i].arrayTask);
    }
}

// The blank line splits into a single empty value, fewer than the 20 columns, and is skipped
// without an error.
TEST_F(Accounting, EmptyOutputGivesNoJobs) { EXPECT_TRUE(parseAccountingOutput("  \n", kAllColumns, 0).empty()); }

}  // namespace
}  // namespace veltra::accounting
