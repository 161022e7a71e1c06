// DialCluster against the test cluster's OpenSSH servers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "remote/dial.hpp"
#include "remote/host_key.hpp"
#include "tests/support/test_cluster.hpp"

namespace veltra::remote {
namespace {

namespace tc = testing::cluster;
using namespace std::chrono_literals;

// Dials real servers and small ones made in this process, and checks the error, connection and
// fingerprint that come back in the result. The login tests build requests with requestFor, which
// stores no fingerprint, so a dial is refused until a test adds one. The timing tests aim at
// loopback sockets: SilentListener never accepts, and FakeServer answers with scripted bytes from
// its own thread. They measure the dial against the limits passed in, with some slack above.
sshConnectRequest requestFor(int port, tc::Account account) {
    return sshConnectRequest{tc::kHost, port, account.user, account.password, "", false, "", {}};
}

class SSHDial : public ::testing::Test {
protected:
    void SetUp() override { VELTRA_REQUIRE_CLUSTER(); }
};

TEST_F(SSHDial, TrustOnFirstUseThenTheStoredFingerprintOnly) {
    sshConnectRequest req = requestFor(tc::kMainPort, tc::kUser1);
    DialResult first = DialCluster(req);
    ASSERT_TRUE(first.error.has_value());
    EXPECT_TRUE(first.error->is(ErrorKind::UnknownHostKey)) << first.error->message();
    EXPECT_EQ(first.connection, nullptr);
    // A refused dial still hands back the server's fingerprint, since the next step must be able
    // to show and confirm it.
    EXPECT_EQ(first.fingerprint, tc::opensshFingerprint(tc::kMainPort));
    // The OpenSSH form is "SHA256:" with 7 characters plus 43 for 32 bytes in unpadded base64.
    EXPECT_EQ(first.fingerprint.size(), 50U);

    // Confirming without the fingerprint that was shown is a first attempt again.
    req.AcceptNewHostKey = true;
    DialResult unconfirmed = DialCluster(req);
    ASSERT_TRUE(unconfirmed.error.has_value());
    EXPECT_TRUE(unconfirmed.error->is(ErrorKind::UnknownHostKey));

    req.ConfirmedFingerprint = first.fingerprint;
    DialResult confirmed = DialCluster(req);
    ASSERT_FALSE(confirmed.error.has_value()) << confirmed.error->message();
    ASSERT_NE(confirmed.connection, nullptr);
    EXPECT_EQ(confirmed.fingerprint, first.fingerprint);
    auto who = confirmed.connection->Run("whoami");
    ASSERT_TRUE(who.ok()) << who.error().message();
    EXPECT_EQ(*who, "veltra1");

    // With a stored fingerprint only that one passes; letter case counts.
    sshConnectRequest stored = requestFor(tc::kMainPort, tc::kUser1);
    stored.Fingerprint = first.fingerprint;
    EXPECT_FALSE(DialCluster(stored).error.has_value());
    std::string otherCase = first.fingerprint;
    // Starting at 7 skips "SHA256:". Flipping bit 0x20 changes the case of an ASCII letter, 'A'
    // 0x41 to 'a' 0x61, and one letter is enough.
    for (std::size_t i = 7; i < otherCase.size(); ++i) {
        if (std::isalpha(static_cast<unsigned char>(otherCase[i]))) {
            otherCase[i] = static_cast<char>(otherCase[i] ^ 0x20);
            break;
        }
    }
    stored.Fingerprint = otherCase;
    stored.Password = "wrong";  // refused on the key, before the password matters
    DialResult changed = DialCluster(stored);
    ASSERT_TRUE(changed.error.has_value());
    EXPECT_EQ(changed.error->message(), "SSH 主机指纹已变化：已保存 " + otherCase + "，当前 " + first.fingerprint);
    EXPECT_EQ(changed.fingerprint, first.fingerprint);
}

TEST_F(SSHDial, AuthenticationMethods) {
    const std::string fp = tc::opensshFingerprint(tc::kMainPort);
    struct Case {
        int port;
        tc::Account account;
        bool connects;
    };
    // The last row appends a space to a correct password and must fail, which shows that the dial
    // does not trim what it is given.
    const std::vector<Case> cases = {
        {tc::kMainPort, tc::kUser2, true},  // spaces in the password are part of it
        {tc::kKbdPort, tc::kUser1, true},   // keyboard-interactive only: prompt round, then an empty round
        {tc::kMainPort, {"veltra1", "not-the-password"}, false},
        {tc::kKbdPort, {tc::kUser1.user, tc::kUser1.password + " "}, false},
    };
    for (const Case& c : cases) {
        sshConnectRequest req = requestFor(c.port, c.account);
        // With the right fingerprint stored, the host key check passes and a refusal by the server
        // can come only from the login.
        req.Fingerprint = tc::opensshFingerprint(c.port);
        DialResult r = DialCluster(req);
        EXPECT_EQ(!r.error.has_value(), c.connects)
            << c.port << " " << c.account.password << ": " << (r.error ? r.error->message() : "");
        if (!c.connects && r.error) {
            EXPECT_EQ(r.error->message(), "用户名或密码错误（服务器拒绝了 password 和 keyboard-interactive 认证）");
        }
        if (c.connects && r.connection) {
            EXPECT_EQ(*r.connection->Run("whoami"), c.account.user);
        }
    }
}

TEST_F(SSHDial, NetworkFailuresComeBackAsErrors) {
    struct Case {
        std::string host;
        int port;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", 1, "连接 127.0.0.1:1 被拒绝"},
        {"bad host!", 2422, "无法解析主机名 bad host!"},
        // A port typed into the host makes it a name that does not resolve.
        {"127.0.0.1:2222", 2222, "无法解析主机名 127.0.0.1:2222"},
    };
    for (const Case& c : cases) {
        DialResult r = DialCluster(sshConnectRequest{c.host, c.port, "veltra1", "x", "", false, "", {}});
        ASSERT_TRUE(r.error.has_value()) << c.host;
        EXPECT_EQ(r.error->message(), c.message);
        EXPECT_TRUE(r.fingerprint.empty());
    }
    // IPv6 goes in brackets, whatever this machine's IPv6 can do.
    DialResult v6 = DialCluster(sshConnectRequest{"::1", 1, "veltra1", "x", "", false, "", {}});
    ASSERT_TRUE(v6.error.has_value());
    EXPECT_NE(v6.error->message().find("[::1]:1"), std::string::npos) << v6.error->message();
}

// A socket listening on a free port of 127.0.0.1; `address` gets that address.
int listenOnLoopback(int backlog, sockaddr_in& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays zero, which lets the kernel choose a free port at bind; getsockname below
    // writes the chosen one back for the caller, who also owns the returned descriptor.
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, backlog);
    socklen_t len = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
    return fd;
}

// A loopback listener that never accepts; `backlogFull` also fills its
// queue, so that further connects hang in the TCP handshake.
class SilentListener {
public:
    explicit SilentListener(bool backlogFull) {
        // On Linux a backlog of 0 still queues one connection, so three fillers are more than it
        // holds. They are non-blocking because a connect to the full queue would otherwise hang
        // here.
        fd_ = listenOnLoopback(0, addr_);
        for (int i = 0; backlogFull && i < 3; ++i) {
            fillers_.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            ::connect(fillers_.back(), reinterpret_cast<sockaddr*>(&addr_), sizeof addr_);
        }
        std::this_thread::sleep_for(50ms);
    }
    ~SilentListener() {
        for (int f : fillers_) ::close(f);
        ::close(fd_);
    }
    int port() const { return ntohs(addr_.sin_port); }

private:
    int fd_ = -1;
    sockaddr_in addr_{};
    std::vector<int> fillers_;
};

TEST_F(SSHDial, ConnectAndHandshakeLimits) {
    struct Case {
        bool backlogFull;
        std::chrono::milliseconds expected;  // which limit ends the dial
        std::string message;
    };
    const DialLimits limits{600ms, 300ms};
    // Without a full queue the kernel completes the connect although nobody accepts, and the dial
    // then waits for a greeting until the handshake limit. Messages round up to whole seconds, so
    // 600 ms and 300 ms both read 1.
    for (const Case& c : std::vector<Case>{{true, limits.connect, "连接超时（1 秒）"},
                                           {false, limits.handshake, "SSH 握手超时（1 秒）"}}) {
        SilentListener server(c.backlogFull);
        const auto start = Clock::now();
        DialResult r = DialCluster(sshConnectRequest{"127.0.0.1", server.port(), "u", "p", "", false, "", {}}, limits);
        const auto took = Clock::now() - start;
        ASSERT_TRUE(r.error.has_value());
        EXPECT_TRUE(r.error->is(ErrorKind::Timeout)) << r.error->message();
        EXPECT_EQ(r.error->message(), c.message);
        EXPECT_GE(took, c.expected);
        EXPECT_LT(took, c.expected + 400ms);
        EXPECT_TRUE(r.fingerprint.empty());
    }
}

TEST_F(SSHDial, NameResolutionCountsTowardTheConnectLimit) {
    // A resolver that stalls; the dial leaves it behind, and it must not touch
    // the dial's memory when it finally answers.
    auto answered = std::make_shared<std::atomic<int>>(0);
    // The lambdas hold the counter by shared pointer and the delay by value, because a lookup left
    // behind can still run after the dial and its arguments are gone.
    const auto stalling = [answered](std::chrono::milliseconds delay) -> Resolver {
        return [answered, delay](const std::string& host, const std::string& port, addrinfo** found) {
            std::this_thread::sleep_for(delay);
            const int rc = systemResolve(host, port, found);
            ++*answered;
            return rc;
        };
    };
    struct Case {
        std::chrono::milliseconds resolverDelay;
        bool backlogFull;  // the connect after the lookup hangs too
    };
    const DialLimits limits{600ms, 300ms};
    // The first lookup alone outlasts the limit: 1500 ms against 600. The second leaves 300 ms,
    // which the hanging connect uses up.
    for (const Case& c : std::vector<Case>{{1500ms, false}, {300ms, true}}) {
        SilentListener server(c.backlogFull);
        const auto start = Clock::now();
        DialResult r = DialCluster(sshConnectRequest{"127.0.0.1", server.port(), "u", "p", "", false, "", {}}, limits,
                                   stalling(c.resolverDelay));
        const auto took = Clock::now() - start;
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->message(), "连接超时（1 秒）");
        EXPECT_TRUE(r.error->is(ErrorKind::Timeout));
        EXPECT_GE(took, limits.connect);
        EXPECT_LT(took, limits.connect + 400ms) << c.resolverDelay.count();
    }
    // Waits up to four seconds (40 times 100 ms) for both lookups to finish, so that late answers
    // arrive while the test is still running.
    for (int i = 0; i < 40 && answered->load() < 2; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(answered->load(), 2);
}

// A server on 127.0.0.1 that answers one connection with what `speak`
// writes, until the client goes away or the server is destroyed.
class FakeServer {
public:
    using Speaker = std::function<void(int fd, const std::atomic<bool>& stop)>;
    explicit FakeServer(Speaker speak) {
        sockaddr_in addr{};
        fd_ = listenOnLoopback(1, addr);
        port_ = ntohs(addr.sin_port);
        // The socket already listens when the thread starts, so a client may connect at once and
        // wait in the queue. The thread uses this object's members, which is why the destructor
        // joins it.
        thread_ = std::thread([this, speak = std::move(speak)] {
            pollfd p{fd_, POLLIN, 0};
            // poll returns 0 on each 50 ms timeout, which lets the loop notice stop_; a blocking
            // accept would keep the destructor waiting if no client ever came.
            while (!stop_ && ::poll(&p, 1, 50) == 0) {
            }
            if (stop_) return;
            const int client = ::accept(fd_, nullptr, nullptr);
            speak(client, stop_);
            ::close(client);
        });
    }
    ~FakeServer() {
        // The order matters: the flag ends the thread's loops, join waits for it, and only then is
        // the descriptor it polls closed.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

    // Writes `bytes` again and again, every `pause`, until a write fails.
    static Speaker repeating(std::string bytes, std::chrono::milliseconds pause = 0ms, std::string first = "") {
        return [=](int fd, const std::atomic<bool>& stop) {
            if (!first.empty() && ::send(fd, first.data(), first.size(), MSG_NOSIGNAL) < 0) return;
            // MSG_NOSIGNAL turns a write to a closed connection into an error that ends the loop;
            // the default SIGPIPE would kill the test process.
            while (!stop && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) >= 0) {
                if (pause > 0ms) std::this_thread::sleep_for(pause);
            }
        };
    }
    // Writes `bytes` once, then stays silent.
    static Speaker once(std::string bytes) {
        // Stays in the loop to hold the connection open, because returning would close it and the
        // client would see an end instead of silence.
        return [=](int fd, const std::atomic<bool>& stop) {
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            while (!stop) std::this_thread::sleep_for(20ms);
        };
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double threadCPUSeconds() {
    // This clock counts the calling thread's CPU time only, so the fake server's work and time
    // asleep do not add to it. Both readings must come from the thread that dials.
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST_F(SSHDial, AServerThatSpeaksNoSSHIsLeftByTheDeadlineWithoutSpinning) {
    std::string noise(4096, '\0');
    // 131 is odd, so i * 131 + 7 takes on all 256 byte values in each run of 256 (7, 138, 13,
    // ...), and the noise is the same each time the test runs.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 131 + 7);
    const std::string banner = "SSH-2.0-OpenSSH_9.2p1\r\n";
    const std::string refused = "SSH 握手失败: 服务器没有按 SSH 协议应答";
    const std::string timedOut = "SSH 握手超时（1 秒）";
    struct Case {
        std::string what;
        FakeServer::Speaker speak;
        std::string message;  // empty: any failure
        bool quiet;           // the server sends little: the dial must sleep, not spin
    };
    // Floods of junk are refused outright, but one byte every 50 ms, about 20 in the one-second
    // limit, only runs into the deadline. For junk after a proper banner no particular message is
    // required.
    const std::vector<Case> cases{
        {"endless junk", FakeServer::repeating(std::string(4096, 'A')), refused, false},
        {"endless empty lines", FakeServer::repeating("\r\n"), refused, false},
        {"an identification line without end", FakeServer::repeating("SSH-2.0-"), refused, false},
        {"slow junk", FakeServer::repeating("x", 50ms), timedOut, true},
        {"a banner, then silence", FakeServer::once(banner), timedOut, true},
        {"text lines, a banner, then silence", FakeServer::once("Welcome\r\nto the node\r\n" + banner), timedOut, true},
        {"a banner, then endless junk", FakeServer::repeating(noise, 0ms, banner), "", false},
    };
    // The handshake limit is the shorter one, so an ending before 1.5 s cannot come from the
    // connect limit of 2 s.
    const DialLimits limits{2s, 1s};
    for (const Case& c : cases) {
        FakeServer server(c.speak);
        const auto start = Clock::now();
        const double cpuBefore = threadCPUSeconds();
        DialResult r = DialCluster(sshConnectRequest{"127.0.0.1", server.port(), "u", "p", "", false, "", {}}, limits);
        const double cpu = threadCPUSeconds() - cpuBefore;
        const auto took = Clock::now() - start;
        ASSERT_TRUE(r.error.has_value()) << c.what;
        if (!c.message.empty()) {
            EXPECT_EQ(r.error->message(), c.message) << c.what;
        }
        EXPECT_LT(took, limits.handshake + 500ms) << c.what;
        EXPECT_TRUE(r.fingerprint.empty()) << c.what;
        if (c.quiet) {
            // A dial of one second may use 0.2 s of CPU; a busy loop would use nearly all of it.
            // Flooded cases are exempt because reading keeps them busy.
            EXPECT_LT(cpu, 0.2 * std::chrono::duration<double>(took).count()) << c.what << ": " << cpu << " s of CPU";
        }
    }
}

}  // namespace
}  // namespace veltra::remote
