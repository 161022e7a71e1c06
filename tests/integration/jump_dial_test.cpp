// DialCluster through jump hosts on the test cluster's OpenSSH servers: each
// next connection runs over a direct-tcpip channel of the one before.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/shell_quote.hpp"
#include "remote/dial.hpp"
#include "remote/jump_hosts.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/tcp_relay.hpp"
#include "tests/support/test_cluster.hpp"

namespace veltra::remote {
namespace {

namespace tc = testing::cluster;
using namespace std::chrono_literals;

// The test cluster's chain: jump1 (reached directly), jump2 (only through
// jump1), and the login node behind them (only through either).
struct Server {
    std::string host;
    int port;
    std::string name() const { return hostAndPort(host, port); }
};
Server server(const char* prefix) {
    const std::string p(prefix);
    return {tc::setting(p + "_HOST"), std::atoi(tc::setting(p + "_PORT").c_str())};
}
const Server kJump1 = server("SSH_JUMP1");
const Server kJump2 = server("SSH_JUMP2");
const Server kBehind = server("SSH_BEHIND");

std::string name(int port) { return hostAndPort(tc::kHost, port); }

JumpHop hop(const Server& s, HostKeyPolicy trust = {}, const std::string& user = "") {
    return JumpHop{s.host, s.port, user, std::move(trust)};
}

// Answers every prompt with veltra1's password, as its user does for each
// jump host.
Result<std::vector<std::string>> hopPassword(const AuthPrompt& prompt) {
    return std::vector<std::string>(prompt.prompts.size(), tc::kUser1.password);
}

// veltra1 on `cluster` through `hops`.
sshConnectRequest through(std::vector<JumpHop> hops, const Server& cluster, const std::string& fingerprint = "") {
    sshConnectRequest req{cluster.host, cluster.port, tc::kUser1.user, tc::kUser1.password, fingerprint, false, ""};
    req.Ask = hopPassword;
    req.Jumps = std::move(hops);
    return req;
}

// Dials, confirming each new key as the user would, one at a time.
DialResult dialTrustingEach(sshConnectRequest req) {
    DialResult r;
    for (std::size_t asked = 0; asked <= req.Jumps.size() + 1; ++asked) {
        r = DialCluster(req);
        if (!r.error || !r.error->is(ErrorKind::UnknownHostKey)) break;
        if (r.hop.empty()) {
            req.AcceptNewHostKey = true;
            req.ConfirmedFingerprint = r.fingerprint;
        }
        for (JumpHop& h : req.Jumps) {
            if (hostAndPort(h.Host, h.Port) == r.hop) h.Trust = {"", true, r.fingerprint};
        }
    }
    return r;
}

// The keys of the chain's servers, as a dial through both hops learns them.
struct ChainKeys {
    std::string jump1, jump2, behind, main;
};
const ChainKeys& chainKeys() {
    static const ChainKeys keys = [] {
        DialResult r = dialTrustingEach(through({hop(kJump1), hop(kJump2)}, kBehind));
        EXPECT_FALSE(r.error.has_value()) << r.error->message();
        if (r.connection) r.connection->Close();
        return ChainKeys{r.jumpFingerprints[kJump1.name()], r.jumpFingerprints[kJump2.name()], r.fingerprint,
                         tc::opensshFingerprint(tc::kMainPort)};
    }();
    return keys;
}
HostKeyPolicy trusted(const std::string& fingerprint) { return {fingerprint, false, ""}; }

// Only the first hop is resolved and connected from here: any other TCP
// connection the dial made itself would show in the count.
struct CountingResolver {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    Resolver resolver() const {
        return [calls = calls](const std::string& host, const std::string& port, addrinfo** found) {
            ++*calls;
            return systemResolve(host, port, found);
        };
    }
};

class JumpDial : public ::testing::Test {
protected:
    void SetUp() override {
        VELTRA_REQUIRE_CLUSTER();
        if (kBehind.port == 0) GTEST_SKIP() << "the test cluster has no jump hosts";
    }
};

TEST_F(JumpDial, OneAndTwoHopsCarryTheClusterConnection) {
    const ChainKeys& keys = chainKeys();
    EXPECT_EQ(keys.jump1, tc::opensshFingerprint(kJump1.port));
    // The login node refuses this client itself.
    EXPECT_TRUE(DialCluster(through({}, kBehind, keys.behind), {2s, 2s}).error.has_value());
    for (bool twoHops : {false, true}) {
        // The first hop is reached through a relay that counts connections.
        testing::TcpRelay relay(kJump1.port);
        std::vector<JumpHop> hops{JumpHop{tc::kHost, relay.port(), "", trusted(keys.jump1)}};
        if (twoHops) hops.push_back(hop(kJump2, trusted(keys.jump2)));
        CountingResolver counting;
        DialResult r = DialCluster(through(hops, kBehind, keys.behind), {}, counting.resolver());
        ASSERT_FALSE(r.error.has_value()) << r.error->message();
        EXPECT_EQ(r.hop, "");
        EXPECT_EQ(r.fingerprint, keys.behind);
        std::map<std::string, std::string> expected{{name(relay.port()), keys.jump1}};
        if (twoHops) expected[kJump2.name()] = keys.jump2;
        EXPECT_EQ(r.jumpFingerprints, expected);
        EXPECT_EQ(counting.calls->load(), 1);
        EXPECT_EQ(relay.accepted(), 1);
        auto who = r.connection->Run("whoami && squeue -V >/dev/null && echo slurm");
        ASSERT_TRUE(who.ok()) << who.error().message();
        EXPECT_EQ(*who, "veltra1\nslurm");
        r.connection->Close();
    }
}

TEST_F(JumpDial, EachHopAsksItsOwnPromptsNamingItsHost) {
    const ChainKeys& keys = chainKeys();
    sshConnectRequest req = through({hop(kJump1, trusted(keys.jump1))}, kBehind, keys.behind);
    req.Password.clear();
    std::vector<std::string> askedHosts;
    req.Ask = [&](const AuthPrompt& prompt) -> Result<std::vector<std::string>> {
        if (askedHosts.empty() || askedHosts.back() != prompt.host) askedHosts.push_back(prompt.host);
        return std::vector<std::string>(prompt.prompts.size(), tc::kUser1.password);
    };
    DialResult r = DialCluster(req);
    ASSERT_FALSE(r.error.has_value()) << r.error->message();
    EXPECT_EQ(askedHosts, (std::vector<std::string>{kJump1.name(), kBehind.name()}));
    r.connection->Close();
}

TEST_F(JumpDial, AnSFTPTransferCrossesTheChainWhole) {
    const ChainKeys& keys = chainKeys();
    DialResult r = DialCluster(
        through({hop(kJump1, trusted(keys.jump1)), hop(kJump2, trusted(keys.jump2))}, kBehind, keys.behind));
    ASSERT_FALSE(r.error.has_value()) << r.error->message();
    auto made = r.connection->Run("mktemp -d \"$HOME/veltra-jump-XXXXXX\"");
    ASSERT_TRUE(made.ok()) << made.error().message();
    const std::string path = *made + "/data";

    // Larger than any channel window on the way, so back-pressure decides.
    std::string data(6 * 1024 * 1024 + 7, '\0');
    std::mt19937 rng(27);
    for (char& ch : data) ch = static_cast<char>(rng());
    auto client = (*r.connection->SSHClient())->openSFTP(deadlineAfter(10s));
    ASSERT_TRUE(client.ok()) << client.error().message();
    {
        auto file = (*client)->openWrite(path, SFTPWriteFlags{.truncate = true});
        ASSERT_TRUE(file.ok()) << file.error().message();
        ASSERT_TRUE((*file)->write(data).ok());
        ASSERT_TRUE((*file)->close().ok());
    }
    std::string back;
    {
        auto file = (*client)->openRead(path);
        ASSERT_TRUE(file.ok()) << file.error().message();
        std::string buffer(kSFTPReadBuffer, '\0');
        for (;;) {
            auto n = (*file)->read(buffer.data(), buffer.size());
            ASSERT_TRUE(n.ok()) << n.error().message();
            if (*n == 0) break;
            back.append(buffer.data(), *n);
        }
    }
    EXPECT_TRUE(back == data) << back.size() << " bytes came back of " << data.size();
    auto sum = r.connection->Run("stat -c %s " + quoteShellWord(path) + " && rm -rf " + quoteShellWord(*made));
    ASSERT_TRUE(sum.ok()) << sum.error().message();
    EXPECT_EQ(*sum, std::to_string(data.size()));
    (*client)->close();
}

TEST_F(JumpDial, EachHopsKeyIsTrustedOnFirstUseAndAChangedOneRefusedNamingIt) {
    const ChainKeys& keys = chainKeys();
    const std::string hopKey = keys.jump2;
    std::string otherKey = hopKey;
    otherKey.back() = static_cast<char>(otherKey.back() == 'A' ? 'B' : 'A');
    struct Case {
        HostKeyPolicy secondHop;
        std::string clusterFingerprint;
        bool connects;
        std::string hop;          // where the dial ended
        std::string fingerprint;  // the key it reports
        std::string message;      // empty: the unknown-key error (or success)
    };
    const std::vector<Case> cases = {
        {{"", false, ""}, keys.behind, false, kJump2.name(), hopKey, ""},
        {{"", true, "SHA256:other"}, keys.behind, false, kJump2.name(), hopKey, ""},
        {{"", true, hopKey}, keys.behind, true, "", keys.behind, ""},
        {{otherKey, false, ""},
         keys.behind,
         false,
         kJump2.name(),
         hopKey,
         "跳板机 " + kJump2.name() + ": SSH 主机指纹已变化：已保存 " + otherKey + "，当前 " + hopKey},
        // the hops trusted, the cluster's key new
        {{hopKey, false, ""}, "", false, "", keys.behind, ""},
    };
    for (const Case& c : cases) {
        const sshConnectRequest req =
            through({hop(kJump1, trusted(keys.jump1)), hop(kJump2, c.secondHop)}, kBehind, c.clusterFingerprint);
        DialResult r = DialCluster(req);
        EXPECT_EQ(r.hop, c.hop) << c.secondHop.stored;
        EXPECT_EQ(r.fingerprint, c.fingerprint);
        if (c.connects) {
            ASSERT_FALSE(r.error.has_value()) << r.error->message();
            EXPECT_EQ(r.jumpFingerprints.at(kJump2.name()), hopKey);
            r.connection->Close();
            continue;
        }
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.connection, nullptr);
        if (c.message.empty()) {
            EXPECT_TRUE(r.error->is(ErrorKind::UnknownHostKey)) << r.error->message();
        } else {
            EXPECT_EQ(r.error->message(), c.message);
        }
    }
}

// Each hop's password is asked from the user under the hop's own name, and
// asked again after a wrong one as OpenSSH does; the cluster's password goes
// to the cluster alone. Here the cluster's user is veltra2, whose password
// the jump host would refuse for veltra1.
TEST_F(JumpDial, AHopsPasswordIsAskedAndTheClustersGoesToTheClusterAlone) {
    const ChainKeys& keys = chainKeys();
    const Error cancelled("已取消连接", ErrorKind::Cancelled);
    const std::string right = tc::kUser1.password;
    struct Case {
        std::string name;
        std::vector<Result<std::vector<std::string>>> answers;  // in the order asked
        std::string error;                                      // empty: connects
    };
    const std::vector<Case> cases = {
        {"right at once", {std::vector<std::string>{right}}, ""},
        {"wrong, then right", {std::vector<std::string>{"wrong"}, std::vector<std::string>{right}}, ""},
        {"wrong three times",
         {std::vector<std::string>{"wrong"}, std::vector<std::string>{tc::kUser2.password},
          std::vector<std::string>{""}},
         "跳板机 " + kJump1.name() + ": 密码错误（已尝试 3 次）"},
        {"cancelled", {cancelled}, "已取消连接"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sshConnectRequest req{kBehind.host, kBehind.port, tc::kUser2.user, tc::kUser2.password, keys.behind, false, ""};
        req.Jumps = {hop(kJump1, trusted(keys.jump1), tc::kUser1.user)};
        std::vector<AuthPrompt> asked;
        req.Ask = [&](const AuthPrompt& prompt) -> Result<std::vector<std::string>> {
            asked.push_back(prompt);
            if (asked.size() > c.answers.size()) return Error("asked once too often");
            return c.answers[asked.size() - 1];
        };
        DialResult r = DialCluster(req);
        ASSERT_EQ(asked.size(), c.answers.size());
        for (std::size_t i = 0; i < asked.size(); ++i) {
            EXPECT_EQ(asked[i].host, kJump1.name());
            ASSERT_EQ(asked[i].prompts.size(), 1U);
            EXPECT_EQ(asked[i].prompts[0].text, "请输入 veltra1@" + kJump1.name() + " 的密码：");
            EXPECT_FALSE(asked[i].prompts[0].echo);
            EXPECT_EQ(asked[i].instruction, i == 0 ? "" : "密码错误，请重新输入");
        }
        if (c.error.empty()) {
            ASSERT_FALSE(r.error.has_value()) << r.error->message();
            auto who = r.connection->Run("whoami");
            ASSERT_TRUE(who.ok()) << who.error().message();
            EXPECT_EQ(*who, tc::kUser2.user);
            r.connection->Close();
            continue;
        }
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->message(), c.error);
        EXPECT_EQ(r.hop, kJump1.name());
        EXPECT_EQ(r.connection, nullptr);
    }
}

TEST_F(JumpDial, AHopThatFailsIsNamed) {
    const ChainKeys& keys = chainKeys();
    // veltra1's password, as its user answers, is not veltra2's.
    DialResult refused = DialCluster(
        through({hop(kJump1, trusted(keys.jump1)), hop(kJump2, trusted(keys.jump2), tc::kUser2.user)}, kBehind));
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(refused.error->message(), "跳板机 " + kJump2.name() + ": 密码错误（已尝试 3 次）");
    EXPECT_EQ(refused.hop, kJump2.name());
    EXPECT_EQ(refused.connection, nullptr);

    // A next hop the jump host cannot reach: the channel is refused.
    DialResult unreachable = DialCluster(through({hop(kJump1, trusted(keys.jump1))}, Server{tc::kHost, 1}));
    ASSERT_TRUE(unreachable.error.has_value());
    EXPECT_EQ(unreachable.error->message().rfind("跳板机 " + kJump1.name() + ": 无法连接 " + name(1) + ": ", 0), 0U)
        << unreachable.error->message();
    EXPECT_EQ(unreachable.hop, kJump1.name());
}

TEST_F(JumpDial, AFrozenLinkBehindAHopEndsTheHandshakeByItsLimit) {
    // The jump host reaches the cluster through a relay that passes nothing.
    testing::TcpRelay relay(tc::kMainPort);
    relay.freeze();
    const DialLimits limits{2s, 1s};
    const auto start = Clock::now();
    DialResult r = DialCluster(
        through({hop(kJump1, trusted(chainKeys().jump1))}, Server{tc::kHost, relay.port()}, chainKeys().main), limits);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(r.error.has_value());
    EXPECT_TRUE(r.error->is(ErrorKind::Timeout)) << r.error->message();
    EXPECT_EQ(r.error->message(), "SSH 握手超时（1 秒）");
    EXPECT_EQ(r.hop, "");
    // the hop's own handshake and the channel open, then the cluster's handshake
    EXPECT_LT(took, limits.handshake + limits.connect + limits.handshake + 1s);
}

TEST_F(JumpDial, AHopThatFailsMakesTheConnectionLost) {
    auto relay = std::make_unique<testing::TcpRelay>(kJump1.port);
    DialResult r = DialCluster(through({JumpHop{tc::kHost, relay->port(), "", trusted(chainKeys().jump1)}},
                                       Server{tc::kHost, tc::kMainPort}, chainKeys().main));
    ASSERT_FALSE(r.error.has_value()) << r.error->message();
    ASSERT_TRUE(r.connection->Run("true").ok());

    // A frozen hop: a command ends by its own limit, and the chain works
    // again once the link does.
    relay->freeze();
    auto frozen = r.connection->Run("true", 500ms);
    ASSERT_FALSE(frozen.ok());
    EXPECT_TRUE(frozen.error().is(ErrorKind::Timeout)) << frozen.error().message();
    relay->thaw();
    ASSERT_TRUE(r.connection->Run("true").ok());

    // The hop's link cut: the cluster's connection counts as lost.
    relay.reset();
    EXPECT_TRUE(testing::eventually([&] { return r.connection->lost().has_value(); }, 10s));
    EXPECT_FALSE(r.connection->Run("true").ok());
    r.connection->Close();
}

// The message of a lost chain names the hop that stopped, whichever
// connection of the chain notices first; a cluster that stops behind a hop
// that works is named as the server.
TEST_F(JumpDial, ALostChainNamesTheHopThatStopped) {
    const ChainKeys& keys = chainKeys();
    // libssh2 keeps keepalives at least a whole second apart: an interval
    // shorter than that would leave a working hop silent for longer.
    const DialLimits limits{5s, 10s, {1s, 6s}};
    enum class Break { Freeze, Cut };
    struct Case {
        std::string name;
        bool relayFirstHop;  // else the relay is in front of the cluster
        bool twoHops;
        Break how;
        // How the message goes on after "SSH 连接已中断: "; RELAY stands for
        // the relay's host:port.
        std::string because;
    };
    const std::vector<Case> cases = {
        {"the only hop frozen", true, false, Break::Freeze, "跳板机 RELAY 6 秒没有应答"},
        {"the first of two hops frozen", true, true, Break::Freeze, "跳板机 RELAY 6 秒没有应答"},
        {"the only hop's link cut", true, false, Break::Cut, "跳板机 RELAY: "},
        {"the cluster frozen behind a working hop", false, false, Break::Freeze, "服务器 6 秒没有应答"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto relay = std::make_unique<testing::TcpRelay>(c.relayFirstHop ? kJump1.port : tc::kMainPort);
        const Server relayed{tc::kHost, relay->port()};
        std::vector<JumpHop> hops{c.relayFirstHop ? JumpHop{relayed.host, relayed.port, "", trusted(keys.jump1)}
                                                  : hop(kJump1, trusted(keys.jump1))};
        if (c.twoHops) hops.push_back(hop(kJump2, trusted(keys.jump2)));
        const Server cluster = c.twoHops ? kBehind : c.relayFirstHop ? Server{tc::kHost, tc::kMainPort} : relayed;
        DialResult r = DialCluster(through(hops, cluster, c.twoHops ? keys.behind : keys.main), limits);
        ASSERT_FALSE(r.error.has_value()) << r.error->message();
        ASSERT_TRUE(r.connection->Run("true").ok());
        std::mutex mu;
        std::vector<std::string> told;
        r.connection->OnLost([&](const Error& why) {
            std::lock_guard lock(mu);
            told.push_back(why.message());
        });
        const auto toldCount = [&] {
            std::lock_guard lock(mu);
            return told.size();
        };

        const auto broken = Clock::now();
        if (c.how == Break::Freeze) {
            relay->freeze();
        } else {
            relay.reset();
        }
        ASSERT_TRUE(testing::eventually([&] { return toldCount() > 0; }, limits.keepalive.silence + 3s));
        EXPECT_LT(Clock::now() - broken, limits.keepalive.silence + 3s);
        std::string because = c.because;
        if (const auto at = because.find("RELAY"); at != std::string::npos) because.replace(at, 5, relayed.name());
        std::string message;
        {
            std::lock_guard lock(mu);
            EXPECT_EQ(told.size(), 1U);
            message = told.at(0);
        }
        EXPECT_EQ(message.rfind("SSH 连接已中断: " + because, 0), 0U) << message;
        ASSERT_TRUE(r.connection->lost().has_value());
        EXPECT_EQ(r.connection->lost()->message(), message);
        auto after = r.connection->Run("true");
        ASSERT_FALSE(after.ok());
        EXPECT_NE(after.error().message().find(message), std::string::npos) << after.error().message();
        r.connection->Close();
    }
}

TEST_F(JumpDial, ClosingEndsEveryHopWithoutWaitingForAFrozenOne) {
    const ChainKeys& keys = chainKeys();
    testing::TcpRelay relay(kJump1.port);
    DialResult r = DialCluster(
        through({JumpHop{tc::kHost, relay.port(), "", trusted(keys.jump1)}, hop(kJump2, trusted(keys.jump2))}, kBehind,
                keys.behind));
    ASSERT_FALSE(r.error.has_value()) << r.error->message();
    auto session = r.connection->NewSession(deadlineAfter(5s));
    ASSERT_TRUE(session.ok()) << session.error().message();
    ASSERT_TRUE((*session)->exec("sleep 60", deadlineAfter(5s)).ok());
    relay.freeze();
    const auto start = Clock::now();
    r.connection->Close();
    EXPECT_LT(Clock::now() - start, 3s);
    // The session on the closed chain ends at once.
    char byte = 0;
    EXPECT_FALSE((*session)->read(Stream::Stdout, &byte, 1, deadlineAfter(5s)).ok());
}

}  // namespace
}  // namespace veltra::remote
