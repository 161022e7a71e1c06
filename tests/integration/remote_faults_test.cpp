// What the file and submission operations do when a request cannot work:
// over-long paths, and a server that stops answering. The connection must
// outlive either.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/integration/sftp_fixture.hpp"
#include "tests/support/tcp_relay.hpp"
#include "tests/support/temp_dir.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;
using testing::ConnectedApp;
using testing::messageOf;

// Runs App's calls against the test cluster and checks what they answer and how long they take.
// The calls that take a path stand in one table, operations(), which the first test runs with
// over-long paths and the second with kHome over a frozen relay. The third test builds its own
// table, since its calls need other arguments and some may answer without the server. The relay
// tests first make one call that works and then freeze, so that the failures after it come from
// the silence.
constexpr const char* kHome = "/home/veltra1";

// Fills the request by position, so the values must follow the order of the struct's fields. Just
// the cluster and the work directory vary; SubmitJob gets the tested path as the latter.
jobs::SubmitJobRequest jobIn(const std::string& clusterID, const std::string& workDir) {
    return jobs::SubmitJobRequest{clusterID, "fault", "debug", "00:05:00", 1, 1, 1, 1, "", workDir, "", "true", "", ""};
}

// `run` gives the message instead of the call's own result, so that calls with different result
// types fit one table; a success reads "(succeeded)".
struct Operation {
    std::string name;
    std::function<std::string(App&, const std::string& cluster, const std::string& path)> run;
};

// Built once, at the first call. The lambdas capture nothing and get the App each time, so one
// table serves tests with different Apps.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> all{
        {"ListFiles", [](App& a, const std::string& c, const std::string& p) { return messageOf(a.ListFiles(c, p)); }},
        {"CreateDirectory",
         [](App& a, const std::string& c, const std::string& p) { return messageOf(a.CreateDirectory(c, p, "x")); }},
        {"DeleteRemoteEntry",
         [](App& a, const std::string& c, const std::string& p) { return messageOf(a.DeleteRemoteEntry(c, p)); }},
        {"MoveRemoteEntry",
         [](App& a, const std::string& c, const std::string& p) { return messageOf(a.MoveRemoteEntry(c, p, kHome)); }},
        {"ReadRemoteTextFile",
         [](App& a, const std::string& c, const std::string& p) { return messageOf(a.ReadRemoteTextFile(c, p)); }},
        {"WriteRemoteTextFile",
         [](App& a, const std::string& c, const std::string& p) {
             // A malformed time is refused before the cluster is looked up, so this one has to be
             // well formed for the call to get any further.
             return messageOf(a.WriteRemoteTextFile(c, p, "x", "2020-01-01T00:00:00Z"));
         }},
        {"SubmitJob",
         [](App& a, const std::string& c, const std::string& p) { return messageOf(a.SubmitJob(jobIn(c, p))); }},
    };
    return all;
}

TEST(RemoteFaults, OverLongPathsFailAloneAndEverythingElseGoesOn) {
    VELTRA_REQUIRE_CLUSTER();
    ConnectedApp c;
    App& app = c.app();
    for (std::size_t length : {std::size_t{5000}, std::size_t{33'000}, std::size_t{40'000}}) {
        // The shortest path has 13 + 1 + 5000 = 5014 bytes, already over the 4096 named in the
        // message.
        const std::string path = std::string(kHome) + "/" + std::string(length, 'a');
        for (const Operation& op : operations()) {
            const std::string message = op.run(app, c.clusterID(), path);
            EXPECT_NE(message, "(succeeded)") << op.name << " " << length;
            EXPECT_NE(message.find("路径过长（超过 4096 字节）"), std::string::npos)
                << op.name << " " << length << ": " << message;
            // Checked after each refusal, not once at the end, so that a failure names the
            // operation and the length that spoiled the connection.
            auto listed = app.ListFiles(c.clusterID(), kHome);
            EXPECT_TRUE(listed.ok()) << op.name << " " << length << ": " << messageOf(listed);
            auto jobs = app.ListJobs(c.clusterID());
            EXPECT_TRUE(jobs.ok()) << op.name << " " << length << ": " << messageOf(jobs);
        }
    }
}

TEST(RemoteFaults, AStalledServerFailsFileOperationsWithinOneLimit) {
    VELTRA_REQUIRE_CLUSTER();
    testing::TcpRelay relay(testing::cluster::kMainPort);
    AppSettings settings;
    settings.commandTimeout = 1s;
    ConnectedApp c(testing::cluster::kUser1, settings, NewStore, relay.port());
    App& app = c.app();
    ASSERT_TRUE(app.ListFiles(c.clusterID(), kHome).ok());

    relay.freeze();
    // The delete and the move get the home itself as their path, so this loop must not run before
    // the freeze.
    for (const Operation& op : operations()) {
        const auto start = std::chrono::steady_clock::now();
        const std::string message = op.run(app, c.clusterID(), kHome);
        const auto took = std::chrono::steady_clock::now() - start;
        // $HOME is not printed within the limit: nothing more is asked.
        EXPECT_EQ(message, "无法确定远端用户目录") << op.name;
        // At least 1 s shows that the call waited its limit out, and less than 1.8 s that it
        // waited just once: two limits in a row would take 2 s.
        EXPECT_GE(took, 1s) << op.name;
        EXPECT_LT(took, 1800ms) << op.name;
    }
    relay.thaw();
    // The same connection is used without dialing again, so a time-out must not have closed it.
    auto listed = app.ListFiles(c.clusterID(), kHome);
    EXPECT_TRUE(listed.ok()) << messageOf(listed);
}

TEST(RemoteFaults, AStalledServerFailsEveryOtherCallWithinItsLimit) {
    VELTRA_REQUIRE_CLUSTER();
    testing::TcpRelay relay(testing::cluster::kMainPort);
    AppSettings settings;
    // ConnectCluster dials anew while the relay is frozen, so the limits for connecting have to be
    // short too.
    settings.connectTimeout = 1s;
    settings.handshakeTimeout = 1s;
    settings.commandTimeout = 1s;
    ConnectedApp c(testing::cluster::kUser1, settings, NewStore, relay.port());
    App& app = c.app();
    const std::string cluster = c.clusterID();
    ASSERT_TRUE(app.ListJobs(cluster).ok());
    testing::TempDir local;
    std::ofstream(local.path() / "upload.txt") << "data";
    auto second = app.SaveCluster({"", "second", testing::cluster::kHost, relay.port(), "veltra1", "", {}});
    ASSERT_TRUE(second.ok());

    // Drops the value and keeps the error, so that calls with different results fit
    // std::function<Status()>; CancelJob gives a Status already.
    auto status = [](const auto& r) { return r ? Status() : Status(r.error()); };
    // The dashboard calls answer with what they could read and say in the
    // result what they could not; the others fail.
    struct Call {
        std::string name;
        std::function<Status()> run;
        bool answersAnyway = false;
    };
    const std::vector<Call> calls{
        {"ListJobs", [&] { return status(app.ListJobs(cluster)); }},
        {"GetJobDetail", [&] { return status(app.GetJobDetail(cluster, "1")); }},
        {"CancelJob", [&] { return app.CancelJob(cluster, "999999"); }},
        {"GetClusterResources", [&] { return status(app.GetClusterResources(cluster)); }, true},
        {"ListAccountingJobs", [&] { return status(app.ListAccountingJobs(cluster, "7d")); }, true},
        {"GetDashboard", [&] { return status(app.GetDashboard(cluster, "7d")); }, true},
        {"GetStorageQuota", [&] { return status(app.GetStorageQuota(cluster)); }, true},
        {"GetCoreHourQuota", [&] { return status(app.GetCoreHourQuota(cluster, true)); }, true},
        {"AddCoreHourQuota",
         [&] {
             return status(app.AddCoreHourQuota({cluster, 10, "stalled"}));
         }},
        {"GetDefaultWorkDirectory", [&] { return status(app.GetDefaultWorkDirectory(cluster)); }},
        {"CreateUserJobTemplate",
         [&] {
             return status(app.CreateUserJobTemplate({cluster, "stalled", "", "", {}, "", "", "true"}));
         }},
        {"StartShell", [&] { return status(app.StartShell(cluster, 80, 24)); }},
        {"StartDownload", [&] { return status(app.StartDownload(cluster, std::string(kHome) + "/x")); }},
        {"StartUpload",
         [&] {
             // The dialog's answer has to be there before StartUpload asks for the file.
             c.host().answerDialogs({(local.path() / "upload.txt").string()});
             return status(app.StartUpload(cluster, kHome));
         }},
        {"ConnectCluster",
         [&] {
             return status(app.ConnectCluster({second->ID, "secret", false, ""}));
         }},
    };

    relay.freeze();
    for (const Call& call : calls) {
        const auto start = std::chrono::steady_clock::now();
        const Status result = call.run();
        const auto took = std::chrono::steady_clock::now() - start;
        if (!call.answersAnyway) {
            EXPECT_FALSE(result.ok()) << call.name;
        }
        EXPECT_LT(took, 1800ms) << call.name << ": " << messageOf(result);
    }
    // The catalogue without the cluster's templates, and the disconnection, do not wait either.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(app.ListAvailableJobTemplates(cluster).Templates.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1800ms);
    start = std::chrono::steady_clock::now();
    // Called while the relay is still frozen, or it would not show that disconnecting does without
    // the server.
    app.DisconnectCluster(cluster);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1800ms);
    relay.thaw();
}

}  // namespace
}  // namespace veltra
