// RemoteConnection: the Run contract, channel slots, concurrency and Close.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "common/shell_quote.hpp"
#include "remote/connection.hpp"
#include "remote/shell_session.hpp"
#include "tests/support/dialed_connection.hpp"

namespace veltra::remote {
namespace {

using namespace std::chrono_literals;

// Tests one SSH connection under load, at its limits and after its end. SetUp dials a new one for
// each test, so a test may close it without harm to the next. Commands sent with Run and sessions
// from NewSession draw on the same eight channel slots, so tests hold sessions to leave commands
// few slots or none. Threads share the connection, and Close has to wake whatever still waits on
// it.
class RemoteRun : public ::testing::Test {
protected:
    void SetUp() override {
        VELTRA_REQUIRE_CLUSTER();
        conn = testing::dialTestUser();
        // A fatal failure in SetUp keeps the test body from running, so the tests use conn
        // unchecked.
        ASSERT_NE(conn, nullptr);
    }

    // Marks a success, so that a command's output is not taken for the error message a test
    // expects.
    std::string failure(const Result<std::string>& r) { return r ? "(succeeded: " + *r + ")" : r.error().message(); }

    std::shared_ptr<RemoteConnection> conn;
};

TEST_F(RemoteRun, OutputAndFailures) {
    struct Case {
        std::string command;
        bool ok;
        std::string text;  // trimmed output, or the error message
        bool nonZeroExit;  // failed with the command's own exit status
    };
    // What a failed command printed becomes its message; the exit status is told when it printed
    // nothing, as for exit 3. Death by a signal is a failure too, but not a NonZeroExit.
    const std::vector<Case> cases = {
        {"echo out; echo warn >&2", true, "out\nwarn", false},
        {"printf '  \\n padded \\n\\n'", true, "padded", false},
        {"true", true, "", false},
        {"echo 'sbatch: error: bad' >&2; exit 1", false, "sbatch: error: bad", true},
        {"exit 3", false, "远端进程以退出码 3 结束", true},
        {"kill -TERM $$", false, "远端进程被信号 TERM 终止", false},
        {"printf '缺少 Slurm 命令: %s\\n' sbatch; exit 127", false, "缺少 Slurm 命令: sbatch", true},
    };
    for (const Case& c : cases) {
        auto r = conn->Run(c.command);
        EXPECT_EQ(r.ok(), c.ok) << c.command;
        EXPECT_EQ(r ? *r : r.error().message(), c.text) << c.command;
        EXPECT_EQ(!r && r.error().is(ErrorKind::NonZeroExit), c.nonZeroExit) << c.command;
    }
    // Neither a time-out nor a closed connection is an exit status.
    auto late = conn->Run("sleep 5", 200ms);
    ASSERT_FALSE(late.ok());
    EXPECT_TRUE(late.error().is(ErrorKind::Timeout));
    EXPECT_FALSE(late.error().is(ErrorKind::NonZeroExit));
    conn->Close();
    // On an open connection this command would fail as NonZeroExit, so the kind shows that it was
    // refused and not run.
    auto closed = conn->Run("exit 1");
    ASSERT_FALSE(closed.ok());
    EXPECT_TRUE(closed.error().is(ErrorKind::ConnectionClosed));
    EXPECT_FALSE(closed.error().is(ErrorKind::NonZeroExit));
}

TEST_F(RemoteRun, InputReachesTheCommand) {
    EXPECT_EQ(*conn->RunWithInput("cat", "line 1\n中文 line 2\n"), "line 1\n中文 line 2");
    const std::string big(3 << 20, 'x');  // far beyond the channel windows, both ways
    EXPECT_EQ(*conn->RunWithInput("wc -c", big), std::to_string(big.size()));
    // cat sends the 3 MiB back while it is still being fed, so input and output have to move in
    // turns: writing it all before reading would stall once the windows are full.
    EXPECT_EQ(conn->RunWithInput("cat", big)->size(), big.size());
    // A command that does not read its input still finishes.
    EXPECT_EQ(*conn->RunWithInput("echo done", big), "done");
}

TEST_F(RemoteRun, AShellWordComesBackByteForByte) {
    std::mt19937 rng(20261215);
    // Starts at 1 because a shell argument cannot hold a zero byte.
    std::uniform_int_distribution<int> byte(1, 255);
    for (int round = 0; round < 5; ++round) {
        std::string value(200, '\0');
        for (char& c : value) c = static_cast<char>(byte(rng));
        value += "'\"$(id)`x`\\;|&*?~ \n";
        // The brackets guard the value's ends: it ends in a space and a line feed, which Run would
        // trim from the output.
        auto r = conn->Run("printf '<%s>' " + quoteShellWord(value));
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(*r, "<" + value + ">");
    }
}

TEST_F(RemoteRun, ACommandPastItsLimitFailsAndTheConnectionGoesOn) {
    const auto start = Clock::now();
    auto r = conn->Run("sleep 5", 700ms);
    const auto took = Clock::now() - start;
    // The limit is told in whole seconds: 700 ms here and 500 ms in the slot test both read as 1.
    EXPECT_EQ(failure(r), "远端命令执行超过 1 秒，请检查集群状态");
    EXPECT_GE(took, 700ms);
    EXPECT_LT(took, 1500ms);

    const auto next = Clock::now();
    EXPECT_EQ(*conn->Run("echo next"), "next");
    EXPECT_LT(Clock::now() - next, 1s);
}

TEST_F(RemoteRun, OpensAtMostEightChannelsAndTheWaitCountsTowardTheLimit) {
    // Twelve sleeps at once: none is refused by the server, eight run at a time.
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    const auto start = Clock::now();
    for (int i = 0; i < 12; ++i) {
        threads.emplace_back([&] {
            auto r = conn->Run("sleep 1; echo ok");
            if (r && *r == "ok") ++done;
            else ADD_FAILURE() << failure(r);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(done, 12);
    // Eight finish after about 1 s and the other four after about 2 s; twelve together would need
    // about 1 s.
    EXPECT_GE(Clock::now() - start, 2s);

    // Eight held sessions: a command finds no slot and times out waiting.
    std::vector<std::unique_ptr<Session>> held;
    for (int i = 0; i < 8; ++i) held.push_back(std::move(conn->NewSession()).value());
    EXPECT_EQ(failure(conn->Run("true", 500ms)), "远端命令执行超过 1 秒，请检查集群状态");
    // Destroying a session gives its slot back, which the next command needs.
    held.pop_back();
    EXPECT_EQ(*conn->Run("echo freed", 5s), "freed");
}

// Opens a terminal on the connection printing output without end.
std::unique_ptr<Session> streamingShell(RemoteConnection& conn) {
    auto s = std::move(conn.NewSession()).value();
    EXPECT_TRUE(s->requestPty(shellPtyRequest(80, 24)).ok());
    EXPECT_TRUE(s->startShell().ok());
    // The loop is typed into the started shell and goes on until the session or the connection
    // closes.
    EXPECT_TRUE(s->write("while :; do echo streaming-output-line; done\n").ok());
    return s;
}

TEST_F(RemoteRun, ManyCommandsAtOnceWhileAShellStreams) {
    auto shell = streamingShell(*conn);
    std::atomic<std::size_t> shellBytes{0};
    std::jthread reader([&] {
        std::string buf(32768, '\0');
        for (;;) {
            auto n = shell->read(Stream::Stdout, buf.data(), buf.size());
            if (!n || *n == 0) return;
            shellBytes += *n;
        }
    });

    std::vector<std::thread> threads;
    std::atomic<int> correct{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // A word of its own for each command shows output that reaches the wrong caller.
                const std::string word = "cmd-" + std::to_string(t) + "-" + std::to_string(i);
                auto r = conn->Run("echo " + word + "; echo " + word + " >&2");
                if (r && *r == word + "\n" + word) ++correct;
                else ADD_FAILURE() << failure(r);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(correct, 20);
    EXPECT_GT(shellBytes.load(), 100'000U);
    // Ends the reader's loop; without it the jthread's destructor would wait for a stream that has
    // no end.
    shell->close();
}

TEST_F(RemoteRun, CloseReleasesEveryWaiterAtOnce) {
    auto shell = streamingShell(*conn);
    std::vector<std::unique_ptr<Session>> held;
    for (int i = 0; i < 6; ++i) held.push_back(std::move(conn->NewSession()).value());
    // Now one slot is left: one long command takes it, the rest wait for slots.
    std::vector<std::thread> threads;
    std::atomic<int> released{0};
    std::atomic<bool> closed{false};
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            auto r = conn->Run("sleep 30");
            EXPECT_FALSE(r.ok());
            if (closed) ++released;
        });
    }
    std::jthread reader([&] {
        std::string buf(32768, '\0');
        while (true) {
            auto n = shell->read(Stream::Stdout, buf.data(), buf.size());
            if (!n || *n == 0) break;
        }
        if (closed) ++released;
    });
    // Gives the threads time to start waiting; a Run begun after Close would be refused without
    // having waited.
    std::this_thread::sleep_for(500ms);

    const auto start = Clock::now();
    // Set before Close, since a waiter may wake before Close returns and is counted just when it
    // sees the flag.
    closed = true;
    conn->Close();
    for (auto& t : threads) t.join();
    reader.join();
    const auto took = Clock::now() - start;
    // Six commands and the shell's reader.
    EXPECT_EQ(released, 7);
    EXPECT_LT(took, 300ms);

    EXPECT_EQ(failure(conn->Run("true")), "连接已断开");
    EXPECT_EQ(conn->NewSession().error().message(), "连接已断开");
    EXPECT_EQ(conn->SSHClient().error().message(), "连接已断开");
    // A held session outlives the connection as an object, but its writes fail.
    EXPECT_FALSE(held.front()->write("x").ok());
    conn->Close();  // twice is fine
}

}  // namespace
}  // namespace veltra::remote
