/*
 * Checks the quota code from single cells up to the result of the whole command. Small tables are
 * put together from a shared title and header plus the record lines of each case, then parsed and
 * compared field by field. Other tests cover tables without a usable record, the size and count
 * parsers alone, and the messages for failed or unreadable commands.
 */
#include "accounting/storage_quota.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace veltra::accounting {
namespace {

constexpr double kGiB = 1024.0 * 1024 * 1024;

// Holds no word that begins with a slash, so the parser cannot take it for a record.
const std::string kTitle = "Disk quotas for usr alice (uid 1000):\n";
// quota, limit and grace occur twice: the first group is for bytes, the second for files.
const std::string kHeader = "     Filesystem    used   quota   limit   grace   files   quota   limit   grace\n";

TEST(StorageQuota, ReadsTheRecordOfLfsQuota) {
    const auto q = parseLFSQuota(kTitle + kHeader +
                                 "          /home    1.5G     10G     12G       -   12345   10000  100000       -\n");
    // Ends the test on failure, since the lines below read the value through q.
    ASSERT_TRUE(q.ok()) << q.error().message();
    EXPECT_TRUE(q->Available);
    EXPECT_EQ(q->Message, "");
    EXPECT_EQ(q->Filesystem, "/home");
    EXPECT_EQ(q->Used, "1.5G");
    EXPECT_EQ(q->Quota, "10G");
    EXPECT_EQ(q->Limit, "12G");
    EXPECT_EQ(q->Grace, "-");
    EXPECT_DOUBLE_EQ(q->UsedBytes, 1.5 * kGiB);
    EXPECT_DOUBLE_EQ(q->QuotaBytes, 10 * kGiB);
    EXPECT_DOUBLE_EQ(q->LimitBytes, 12 * kGiB);
    // 1.5G of the soft 10G, not of the hard 12G. The file count, here above its own quota of
    // 10000, has no influence on it.
    EXPECT_DOUBLE_EQ(*q->UsagePercent, 15);
    EXPECT_EQ(q->Files, 12345);
    EXPECT_EQ(q->FileQuota, 10000);
    EXPECT_EQ(q->FileLimit, 100000);
    EXPECT_EQ(q->FileGrace, "-");

    const auto j = toJSON(*q);
    EXPECT_EQ(j["filesystem"], "/home");
    EXPECT_EQ(j["usagePercent"], 15.0);
    EXPECT_EQ(j["files"], 12345);
    EXPECT_EQ(j["fileGrace"], "-");
}

TEST(StorageQuota, LayoutsAndLimits) {
    struct Case {
        const char* what;
        std::string output;
        std::string filesystem, used, grace;
        double usedBytes;
        std::optional<double> percent;
        std::int64_t files;
    };
    // In the marked case the "*" stays in the shown text but not in the number, and 10.5G of 10G
    // gives 105. In the case of skipped lines, 3X has an unknown unit and 12.5 is no whole file
    // count, so the third line is the record. The last case has a quota of 1KB, meaning 1024
    // bytes, which is why its percentage is so large.
    const std::vector<Case> cases = {
        {"a long path alone on its line",
         kTitle + kHeader + "/lustre/scratch/projects/climate-modelling-group\n" +
             "                   1.5G     10G     12G       -   12345   10000  100000       -\n",
         "/lustre/scratch/projects/climate-modelling-group", "1.5G", "-", 1.5 * kGiB, 15, 12345},
        {"over quota, marked and in grace",
         kTitle + kHeader + "          /home  10.5G*     10G     12G  6d23h59m   1.2k*    1000  100000    none\n",
         "/home", "10.5G*", "6d23h59m", 10.5 * kGiB, 105, 1200},
        {"no soft limit: against the hard limit", kHeader + "/home 5G 0k 20G - 1 0 0 -\n", "/home", "5G", "-", 5 * kGiB,
         25, 1},
        {"no limits at all", kHeader + "/home 4k 0k 0k - 3 0 0 -\n", "/home", "4k", "-", 4096, std::nullopt, 3},
        {"values before any file system are not a record", "1G 10G 12G - 1 2 3 -\n/home\n  2G 10G 12G - 1 2 3 -\n",
         "/home", "2G", "-", 2 * kGiB, 20, 1},
        {"a line that does not parse is passed over",
         kHeader + "/scratch 3X 10G 12G - 1 2 3 -\n/home 12.5 10G 12G - 12.5 2 3 -\n/home 1G 10G 12G - 7 2 3 -\n",
         "/home", "1G", "-", kGiB, 10, 7},
        {"units written out, tabs and a CRLF", kHeader + "\t/home\t512MiB 1KB 1T -\t2M 0 0 -\r\n", "/home", "512MiB",
         "-", 512.0 * 1024 * 1024, 512.0 * 1024 * 1024 / 1024 * 100, 2000000},
    };
    for (const Case& c : cases) {
        const auto q = parseLFSQuota(c.output);
        // The message names the case, because the loop shares these checks among all layouts.
        ASSERT_TRUE(q.ok()) << c.what;
        EXPECT_EQ(q->Filesystem, c.filesystem) << c.what;
        EXPECT_EQ(q->Used, c.used) << c.what;
        EXPECT_EQ(q->Grace, c.grace) << c.what;
        EXPECT_DOUBLE_EQ(q->UsedBytes, c.usedBytes) << c.what;
        // Presence is compared first, and the values only when both exist, so a wrongly missing
        // percentage is reported and not dereferenced.
        EXPECT_EQ(q->UsagePercent.has_value(), c.percent.has_value()) << c.what;
        if (q->UsagePercent && c.percent) {
            EXPECT_DOUBLE_EQ(*q->UsagePercent, *c.percent) << c.what;
        }
        EXPECT_EQ(q->Files, c.files) << c.what;
    }
}

TEST(StorageQuota, NoRecord) {
    // In order: no output, headings alone, seven values where eight are needed, eight values
    // without a path, a size with an unknown unit, and a fractional file count.
    for (const std::string& output :
         {std::string(), kTitle + kHeader, kHeader + "/home 1G 10G 12G - 1 2 3\n", kHeader + "1G 10G 12G - 1 2 3 -\n",
          kHeader + "/home 3X 10G 12G - 12345 10000 100000 -\n",
          kHeader + "/home 1G 10G 12G - 12.5 10000 100000 -\n"}) {
        const auto q = parseLFSQuota(output);
        ASSERT_FALSE(q.ok()) << output;
        EXPECT_EQ(q.error().message(), "未找到 Lustre 用户配额记录");
    }
}

TEST(StorageQuota, Sizes) {
    struct Case {
        const char* text;
        std::optional<double> bytes;
    };
    // The largest units are written as products: 1E is 2^30 * 2^30 = 2^60 bytes, and 1P is that
    // divided by 1024. A lone "*" is empty once the mark is gone and gives none, not 0.
    const std::vector<Case> cases = {
        {"512", 512},
        {"0k", 0},
        {"4k", 4096},
        {"4K", 4096},
        {"4KB", 4096},
        {"4KiB", 4096},
        {"4kib", 4096},
        {"1.5G", 1.5 * kGiB},
        {"2T", 2 * kGiB * 1024},
        {"1P", kGiB * kGiB / 1024},
        {"1E", kGiB * kGiB},
        {"7B", 7},
        {"10.5G*", 10.5 * kGiB},
        {" 3M ", 3 * 1024 * 1024},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"*", std::nullopt},
        {"3X", std::nullopt},
        {"3KK", std::nullopt},
        {"G", std::nullopt},
        {"-1G", std::nullopt},
        {"1.2.3G", std::nullopt},
        {"1G**", std::nullopt},
    };
    // Exact comparison works here because these sizes are small multiples of powers of two, which
    // a double holds without rounding.
    for (const Case& c : cases) EXPECT_EQ(parseQuotaSize(c.text), c.bytes) << c.text;
}

TEST(StorageQuota, Counts) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> count;
    };
    // Scaled counts are rounded to the nearest file: 0.0005k is 0.5 and becomes 1, while 1.0004k
    // is 1000.4 and becomes 1000. Suffixes end at G here, so 5T is refused although it is a valid
    // size.
    const std::vector<Case> cases = {
        {"12345", 12345},     {"0", 0},
        {"12345*", 12345},    {"1.2k", 1200},
        {"1.2K", 1200},       {"3M", 3000000},
        {"2.5G", 2500000000}, {"0.0005k", 1},
        {"1.0004k", 1000},    {"12.5", std::nullopt},
        {"5T", std::nullopt}, {"-", std::nullopt},
        {"", std::nullopt},   {"-3", std::nullopt},
        {"k", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseQuotaCount(c.text), c.count) << c.text;
}

TEST(StorageQuota, WhatTheCommandGave) {
    // The quotes are part of the command: they keep a home directory with blanks in its name one
    // argument after the remote shell has expanded it.
    EXPECT_EQ(kStorageQuotaCommand, "LC_ALL=C lfs quota -uh \"$USER\" \"$HOME\"");
    struct Case {
        Result<std::string> output;
        bool available;
        std::string message;
    };
    // The second case is a command that failed, the third one that succeeded with text holding no
    // record; each has its own message.
    const std::vector<Case> cases = {
        {kHeader + "/home 1G 10G 12G - 1 2 3 -", true, ""},
        {Error("lfs: command not found"), false, "当前集群未提供 Lustre 存储配额信息，或 lfs quota 命令暂不可用"},
        {std::string("Some errors happened"), false, "集群返回了无法识别的 Lustre 配额信息"},
    };
    for (const Case& c : cases) {
        const StorageQuota q = storageQuotaFrom(c.output);
        EXPECT_EQ(q.Available, c.available) << c.message;
        EXPECT_EQ(q.Message, c.message);
        // An unavailable quota keeps its default values, so the message is the only field that
        // carries information.
        if (!c.available) {
            EXPECT_EQ(q.Filesystem, "");
            EXPECT_EQ(q.Files, 0);
            EXPECT_TRUE(toJSON(q)["usagePercent"].is_null());
        }
    }
}

}  // namespace
}  // namespace veltra::accounting
