// The dashboard against the local cluster: the accounting summary of real
// jobs, the storage quota through the test user whose lfs prints
// ~/lfs-quota, and the core-hour quota with its ledger and usage cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "accounting/core_hour_query.hpp"
#include "common/patterns.hpp"
#include "tests/support/connected_app.hpp"
#include "tests/support/eventually.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;
using testing::ConnectedApp;
using testing::eventually;
namespace tc = testing::cluster;

// Runs small Slurm jobs and prepares files in the test user's home, then checks what App reports
// about them. Job tests submit through the shell, wait until sacct shows the expected state and
// only then ask App, since the figures come from the accounting database. Quota tests write the
// file that the test user's lfs prints, or the ledger itself, over a second connection and compare
// the parsed result. Accounting records and ledger files outlive a test, so counts are compared
// with an earlier reading and the ledger tests begin by clearing its directory.
constexpr const char* kLedger = "~/.veltra/core-hour-quota.jsonl";

// The bare cd makes the home the job's working directory, --parsable reduces the reply to the job
// id, and /dev/null keeps output files out of the home. The options go last because they may end
// in a --wrap command.
std::string submit(ConnectedApp& c, const std::string& options) {
    return c.run("cd && LC_ALL=C sbatch --parsable -o /dev/null " + options);
}

// With -X there is one line for the job and none for its steps, and -n and -P drop the header and
// the padding. The reply is then a bare state such as "COMPLETED", or nothing while accounting
// does not know the job yet.
std::string sacctState(ConnectedApp& c, const std::string& id) {
    return c.run("LC_ALL=C sacct -X -n -P -o State -j " + id);
}

TEST(DashboardOperations, NeedAConnection) {
    testing::TempDir home;
    // Points the configuration at an empty directory, so that the App does not pick up the
    // profiles of whoever runs the test.
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", home.path().string());
    App app;
    EXPECT_EQ(app.GetDashboard("nowhere", "7d").error().message(), "请先连接集群");
    EXPECT_EQ(app.GetStorageQuota("nowhere").error().message(), "请先连接集群");
    EXPECT_EQ(app.GetCoreHourQuota("nowhere", false).error().message(), "请先连接集群");
    EXPECT_EQ(app.AddCoreHourQuota({"nowhere", 10, ""}).error().message(), "请先连接集群");
    // The request is checked before anything else.
    EXPECT_EQ(app.AddCoreHourQuota({"nowhere", 0, ""}).error().message(),
              "补充核时必须是非零数字，且绝对值不能超过 1 万亿");
}

TEST(DashboardOperations, DashboardOfFinishedFailedAndCancelledJobs) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c(tc::kLustre);  // nobody else runs jobs as this user
    // Jobs of earlier runs today are still in accounting, so the later checks use differences from
    // this reading.
    auto before = c.app().GetDashboard(c.clusterID(), "today");
    ASSERT_TRUE(before.ok()) << before.error().message();
    ASSERT_TRUE(before->Available) << before->Message;

    const std::string done = submit(c, "-J done -n 2 --wrap 'sleep 1'");
    const std::string failed = submit(c, "-J broken --wrap 'exit 3'");
    const std::string cancelled = submit(c, "-J stopped --wrap 'sleep 60'");
    for (const std::string& id : {done, failed, cancelled}) ASSERT_TRUE(patterns::isJobID(id)) << id;
    // The job has to be running before it is cancelled, so that it ends as a started job and not
    // as one that was still queued.
    ASSERT_TRUE(eventually([&] { return sacctState(c, cancelled) == "RUNNING"; }, 60s));
    c.run("scancel " + cancelled);
    ASSERT_TRUE(eventually(
        [&] {
            // sacct writes "CANCELLED by <uid>", so only the start of that state is compared. All
            // three jobs must have ended here, or the second summary would come too early.
            return sacctState(c, done) == "COMPLETED" && sacctState(c, failed) == "FAILED" &&
                   sacctState(c, cancelled).rfind("CANCELLED", 0) == 0;
        },
        60s))
        << sacctState(c, done) << " / " << sacctState(c, failed) << " / " << sacctState(c, cancelled);

    auto after = c.app().GetDashboard(c.clusterID(), "today");
    ASSERT_TRUE(after.ok()) << after.error().message();
    ASSERT_TRUE(after->Available) << after->Message;
    EXPECT_EQ(after->Range, "today");
    EXPECT_EQ(after->TotalJobs, before->TotalJobs + 3);
    EXPECT_EQ(after->Completed, before->Completed + 1);
    EXPECT_EQ(after->Failed, before->Failed + 2);  // FAILED and "CANCELLED by <uid>"
    ASSERT_TRUE(after->SuccessRate.has_value());
    // Only finished jobs count towards the rate. On a day without earlier jobs this gives 1
    // completed and 2 failed, so 100 * 1 / 3, about 33.3.
    const auto finished = static_cast<double>(after->Completed + after->Failed);
    EXPECT_DOUBLE_EQ(*after->SuccessRate, 100.0 * static_cast<double>(after->Completed) / finished);
    EXPECT_GT(after->AllocatedCoreHours, before->AllocatedCoreHours);

    // The newest failures first (both may share one submission second).
    ASSERT_GE(after->RecentFailures.size(), 2u);
    // Looked up by id, because the order of the two is not fixed when they share a second. The
    // pointers lead into after, which is not changed again.
    std::map<std::string, const accounting::AccountingJob*> newest;
    for (std::size_t i = 0; i < 2; ++i) newest[after->RecentFailures[i].ID] = &after->RecentFailures[i];
    ASSERT_TRUE(newest.contains(failed) && newest.contains(cancelled));
    // The summary gives the bare state, without the " by <uid>" that sacct adds.
    EXPECT_EQ(newest[cancelled]->State, "CANCELLED");
    EXPECT_EQ(newest[failed]->State, "FAILED");
    // sacct writes the exit code and the signal, so "exit 3" without a signal becomes "3:0".
    EXPECT_EQ(newest[failed]->ExitCode, "3:0");

    // The range "today" covers one day, so its single row must hold the whole total.
    ASSERT_EQ(after->Daily.size(), 1u);
    EXPECT_EQ(after->Daily[0].Jobs, after->TotalJobs);
    const auto cpu = std::find_if(after->Partitions.begin(), after->Partitions.end(),
                                  [](const accounting::PartitionUsage& p) { return p.Partition == "cpu"; });
    ASSERT_NE(cpu, after->Partitions.end());
    // The jobs name no partition, so they go to the default one. Earlier jobs of the day may raise
    // the number above 3.
    EXPECT_GE(cpu->Jobs, 3);
}

TEST(DashboardOperations, WithoutSacctTheDashboardAndTheConsumptionAreUnavailable) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c(tc::kNoSacct);
    auto dashboard = c.app().GetDashboard(c.clusterID(), "30d");
    // A cluster without sacct is no error of the call: the result is ok, and Available and Message
    // tell the page why there are no figures.
    ASSERT_TRUE(dashboard.ok()) << dashboard.error().message();
    EXPECT_FALSE(dashboard->Available);
    EXPECT_EQ(dashboard->Message, "当前集群未启用 sacct，作业记账统计不可用");
    EXPECT_EQ(dashboard->Range, "30d");
    EXPECT_TRUE(dashboard->Daily.empty());

    auto quota = c.app().GetCoreHourQuota(c.clusterID(), false);
    ASSERT_TRUE(quota.ok()) << quota.error().message();
    // The ledger and the consumption are reported separately. The ledger part stays available
    // without sacct, and the consumption is left unset instead of being shown as 0.
    EXPECT_TRUE(quota->Available) << quota->Message;
    EXPECT_EQ(quota->ClusterName, "veltra");
    EXPECT_FALSE(quota->AccountingAvailable);
    EXPECT_EQ(quota->AccountingMessage, "无法统计自 2020-01-01 起的作业核时: 当前集群未启用 sacct");
    EXPECT_FALSE(quota->ConsumedCoreHours.has_value());
}

// Only `command -v` itself failing means that sacct is missing.
TEST(DashboardOperations, ATimeOutIsNoMissingSacct) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c(tc::kNoSacct);
    auto conn = c.dial();
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(accounting::queryCoreHourUsage(**conn, 45s).error().message(), "当前集群未启用 sacct");
    // This user really has no sacct, but with no time at all the query cannot learn that. The
    // error must therefore keep the Timeout kind and not turn into the message above.
    auto late = accounting::queryCoreHourUsage(**conn, 0ms);  // no reply can come in time
    EXPECT_TRUE(late.error().is(ErrorKind::Timeout)) << late.error().message();
}

TEST(DashboardOperations, StorageQuotaWithAndWithoutLfs) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c(tc::kLustre);
    // An empty message stands for the case where the quota is available. Only then are the file
    // system and the usage filled in.
    struct Case {
        const char* what;
        std::optional<std::string> file;  // ~/lfs-quota, none to remove it
        std::string message;
        std::string filesystem, used;
    };
    // lfs puts a long mount point on a line of its own and the numbers on the next, so the parser
    // has to join the two. The star in "10.5G*" marks a value over its quota and stays part of
    // Used.
    const std::vector<Case> cases = {
        {"a quota record",
         "Disk quotas for usr lustre (uid 1010):\n"
         "     Filesystem    used   quota   limit   grace   files   quota   limit   grace\n"
         "/lustre/home/projects/a-rather-long-mount-point\n"
         "                  10.5G*     10G     12G  6d23h59m   12345   10000  100000       -\n",
         "", "/lustre/home/projects/a-rather-long-mount-point", "10.5G*"},
        {"a table without a record", "Disk quotas for usr lustre (uid 1010):\nSome errors happened\n",
         "集群返回了无法识别的 Lustre 配额信息", "", ""},
        {"not on Lustre", std::nullopt, "当前集群未提供 Lustre 存储配额信息，或 lfs quota 命令暂不可用", "", ""},
    };
    auto conn = c.dial();
    ASSERT_TRUE(conn.ok());
    for (const Case& k : cases) {
        // The text travels over standard input, so its line breaks need no shell quoting. It has
        // to be in place before GetStorageQuota runs lfs.
        auto written = k.file ? (*conn)->RunWithInput("cat > ~/lfs-quota", *k.file) : (*conn)->Run("rm -f ~/lfs-quota");
        ASSERT_TRUE(written.ok()) << written.error().message();
        auto q = c.app().GetStorageQuota(c.clusterID());
        ASSERT_TRUE(q.ok()) << q.error().message();
        EXPECT_EQ(q->Available, k.message.empty()) << k.what;
        EXPECT_EQ(q->Message, k.message) << k.what;
        EXPECT_EQ(q->Filesystem, k.filesystem) << k.what;
        EXPECT_EQ(q->Used, k.used) << k.what;
    }

    // The default test user takes the other way to the same message: here the command is missing,
    // while in the last case above it was there without a quota to print.
    ConnectedApp other;  // no lfs at all
    auto q = other.app().GetStorageQuota(other.clusterID());
    ASSERT_TRUE(q.ok()) << q.error().message();
    EXPECT_FALSE(q->Available);
    EXPECT_EQ(q->Message, "当前集群未提供 Lustre 存储配额信息，或 lfs quota 命令暂不可用");
}

// The consumption is measured once and reused until refreshed or expired.
TEST(DashboardOperations, CoreHourUsageCache) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c(tc::kLustre);
    App& app = c.app();
    // Passing true forces a measurement, which gives the rest of the test a known starting point.
    auto first = app.GetCoreHourQuota(c.clusterID(), true);
    ASSERT_TRUE(first.ok()) << first.error().message();
    ASSERT_TRUE(first->AccountingAvailable) << first->AccountingMessage;
    EXPECT_FALSE(first->Cached);
    EXPECT_EQ(first->StatisticsStart, "2020-01-01T00:00:00");
    EXPECT_EQ(first->AccountingMessage, "统计依赖集群自 2020-01-01 起实际保留的 sacct 记录。");

    // Two CPUs for at least two seconds: one more job, at least 4/3600 core hours.
    const std::string id = submit(c, "-n 2 --wrap 'sleep 2'");
    ASSERT_TRUE(patterns::isJobID(id)) << id;
    ASSERT_TRUE(eventually([&] { return sacctState(c, id) == "COMPLETED"; }, 60s)) << sacctState(c, id);

    // Accounting already knows the new job at this point, so an unchanged job count shows that the
    // stored measurement was used.
    auto again = app.GetCoreHourQuota(c.clusterID(), false);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->Cached);
    EXPECT_EQ(again->CalculatedAt, first->CalculatedAt);
    EXPECT_EQ(again->CountedJobs, first->CountedJobs);

    // A refresh measures again. The accounting database may list a job by its
    // period a moment after it answers for the job's id, so allow a few tries.
    std::optional<Result<accounting::CoreHourQuotaSummary>> recounted;
    // Each try overwrites recounted, so the checks below look at the last one, even when 20
    // seconds pass without the extra job appearing.
    const bool counted = eventually(
        [&] {
            recounted = app.GetCoreHourQuota(c.clusterID(), true);
            return recounted->ok() && (*recounted)->CountedJobs == first->CountedJobs + 1;
        },
        20s);
    ASSERT_TRUE(recounted->ok());
    EXPECT_TRUE(counted) << (*recounted)->CountedJobs << " jobs counted, " << first->CountedJobs << " before";
    EXPECT_FALSE((*recounted)->Cached);
    // Sums of many jobs' hours: the difference may round just below 4 s on 2 CPUs.
    EXPECT_GE(*(*recounted)->ConsumedCoreHours - *first->ConsumedCoreHours, 4.0 / 3600 - 1e-9);

    // A shorter lifetime expires on its own.
    AppSettings shortLived;
    // Long enough for the next call to find the entry still valid, and short enough to wait for
    // its end in a test.
    shortLived.coreHourCacheLifetime = 1500ms;
    ConnectedApp s(tc::kLustre, shortLived);
    ASSERT_TRUE(s.app().GetCoreHourQuota(s.clusterID(), false).ok());
    auto fresh = s.app().GetCoreHourQuota(s.clusterID(), false);
    ASSERT_TRUE(fresh.ok());
    EXPECT_TRUE(fresh->Cached);
    // The entry is already older than this pause when the pause begins, so 1600 ms on top is sure
    // to pass the 1500 ms limit.
    std::this_thread::sleep_for(1600ms);
    auto expired = s.app().GetCoreHourQuota(s.clusterID(), false);
    ASSERT_TRUE(expired.ok());
    EXPECT_FALSE(expired->Cached);
}

// What the ledger holds, and ledgers that are not read.
TEST(DashboardOperations, CoreHourLedgerAsRead) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c(tc::kLustre);
    auto conn = c.dial();
    ASSERT_TRUE(conn.ok());
    // Of the four lines, the first and the last count for this cluster with 1000 and -200 hours,
    // the second belongs to another cluster and the third is no JSON. None of them holds a single
    // quote, so the text can stand between single quotes in the shell commands below.
    const std::string lines =
        R"({"id":"a1","cluster":"veltra","createdAt":"2026-01-02T03:04:05+08:00","coreHours":1000,"note":""})"
        "\n"
        R"({"id":"b2","cluster":"elsewhere","createdAt":"","coreHours":5,"note":""})"
        "\n"
        "not json\n"
        R"({"id":"c3","cluster":"veltra","createdAt":"","coreHours":-200,"note":"修正"})"
        "\n";
    struct Case {
        const char* what;
        std::string setup;  // run in the home, after ~/.veltra is emptied
        std::string message;
        bool configured;
    };
    // The limit is 5 * 1024 * 1024 = 5242880 bytes, and truncate makes a file one byte longer
    // without writing any data. The link points to a ledger with good content, so it is refused
    // for being a link and not for what it holds.
    const std::vector<Case> cases = {
        {"no ledger", "true", "尚未设置核时配额。", false},
        {"entries", "printf '%s' '" + lines + "' > " + kLedger, "配额文件中有 1 行格式错误，已跳过。", true},
        {"a link to a ledger", "printf '%s' '" + lines + "' > ledger-target && ln -s ~/ledger-target " + kLedger,
         "核时配额路径存在，但不是普通文件。", false},
        {"a directory", std::string("mkdir ") + kLedger, "核时配额路径存在，但不是普通文件。", false},
        {"over 5 MiB", std::string("truncate -s 5242881 ") + kLedger,
         "核时配额文件超过 5 MiB，为避免异常占用，客户端已停止读取。", false},
    };
    for (const Case& k : cases) {
        // Each case starts from an empty directory, so nothing from the case before can decide its
        // result.
        auto prepared = (*conn)->Run("cd && rm -rf .veltra ledger-target && mkdir -m 700 .veltra && " + k.setup);
        ASSERT_TRUE(prepared.ok()) << k.what << ": " << prepared.error().message();
        // The false only allows a stored consumption to be reused. The ledger is read on each
        // call, or the message could not change from case to case.
        auto q = c.app().GetCoreHourQuota(c.clusterID(), false);
        ASSERT_TRUE(q.ok()) << q.error().message();
        EXPECT_EQ(q->Message, k.message) << k.what;
        EXPECT_EQ(q->Configured, k.configured) << k.what;
        // The path is given in full and in each case, also when there is no ledger yet.
        EXPECT_EQ(q->FilePath, "/home/lustre/.veltra/core-hour-quota.jsonl") << k.what;
        if (!k.configured) {
            EXPECT_TRUE(q->Entries.empty()) << k.what;
        }
    }

    // The last case left an oversized file behind, so the good ledger is written again before its
    // content is checked.
    ASSERT_TRUE((*conn)
                    ->Run("cd && rm -rf .veltra ledger-target && mkdir -m 700 .veltra && printf '%s' '" + lines +
                          "' > " + kLedger)
                    .ok());
    auto q = c.app().GetCoreHourQuota(c.clusterID(), false);
    ASSERT_TRUE(q.ok());
    // 1000 - 200 = 800. The other cluster's 5 hours are left out, and that line does not count as
    // invalid either.
    EXPECT_DOUBLE_EQ(q->TotalCoreHours, 800);
    EXPECT_EQ(q->InvalidLines, 1);
    ASSERT_EQ(q->Entries.size(), 2u);
    EXPECT_EQ(q->Entries[0].ID, "c3");
    // Entries come in reverse file order. SourceLine counts the lines of the file, including the
    // skipped ones, so the second accepted entry has number 4 and not 2.
    EXPECT_EQ(q->Entries[0].SourceLine, 4);
    EXPECT_EQ(q->Entries[0].Note, "修正");
    EXPECT_EQ(q->Entries[1].ID, "a1");
    EXPECT_EQ(q->Entries[1].SourceLine, 1);
    ASSERT_TRUE(q->RemainingCoreHours.has_value());
    EXPECT_DOUBLE_EQ(*q->RemainingCoreHours, 800 - *q->ConsumedCoreHours);
}

// Appending: the directory and the file are made private, a torn last line
// does not swallow the next entry, and what is no plain directory or file is
// left alone.
TEST(DashboardOperations, CoreHourLedgerAppends) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c(tc::kLustre);
    App& app = c.app();
    auto conn = c.dial();
    ASSERT_TRUE(conn.ok());
    // Each command starts in the home, which is why the paths below are relative. A failing
    // command is recorded and gives an empty text, and the test goes on.
    const auto shell = [&](const std::string& command) {
        auto out = (*conn)->Run("cd && " + command);
        EXPECT_TRUE(out.ok()) << command << ": " << out.error().message();
        return out ? *out : "";
    };

    // A fresh ledger, and an existing one with looser modes.
    shell("rm -rf .veltra ledger-target");
    // Neither the directory nor the file exists at this point, so this one call has to create
    // both. The blanks around the note test the trimming.
    auto first = app.AddCoreHourQuota({c.clusterID(), 1000, "  首次 <a> & b  "});
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_TRUE(first->Configured);
    EXPECT_DOUBLE_EQ(first->TotalCoreHours, 1000);
    ASSERT_EQ(first->Entries.size(), 1u);
    const accounting::CoreHourQuotaEntry& entry = first->Entries[0];
    EXPECT_EQ(entry.Note, "首次 <a> & b");
    EXPECT_EQ(entry.SourceLine, 1);
    // Printed in the order asked: 700 for the directory, 600 for the file. The final newline of a
    // command's output is not part of the result.
    EXPECT_EQ(shell("stat -c %a .veltra .veltra/core-hour-quota.jsonl"), "700\n600");
    EXPECT_EQ(shell("cat .veltra/core-hour-quota.jsonl"),
              R"({"id":")" + entry.ID + R"(","cluster":"veltra","createdAt":")" + entry.CreatedAt +
                  R"(","coreHours":1000,"note":"首次 \u003ca\u003e \u0026 b"})");

    // Looser modes on an existing ledger must be tightened again by the next append, not only set
    // when the files are created.
    shell("chmod 755 .veltra && chmod 644 .veltra/core-hour-quota.jsonl");
    auto second = app.AddCoreHourQuota({c.clusterID(), -200.5, ""});
    ASSERT_TRUE(second.ok()) << second.error().message();
    // 1000 - 200.5 = 799.5: a correction is an ordinary entry with a negative number, and nothing
    // already written is changed.
    EXPECT_DOUBLE_EQ(second->TotalCoreHours, 799.5);
    ASSERT_EQ(second->Entries.size(), 2u);
    EXPECT_EQ(second->Entries[0].SourceLine, 2);
    EXPECT_EQ(shell("stat -c %a .veltra .veltra/core-hour-quota.jsonl"), "700\n600");
    EXPECT_EQ(shell("tail -n 1 .veltra/core-hour-quota.jsonl | grep -o '\"coreHours\":[^,]*'"), "\"coreHours\":-200.5");

    // An earlier append cut off mid-line: the new entry gets a line of its own.
    shell(R"(printf '{"id":"x","cluster":"veltra","coreHo' >> .veltra/core-hour-quota.jsonl)");
    // The torn text has no newline at its end, so the append has to supply one first. Without it
    // the new entry would be glued to the torn one and both would be lost as one invalid line.
    auto third = app.AddCoreHourQuota({c.clusterID(), 12.5, "after a torn line"});
    ASSERT_TRUE(third.ok()) << third.error().message();
    EXPECT_EQ(third->InvalidLines, 1);
    EXPECT_DOUBLE_EQ(third->TotalCoreHours, 812);
    ASSERT_EQ(third->Entries.size(), 3u);
    EXPECT_EQ(third->Entries[0].Note, "after a torn line");
    EXPECT_EQ(third->Entries[0].SourceLine, 4);
    // wc counts newlines, so 4 shows that the new entry is closed by one as well.
    EXPECT_EQ(shell("wc -l < .veltra/core-hour-quota.jsonl"), "4");

    struct Refusal {
        const char* what;
        std::string setup;  // run in the home after .veltra is removed
        std::string message;
        std::string targetMode;  // of ~/ledger-target, which must stay as it is
    };
    // The link targets start with 644 and 755, which differ from the 600 and 700 that an append
    // sets. An append that followed the link would therefore show in the target's mode even if it
    // wrote no data.
    const std::vector<Refusal> refusals = {
        {"a ledger that links to a file",
         "mkdir -m 700 .veltra && : > ledger-target && chmod 644 ledger-target && ln -s ~/ledger-target " +
             std::string(kLedger),
         "核时配额路径必须是用户目录中的普通文件", "644"},
        {"a ledger that is a directory", "mkdir -p .veltra/core-hour-quota.jsonl",
         "核时配额路径必须是用户目录中的普通文件", ""},
        {"a directory that links elsewhere", "mkdir -m 755 ledger-target && ln -s ~/ledger-target .veltra",
         "核时配额目录必须是用户目录中的普通目录", "755"},
        {"a directory that is a file", ": > .veltra", "核时配额目录必须是用户目录中的普通目录", ""},
    };
    for (const Refusal& r : refusals) {
        shell("rm -rf .veltra ledger-target && " + r.setup);
        auto added = app.AddCoreHourQuota({c.clusterID(), 1, ""});
        ASSERT_FALSE(added.ok()) << r.what;
        EXPECT_EQ(added.error().message(), r.message) << r.what;
        // Adds up the bytes in all places an append could have reached, so 0 means that nothing
        // was written. Missing paths and directories only make cat complain, and the status of the
        // pipe is that of wc.
        EXPECT_EQ(shell("cat ledger-target ledger-target/* .veltra .veltra/* 2>/dev/null | wc -c"), "0") << r.what;
        // Without a target stat fails, and "|| true" turns that into an empty reply, which matches
        // the empty targetMode.
        EXPECT_EQ(shell("stat -c %a ledger-target 2>/dev/null || true"), r.targetMode) << r.what;
    }
    // Removes the last refused setup, a plain file where the directory belongs, which would
    // otherwise stay in this user's home.
    shell("rm -rf .veltra ledger-target");
}

}  // namespace
}  // namespace veltra
