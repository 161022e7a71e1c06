// DialCluster against the test cluster's OpenSSH servers.
#include "remote/dial.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "remote/host_key.hpp"
#include "tests/support/test_cluster.hpp"

namespace veltra::remote {
namespace {

namespace tc = testing::cluster;
using namespace std::chrono_literals;

sshConnectRequest requestFor(int port, tc::Account account) {
    return sshConnectRequest{tc::kHost, port, account.user, account.password, "", false, ""};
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
    EXPECT_EQ(first.fingerprint, tc::opensshFingerprint(tc::kMainPort));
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
    EXPECT_EQ(changed.error->message(),
              "ssh: handshake failed: SSH 主机指纹已变化：已保存 " + otherCase + "，当前 " + first.fingerprint);
    EXPECT_EQ(changed.fingerprint, first.fingerprint);
}

TEST_F(SSHDial, AuthenticationMethods) {
    const std::string fp = tc::opensshFingerprint(tc::kMainPort);
    struct Case {
        int port;
        tc::Account account;
        bool connects;
    };
    const std::vector<Case> cases = {
        {tc::kMainPort, tc::kUser2, true},  // spaces in the password are part of it
        {tc::kKbdPort, tc::kUser1, true},   // keyboard-interactive only: prompt round, then an empty round
        {tc::kMainPort, {"veltra1", "not-the-password"}, false},
        {tc::kKbdPort, {tc::kUser1.user, tc::kUser1.password + " "}, false},
    };
    for (const Case& c : cases) {
        sshConnectRequest req = requestFor(c.port, c.account);
        req.Fingerprint = tc::opensshFingerprint(c.port);
        DialResult r = DialCluster(req);
        EXPECT_EQ(!r.error.has_value(), c.connects) << c.port << " " << c.account.password << ": "
                                                    << (r.error ? r.error->message() : "");
        if (!c.connects && r.error) {
            EXPECT_NE(r.error->message().find("unable to authenticate"), std::string::npos);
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
        std::string inMessage;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", 1, "dial tcp 127.0.0.1:1: connect: Connection refused"},
        {"::1", 1, "dial tcp [::1]:1: "},
        {"127.0.0.1:2222", 2222, "dial tcp [127.0.0.1:2222]:2222: lookup 127.0.0.1:2222: "},
    };
    for (const Case& c : cases) {
        DialResult r = DialCluster(sshConnectRequest{c.host, c.port, "veltra1", "x", "", false, ""});
        ASSERT_TRUE(r.error.has_value()) << c.host;
        EXPECT_NE(r.error->message().find(c.inMessage), std::string::npos) << r.error->message();
        EXPECT_TRUE(r.fingerprint.empty());
    }
}

// A loopback listener that never accepts; `backlogFull` also fills its
// queue, so that further connects hang in the TCP handshake.
class SilentListener {
public:
    explicit SilentListener(bool backlogFull) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        addr_.sin_family = AF_INET;
        addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_);
        ::listen(fd_, 0);
        socklen_t len = sizeof addr_;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_), &len);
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
    };
    const DialLimits limits{600ms, 300ms};
    for (const Case& c : std::vector<Case>{{true, limits.connect}, {false, limits.handshake}}) {
        SilentListener server(c.backlogFull);
        const auto start = Clock::now();
        DialResult r = DialCluster(sshConnectRequest{"127.0.0.1", server.port(), "u", "p", "", false, ""}, limits);
        const auto took = Clock::now() - start;
        ASSERT_TRUE(r.error.has_value());
        EXPECT_TRUE(r.error->is(ErrorKind::Timeout)) << r.error->message();
        EXPECT_NE(r.error->message().find("i/o timeout"), std::string::npos);
        EXPECT_GE(took, c.expected);
        EXPECT_LT(took, c.expected + 400ms);
        EXPECT_TRUE(r.fingerprint.empty());
    }
}

}  // namespace
}  // namespace veltra::remote
