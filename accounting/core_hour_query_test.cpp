/*
 * Drives the cluster name, core-hour and storage quota queries against scripted command replies,
 * with no cluster involved. Each table row pairs the commands with their replies and with the
 * outcome as one string, so success and failure go through the same comparison. The core-hour
 * queries hand back errors that keep their kind, while the storage quota query turns its failures
 * into an unavailable result with a message.
 */
#include "accounting/core_hour_query.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "accounting/storage_quota_query.hpp"
#include "accounting/testing/accounting_query_cases.hpp"
#include "tests/support/scripted_commands.hpp"

namespace veltra::accounting {
namespace {

using namespace std::chrono_literals;
using namespace veltra::testing;

TEST(CoreHourQuery, ClusterNameAndUsageWithEveryFailure) {
    const std::string usage = coreHourUsageCommand();
    // These lambdas give both queries one signature, so that a single table can hold rows for
    // either. For a failure, failureText puts the kind before the message, as in "timeout:" or
    // "closed:", so a row also fails when the right message arrives under the wrong kind.
    auto nameOf = [](remote::CommandRunner& c) {
        auto name = readSlurmClusterName(c, 45s);
        return name ? *name : failureText(name.error());
    };
    auto usageOf = [](remote::CommandRunner& c) {
        auto u = queryCoreHourUsage(c, 45s);
        // The cast drops any fraction of an hour, so the rows should add up to whole hours.
        return u ? std::to_string(u->CountedJobs) + " jobs " + std::to_string(u->MalformedLines) + " malformed " +
                       std::to_string(static_cast<int>(u->CoreHours)) + " h"
                 : failureText(u.error());
    };
    struct Case {
        const char* name;
        std::vector<ScriptedCommand> script;
        std::function<std::string(remote::CommandRunner&)> run;
        std::string outcome;
    };
    // In the "usage" row job 10 gives 3600 * 4 / 3600 = 4 hours and its repeat adds nothing, job
    // 11 gives 7200 * 1 / 3600 = 2, and "broken" has too few fields: 2 jobs, 1 malformed line, 6
    // hours. The rows where the presence check fails script no sacct reply, because the query
    // returns before it asks for usage.
    const std::vector<Case> cases = {
        {"the name", {{kSlurmClusterNameCommand, "veltra\nignored"}}, nameOf, "veltra"},
        {"no name printed", {{kSlurmClusterNameCommand, ""}}, nameOf, "other: scontrol 未返回 ClusterName"},
        {"a name that cannot be a ledger's",
         {{kSlurmClusterNameCommand, "a|b"}},
         nameOf,
         "other: ClusterName 格式无效"},
        {"scontrol missing",
         {{kSlurmClusterNameCommand, missingCommand("scontrol")}},
         nameOf,
         "exit: bash: line 1: scontrol: command not found"},
        {"the name times out",
         {{kSlurmClusterNameCommand, timedOut()}},
         nameOf,
         "timeout: 远端命令执行超过 45 秒，请检查集群状态"},
        {"the name on a lost connection",
         {{kSlurmClusterNameCommand, connectionLost()}},
         nameOf,
         "closed: SSH 连接已中断: 连接被重置"},
        {"usage",
         {{kSacctPresentCommand, ""}, {usage, "10|3600|4\n11|7200|1\n10|3600|4\nbroken"}},
         usageOf,
         "2 jobs 1 malformed 6 h"},
        {"sacct missing", {{kSacctPresentCommand, exitedWith(1)}}, usageOf, "other: 当前集群未启用 sacct"},
        {"the check times out",
         {{kSacctPresentCommand, timedOut()}},
         usageOf,
         "timeout: 远端命令执行超过 45 秒，请检查集群状态"},
        {"the check on a lost connection",
         {{kSacctPresentCommand, connectionLost()}},
         usageOf,
         "closed: SSH 连接已中断: 连接被重置"},
        {"sacct fails",
         {{kSacctPresentCommand, ""}, {usage, exitedWith(1, "sacct: error: Problem talking to the database")}},
         usageOf,
         "exit: sacct: error: Problem talking to the database"},
        {"sacct times out",
         {{kSacctPresentCommand, ""}, {usage, timedOut()}},
         usageOf,
         "timeout: 远端命令执行超过 45 秒，请检查集群状态"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own script, so replies cannot carry over from one row to the next.
        ScriptedCommands cluster(c.script);
        EXPECT_EQ(c.run(cluster), c.outcome);
    }
}

TEST(StorageQuotaQuery, TheTableOrWhyThereIsNone) {
    struct Case {
        const char* name;
        ScriptedCommand reply;
        std::string outcome;
    };
    // A missing lfs, a time-out and a lost connection share one message; output that came back but
    // cannot be parsed has another.
    const std::vector<Case> cases = {
        {"a quota",
         {kStorageQuotaCommand,
          "Disk quotas for usr u (uid 1000):\n     Filesystem    used   quota   limit   grace   files   quota   limit  "
          " grace\n"
          "          /home   1.5G     10G     12G       -     120   1000    2000       -"},
         "available /home 1.5G of 10G"},
        {"an unreadable table", {kStorageQuotaCommand, "lfs: odd"}, "unavailable 集群返回了无法识别的 Lustre 配额信息"},
        {"lfs missing",
         {kStorageQuotaCommand, missingCommand("lfs")},
         "unavailable 当前集群未提供 Lustre 存储配额信息，或 lfs quota 命令暂不可用"},
        {"lfs times out",
         {kStorageQuotaCommand, timedOut()},
         "unavailable 当前集群未提供 Lustre 存储配额信息，或 lfs quota 命令暂不可用"},
        {"a lost connection",
         {kStorageQuotaCommand, connectionLost()},
         "unavailable 当前集群未提供 Lustre 存储配额信息，或 lfs quota 命令暂不可用"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCommands cluster({c.reply});
        const StorageQuota q = queryStorageQuota(cluster, 45s);
        // Used and Quota are compared as the text lfs printed, units included, as in 1.5G of 10G.
        EXPECT_EQ(q.Available ? "available " + q.Filesystem + " " + q.Used + " of " + q.Quota
                              : "unavailable " + q.Message,
                  c.outcome);
    }
}

}  // namespace
}  // namespace veltra::accounting
