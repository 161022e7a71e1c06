// The command lines of the quota views against the local cluster: the
// cluster name, the core-hour usage since the statistics start, and the
// storage quota through the test user whose lfs prints ~/lfs-quota.
#include <gtest/gtest.h>

#include <chrono>

#include "accounting/core_hour_usage.hpp"
#include "accounting/storage_quota.hpp"
#include "common/patterns.hpp"
#include "remote/dial.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/test_cluster.hpp"

namespace veltra::accounting {
namespace {

namespace tc = testing::cluster;
using namespace std::chrono_literals;

// The server's fingerprint is passed in, so the host key is known before the connection is made.
// After a failed dial the test goes on with whatever connection came back, which is why callers
// assert on it before using it.
std::shared_ptr<remote::RemoteConnection> dial(tc::Account account) {
    remote::DialResult dialed = remote::DialCluster({tc::kHost, tc::kMainPort, account.user, account.password,
                                                     tc::opensshFingerprint(tc::kMainPort), false, ""});
    EXPECT_FALSE(dialed.error.has_value()) << dialed.error->message();
    return dialed.connection;
}

TEST(AccountingCommands, ClusterNameAndCoreHourUsage) {
    VELTRA_REQUIRE_CLUSTER();
    auto conn = dial(tc::kLustre);  // nobody else runs jobs as this user
    ASSERT_TRUE(conn);
    auto name = conn->Run(kSlurmClusterNameCommand);
    ASSERT_TRUE(name.ok()) << name.error().message();
    EXPECT_EQ(*parseSlurmClusterName(*name), "veltra");  // ClusterName of the test cluster

    const auto measure = [&] {
        auto out = conn->Run(coreHourUsageCommand());
        EXPECT_TRUE(out.ok()) << out.error().message();
        // A failed command counts as zero usage, so the polling below goes on to its next try.
        return out ? parseCoreHourUsage(*out) : CoreHourUsage{};
    };
    // Usage adds up over earlier runs, so the test compares differences and never absolute values.
    const CoreHourUsage before = measure();
    EXPECT_EQ(before.MalformedLines, 0);
    // Asks for two tasks, and --parsable prints the bare job id without a sentence around it. The
    // job's output is thrown away, so nothing is left in the home.
    auto id = conn->Run("cd && LC_ALL=C sbatch --parsable -n 2 -o /dev/null --wrap 'sleep 2'");
    ASSERT_TRUE(id.ok() && patterns::isJobID(*id)) << (id ? *id : id.error().message());

    // Two CPUs for at least two seconds, counted as one more job.
    CoreHourUsage after;
    EXPECT_TRUE(testing::eventually(
        [&] {
            after = measure();
            // Two CPUs for two seconds are 4 CPU seconds, and 4 / 3600 is about 0.0011 core hours.
            // Polling is needed because the job has to run and then reach the accounting records.
            return after.CoreHours - before.CoreHours >= 4.0 / 3600;
        },
        60s, 500ms))
        << "job " << *id << " never added its core hours";
    EXPECT_EQ(after.CountedJobs, before.CountedJobs + 1);
    EXPECT_EQ(after.MalformedLines, 0);
}

TEST(AccountingCommands, StorageQuotaThroughLfs) {
    VELTRA_REQUIRE_CLUSTER();
    auto conn = dial(tc::kLustre);
    ASSERT_TRUE(conn);
    struct Case {
        const char* what;
        std::optional<std::string> file;  // ~/lfs-quota, none to remove it
        std::string message;
        std::string filesystem, used;
    };
    // In the first record the mount point is too long for its column, so lfs puts the numbers on
    // the next line and the parser has to join the two. The asterisk marks a value over its quota,
    // here 10.5G against 10G, and stays part of the value. The last row removes the file, so the
    // account ends without one.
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
    for (const Case& c : cases) {
        // The text travels as standard input, so its line breaks and asterisk need no shell
        // quoting.
        auto written = c.file ? conn->RunWithInput("cat > ~/lfs-quota", *c.file) : conn->Run("rm -f ~/lfs-quota");
        ASSERT_TRUE(written.ok()) << written.error().message();
        // Takes the whole result, so a command that failed becomes a message for the view and not
        // an error to handle here.
        const StorageQuota q = storageQuotaFrom(conn->Run(kStorageQuotaCommand));
        // The quota is available exactly when there is no message to show.
        EXPECT_EQ(q.Available, c.message.empty()) << c.what;
        EXPECT_EQ(q.Message, c.message) << c.what;
        EXPECT_EQ(q.Filesystem, c.filesystem) << c.what;
        EXPECT_EQ(q.Used, c.used) << c.what;
    }

    auto other = dial(tc::kUser1);  // no lfs at all
    ASSERT_TRUE(other);
    // A missing command gives the same message as an lfs that has no quota to print.
    EXPECT_EQ(storageQuotaFrom(other->Run(kStorageQuotaCommand)).Message,
              "当前集群未提供 Lustre 存储配额信息，或 lfs quota 命令暂不可用");
}

}  // namespace
}  // namespace veltra::accounting
