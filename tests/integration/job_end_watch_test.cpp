// The watch over the jobs submitted from the client against the local Slurm
// cluster: one notification per job that ends, none for jobs it did not see
// running, none after disconnecting, and polls that never overlap.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "common/patterns.hpp"
#include "tests/support/connected_app.hpp"
#include "tests/support/eventually.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;
using testing::ConnectedApp;
using testing::eventually;

AppSettings quickPolls(std::chrono::milliseconds interval) {
    AppSettings settings;
    settings.jobWatchInterval = interval;
    return settings;
}

std::string submit(App& app, const std::string& clusterID, const std::string& name, const std::string& command) {
    auto submitted = app.SubmitJob(
        jobs::SubmitJobRequest{clusterID, name, "debug", "00:05:00", 1, 1, 1, 1, "", "", "", command, "", ""});
    EXPECT_TRUE(submitted.ok()) << (submitted.ok() ? "" : submitted.error().message());
    return submitted.ok() ? submitted->JobID : "";
}

TEST(JobEndWatch, OneNotificationPerEndedJobAndNoneAfterDisconnecting) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c(testing::cluster::kUser1, quickPolls(300ms));
    App& app = c.app();
    const std::string failing = submit(app, c.clusterID(), "watched-fail", "echo broken >&2; exit 3");
    // Not submitted through the client: not watched.
    const std::string outside = c.run("cd && LC_ALL=C sbatch --parsable -J outside -o /dev/null --wrap true");
    ASSERT_TRUE(patterns::isJobID(failing) && patterns::isJobID(outside)) << failing << outside;

    ASSERT_TRUE(eventually([&] { return !c.host().notifications().empty(); }, 40s)) << "no notification";
    std::this_thread::sleep_for(1500ms);  // several more polls
    auto notes = c.host().notifications();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "作业失败");
    EXPECT_EQ(notes[0].body, "watched-fail · #" + failing + "：退出码 3");
    EXPECT_EQ(notes[0].target, (nlohmann::json{{"clusterId", c.clusterID()}, {"jobId", failing}}));

    // A job that ends after its cluster was disconnected is not announced.
    const std::string running = submit(app, c.clusterID(), "watched-long", "sleep 60");
    std::this_thread::sleep_for(1s);
    app.DisconnectCluster(c.clusterID());
    ConnectedApp other;
    EXPECT_EQ(other.run("scancel " + running + " && echo ok"), "ok");
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(c.host().notifications().size(), 1u);

    // Connected again, the submissions that ended meanwhile are not announced either.
    auto again = app.ConnectCluster({c.clusterID(), testing::cluster::kUser1.password, false, ""});
    ASSERT_TRUE(again.ok() && again->Success) << (again.ok() ? again->Message : again.error().message());
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(c.host().notifications().size(), 1u);

    // Switched off, a job's end goes unannounced.
    app.SetJobNotifications(false);
    const std::string quiet = submit(app, c.clusterID(), "watched-quiet", "true");
    ASSERT_TRUE(eventually(
        [&] {
            return other.run("LC_ALL=C sacct -n -X -j " + quiet + " -o State").find("COMPLETED") != std::string::npos;
        },
        30s));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(c.host().notifications().size(), 1u);
}

TEST(JobEndWatch, PollsNeverOverlapAndHoldNoLockOfTheAppWhileSqueueRuns) {
    VELTRA_REQUIRE_CLUSTER();
    if (testing::cluster::kSlowQueue.password.empty()) {
        // A cluster started by an older checkout has no slowqueue user.
        const char* why = "the test cluster has no slowqueue user (run testing/cluster up from this tree)";
        if (testing::cluster::underCI()) FAIL() << why;
        GTEST_SKIP() << why;
    }
    ConnectedApp c(testing::cluster::kSlowQueue, quickPolls(100ms));
    App& app = c.app();
    ASSERT_EQ(c.run("rm -f ~/squeue-calls && echo 3 >~/squeue-delay && echo ok"), "ok");
    const std::string job = submit(app, c.clusterID(), "watched-slow", "sleep 3");
    ASSERT_TRUE(patterns::isJobID(job)) << job;

    // While a slow squeue of the poll runs, the app answers at once.
    ASSERT_TRUE(eventually([&] { return c.run("cat ~/squeue-calls 2>/dev/null").find("start") != std::string::npos; }));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(app.IsConnected(c.clusterID()));
    EXPECT_FALSE(app.ListClusters().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);  // well within the 3 s of squeue

    ASSERT_TRUE(eventually([&] { return !c.host().notifications().empty(); }, 40s)) << "no notification";
    const std::string calls = c.run("cat ~/squeue-calls; rm -f ~/squeue-delay");
    std::istringstream lines(calls);
    std::string word, expected = "start";
    double at = 0, last = 0;
    int count = 0;
    while (lines >> word >> at) {
        EXPECT_EQ(word, expected) << calls;
        EXPECT_GE(at, last) << calls;
        expected = word == "start" ? "end" : "start";
        last = at;
        ++count;
    }
    EXPECT_GE(count, 4) << "at least two polls: " << calls;
    EXPECT_EQ(c.host().notifications().size(), 1u);
    EXPECT_EQ(c.host().notifications()[0].title, "作业已完成");
}

}  // namespace
}  // namespace veltra
