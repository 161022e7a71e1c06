/*
 * Checks the exact command text, the parsing of the cluster name and of sacct output, and the
 * cache entry made from a measurement. The parsers take plain strings, so the cases need no
 * command runner.
 */
#include "accounting/core_hour_usage.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace veltra::accounting {
namespace {

TEST(CoreHourUsage, CommandLines) {
    // The full text is compared because the quoting matters: awk's $1, $2 and $3 sit in single
    // quotes to keep the shell from expanding them, while $USER has to be expanded.
    EXPECT_EQ(kSlurmClusterNameCommand,
              "LC_ALL=C scontrol show config | awk '$1 == \"ClusterName\" && $2 == \"=\" { print $3; exit }'");
    EXPECT_EQ(coreHourUsageCommand(),
              "LC_ALL=C sacct -X -S '2020-01-01T00:00:00' -E now -u \"$USER\" -n -P -o "
              "JobIDRaw,ElapsedRaw,AllocCPUS");
}

TEST(CoreHourUsage, ClusterName) {
    struct Case {
        std::string output;
        std::string nameOrError;
    };
    // A blank first line is an error even when a name follows on the second. The lengths 128 and
    // 129 sit on either side of the limit.
    const std::vector<Case> cases = {
        {"veltra", "veltra"},
        {"  cluster-a \nsecond line", "cluster-a"},
        {"", "scontrol 未返回 ClusterName"},
        {" \t\nveltra", "scontrol 未返回 ClusterName"},
        {std::string(128, 'c'), std::string(128, 'c')},
        {std::string(129, 'c'), "ClusterName 格式无效"},
        {"a|b", "ClusterName 格式无效"},
        {"a\rb", "ClusterName 格式无效"},
        {std::string("a\0b", 3), "ClusterName 格式无效"},
    };
    for (const Case& c : cases) {
        const auto r = parseSlurmClusterName(c.output);
        EXPECT_EQ(r ? *r : r.error().message(), c.nameOrError) << c.output;
    }
}

TEST(CoreHourUsage, SumsTheAllocationsOfDistinctJobs) {
    struct Case {
        const char* what;
        std::string output;
        std::int64_t jobs, malformed;
        double hours;
    };
    // The plain jobs give 4, 1, 1 and 0 hours, 6 in total, and the job with no elapsed time still
    // counts as the fourth; 12_3 and 13+1 are valid IDs. In the repeated case 7200 * 1 / 3600 = 2
    // replaces the earlier 4. The malformed case rejects a word, a negative number, nan and a line
    // with two fields, leaving one job of 1 hour.
    const std::vector<Case> cases = {
        {"blank", " \n\n", 0, 0, 0},
        {"plain jobs", "10|3600|4\n11|1800|2\n12_3|360|10\n13+1|0|4\n", 4, 0, 6},
        {"a repeated job counts its last line once", "10|3600|4\n10|7200|1\n", 1, 0, 2},
        {"header and step lines are ignored", "JobIDRaw|ElapsedRaw|AllocCPUS\n10.batch|3600|4\n10|3600|1\n", 1, 0, 1},
        {"malformed values", "123|abc|4\n124|-1|4\n125|10|nan\n126|3600|1\nshort|line\n", 1, 4, 1},
        {"padded values and extra fields", " 10 | 3600 | 2 |x\n", 1, 0, 2},
        // found by fuzzing: the product was infinite and the sum with it
        {"values beyond any job", "10|1e300|1e300\n11|1e300|1e10\n12|3600|1\n", 1, 2, 1},
    };
    for (const Case& c : cases) {
        const CoreHourUsage u = parseCoreHourUsage(c.output);
        EXPECT_EQ(u.CountedJobs, c.jobs) << c.what;
        EXPECT_EQ(u.MalformedLines, c.malformed) << c.what;
        // Hours come out of a division, so the comparison allows for rounding in the last digits.
        EXPECT_DOUBLE_EQ(u.CoreHours, c.hours) << c.what;
    }
}

TEST(CoreHourUsage, WhatAMeasurementLeavesInTheCache) {
    const auto now = std::chrono::system_clock::from_time_t(1765792800);
    // The values are counted jobs, malformed lines and core hours, in that order.
    const auto measured = measuredUsageEntry("veltra", CoreHourUsage{3, 0, 12.5}, now);
    EXPECT_EQ(measured.ClusterName, "veltra");
    EXPECT_TRUE(measured.Available);
    EXPECT_DOUBLE_EQ(measured.CoreHours, 12.5);
    EXPECT_EQ(measured.CountedJobs, 3);
    EXPECT_EQ(measured.CalculatedAt, now);
    EXPECT_EQ(measured.Message, "统计依赖集群自 2020-01-01 起实际保留的 sacct 记录。");

    // Malformed lines only lengthen the message; the note about retained records stays in front.
    EXPECT_EQ(measuredUsageEntry("veltra", CoreHourUsage{3, 2, 12.5}, now).Message,
              "统计依赖集群自 2020-01-01 起实际保留的 sacct 记录。 有 2 条记账记录格式异常，已跳过。");

    // The cause is appended to the general message, and the time is kept so that the entry shows
    // when the attempt was made.
    const auto failed = measuredUsageEntry("veltra", Error("当前集群未启用 sacct"), now);
    EXPECT_FALSE(failed.Available);
    EXPECT_EQ(failed.CoreHours, 0);
    EXPECT_EQ(failed.CountedJobs, 0);
    EXPECT_EQ(failed.CalculatedAt, now);
    EXPECT_EQ(failed.Message, "无法统计自 2020-01-01 起的作业核时: 当前集群未启用 sacct");
}

}  // namespace
}  // namespace veltra::accounting
