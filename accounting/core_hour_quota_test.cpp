/*
 * Covers the summary arithmetic, its JSON form, the checks of a new entry and the reading of the
 * page's request. The fixture pins the time zone, since the summary's timestamp is written in
 * local time, and a fixed kNow makes that text predictable. Ledgers and usage entries are built in
 * memory, so no file or cluster is needed.
 */
#include "accounting/core_hour_quota.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <vector>

namespace veltra::accounting {
namespace {

class CoreHourQuota : public ::testing::Test {
protected:
    void SetUp() override {
        // POSIX counts TZ offsets westward, so -8 means eight hours ahead of UTC, and the part in
        // angle brackets is only the zone's label. tzset makes the C library pick up the change,
        // here and again on the way out.
        setenv("TZ", "<+08>-8", 1);
        tzset();
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }
};

const auto kNow = std::chrono::system_clock::from_time_t(1765792800);  // 2025-12-15T18:00:00+08:00

// A configured ledger gets one entry that carries the whole total, so entries and total agree; an
// unconfigured one has no entries.
CoreHourLedger ledger(double total, bool configured) {
    CoreHourLedger l;
    l.Configured = configured;
    l.TotalCoreHours = total;
    if (configured) l.Entries.push_back({"a1", "veltra", "2025-12-15T10:00:00+08:00", total, "", 1});
    return l;
}

TEST_F(CoreHourQuota, BudgetAgainstConsumption) {
    struct Case {
        const char* what;
        CoreHourLedger ledger;
        coreHourUsageCacheEntry usage;
        std::optional<double> consumed, remaining, percent;
    };
    const coreHourUsageCacheEntry five{"veltra", true, 5, 2, kNow, "measured"};
    // The zeros of a failed measurement must not reach the page as consumption; the last row of
    // the table checks that they become empty values.
    const coreHourUsageCacheEntry failed{"veltra", false, 0, 0, kNow, "无法统计"};
    // Expected values are consumed, remaining and percent. For a total of 20 they are 5, 20 - 5 =
    // 15 and 5 / 20 * 100 = 25. A configured total of 0 still has a remainder, -5, but no
    // percentage, whereas without a budget both are empty even though the consumption is known.
    const std::vector<Case> cases = {
        {"within budget", ledger(20, true), five, 5, 15, 25},
        {"a total of 0", ledger(0, true), five, 5, -5, std::nullopt},
        {"a negative total", ledger(-10, true), five, 5, -15, std::nullopt},
        {"no budget set", ledger(0, false), five, 5, std::nullopt, std::nullopt},
        {"usage not measurable", ledger(20, true), failed, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const CoreHourQuotaSummary s =
            buildCoreHourQuotaSummary("veltra", "/home/u/.veltra/core-hour-quota.jsonl", c.ledger, c.usage, false);
        // The optionals are compared whole, so an empty value and a 0 count as different.
        EXPECT_EQ(s.AccountingAvailable, c.usage.Available) << c.what;
        EXPECT_EQ(s.ConsumedCoreHours, c.consumed) << c.what;
        EXPECT_EQ(s.RemainingCoreHours, c.remaining) << c.what;
        EXPECT_EQ(s.UsagePercent, c.percent) << c.what;
        EXPECT_EQ(s.AccountingMessage, c.usage.Message) << c.what;
    }
}

TEST_F(CoreHourQuota, Serialised) {
    CoreHourLedger l = ledger(1000, true);
    // The invalid line count and the message are set by hand, to show that both pass from the
    // ledger to the JSON unchanged.
    l.InvalidLines = 1;
    l.Message = "配额文件中有 1 行格式错误，已跳过。";
    const coreHourUsageCacheEntry usage{"veltra", true, 250,
                                        3,        kNow, "统计依赖集群自 2020-01-01 起实际保留的 sacct 记录。"};
    const auto j = toJSON(buildCoreHourQuotaSummary("veltra", "/home/u/.veltra/core-hour-quota.jsonl", l, usage, true));
    // Comparing the complete object also catches a key that was added, renamed or dropped. The
    // derived figures are 1000 - 250 = 750 and 250 / 1000 * 100 = 25.
    const nlohmann::json expected = {
        {"available", true},
        {"message", "配额文件中有 1 行格式错误，已跳过。"},
        {"configured", true},
        {"clusterName", "veltra"},
        {"filePath", "/home/u/.veltra/core-hour-quota.jsonl"},
        {"statisticsStart", "2020-01-01T00:00:00"},
        {"totalCoreHours", 1000.0},
        {"accountingAvailable", true},
        {"accountingMessage", "统计依赖集群自 2020-01-01 起实际保留的 sacct 记录。"},
        {"consumedCoreHours", 250.0},
        {"remainingCoreHours", 750.0},
        {"usagePercent", 25.0},
        {"countedJobs", 3},
        {"calculatedAt", "2025-12-15T18:00:00+08:00"},
        {"cached", true},
        {"invalidLines", 1},
        {"entries",
         {{{"id", "a1"},
           {"cluster", "veltra"},
           {"createdAt", "2025-12-15T10:00:00+08:00"},
           {"coreHours", 1000.0},
           {"note", ""},
           {"sourceLine", 1}}}},
    };
    EXPECT_EQ(j, expected);

    // With neither a budget nor a measurement, the three figures are written as null, not 0.
    const auto unmeasured =
        toJSON(buildCoreHourQuotaSummary("veltra", "", ledger(0, false), {"veltra", false, 0, 0, kNow, "x"}, false));
    for (const char* key : {"consumedCoreHours", "remainingCoreHours", "usagePercent"}) {
        EXPECT_TRUE(unmeasured[key].is_null()) << key;
    }
    EXPECT_EQ(unmeasured["entries"], nlohmann::json::array());
}

TEST_F(CoreHourQuota, ChecksANewEntry) {
    std::string note200, note201;
    // Each of these characters takes three bytes in UTF-8, so a limit counted in bytes would
    // refuse note200 at 600 bytes. note201 is one character over.
    for (int i = 0; i < 200; ++i) note200 += "核";
    note201 = note200 + "时";
    struct Case {
        AddCoreHourQuotaRequest request;
        std::string error;  // empty: accepted
    };
    // The amount of 1e12 is itself allowed, as the limit is inclusive. The row with an empty
    // cluster, a zero amount and a NUL note breaks several rules at once and must report the
    // cluster, which fixes the order of the checks. Strings holding NUL are given an explicit
    // length, because a plain literal would end at it.
    const std::vector<Case> cases = {
        {{"c1", 10000, ""}, ""},
        {{"c1", -200, "修正"}, ""},
        {{"c1", 1e12, note200}, ""},
        {{"c1", 1, "  " + note200 + "\n"}, ""},  // the note counts trimmed
        {{" \t", 1, ""}, "请选择集群"},
        {{"", 0, std::string("\0", 1)}, "请选择集群"},
        {{"c1", 0, ""}, "补充核时必须是非零数字，且绝对值不能超过 1 万亿"},
        {{"c1", -1.5e12, ""}, "补充核时必须是非零数字，且绝对值不能超过 1 万亿"},
        {{"c1", std::numeric_limits<double>::infinity(), ""}, "补充核时必须是非零数字，且绝对值不能超过 1 万亿"},
        {{"c1", std::numeric_limits<double>::quiet_NaN(), ""}, "补充核时必须是非零数字，且绝对值不能超过 1 万亿"},
        {{"c1", 1, note201}, "备注不能超过 200 个字符"},
        {{"c1", 1, std::string("a\0b", 3)}, "备注包含不支持的字符"},
    };
    for (const Case& c : cases) {
        const Status s = checkAddCoreHourQuota(c.request);
        // The amount and note are printed on failure because the rows have no names.
        EXPECT_EQ(s ? "" : s.error().message(), c.error) << c.request.CoreHours << " " << c.request.Note;
    }
}

TEST(AddCoreHourQuotaRequest, ReadFromThePage) {
    auto whole = parseAddCoreHourQuotaRequest({{"clusterId", "c1"}, {"coreHours", 12.5}, {"note", "第二次"}});
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole->ClusterID, "c1");
    EXPECT_EQ(whole->CoreHours, 12.5);
    EXPECT_EQ(whole->Note, "第二次");
    // A JSON integer is accepted for the floating-point amount, and an absent note reads as empty.
    auto integral = parseAddCoreHourQuotaRequest({{"clusterId", "c1"}, {"coreHours", -100}});
    ASSERT_TRUE(integral.ok());
    EXPECT_EQ(integral->CoreHours, -100);
    EXPECT_EQ(integral->Note, "");
    // A missing amount stays 0 and is refused by the checks.
    EXPECT_EQ(parseAddCoreHourQuotaRequest({{"clusterId", "c1"}})->CoreHours, 0);
    // A number sent as a string is refused, not converted, and the error names the field.
    EXPECT_EQ(parseAddCoreHourQuotaRequest({{"clusterId", "c1"}, {"coreHours", "10"}}).error().message(),
              "字段 coreHours 无效：应为数字");
}

}  // namespace
}  // namespace veltra::accounting
