// ConnectCluster asking the page through "auth:prompt" and AnswerAuthPrompt,
// against the test cluster's keyboard-interactive server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "tests/integration/app_fixture.hpp"

namespace veltra {
namespace {

namespace tc = testing::cluster;
using nlohmann::json;

// Has ConnectCluster log in while the test itself plays the page. The connect runs on a thread of
// its own, because it waits inside the call until its prompt is settled. Meanwhile the test thread
// polls the host's recorded events for "auth:prompt", takes the prompt id from the payload and
// answers, cancels or disconnects, and only then collects the result from the future. Both threads
// share the fixture's app, and the config file under its home is searched afterwards for secrets.
class ConnectPrompts : public testing::AppOnCluster {
protected:
    // An agent profile for veltra1 on the keyboard-interactive server: no
    // agent answers, so its password is asked.
    testing::ScopedEnv agent{"SSH_AUTH_SOCK", (home.path() / "no-agent.sock").string()};

    // The empty first field asks for a new profile, whose id is returned. ASSERT macros cannot be
    // used in a function that returns a value, so a failed save is recorded here and yields "".
    std::string agentProfile() {
        auto saved = app.SaveCluster(FreeClusterConfig{"", "kbd", tc::kHost, tc::kKbdPort, tc::kUser1.user,
                                                       tc::opensshFingerprint(tc::kKbdPort), "agent", "", ""});
        EXPECT_TRUE(saved.ok()) << saved.error().message();
        return saved ? saved->ID : "";
    }
    // The id is captured by value, so the task does not depend on the caller's string. A future
    // from std::async waits in its destructor, so a test that leaves early still waits for the
    // connect to end before the fixture goes.
    std::future<Result<ConnectResult>> connect(const std::string& id) {
        return std::async(std::launch::async, [this, id] { return app.ConnectCluster({id, "", false, ""}); });
    }
    // The n-th "auth:prompt" event (from 1).
    json prompt(std::size_t n) {
        // A null value means "not seen yet". Each poll counts again from the first event: for n =
        // 2 the first prompt only raises seen to 1, and the second one is taken.
        json found;
        EXPECT_TRUE(eventually([&] {
            std::size_t seen = 0;
            for (const auto& e : host.events()) {
                if (e.name == "auth:prompt" && ++seen == n) found = e.payload;
            }
            return !found.is_null();
        })) << "no prompt "
            << n;
        return found;
    }
    std::string configText() {
        std::ostringstream text;
        text << std::ifstream(home.path() / "Brackwell" / "config.json").rdbuf();
        return text.str();
    }
};

TEST_F(ConnectPrompts, ThePageAnswersThePromptAndTheAnswerIsNotStored) {
    const std::string id = agentProfile();
    auto connecting = connect(id);
    // This has to come before connecting.get(), which would otherwise wait for an answer that
    // nobody gives.
    const json asked = prompt(1);
    EXPECT_EQ(asked["clusterId"], id);
    EXPECT_EQ(asked["host"], tc::kHost + ":" + std::to_string(tc::kKbdPort));
    ASSERT_EQ(asked["prompts"].size(), 1U);
    EXPECT_EQ(asked["prompts"][0]["echo"], false);
    EXPECT_TRUE(asked.contains("name") && asked.contains("instruction")) << asked;
    EXPECT_EQ(asked["keyFile"], "") << "a password names no key";

    // The answers form an array of their own, one for each entry in "prompts", here a single
    // password.
    auto answered = app.call("AnswerAuthPrompt", json::array({asked["promptId"], json::array({tc::kUser1.password})}));
    ASSERT_TRUE(answered.ok()) << answered.error().message();
    const auto result = connecting.get();
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_TRUE(result->Success) << result->Message;
    EXPECT_TRUE(app.IsConnected(id));
    // Searched only after the connect has returned, so a password written on the way would be
    // found.
    EXPECT_EQ(configText().find(tc::kUser1.password), std::string::npos);
    // Answered once: the id is stale now.
    EXPECT_FALSE(app.AnswerAuthPrompt(asked["promptId"], std::vector<std::string>{"x"}).ok());
}

// A cancel from the page and a disconnect while the prompt waits both end
// the connect at once, with a clear message and nothing connected.
TEST_F(ConnectPrompts, CancelAndDisconnectEndAWaitingConnect) {
    const std::string id = agentProfile();
    auto cancelled = connect(id);
    // A null in place of the answer array is the cancel.
    ASSERT_TRUE(app.call("AnswerAuthPrompt", json::array({prompt(1)["promptId"], nullptr})).ok());
    const auto first = cancelled.get();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().message(), "SSH 连接失败: 已取消连接");

    auto disconnected = connect(id);
    // The first connect's event is still recorded, so this connect's prompt is number 2. Waiting
    // for it makes sure that the disconnect meets a connect which is already asking.
    prompt(2);
    app.DisconnectCluster(id);
    const auto second = disconnected.get();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), "SSH 连接失败: 连接已断开，认证已取消");
    EXPECT_FALSE(app.IsConnected(id));
}

// A key profile connects without a password; a key's passphrase is asked
// through the page and kept nowhere, and the RSA key it opens logs in.
TEST_F(ConnectPrompts, AKeyProfileConnectsAndItsPassphraseIsNotStored) {
    const std::string user = tc::setting("SSH_KEY_USER");
    if (user.empty()) {
        // Under CI a missing key user is a failure, so that a badly set up cluster cannot pass as
        // a skipped test.
        if (tc::underCI()) FAIL() << "the test cluster has no SSH_KEY_USER";
        GTEST_SKIP() << "the test cluster has no SSH_KEY_USER (run testing/cluster up)";
    }
    auto saved = app.SaveCluster(FreeClusterConfig{"", "key", tc::kHost, tc::kMainPort, user,
                                                   tc::opensshFingerprint(tc::kMainPort), "publicKey",
                                                   tc::setting("SSH_KEY_PLAIN"), ""});
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    const auto plain = app.ConnectCluster({saved->ID, "", false, ""});
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    EXPECT_TRUE(plain->Success) << plain->Message;
    const auto events = host.events();
    // Checked before the second connect, which does ask. It also means that prompt(1) further down
    // is the passphrase prompt.
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const auto& e) { return e.name == "auth:prompt"; }));

    // Saving under the existing id changes that profile, so the same id now connects with the
    // encrypted key.
    auto locked = app.SaveCluster(FreeClusterConfig{saved->ID, "key", tc::kHost, tc::kMainPort, user,
                                                    tc::opensshFingerprint(tc::kMainPort), "publicKey",
                                                    tc::setting("SSH_KEY_ENCRYPTED"), ""});
    ASSERT_TRUE(locked.ok());
    auto connecting = connect(saved->ID);
    const json asked = prompt(1);
    EXPECT_EQ(asked["prompts"][0]["echo"], false);
    EXPECT_EQ(asked["keyFile"], tc::setting("SSH_KEY_ENCRYPTED")) << "the passphrase names its key";
    ASSERT_TRUE(
        app.AnswerAuthPrompt(asked["promptId"], std::vector<std::string>{tc::setting("SSH_KEY_PASSPHRASE")}).ok());
    const auto opened = connecting.get();
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    EXPECT_TRUE(opened->Success) << opened->Message;
    EXPECT_EQ(configText().find(tc::setting("SSH_KEY_PASSPHRASE")), std::string::npos);
    // Finding the profile's method shows that the search above ran over the real config text and
    // not over an empty one.
    EXPECT_NE(configText().find("\"authMethod\": \"publicKey\""), std::string::npos) << configText();
}

}  // namespace
}  // namespace veltra
