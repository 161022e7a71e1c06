// What a dial asks the user, against the test cluster's OpenSSH servers: the
// keyboard-interactive prompts the password cannot answer, keys with and
// without a passphrase, the agent, one-time codes, a key then
// keyboard-interactive.
#include <gtest/gtest.h>

#include <chrono>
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

TEST_F(DialPrompts, ACancelledOrWrongAnswerEndsTheDialClearly) {
    struct Case {
        std::string what;
        Result<std::vector<std::string>> answer;
        std::string message;
    };
    const std::vector<Case> cases{
        {"cancelled", kCancelled, "已取消连接"},
        {"wrong", std::vector<std::string>{tc::kUser1.password + "x"},
         "用户名或密码错误（服务器拒绝了 password 和 keyboard-interactive 认证）"},
        {"too few answers", std::vector<std::string>{}, "回答的数量与提示的数量不一致"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedAsker asker({c.answer});
        sshConnectRequest req = trustedRequest(tc::kKbdPort, tc::kUser1.user);
        req.Ask = asker.asker();
        DialResult dialed = DialCluster(req, {5s, 10s});
        ASSERT_TRUE(dialed.error.has_value());
        EXPECT_EQ(dialed.connection, nullptr);
        EXPECT_EQ(dialed.error->message(), c.message);
        EXPECT_EQ(asker.asked().size(), 1U);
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

}  // namespace
}  // namespace veltra::remote
