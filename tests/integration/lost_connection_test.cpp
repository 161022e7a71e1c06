// A connection whose link freezes or whose sshd dies while a command waits
// and a terminal is open: the page hears "connection:lost" once, within the
// silence limit, the waiting command and the terminal end at once with why,
// and the cluster no longer counts as connected. A connection ended on
// purpose tells nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/connected_app.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/tcp_relay.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;
using testing::ConnectedApp;
namespace tc = testing::cluster;
using Clock = std::chrono::steady_clock;

constexpr remote::KeepaliveLimits kKeepalive{500ms, 3s};

AppSettings shortLimits() {
    AppSettings s;
    s.commandTimeout = 30s;  // far beyond what the tests wait for
    s.keepalive = kKeepalive;
    return s;
}

std::vector<nlohmann::json> lostEvents(ConnectedApp& c) {
    std::vector<nlohmann::json> out;
    for (const auto& e : c.host().events()) {
        if (e.name == "connection:lost") out.push_back(e.payload);
    }
    return out;
}

std::vector<std::string> shellClosings(ConnectedApp& c, const std::string& sessionID) {
    std::vector<std::string> out;
    for (const auto& e : c.host().events()) {
        if (e.name == "shell:data" && e.payload["sessionId"] == sessionID && e.payload["closed"].get<bool>()) {
            out.push_back(e.payload["message"].get<std::string>());
        }
    }
    return out;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

class LostConnection : public ::testing::Test {
protected:
    void SetUp() override { VELTRA_REQUIRE_CLUSTER(); }
};

TEST_F(LostConnection, AFrozenLinkOrAKilledServerIsToldOnceAndEndsWhatWaits) {
    struct Case {
        std::string name;
        // Breaks the link under the connected App; `relay` carries it.
        std::function<void(ConnectedApp&, testing::TcpRelay&)> breakLink;
        std::string because;  // how the message goes on
        std::chrono::milliseconds within;
    };
    const std::vector<Case> cases{
        {"relay frozen", [](ConnectedApp&, testing::TcpRelay& relay) { relay.freeze(); }, "服务器 3 秒没有应答",
         kKeepalive.silence + 3s},
        {"sshd killed",
         [](ConnectedApp& c, testing::TcpRelay&) {
             const pid_t server = testing::serverProcessOf(c);
             ASSERT_GT(server, 1);
             testing::killServerProcess(server);
         },
         "", kKeepalive.silence + 3s},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        testing::TcpRelay relay(tc::kMainPort);
        ConnectedApp c(tc::kUser1, shortLimits(), NewStore, relay.port());
        App& app = c.app();
        ASSERT_TRUE(app.IsConnected(c.clusterID()));
        auto shell = app.StartShell(c.clusterID(), 80, 24);
        ASSERT_TRUE(shell.ok()) << shell.error().message();
        auto conn = c.appConnection();
        ASSERT_TRUE(conn.ok());
        // Waits far longer than the test, with no output meanwhile.
        auto waiting = std::async(std::launch::async, [conn = *conn] { return conn->Run("sleep 60"); });
        ASSERT_EQ(waiting.wait_for(1s), std::future_status::timeout);

        k.breakLink(c, relay);
        const auto broken = Clock::now();
        ASSERT_TRUE(testing::eventually([&] { return !lostEvents(c).empty(); }, k.within));
        const auto told = Clock::now();
        EXPECT_LT(told - broken, k.within);

        const auto events = lostEvents(c);
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events[0]["clusterId"], c.clusterID());
        const std::string message = events[0]["message"].get<std::string>();
        EXPECT_TRUE(startsWith(message, "SSH 连接已中断: " + k.because)) << message;
        EXPECT_FALSE(app.IsConnected(c.clusterID()));

        // What waited ends at once (not after its 30 s), with why.
        ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
        const auto ran = waiting.get();
        ASSERT_FALSE(ran.ok());
        EXPECT_NE(ran.error().message().find(message), std::string::npos) << ran.error().message();
        std::vector<std::string> closings;
        EXPECT_TRUE(testing::eventually([&] { return !(closings = shellClosings(c, *shell)).empty(); }, 2s));
        ASSERT_EQ(closings.size(), 1U);
        EXPECT_EQ(closings[0], "终端会话已断开: " + message);

        // New calls fail at once.
        const auto asked = Clock::now();
        auto listed = app.ListFiles(c.clusterID(), "/home/veltra1");
        EXPECT_FALSE(listed.ok());
        EXPECT_LT(Clock::now() - asked, 1s);
        EXPECT_EQ(lostEvents(c).size(), 1U);
    }
}

TEST_F(LostConnection, AnIdleServerThatAnswersKeepsTheConnectionUsable) {
    AppSettings settings = shortLimits();
    settings.keepalive.interval = 100ms;  // many answers, read while nothing else reads
    ConnectedApp c(tc::kUser1, settings);
    std::this_thread::sleep_for(2 * settings.keepalive.silence);
    EXPECT_TRUE(c.app().IsConnected(c.clusterID()));
    EXPECT_TRUE(lostEvents(c).empty());
    EXPECT_EQ(c.run("echo still here"), "still here");
}

TEST_F(LostConnection, ADisconnectedClusterTellsNothingEvenWhenItsLinkFreezes) {
    testing::TcpRelay relay(tc::kMainPort);
    ConnectedApp c(tc::kUser1, shortLimits(), NewStore, relay.port());
    ConnectedApp replaced(tc::kUser1, shortLimits(), NewStore, relay.port());
    ASSERT_TRUE(c.app().IsConnected(c.clusterID()));
    // One disconnected, one replaced by connecting again, then the link under
    // both freezes: neither of the old connections is the cluster's any more.
    c.app().DisconnectCluster(c.clusterID());
    auto again = replaced.app().ConnectCluster({replaced.clusterID(), tc::kUser1.password, false, ""});
    ASSERT_TRUE(again.ok() && again->Success);
    relay.freeze();
    ASSERT_TRUE(testing::eventually([&] { return !lostEvents(replaced).empty(); }, kKeepalive.silence + 3s));
    std::this_thread::sleep_for(kKeepalive.silence);  // time for a wrong event to come
    EXPECT_TRUE(lostEvents(c).empty());
    EXPECT_EQ(lostEvents(replaced).size(), 1U);  // the registered one only
}

}  // namespace
}  // namespace veltra
