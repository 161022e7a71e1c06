// Twenty operations under way on one connection when it goes, by
// DisconnectCluster or by the server's end: every call returns at once with
// the connection's end as its error, nothing waits for a channel, and the
// application then shuts down promptly.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/transfer_fixture.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/tcp_relay.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ConnectedApp;
using testing::eventually;
using testing::ScratchDir;
using testing::TcpRelay;
using testing::TempDir;
namespace tc = testing::cluster;

constexpr const char* kHome = "/home/veltra1";

// Drops the value and keeps the error, so that calls with different result types fit the one
// signature in Call.
template <typename T>
Status statusOf(const Result<T>& r) {
    if (r) return {};
    return r.error();
}

struct Call {
    std::string name;
    // Runs on a thread of its own, at the same time as the others, so it may use only its
    // arguments and constants.
    std::function<Status(App&, const std::string& cluster, const std::string& dir)> run;
    // The dashboard calls answer with what they could read and say in the
    // result what they could not.
    bool answersAnyway = false;
};

// Bound calls the page may have out at once, each needing the server.
const std::vector<Call>& calls() {
    using S = std::string;
    // Static because each Outcome keeps a pointer into this list. The 18 entries, with the
    // terminal and the download the test starts first, make twenty operations on the connection.
    // Repeated entries are deliberate load: the same call is out more than once.
    static const std::vector<Call> all{
        {"ListFiles home", [](App& a, const S& c, const S&) { return statusOf(a.ListFiles(c, kHome)); }},
        {"ListFiles dir", [](App& a, const S& c, const S& d) { return statusOf(a.ListFiles(c, d)); }},
        {"ListFiles again", [](App& a, const S& c, const S& d) { return statusOf(a.ListFiles(c, d)); }},
        {"CreateDirectory", [](App& a, const S& c, const S& d) { return a.CreateDirectory(c, d, "made"); }},
        {"DeleteRemoteEntry", [](App& a, const S& c, const S& d) { return a.DeleteRemoteEntry(c, d + "/none"); }},
        {"MoveRemoteEntry",
         [](App& a, const S& c, const S& d) { return statusOf(a.MoveRemoteEntry(c, d + "/none", kHome)); }},
        {"ListJobs", [](App& a, const S& c, const S&) { return statusOf(a.ListJobs(c)); }},
        {"ListJobs again", [](App& a, const S& c, const S&) { return statusOf(a.ListJobs(c)); }},
        {"GetJobDetail", [](App& a, const S& c, const S&) { return statusOf(a.GetJobDetail(c, "1")); }},
        {"GetClusterResources", [](App& a, const S& c, const S&) { return statusOf(a.GetClusterResources(c)); }, true},
        {"ListAccountingJobs", [](App& a, const S& c, const S&) { return statusOf(a.ListAccountingJobs(c, "7d")); },
         true},
        {"GetDashboard", [](App& a, const S& c, const S&) { return statusOf(a.GetDashboard(c, "7d")); }, true},
        {"GetStorageQuota", [](App& a, const S& c, const S&) { return statusOf(a.GetStorageQuota(c)); }, true},
        {"GetCoreHourQuota", [](App& a, const S& c, const S&) { return statusOf(a.GetCoreHourQuota(c, true)); }, true},
        {"GetDefaultWorkDirectory",
         [](App& a, const S& c, const S&) { return statusOf(a.GetDefaultWorkDirectory(c)); }},
        {"SubmitJob",
         [](App& a, const S& c, const S& d) {
             return statusOf(a.SubmitJob({c, "busy", "debug", "00:05:00", 1, 1, 1, 1, "", d, "", "true", "", ""}));
         }},
        {"StartShell", [](App& a, const S& c, const S&) { return statusOf(a.StartShell(c, 80, 24)); }},
        {"StartShell again", [](App& a, const S& c, const S&) { return statusOf(a.StartShell(c, 100, 30)); }},
    };
    return all;
}

struct Outcome {
    const Call* call;
    Status status;
};

TEST(BusyConnection, EveryCallReturnsWhenTheConnectionGoes) {
    VELTRA_REQUIRE_CLUSTER();
    struct Case {
        std::string name;
        std::function<void(ConnectedApp&, TcpRelay&, pid_t server)> end;
    };
    const std::vector<Case> cases{
        {"DisconnectCluster", [](ConnectedApp& c, TcpRelay&, pid_t) { c.app().DisconnectCluster(c.clusterID()); }},
        {"the server process is killed",
         [](ConnectedApp&, TcpRelay& relay, pid_t server) {
             testing::killServerProcess(server);
             relay.thaw();  // passes the end of the connection on
         }},
    };
    // Connects without the relay, so the scratch directories made through it do not depend on the
    // connection that each case ends.
    ConnectedApp other;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScratchDir dir(other, kHome);
        // A sparse file: 4 GiB to read without filling the disk, far more than can be downloaded
        // before the connection goes.
        dir.run("truncate -s 4G big.bin");
        TempDir local;
        TcpRelay relay(tc::kMainPort);
        AppSettings settings;
        settings.commandTimeout = 60s;  // nothing ends by its own limit here
        // Optional so that the test can destroy the application at a moment of its choosing and
        // time it, while the relay and both directories still exist.
        std::optional<ConnectedApp> c;
        c.emplace(tc::kUser1, settings, NewStore, relay.port());
        App& app = c->app();
        const std::string cluster = c->clusterID();
        const pid_t server = testing::serverProcessOf(*c);
        // To kill(2), 0 and negative numbers mean groups of processes, and 1 is init; none of them
        // may reach the case that kills the server.
        ASSERT_GT(server, 1);

        // A terminal and a download stream while the calls come.
        auto terminal = app.StartShell(cluster, 80, 24);
        ASSERT_TRUE(terminal.ok()) << terminal.error().message();
        const std::string transfer = testing::download(*c, dir / "big.bin", local.path() / "big.bin");
        // The download has to be moving before the relay freezes, or the case would not cover a
        // transfer cut in the middle.
        ASSERT_TRUE(testing::underway(*c, transfer));

        // From here no answer gets through although the connection is still up, so the calls
        // started below stay pending.
        relay.freeze();
        std::mutex mu;
        std::condition_variable returned;
        std::vector<Outcome> outcomes;
        std::vector<std::thread> threads;
        for (const Call& call : calls()) {
            threads.emplace_back([&, call = &call] {
                // Runs outside the lock; holding it here would let the calls go out only one after
                // another.
                Status status = call->run(app, cluster, dir.path());
                std::lock_guard lock(mu);
                outcomes.push_back({call, std::move(status)});
                returned.notify_all();
            });
        }
        std::this_thread::sleep_for(1s);  // all of them wait for the server or for a channel
        {
            // A call that is back already did not wait for the server, so its result would say
            // nothing about the end. The block releases the lock before the connection is ended,
            // since the threads need it to record their outcomes.
            std::lock_guard lock(mu);
            for (const Outcome& o : outcomes) ADD_FAILURE() << o.call->name << " returned before the end";
        }

        const auto start = Clock::now();
        k.end(*c, relay, server);
        {
            std::unique_lock lock(mu);
            // The predicate counts outcomes, so calls that return before this wait begins are not
            // missed. It is an EXPECT because leaving the test here with unjoined threads would
            // terminate the program.
            EXPECT_TRUE(returned.wait_for(lock, 5s, [&] { return outcomes.size() == calls().size(); }))
                << outcomes.size() << " of " << calls().size() << " returned";
        }
        // After the joins nothing writes to outcomes, so the loop below reads it without the lock.
        for (std::thread& t : threads) t.join();
        EXPECT_LT(Clock::now() - start, 5s);
        for (const Outcome& o : outcomes) {
            // Success is accepted only from calls marked answersAnyway. An error, from those too,
            // must be the connection's end or a cancel; a time limit or a failed command does not
            // pass.
            if (o.status.ok()) {
                EXPECT_TRUE(o.call->answersAnyway) << o.call->name;
                continue;
            }
            EXPECT_TRUE(o.status.error().is(ErrorKind::ConnectionClosed) || o.status.error().is(ErrorKind::Cancelled))
                << o.call->name << ": " << o.status.error().message();
        }
        // The two ways of ending may give the transfer different final statuses, so the test asks
        // only that it is no longer running.
        const auto end = testing::finalEvent(*c, transfer, 5s);
        EXPECT_NE(end["status"], "running");
        // Checked until it holds, as the partial file may still be there when the final event
        // arrives.
        EXPECT_TRUE(eventually([&] { return testing::leftovers(local.path()).empty(); }, 5s));
        EXPECT_TRUE(eventually(
            [&] {
                // The terminal opened before the freeze must tell the page that it closed; its
                // session id keeps it apart from the shells the calls asked for.
                for (const auto& e : c->host().events()) {
                    if (e.name == "shell:data" && e.payload["sessionId"] == *terminal && e.payload["closed"] == true) {
                        return true;
                    }
                }
                return false;
            },
            5s));

        const auto shutdown = Clock::now();
        // Destroys the application after its connection has gone. The references taken from it,
        // such as app, must not be used past this point.
        c.reset();
        EXPECT_LT(Clock::now() - shutdown, 3s);
    }
}

}  // namespace
}  // namespace veltra
