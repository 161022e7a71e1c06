/*
 * Runs a real PageProtocol on a real App and WorkerPool and checks the reply that each call gets.
 * Answers can arrive on a worker thread, so Replies stores them under a mutex and the tests poll
 * it with a time limit. One test walks a table of accepted and refused calls. The other parks the
 * pool's only worker, so that a call is still queued when the pool stops, and then calls again
 * after the stop.
 */
#include "hosts/page_protocol.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace veltra {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Outcome = PageReply::Outcome;

// Collects the replies of calls; each call must be answered exactly once.
class Replies {
public:
    // The callback keeps `this`, so the Replies object must outlive the calls it was handed to.
    std::function<void(PageReply)> collect() {
        return [this](PageReply reply) {
            std::lock_guard lock(mu_);
            got_.push_back(std::move(reply));
        };
    }
    // Looks up to 500 times, 10 ms apart, so for about five seconds. It then returns whatever has
    // come, so a missing reply shows as a short vector and not as a hang.
    std::vector<PageReply> waitFor(std::size_t count) {
        for (int i = 0; i < 500 && received().size() < count; ++i) std::this_thread::sleep_for(10ms);
        return received();
    }
    std::vector<PageReply> received() {
        std::lock_guard lock(mu_);
        return got_;
    }

private:
    std::mutex mu_;
    std::vector<PageReply> got_;
};

// An App whose start-up never ran: ListClusters answers an empty list and
// every other operation fails with its own message.
TEST(PageProtocol, ChecksCallsRunsThemAndAnswersWithTheEnvelope) {
    struct Case {
        const char* operation;
        const char* arguments;
        Outcome outcome;
        json envelope;
    };
    const Case cases[] = {
        {"ListClusters", "", Outcome::Answered, {{"ok", true}, {"result", json::array()}}},
        {"ListClusters", " [ ] ", Outcome::Answered, {{"ok", true}, {"result", json::array()}}},
        {"DeleteCluster", "[\"x\"]", Outcome::Answered, {{"ok", false}, {"error", "本地配置尚未初始化"}}},
        {"NoSuchOperation", "[]", Outcome::UnknownOperation, {{"ok", false}, {"error", "未知操作: NoSuchOperation"}}},
        {"startup", "[]", Outcome::UnknownOperation, {{"ok", false}, {"error", "未知操作: startup"}}},
        {"", "[]", Outcome::UnknownOperation, {{"ok", false}, {"error", "未知操作: "}}},
        {"ListClusters", "{}", Outcome::BadArguments, {{"ok", false}, {"error", "调用参数必须是 JSON 数组"}}},
        {"ListClusters", "not json", Outcome::BadArguments, {{"ok", false}, {"error", "调用参数必须是 JSON 数组"}}},
    };
    App app;
    WorkerPool pool(2);
    // Holds references to app and pool; being declared last, it is destroyed before them.
    PageProtocol protocol(app, pool);
    for (const Case& c : cases) {
        Replies replies;
        protocol.call(c.operation, c.arguments, replies.collect());
        const auto got = replies.waitFor(1);
        ASSERT_EQ(got.size(), 1u) << c.operation << " " << c.arguments;
        EXPECT_EQ(got[0].outcome, c.outcome) << c.operation << " " << c.arguments;
        // Compared as parsed JSON, so key order and spacing in the envelope do not matter.
        EXPECT_EQ(json::parse(got[0].envelope), c.envelope) << c.operation << " " << c.arguments;
    }
}

TEST(PageProtocol, ACallThePoolDropsOrRefusesIsAnsweredOnceAsClosing) {
    App app;
    WorkerPool pool(1);
    PageProtocol protocol(app, pool);
    std::promise<void> started;
    std::promise<void> release;
    ASSERT_TRUE(pool.submit([&] {
        started.set_value();
        release.get_future().wait();
    }));
    // Once this returns, the only worker is inside the lambda, so the next call can only be
    // queued.
    started.get_future().wait();

    Replies dropped;
    protocol.call("ListClusters", "[]", dropped.collect());  // queued behind the busy worker
    // On a thread of its own, so that this one can watch for the reply and release the worker even
    // if stop() waits for it.
    std::thread stopper([&] { pool.stop(); });
    // Awaited before the release: a freed worker might otherwise take the queued call and answer
    // it normally.
    const auto droppedReplies = dropped.waitFor(1);
    release.set_value();
    stopper.join();
    ASSERT_EQ(droppedReplies.size(), 1u);
    EXPECT_EQ(droppedReplies[0].outcome, Outcome::Closing);

    Replies refused;
    protocol.call("ListClusters", "[]", refused.collect());
    const auto refusedReplies = refused.waitFor(1);
    ASSERT_EQ(refusedReplies.size(), 1u);
    EXPECT_EQ(refusedReplies[0].outcome, Outcome::Closing);
    EXPECT_EQ(json::parse(refusedReplies[0].envelope)["ok"], false);

    // Leaves time for a wrong second reply to arrive before the counts are checked again.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(dropped.received().size(), 1u);
    EXPECT_EQ(refused.received().size(), 1u);
}

}  // namespace
}  // namespace veltra
