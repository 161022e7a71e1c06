// What a dial asks the user, against the test cluster's OpenSSH servers: the
// keyboard-interactive prompts the password cannot answer, keys with and
// without a passphrase, the agent, one-time codes, a key then
// keyboard-interactive.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.hpp"
#include "remote/dial.hpp"
#include "tests/support/test_cluster.hpp"

namespace veltra::remote {
namespace {

namespace tc = testing::cluster;
using namespace std::chrono_literals;

// Answers each question with the next scripted answers (or error), noting
// what was asked.
class ScriptedAsker {
public:
    explicit ScriptedAsker(std::vector<Result<std::vector<std::string>>> answers, std::chrono::milliseconds delay = 0ms)
        : answers_(std::move(answers)), delay_(delay) {}

    PromptAsker asker() {
        return [this](const AuthPrompt& prompt) -> Result<std::vector<std::string>> {
            std::this_thread::sleep_for(delay_);
            MutexLock lock(mu_);
            asked_.push_back(prompt);
            if (asked_.size() > answers_.size()) return Error("unexpected question: " + prompt.prompts.at(0).text);
            return answers_[asked_.size() - 1];
        };
    }
    std::vector<AuthPrompt> asked() {
        MutexLock lock(mu_);
        return asked_;
    }

private:
    const std::vector<Result<std::vector<std::string>>> answers_;
    const std::chrono::milliseconds delay_;
    Mutex mu_;
    std::vector<AuthPrompt> asked_ GUARDED_BY(mu_);
};

sshConnectRequest trustedRequest(int port, const std::string& user, const std::string& password = "") {
    sshConnectRequest req{tc::kHost, port, user, password, tc::opensshFingerprint(port), false, ""};
    return req;
}

const Error kCancelled("已取消连接", ErrorKind::Cancelled);

class DialPrompts : public ::testing::Test {
protected:
    void SetUp() override { VELTRA_REQUIRE_CLUSTER(); }
};

// Without a typed password the server's own password prompt is asked, with
// its texts and the hop's address; the wait for the answer does not count
// toward the handshake limit.
TEST_F(DialPrompts, APromptThePasswordCannotAnswerIsAskedAndItsWaitMovesTheDeadline) {
    const DialLimits limits{5s, 2s};
    ScriptedAsker slow({std::vector<std::string>{tc::kUser1.password}}, 3s);
    sshConnectRequest req = trustedRequest(tc::kKbdPort, tc::kUser1.user);
    req.Ask = slow.asker();
    DialResult dialed = DialCluster(req, limits);
    ASSERT_FALSE(dialed.error.has_value()) << dialed.error->message();
    EXPECT_EQ(*dialed.connection->Run("whoami"), tc::kUser1.user);
    const auto asked = slow.asked();
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].host, tc::kHost + ":" + std::to_string(tc::kKbdPort));
    ASSERT_EQ(asked[0].prompts.size(), 1U);
    EXPECT_NE(asked[0].prompts[0].text.find("assword"), std::string::npos) << asked[0].prompts[0].text;
    EXPECT_FALSE(asked[0].prompts[0].echo);
}

// A wrong answer is asked again, as OpenSSH does, three times in all.
TEST_F(DialPrompts, ACancelledOrWrongAnswerEndsTheDialClearly) {
    const std::vector<std::string> wrong{tc::kUser1.password + "x"};
    struct Case {
        std::string what;
        std::vector<Result<std::vector<std::string>>> answers;
        std::string message;
    };
    const std::vector<Case> cases{
        {"cancelled", {kCancelled}, "已取消连接"},
        {"wrong three times", {wrong, wrong, wrong}, "认证失败（已尝试 3 次）"},
        {"wrong, then cancelled", {wrong, kCancelled}, "已取消连接"},
        {"too few answers", {std::vector<std::string>{}}, "回答的数量与提示的数量不一致"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedAsker asker(c.answers);
        sshConnectRequest req = trustedRequest(tc::kKbdPort, tc::kUser1.user);
        req.Ask = asker.asker();
        DialResult dialed = DialCluster(req, {5s, 10s});
        ASSERT_TRUE(dialed.error.has_value());
        EXPECT_EQ(dialed.connection, nullptr);
        EXPECT_EQ(dialed.error->message(), c.message);
        EXPECT_EQ(asker.asked().size(), c.answers.size());
    }
}

// A refused host key ends the dial before anything is asked or sent.
TEST_F(DialPrompts, ARefusedHostKeyAsksNothing) {
    ScriptedAsker asker({std::vector<std::string>{tc::kUser1.password}});
    sshConnectRequest req = trustedRequest(tc::kKbdPort, tc::kUser1.user);
    req.Fingerprint.clear();
    req.Ask = asker.asker();
    DialResult dialed = DialCluster(req, {5s, 10s});
    ASSERT_TRUE(dialed.error.has_value());
    EXPECT_TRUE(dialed.error->is(ErrorKind::UnknownHostKey));
    EXPECT_TRUE(asker.asked().empty());
}

// The cluster's login users beyond a password; the test fails under CI when
// they are missing, and is skipped elsewhere.
#define REQUIRE_LOGIN_USERS()                                                                \
    do {                                                                                     \
        if (tc::setting("SSH_KEY_USER").empty()) {                                           \
            if (tc::underCI()) FAIL() << "the test cluster has no SSH_KEY_USER";             \
            GTEST_SKIP() << "the test cluster has no SSH_KEY_USER (run testing/cluster up)"; \
        }                                                                                    \
    } while (false)

sshConnectRequest keyRequest(const std::string& user, std::vector<std::string> files) {
    sshConnectRequest req = trustedRequest(tc::kMainPort, user);
    req.Method = AuthMethod::PublicKey;
    req.IdentityFiles = std::move(files);
    return req;
}

std::string whoami(const DialResult& dialed) {
    if (dialed.error) return "error: " + dialed.error->message();
    auto who = dialed.connection->Run("whoami");
    return who ? *who : "error: " + who.error().message();
}

// Keys without and with a passphrase: OpenSSH's three tries of a passphrase,
// a cancel, and a key the server does not know. The key with a passphrase is
// RSA, which OpenSSH 8.8 and later take only as an rsa-sha2 signature.
TEST_F(DialPrompts, KeyFilesWithAndWithoutAPassphrase) {
    REQUIRE_LOGIN_USERS();
    const std::string user = tc::setting("SSH_KEY_USER");
    const std::string plain = tc::setting("SSH_KEY_PLAIN");
    const std::string locked = tc::setting("SSH_KEY_ENCRYPTED");
    const std::vector<std::string> passphrase{tc::setting("SSH_KEY_PASSPHRASE")};
    const std::vector<std::string> wrong{"wrong passphrase"};
    struct Case {
        std::string what;
        std::vector<std::string> files;
        std::vector<Result<std::vector<std::string>>> answers;
        std::string outcome;  // the user, or "error: " and the message
    };
    const std::vector<Case> cases{
        {"plain key", {plain}, {}, user},
        {"passphrase", {locked}, {passphrase}, user},
        {"wrong twice, then right", {locked}, {wrong, wrong, passphrase}, user},
        {"wrong three times", {locked}, {wrong, wrong, wrong}, "error: 私钥口令错误（已尝试 3 次）: " + locked},
        {"cancelled", {locked}, {kCancelled}, "error: 已取消连接"},
        // The next file is tried after a key the server refuses.
        {"unknown key first", {locked + ".pub-not-a-key", plain}, {}, user},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedAsker asker(c.answers);
        sshConnectRequest req = keyRequest(user, c.files);
        req.Ask = asker.asker();
        // libssh2 opens the key with bcrypt_pbkdf for each try, twice for a
        // login, in its own code and so under the sanitizers too: seconds a
        // try on a slow machine, which the handshake limit has room for.
        EXPECT_EQ(whoami(DialCluster(req, {5s, 60s})), c.outcome);
        const auto asked = asker.asked();
        ASSERT_EQ(asked.size(), c.answers.size());
        for (const AuthPrompt& prompt : asked) {
            ASSERT_EQ(prompt.prompts.size(), 1U);
            EXPECT_NE(prompt.prompts[0].text.find(locked), std::string::npos) << prompt.prompts[0].text;
            EXPECT_FALSE(prompt.prompts[0].echo);
        }
        if (asked.size() > 1) {
            EXPECT_EQ(asked[1].instruction, "口令错误，请重新输入");
        }
    }
}

TEST_F(DialPrompts, TheAgentsIdentitiesAndAKeyThatIsRefused) {
    REQUIRE_LOGIN_USERS();
    sshConnectRequest agent = trustedRequest(tc::kMainPort, tc::setting("SSH_KEY_USER"));
    agent.Method = AuthMethod::Agent;
    agent.AgentSocket = tc::setting("SSH_AGENT_SOCK");
    EXPECT_EQ(whoami(DialCluster(agent, {5s, 10s})), tc::setting("SSH_KEY_USER"));

    // veltra1 has no key: the agent's is refused, and so is a key file.
    agent.Username = tc::kUser1.user;
    EXPECT_EQ(whoami(DialCluster(agent, {5s, 10s})), "error: 服务器拒绝了 SSH agent 中的所有密钥");
    agent.AgentSocket = "/nonexistent/agent.sock";
    EXPECT_EQ(whoami(DialCluster(agent, {5s, 10s})), "error: 无法连接 SSH agent");
    EXPECT_EQ(whoami(DialCluster(keyRequest(tc::kUser1.user, {tc::setting("SSH_KEY_PLAIN")}), {5s, 10s})),
              "error: 服务器拒绝了私钥");
}

// The password answers PAM's first prompt; the one-time code is asked.
TEST_F(DialPrompts, PasswordThenOneTimeCode) {
    REQUIRE_LOGIN_USERS();
    const tc::Account otp = tc::account(tc::setting("SSH_OTP_USER"));
    const std::string nextCode = tc::setting("SSH_OTP_NEXT_CODE");
    struct Case {
        std::string what;
        std::function<Result<std::vector<std::string>>()> code;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"right code", [&]() -> Result<std::vector<std::string>> { return std::vector{tc::runLocal(nextCode)}; },
         otp.user},
        {"wrong code", [&]() -> Result<std::vector<std::string>> { return std::vector<std::string>{"000000x"}; },
         "error: 用户名或密码错误（服务器拒绝了 password 和 keyboard-interactive 认证）"},
        {"cancelled", [&]() -> Result<std::vector<std::string>> { return kCancelled; }, "error: 已取消连接"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<AuthPrompt> asked;
        sshConnectRequest req = trustedRequest(tc::kMainPort, otp.user, otp.password);
        req.Ask = [&](const AuthPrompt& prompt) {
            asked.push_back(prompt);
            return asked.size() == 1 ? c.code() : kCancelled;
        };
        EXPECT_EQ(whoami(DialCluster(req, {5s, 10s})), c.outcome);
        ASSERT_EQ(asked.size(), 1U);
        ASSERT_EQ(asked[0].prompts.size(), 1U);
        EXPECT_NE(asked[0].prompts[0].text.find("One-time password"), std::string::npos) << asked[0].prompts[0].text;
    }
}

// A key, then keyboard-interactive on the same connection: the password
// typed (or, without one, the answer asked) completes the login.
TEST_F(DialPrompts, AKeyThenKeyboardInteractive) {
    REQUIRE_LOGIN_USERS();
    const tc::Account user = tc::account(tc::setting("SSH_KEYKBD_USER"));
    sshConnectRequest req = keyRequest(user.user, {tc::setting("SSH_KEY_PLAIN")});
    req.Password = user.password;
    EXPECT_EQ(whoami(DialCluster(req, {5s, 10s})), user.user);

    ScriptedAsker asker({std::vector<std::string>{user.password}});
    req.Password.clear();
    req.Ask = asker.asker();
    EXPECT_EQ(whoami(DialCluster(req, {5s, 10s})), user.user);
    EXPECT_EQ(asker.asked().size(), 1U);
}

}  // namespace
}  // namespace veltra::remote
