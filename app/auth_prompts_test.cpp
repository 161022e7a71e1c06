/*
 * Checks the ways a prompt's wait can end: answer, cancel, timeout, disconnect and shut-down. Asks
 * run on their own threads through a helper that records the emitted events under its own mutex.
 * Where a test ends the wait itself, it first waits for the event, then answers or cancels from
 * the test thread and reads the result from the future.
 */
#include "app/auth_prompts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "common/mutex.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;
using Answers = Result<std::vector<std::string>>;

const remote::AuthPrompt kOTP{"login.example.org:22", "", "Two steps", {{"One-time password: ", false}}};

// The broker with the events it emitted; `waitForPrompts` waits until
// that many questions have been emitted.
class Broker {
public:
    // The callback runs on the asking thread. Futures must go before the broker, whose members are
    // in use until the ask returns; the tests declare them after it, and a future from std::async
    // waits in its destructor.
    explicit Broker(std::chrono::milliseconds timeout = 60s)
        : prompts(timeout, [this](const AuthPromptEvent& e) {
              MutexLock lock(mu_);
              emitted_.push_back(e);
              changed_.notifyAll();
          }) {}

    std::future<Answers> ask(const std::string& clusterID, const remote::AuthPrompt& prompt = kOTP) {
        // The captures copy the id and the prompt: a string made from a literal such as "c1" is
        // gone once this call returns, when the thread may not have started yet.
        return std::async(std::launch::async, [=, this] { return prompts.ask(clusterID, prompt); });
    }
    std::vector<AuthPromptEvent> waitForPrompts(std::size_t count) {
        MutexLock lock(mu_);
        // There is no time limit, so a count that is never reached hangs the test.
        changed_.wait(lock, [&]() REQUIRES(mu_) { return emitted_.size() >= count; });
        return emitted_;
    }

    AuthPrompts prompts;

private:
    Mutex mu_;
    CondVar changed_;
    std::vector<AuthPromptEvent> emitted_ GUARDED_BY(mu_);
};

TEST(AuthPrompts, AnAnswerReachesTheAskerOnceAndTheEventCarriesTheServersTexts) {
    Broker broker;
    auto asked = broker.ask("c1");
    const AuthPromptEvent event = broker.waitForPrompts(1).at(0);
    EXPECT_FALSE(event.PromptID.empty());
    EXPECT_EQ(event.ClusterID, "c1");
    EXPECT_EQ(event.Prompt.host, "login.example.org:22");
    EXPECT_EQ(event.Prompt.instruction, "Two steps");
    ASSERT_EQ(event.Prompt.prompts.size(), 1U);
    EXPECT_EQ(event.Prompt.prompts[0].text, "One-time password: ");

    ASSERT_TRUE(broker.prompts.answer(event.PromptID, std::vector<std::string>{"123456"}).ok());
    // The asker has erased its entry by the time get returns, so the first id below is refused as
    // absent from the map.
    EXPECT_EQ(asked.get().value(), std::vector<std::string>{"123456"});
    // Stale once answered, and an id never given.
    for (const std::string& id : {event.PromptID, std::string("no-such-prompt")}) {
        const Status again = broker.prompts.answer(id, std::vector<std::string>{"654321"});
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error().kind(), ErrorKind::NotFound);
        EXPECT_EQ(again.error().message(), "认证提示不存在或已经结束");
    }
}

TEST(AuthPrompts, NoAnswersCancelsAndAPromptNotAnsweredInTimeFails) {
    {
        Broker broker;
        auto asked = broker.ask("c1");
        ASSERT_TRUE(broker.prompts.answer(broker.waitForPrompts(1).at(0).PromptID, std::nullopt).ok());
        const Answers cancelled = asked.get();
        ASSERT_FALSE(cancelled.ok());
        EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
        EXPECT_EQ(cancelled.error().message(), "已取消连接");
    }
    Broker broker(50ms);
    auto asked = broker.ask("c1");
    const Answers late = asked.get();
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().kind(), ErrorKind::Timeout);
    EXPECT_NE(late.error().message().find("没有得到回答"), std::string::npos) << late.error().message();
    // The answer that comes after is refused, not kept.
    EXPECT_FALSE(broker.prompts.answer(broker.waitForPrompts(1).at(0).PromptID, std::vector<std::string>{"1"}).ok());
}

// A disconnect ends the prompts of its cluster only; shut-down ends all of
// them and refuses new ones without emitting them.
TEST(AuthPrompts, DisconnectAndShutdownEndTheWaitsAtOnce) {
    Broker broker;
    auto first = broker.ask("c1");
    auto other = broker.ask("c2");
    // An entry is registered before its event is emitted, so both waits exist before the
    // disconnect; the two events may come in either order.
    const auto events = broker.waitForPrompts(2);
    broker.prompts.cancelCluster("c1");
    const Answers disconnected = first.get();
    ASSERT_FALSE(disconnected.ok());
    EXPECT_EQ(disconnected.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(other.wait_for(0s), std::future_status::timeout);

    broker.prompts.close();
    const Answers closed = other.get();
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().kind(), ErrorKind::Cancelled);
    const Answers refused = broker.ask("c3").get();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Cancelled);
    // A refused ask returns before emitting, and its future has already finished, so two events is
    // the final count.
    EXPECT_EQ(broker.waitForPrompts(2).size(), 2U);
}

}  // namespace
}  // namespace veltra
