// The server process of a connection killed in the middle of an operation, as
// a login node that drops its sshd would: the operation ends with an error
// within its limit, no file is left partial under its final name, no
// temporary file stays, and the cluster connects again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/client_names.hpp"
#include "common/posix_path.hpp"
#include "common/random_id.hpp"
#include "tests/integration/transfer_fixture.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/tcp_relay.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ConnectedApp;
using testing::eventually;
using testing::messageOf;
using testing::ScratchDir;
using testing::TempDir;
namespace fs = std::filesystem;
namespace tc = testing::cluster;

// Kills the server process behind one ConnectedApp while a transfer, a submission, an idle
// connection or a terminal depends on it, and checks how the app reports the loss. Each test finds
// the process while the connection is up, kills it, checks the resulting error and then connects
// the same profile again to use it. Where the cluster's files must be inspected after the kill, a
// second ConnectedApp with its own connection does it.
constexpr const char* kHome = "/home/veltra1";
const std::string kJobsDir =
    posixPath::join(posixPath::join(kHome, clientNames::kClientDirectory), clientNames::kJobsDirectory);
// Both the command timeout in shortLimits and the time allowed between a kill and the end of the
// operation.
constexpr auto kLimit = 5s;

AppSettings shortLimits() {
    AppSettings s;
    s.commandTimeout = kLimit;
    s.transferCancelWait = 3s;
    return s;
}

// Gives the distinct non-empty lines, so order does not matter: "b\n\na\n" becomes {a, b}, and
// empty output an empty set.
std::set<std::string> lines(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.insert(line);
    }
    return out;
}

class KilledConnection : public ::testing::Test {
protected:
    void SetUp() override { VELTRA_REQUIRE_CLUSTER(); }

    // Connects the profile again (its host key is stored by now) and lists the home.
    static void reconnects(ConnectedApp& c) {
        auto again = c.app().ConnectCluster({c.clusterID(), tc::kUser1.password, false, ""});
        // Connecting can fail as an error or as a reply with Success false, and the message comes
        // from whichever happened. A failed ASSERT leaves only this helper; the calling test goes
        // on.
        ASSERT_TRUE(again.ok() && again->Success) << (again ? again->Message : again.error().message());
        auto listed = c.app().ListFiles(c.clusterID(), kHome);
        EXPECT_TRUE(listed.ok()) << messageOf(listed);
    }
};

TEST_F(KilledConnection, TransfersFailCleanlyAndTheClusterConnectsAgain) {
    struct Case {
        std::string direction;
        // Starts a transfer that runs for long, gives its ID.
        std::function<std::string(ConnectedApp&, ScratchDir&, const fs::path& local)> start;
        // What the two sides hold once the transfer has ended.
        std::string remote;
        std::string local;
    };
    // The source must survive and the target hold nothing: after the download big.bin is still on
    // the cluster and the local directory is empty, after the upload the reverse.
    const std::vector<Case> cases{
        {"download",
         [](ConnectedApp& c, ScratchDir& dir, const fs::path& local) {
             // truncate sets the size without writing data, so 4 GiB are ready at once and the
             // transfer is still running when the kill comes.
             dir.run("truncate -s 4G big.bin");
             return testing::download(c, dir / "big.bin", local / "big.bin");
         },
         "big.bin", ""},
        {"upload",
         [](ConnectedApp& c, ScratchDir& dir, const fs::path& local) {
             return testing::upload(c, testing::sparseFile(local / "source.bin"), dir.path());
         },
         "", "source.bin"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.direction);
        ConnectedApp c(tc::kUser1, shortLimits());
        ConnectedApp other;  // stays connected to look
        // Runs its commands through the connection that survives. Declared after it, the directory
        // is also destroyed before it.
        ScratchDir dir(other, kHome);
        TempDir local;
        const pid_t server = testing::serverProcessOf(c);
        // To kill(2), 0 and -1 mean groups of processes, and 1 is init; only a larger number can
        // be the server.
        ASSERT_GT(server, 1);
        const std::string id = k.start(c, dir, local.path());
        ASSERT_TRUE(testing::underway(c, id));

        testing::killServerProcess(server);
        const auto killed = Clock::now();
        // Waits up to 10 seconds although 5 are allowed, so an end that comes late is reported by
        // the time check with its event at hand.
        const auto end = testing::finalEvent(c, id, kLimit + 5s);
        EXPECT_LT(Clock::now() - killed, kLimit);
        EXPECT_EQ(end["status"], "failed");
        EXPECT_EQ(end["message"].get<std::string>().rfind("SSH 连接已中断", 0), 0U) << end["message"];

        std::string remaining;
        // Polled, since clean-up on the cluster may finish after the final event. The last listing
        // is kept for the failure message.
        EXPECT_TRUE(eventually([&] { return (remaining = dir.run("ls -A")) == k.remote; }, 10s)) << remaining;
        EXPECT_TRUE(eventually([&] { return testing::leftovers(local.path()).empty(); }, 10s));
        EXPECT_EQ(tc::runLocal("ls -A " + quoteShellWord(local.path().string())), k.local);

        reconnects(c);
        testing::writeLocal(local.path() / "small.bin", 100'000, 1);
        const auto after = testing::finalEvent(c, testing::upload(c, local.path() / "small.bin", dir.path()));
        EXPECT_EQ(after["status"], "completed") << after["message"];
    }
}

TEST_F(KilledConnection, ASubmissionCutOffWhileTheScriptIsWrittenLeavesNoScript) {
    // A slow link (the server's window takes a round trip) and a large
    // script: the write lasts seconds, long enough to be cut off in the middle.
    testing::TcpRelay relay(tc::kMainPort, 50ms);
    AppSettings settings;
    // Far above kLimit, so the slow write does not run into its own timeout, and an end within 5
    // seconds of the kill is due to the lost connection.
    settings.commandTimeout = 60s;
    ConnectedApp c(tc::kUser1, settings, NewStore, relay.port());
    ConnectedApp other;
    // Its modification time lets find -newer pass over scripts from earlier submissions.
    const std::string marker = std::string(kHome) + "/.veltra-cutoff-" + randomID();
    other.run("mkdir -p " + std::string(kJobsDir) + " && touch " + marker);
    const std::set<std::string> before = lines(other.run(std::string("ls ") + kJobsDir));
    const pid_t server = testing::serverProcessOf(c);
    ASSERT_GT(server, 1);

    // Grows to at least 64 MiB (67,108,864 bytes) in steps of 1003 bytes. The added lines are
    // shell comments, so the script would still only run "true".
    std::string command = "true\n";
    while (command.size() < (64U << 20)) command += "# " + std::string(1000, 'x') + "\n";
    jobs::SubmitJobRequest request{c.clusterID(), "cutoff", "debug", "00:05:00", 1, 1, 1, 1, "",
                                   kHome,         "",       command, "",         ""};
    // Filled by the thread and read only after join. Nothing may return before that join:
    // destroying a joinable std::thread ends the program, so the result of the wait is kept in
    // midWrite and asserted afterwards.
    std::optional<Result<jobs::SubmitJobResult>> submitted;
    std::thread submit([&] { submitted.emplace(c.app().SubmitJob(request)); });

    // Killed once part of the script has arrived.
    const std::string growing =
        std::string("find ") + kJobsDir + " -name job.sh -newer " + marker + " -size +1M | head -1";
    std::string script;
    const bool midWrite = eventually([&] { return !(script = other.run(growing)).empty(); }, 60s, 20ms);
    testing::killServerProcess(server);
    other.run("rm -f " + marker);
    const auto killed = Clock::now();
    submit.join();
    ASSERT_TRUE(midWrite);
    EXPECT_LT(Clock::now() - killed, kLimit);
    ASSERT_TRUE(submitted.has_value());
    ASSERT_FALSE(submitted->ok()) << "submitted as job " << (*submitted)->JobID;
    EXPECT_TRUE(submitted->error().is(ErrorKind::ConnectionClosed)) << submitted->error().message();
    EXPECT_EQ(submitted->error().message().rfind("提交作业失败: SSH 连接已中断", 0), 0U)
        << submitted->error().message();

    // The partial script goes with the cut-off write; the job never reaches the queue.
    std::set<std::string> made;
    for (const std::string& name : lines(other.run(std::string("ls ") + kJobsDir))) {
        if (!before.contains(name)) made.insert(name);
    }
    // The job's directory itself stays; it is the one name not in the earlier listing, and it must
    // become empty. ls -A also shows names with a leading dot, so a hidden temporary file would be
    // noticed.
    ASSERT_EQ(made.size(), 1U);
    const std::string jobDir = std::string(kJobsDir) + "/" + *made.begin();
    std::string inside;
    EXPECT_TRUE(eventually([&] { return (inside = other.run("ls -A " + jobDir)).empty(); }, 10s)) << inside;
    // With -h there is no header line, so empty output means no job of that name is queued.
    EXPECT_EQ(other.run("squeue -h -u veltra1 -n cutoff -o %i"), "");

    reconnects(c);
    request.Command = "true";
    auto again = c.app().SubmitJob(request);
    ASSERT_TRUE(again.ok()) << messageOf(again);
    other.run("scancel " + again->JobID);
}

TEST_F(KilledConnection, ALostConnectionIsNoLongerConnectedAndEveryCallSaysItIsLost) {
    ConnectedApp c(tc::kUser1, shortLimits());
    App& app = c.app();
    const std::string cluster = c.clusterID();
    const pid_t server = testing::serverProcessOf(c);
    ASSERT_GT(server, 1);
    testing::killServerProcess(server);
    // Signal 0 delivers nothing and only asks whether the process exists, so the wait ends once it
    // is gone.
    ASSERT_TRUE(eventually([&] { return ::kill(server, 0) != 0; }, 10s));

    // The first call after the loss meets it on the wire.
    const std::string first = messageOf(app.ListFiles(cluster, kHome));
    // The reason may stand anywhere in this first message, while the later calls must begin with
    // it.
    EXPECT_NE(first.find("SSH 连接已中断"), std::string::npos) << first;
    EXPECT_FALSE(app.IsConnected(cluster));

    // Every later call is refused before any remote work, with the reason.
    const std::vector<std::pair<std::string, std::function<std::string()>>> calls{
        {"ListFiles", [&] { return messageOf(app.ListFiles(cluster, kHome)); }},
        {"ListJobs", [&] { return messageOf(app.ListJobs(cluster)); }},
        {"GetJobDetail", [&] { return messageOf(app.GetJobDetail(cluster, "1")); }},
        {"GetDefaultWorkDirectory", [&] { return messageOf(app.GetDefaultWorkDirectory(cluster)); }},
        {"StartShell", [&] { return messageOf(app.StartShell(cluster, 80, 24)); }},
    };
    for (const auto& [name, call] : calls) {
        const auto start = Clock::now();
        const std::string message = call();
        // One second is well below the 5-second command timeout, so a call that waited for a dead
        // connection would fail here.
        EXPECT_LT(Clock::now() - start, 1s) << name;
        EXPECT_EQ(message.rfind("SSH 连接已中断", 0), 0U) << name << ": " << message;
        EXPECT_NE(message.find("请重新连接集群"), std::string::npos) << name << ": " << message;
    }

    reconnects(c);
    EXPECT_TRUE(app.IsConnected(cluster));
}

TEST_F(KilledConnection, ATerminalEndsWithTheReasonAndANewOneStarts) {
    ConnectedApp c(tc::kUser1, shortLimits());
    const pid_t server = testing::serverProcessOf(c);
    ASSERT_GT(server, 1);
    // Gives the message of the session's closing event, or nothing while it is open. It rereads
    // all recorded events on each call, so it can be polled.
    auto closing = [&](const std::string& id) {
        std::optional<std::string> message;
        for (const auto& e : c.host().events()) {
            if (e.name == "shell:data" && e.payload["sessionId"] == id && e.payload["closed"].get<bool>()) {
                message = e.payload["message"].get<std::string>();
            }
        }
        return message;
    };
    // Joins the session's chunks, since the expected text may be split between two events.
    auto output = [&](const std::string& id) {
        std::string text;
        for (const auto& e : c.host().events()) {
            if (e.name == "shell:data" && e.payload["sessionId"] == id) text += e.payload["data"].get<std::string>();
        }
        return text;
    };
    auto shell = c.app().StartShell(c.clusterID(), 80, 24);
    ASSERT_TRUE(shell.ok()) << messageOf(shell);
    // The terminal may echo the typed line, but that holds $((6*7)); READY-42 appears only once
    // the remote shell has evaluated it.
    ASSERT_TRUE(c.app().WriteShell(*shell, "echo READY-$((6*7))\n").ok());
    ASSERT_TRUE(eventually([&] { return output(*shell).find("READY-42") != std::string::npos; }));

    testing::killServerProcess(server);
    const auto killed = Clock::now();
    ASSERT_TRUE(eventually([&] { return closing(*shell).has_value(); }, kLimit + 5s));
    EXPECT_LT(Clock::now() - killed, kLimit);
    EXPECT_EQ(closing(*shell)->rfind("终端会话已断开: SSH 连接已中断", 0), 0U) << *closing(*shell);
    // Once closed, the session is no longer known by its ID, so writing reports a missing session,
    // not the lost connection.
    EXPECT_EQ(messageOf(c.app().WriteShell(*shell, "ls\n")), "终端会话不存在");

    reconnects(c);
    auto next = c.app().StartShell(c.clusterID(), 80, 24);
    ASSERT_TRUE(next.ok()) << messageOf(next);
    ASSERT_TRUE(c.app().WriteShell(*next, "echo AGAIN-$((6*7))\n").ok());
    EXPECT_TRUE(eventually([&] { return output(*next).find("AGAIN-42") != std::string::npos; }));
    c.app().CloseShell(*next);
}

}  // namespace
}  // namespace veltra
