// The I/O loop's scheduling, with scripted calls on a scripted transport: its
// clock moves only when a test advances it, its socket never becomes ready,
// and its sleep lasts until the loop is woken or the test's clock reaches the
// end of the sleep. Every call and every sleep goes into one trace:
//   A      call A ran (and answered as its script says)
//   |      the loop slept watching the socket for input
//   |w     ... and for output (a packet is half-sent)
//   |-     ... without watching the socket (nothing pending)
#include "remote/io_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "remote/remote_errors.hpp"

namespace veltra::remote {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;  // real time a test waits for the loop before failing

class ScriptedTransport final : public IoTransport {
public:
    Clock::time_point now() const override {
        std::lock_guard lock(mu_);
        return now_;
    }
    std::uint64_t received() const override { return received_; }
    std::uint64_t arrived() const override { return received_ + unread_; }
    bool blocksOutbound() const override { return outbound_; }
    std::string failure() const override {
        std::lock_guard lock(mu_);
        return failure_;
    }
    int sendKeepalive() override {
        note("keepalive");
        // The answer waits in the socket until a call reads it.
        if (answering_) unread_ += 40;
        return 0;
    }
    void sleep(std::chrono::milliseconds timeout, bool watchSocket, bool watchOutbound) override {
        std::unique_lock lock(mu_);
        trace_ += !watchSocket ? "|- " : watchOutbound ? "|w " : "| ";
        lastSleep_ = timeout;
        nothingPending_ = !watchSocket;
        const auto until = now_ + timeout;
        const auto ready = [&] { return !held_ && (woken_ || now_ >= until); };
        while (!ready()) {
            idle_ = true;
            changed_.notify_all();
            changed_.wait(lock);
        }
        idle_ = false;
        woken_ = false;
    }
    void wake() override {
        std::lock_guard lock(mu_);
        woken_ = true;
        ++wakes_;
        idle_ = false;
        changed_.notify_all();
    }
    void shutdown() override {
        std::lock_guard lock(mu_);
        trace_ += "shutdown ";
        held_ = false;
        idle_ = false;
        changed_.notify_all();
    }
    void release() override { note("release"); }

    // What scripted calls do on the I/O thread.
    void note(const std::string& event) {
        std::lock_guard lock(mu_);
        trace_ += event + " ";
    }
    void setOutbound(bool blocked) { outbound_ = blocked; }
    void fail(const std::string& why) {
        std::lock_guard lock(mu_);
        failure_ = why;
    }
    void arrive() { received_ += 100; }
    void finished(const std::string& name, int code) {
        std::lock_guard lock(mu_);
        finals_[name] = code;
    }

    // The test's side.
    void answerKeepalives(bool answering) { answering_ = answering; }
    // Bytes from the server that no call has read yet.
    void serverSends() { unread_ += 100; }
    void advance(Clock::duration by) {
        std::lock_guard lock(mu_);
        now_ += by;
        idle_ = false;
        changed_.notify_all();
    }
    // Until the loop sleeps with nothing to do before its sleep ends.
    bool awaitIdle() {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, kPatience, [&] { return idle_; });
    }
    bool awaitWakes(int count) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, kPatience, [&] { return wakes_ >= count; });
    }
    int wakes() const {
        std::lock_guard lock(mu_);
        return wakes_;
    }
    // While held, the loop sleeps on whatever wakes it.
    void hold() {
        std::lock_guard lock(mu_);
        held_ = true;
    }
    void resume() {
        std::lock_guard lock(mu_);
        held_ = false;
        idle_ = false;
        changed_.notify_all();
    }
    std::string takeTrace() {
        std::lock_guard lock(mu_);
        std::string out = std::move(trace_);
        trace_.clear();
        if (!out.empty()) out.pop_back();
        return out;
    }
    std::chrono::milliseconds lastSleep() const {
        std::lock_guard lock(mu_);
        return lastSleep_;
    }
    bool nothingPending() const {
        std::lock_guard lock(mu_);
        return nothingPending_;
    }
    // The code `afterwards` got for an operation nobody waited for.
    std::optional<int> final(const std::string& name) const {
        std::lock_guard lock(mu_);
        auto it = finals_.find(name);
        if (it == finals_.end()) return std::nullopt;
        return it->second;
    }
    void forgetFinals() {
        std::lock_guard lock(mu_);
        finals_.clear();
    }

private:
    mutable std::mutex mu_;
    std::condition_variable changed_;
    Clock::time_point now_ = Clock::time_point{} + 1h;
    bool woken_ = false;
    bool held_ = false;
    bool idle_ = false;
    bool nothingPending_ = true;
    int wakes_ = 0;
    std::chrono::milliseconds lastSleep_{0};
    std::string trace_;
    std::string failure_;
    std::map<std::string, int> finals_;
    std::atomic<bool> answering_{false};
    std::atomic<std::uint64_t> unread_{0};
    // I/O thread only.
    std::uint64_t received_ = 0;
    bool outbound_ = false;
};

// One operation's libssh2 call, played from a script of one letter per call
// (the last letter repeats):
//   e  asks to be called again (EAGAIN)
//   s  asks again, leaving a half-sent packet behind
//   r  asks again after bytes for other operations arrived
//   d  done (0)
//   x  fails (a channel error)
//   S  fails as libssh2 reports a request it could not send whole (a send
//      error code while the socket is fine)
//   L  the TCP connection is lost (the socket failed)
// Once cued, the next call is done.
class ScriptedCall {
public:
    ScriptedCall(std::string name, std::string script) : name_(std::move(name)), script_(std::move(script)) {}

    int operator()(ScriptedTransport& transport) {
        const std::size_t n = static_cast<std::size_t>(calls_++);
        const char step = cued_ ? 'd' : script_[std::min(n, script_.size() - 1)];
        transport.note(name_);
        transport.setOutbound(step == 's');
        switch (step) {
            case 'r': transport.arrive(); return LIBSSH2_ERROR_EAGAIN;
            case 'e':
            case 's': return LIBSSH2_ERROR_EAGAIN;
            case 'x': return LIBSSH2_ERROR_CHANNEL_FAILURE;
            case 'S': return LIBSSH2_ERROR_SOCKET_SEND;
            case 'L': transport.fail("连接被重置"); return LIBSSH2_ERROR_SOCKET_RECV;
            default: return 0;
        }
    }
    const std::string& name() const { return name_; }
    int calls() const { return calls_; }
    void cue() { cued_ = true; }

private:
    const std::string name_;
    const std::string script_;
    std::atomic<int> calls_{0};
    std::atomic<bool> cued_{false};
};

struct Outcome {
    Result<int> result;
    bool abandoned = false;
};

QueueKey key(std::uint64_t object) { return QueueKey{object, 0}; }

bool ready(const std::future<Outcome>& outcome, std::chrono::milliseconds patience) {
    return outcome.wait_for(patience) == std::future_status::ready;
}

class IoLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto owned = std::make_unique<ScriptedTransport>();
        transport_ = owned.get();
        loop_ = IoLoop::start(std::move(owned), nullptr, limits_);
        ASSERT_TRUE(transport_->awaitIdle());
        transport_->takeTrace();
    }
    void TearDown() override { loop_->close(); }

    // Keepalives and silence only where a test looks at them.
    KeepaliveLimits limits_{24h, 48h};

    std::shared_ptr<ScriptedCall> call(std::string name, std::string script) {
        return std::make_shared<ScriptedCall>(std::move(name), std::move(script));
    }

    Operation operation(const std::shared_ptr<ScriptedCall>& c, QueueKey queue, Deadline deadline = std::nullopt) {
        Operation op;
        op.key = queue;
        op.deadline = deadline;
        op.call = [t = transport_, c] { return (*c)(*t); };
        op.afterwards = [t = transport_, c](IoLoop&, int code) { t->finished(c->name(), code); };
        return op;
    }

    // Runs the operation on a thread of its own, once it is in the loop's inbox.
    std::future<Outcome> submit(Operation op) {
        const int wakes = transport_->wakes();
        auto outcome = std::async(std::launch::async, [loop = loop_, op = std::move(op)]() mutable {
            bool abandoned = false;
            Result<int> result = loop->run(std::move(op), &abandoned);
            return Outcome{std::move(result), abandoned};
        });
        EXPECT_TRUE(transport_->awaitWakes(wakes + 1));
        return outcome;
    }

    struct Queued {
        std::shared_ptr<ScriptedCall> call;
        QueueKey key;
        bool waited = false;  // submitted by a waiting thread, else posted
    };
    // Queues them so that the loop takes them all in one turn, in this order;
    // gives the outcomes of the waited ones.
    std::vector<std::future<Outcome>> together(const std::vector<Queued>& all) {
        std::vector<std::future<Outcome>> waiting;
        EXPECT_TRUE(transport_->awaitIdle());
        transport_->hold();
        for (const Queued& q : all) {
            if (q.waited) {
                waiting.push_back(submit(operation(q.call, q.key)));
            } else {
                EXPECT_TRUE(loop_->post(operation(q.call, q.key)));
            }
        }
        transport_->resume();
        return waiting;
    }

    // Wakes the loop whenever it sleeps until nothing is pending.
    void drain() {
        for (int turn = 0; turn < 20; ++turn) {
            ASSERT_TRUE(transport_->awaitIdle());
            if (transport_->nothingPending()) return;
            loop_->nudge();
        }
        FAIL() << "still pending after 20 turns: " << transport_->takeTrace();
    }

    // Waits for an outcome that ends with the channel closed, then lets the
    // call that held things up finish (so that a failure leaves nothing
    // running); none when it did not end in time.
    std::optional<Outcome> closedThenFinished(std::future<Outcome>& outcome, ScriptedCall& holdingUp) {
        const bool ended = ready(outcome, kPatience);
        holdingUp.cue();
        loop_->nudge();
        if (!ended) return std::nullopt;
        Outcome end = outcome.get();
        EXPECT_FALSE(end.result);
        if (!end.result) {
            EXPECT_EQ(end.result.error().message(), "SSH 通道已关闭");
        }
        return end;
    }

    ScriptedTransport* transport_ = nullptr;
    std::shared_ptr<IoLoop> loop_;
};

void expectAllFail(std::vector<std::future<Outcome>>& waiting, ErrorKind kind, const std::string& message) {
    for (auto& w : waiting) {
        ASSERT_TRUE(ready(w, kPatience));
        const Outcome o = w.get();
        ASSERT_FALSE(o.result);
        EXPECT_TRUE(o.result.error().is(kind)) << o.result.error().message();
        EXPECT_EQ(o.result.error().message(), message);
    }
}

TEST_F(IoLoopTest, PassesKeepKeyOrderAndLetAHalfSentPacketGoOutAlone) {
    struct Step {
        std::string name;
        std::uint64_t object;
        std::string script;
        int wantCode;
    };
    struct Case {
        std::string what;
        std::vector<Step> steps;
        std::string wantTrace;
    };
    const std::vector<Case> cases{
        {"a half-sent packet stops the pass and runs alone, with the socket watched for output",
         {{"A", 1, "d", 0}, {"B", 2, "ssd", 0}, {"C", 3, "d", 0}},
         "A B |w B |w B C |-"},
        {"one call per key at a time, in order; other keys go on meanwhile",
         {{"A1", 1, "ed", 0}, {"A2", 1, "d", 0}, {"B", 2, "eed", 0}},
         "A1 B | A1 A2 B | B |-"},
        {"bytes that arrived during a pass bring another pass before any sleep",
         {{"A", 1, "ed", 0}, {"B", 2, "rd", 0}},
         "A B A B |-"},
        {"a failed call ends only itself; the next on its key runs in the same pass",
         {{"A1", 1, "x", LIBSSH2_ERROR_CHANNEL_FAILURE}, {"A2", 1, "d", 0}, {"B", 2, "ed", 0}},
         "A1 A2 B | B |-"},
        {"a send error code with a working socket is that request's failure, not a lost connection",
         {{"A1", 1, "S", LIBSSH2_ERROR_SOCKET_SEND}, {"A2", 1, "ed", 0}, {"B", 2, "d", 0}},
         "A1 A2 B | A2 |-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Queued> queued;
        for (const Step& s : c.steps) queued.push_back({call(s.name, s.script), key(s.object)});
        together(queued);
        drain();
        EXPECT_EQ(transport_->takeTrace(), c.wantTrace);
        for (const Step& s : c.steps) EXPECT_EQ(transport_->final(s.name), s.wantCode) << s.name;
        transport_->forgetFinals();
    }
    EXPECT_FALSE(loop_->lost());
}

TEST_F(IoLoopTest, EveryWaiterIsReleasedAtItsDeadlineButOnlyWaitsAreDropped) {
    struct Case {
        std::string what;
        bool behindAnother;  // its key is busy: it never starts
        bool pureWait;
        std::string script;
        bool wantAbandoned;  // the loop finishes it after its waiter has gone
        int wantCalls;
    };
    const std::vector<Case> cases{
        {"not started: dropped unrun", true, false, "d", false, 0},
        {"a pure wait: dropped", false, true, "e", false, 2},
        {"a pure wait with a half-sent packet: abandoned, its packet goes out", false, true, "s", true, 3},
        {"a started request: abandoned, finished by the loop", false, false, "e", true, 3},
        {"a started request with a half-sent packet: abandoned, never dropped", false, false, "s", true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto blocker = call("blocker", "e");
        if (c.behindAnother) {
            ASSERT_TRUE(loop_->post(operation(blocker, key(1))));
        }
        auto waited = call("waited", c.script);
        Operation op = operation(waited, key(1), transport_->now() + 250ms);
        op.pureWait = c.pureWait;
        auto outcome = submit(std::move(op));
        ASSERT_TRUE(transport_->awaitIdle());
        EXPECT_EQ(transport_->lastSleep(), 250ms);  // wakes at the deadline, not after the usual second

        transport_->advance(250ms);
        ASSERT_TRUE(ready(outcome, kPatience));
        const Outcome at = outcome.get();
        ASSERT_FALSE(at.result);
        EXPECT_TRUE(at.result.error().is(ErrorKind::Timeout));
        EXPECT_EQ(at.abandoned, c.wantAbandoned);

        waited->cue();
        blocker->cue();
        loop_->nudge();
        drain();
        // Only an abandoned operation's clean-up learns how it ended.
        EXPECT_EQ(transport_->final("waited"), c.wantAbandoned ? std::optional(0) : std::nullopt);
        EXPECT_EQ(waited->calls(), c.wantCalls);
        transport_->takeTrace();
        transport_->forgetFinals();
    }
}

TEST_F(IoLoopTest, AnInterruptReleasesItsWaiterAtOnceAndAHalfSentPacketStillGoesOut) {
    struct Case {
        std::string what;
        std::string script;
        bool wantAbandoned;  // the loop goes on with it after its waiter has gone
    };
    const std::vector<Case> cases{
        {"waiting: ends before its next call", "e", false},
        {"half-sent, on a link that takes nothing: released while its packet waits", "s", true},
        {"half-sent, then done: released all the same", "sd", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto interrupted = std::make_shared<std::atomic<bool>>(false);
        auto waited = call("waited", c.script);
        Operation op = operation(waited, key(1));
        op.interrupted = [interrupted] { return interrupted->load(); };
        auto outcome = submit(std::move(op));
        ASSERT_TRUE(transport_->awaitIdle());

        interrupted->store(true);
        loop_->nudge();
        // The half-sent packet is finished by the loop, never dropped.
        const std::optional<Outcome> end = closedThenFinished(outcome, *waited);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->abandoned, c.wantAbandoned);
        drain();
        EXPECT_EQ(transport_->final("waited"), c.wantAbandoned ? std::optional(0) : std::nullopt);
        transport_->takeTrace();
        transport_->forgetFinals();
    }
}

TEST_F(IoLoopTest, AnInterruptEndsAnOperationThatCannotRunYet) {
    struct Case {
        std::string what;
        std::string busyScript;
        QueueKey queuedKey;
    };
    const std::vector<Case> cases{
        // A clean-up waiting for a server that does not answer.
        {"queued behind a busy operation of its key", "e", key(1)},
        // A link that takes nothing more.
        {"while another operation's half-sent packet runs alone", "s", key(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto busy = call("busy", c.busyScript);
        ASSERT_TRUE(loop_->post(operation(busy, key(1))));
        ASSERT_TRUE(transport_->awaitIdle());

        auto queued = call("queued", "d");
        Operation op = operation(queued, c.queuedKey);
        op.interrupted = [] { return true; };
        auto outcome = submit(std::move(op));
        ASSERT_TRUE(closedThenFinished(outcome, *busy));
        EXPECT_EQ(queued->calls(), 0);
        drain();
        transport_->takeTrace();
        transport_->forgetFinals();
    }
}

TEST_F(IoLoopTest, CloseFailsEveryoneWaitingAndRunsTheCleanUps) {
    auto queued = call("queued", "d");
    auto inInbox = call("inbox", "d");
    auto waiting =
        together({{call("started", "e"), key(1), true}, {queued, key(1), true}, {call("posted", "eS"), key(2)}});
    ASSERT_TRUE(transport_->awaitIdle());
    EXPECT_EQ(transport_->takeTrace(), "started posted |");

    // One more arrives while the loop is asleep, and close comes before the
    // loop has taken it; two threads close at once.
    transport_->hold();
    waiting.push_back(submit(operation(inInbox, key(3))));
    auto otherClose = std::async(std::launch::async, [loop = loop_] { loop->close(); });
    loop_->close();
    otherClose.get();

    // The clean-up gets one last call on the shut-down socket, to free what
    // it holds; nothing else runs.
    expectAllFail(waiting, ErrorKind::ConnectionClosed, "连接已断开");
    EXPECT_EQ(transport_->final("posted"), LIBSSH2_ERROR_SOCKET_SEND);
    EXPECT_EQ(queued->calls() + inInbox->calls(), 0);
    EXPECT_EQ(transport_->takeTrace(), "shutdown posted release");

    // Closed: nothing runs any more, and the waiter learns at once.
    auto late = call("late", "d");
    EXPECT_FALSE(loop_->post(operation(late, key(4))));
    const Result<int> refused = loop_->run(operation(late, key(4)));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorKind::ConnectionClosed));
    EXPECT_EQ(late->calls(), 0);
    EXPECT_EQ(transport_->final("late"), std::nullopt);
    EXPECT_FALSE(loop_->lost());  // closed on purpose: nothing was lost
}

TEST_F(IoLoopTest, ALostConnectionFailsEveryOperationWithItsCause) {
    auto other = call("other", "e");
    auto waiting = together({{call("lost", "L"), key(1), true}, {other, key(2), true}, {call("posted", "S"), key(3)}});
    ASSERT_TRUE(transport_->awaitIdle());
    // The clean-up still runs (its libssh2 call fails at once and frees its object).
    EXPECT_EQ(transport_->takeTrace(), "lost posted |-");
    EXPECT_EQ(transport_->final("posted"), LIBSSH2_ERROR_SOCKET_SEND);

    auto later = call("later", "d");
    waiting.push_back(submit(operation(later, key(4))));
    expectAllFail(waiting, ErrorKind::ConnectionClosed, "SSH 连接已中断: 连接被重置");
    EXPECT_EQ(other->calls() + later->calls(), 0);
    // Other threads learn it without a call of their own.
    const std::optional<Error> lost = loop_->lost();
    ASSERT_TRUE(lost.has_value());
    EXPECT_TRUE(lost->is(ErrorKind::ConnectionClosed));
    EXPECT_EQ(lost->message(), "SSH 连接已中断: 连接被重置");
}

// With the product's keepalive limits.
class IoLoopKeepaliveTest : public IoLoopTest {
protected:
    IoLoopKeepaliveTest() { limits_ = KeepaliveLimits{}; }

    // Moves the clock on in steps of a second (the loop looks at least that
    // often), letting the loop settle after each.
    void pass(Clock::duration total) {
        for (auto gone = Clock::duration::zero(); gone < total; gone += 1s) {
            transport_->advance(1s);
            ASSERT_TRUE(transport_->awaitIdle());
        }
    }
};

TEST_F(IoLoopKeepaliveTest, KeepaliveEveryIntervalQueuesBehindSessionRequests) {
    const auto interval = KeepaliveLimits{}.interval;
    // Idle, the loop still wakes every second to look at the clock.
    EXPECT_EQ(transport_->lastSleep(), 1000ms);
    transport_->advance(interval - 1s);
    ASSERT_TRUE(transport_->awaitIdle());
    EXPECT_EQ(transport_->takeTrace(), "|-");
    transport_->advance(1s);
    ASSERT_TRUE(transport_->awaitIdle());
    EXPECT_EQ(transport_->takeTrace(), "keepalive |-");

    // Due while a request waits for its reply on the session queue: sent
    // after it, while a channel of its own goes on.
    auto opening = call("open", "e");
    auto reading = call("read", "e");
    together({{opening, kSessionQueue}, {reading, key(1)}});
    ASSERT_TRUE(transport_->awaitIdle());
    transport_->advance(interval);
    ASSERT_TRUE(transport_->awaitIdle());
    opening->cue();
    reading->cue();
    loop_->nudge();
    drain();
    EXPECT_EQ(transport_->takeTrace(), "open read | open read | open read keepalive |-");
}

TEST_F(IoLoopKeepaliveTest, ASilentServerLosesTheConnectionAtTheLimitAndEveryCallEndsAtOnce) {
    std::vector<std::string> told;
    loop_->onLost([&](const Error& why) { told.push_back(why.message()); });
    auto reading = call("read", "e");  // waits for output that never comes, with no deadline
    auto waiting = submit(operation(reading, key(1)));
    auto closing = call("close", "e");  // a clean-up nobody waits for
    ASSERT_TRUE(loop_->post(operation(closing, key(2))));

    pass(14s);
    EXPECT_FALSE(loop_->lost());
    EXPECT_FALSE(ready(waiting, 0ms));
    EXPECT_NE(transport_->takeTrace().find("keepalive"), std::string::npos);  // it asked, in vain

    pass(1s);
    const std::string why = "SSH 连接已中断: 服务器 15 秒没有应答";
    std::vector<std::future<Outcome>> ended;
    ended.push_back(std::move(waiting));
    expectAllFail(ended, ErrorKind::ConnectionClosed, why);
    EXPECT_NE(transport_->takeTrace().find("shutdown"), std::string::npos);
    EXPECT_EQ(transport_->final("close"), LIBSSH2_ERROR_EAGAIN);  // its call ran once more, on the cut link
    ASSERT_TRUE(loop_->lost().has_value());
    EXPECT_EQ(loop_->lost()->message(), why);

    // A new call fails at once; the handler heard it once, and one set now
    // hears it right away.
    std::vector<std::future<Outcome>> later;
    later.push_back(submit(operation(call("later", "d"), key(3))));
    expectAllFail(later, ErrorKind::ConnectionClosed, why);
    pass(20s);
    EXPECT_EQ(told, std::vector<std::string>{why});
    std::string toldLate;
    loop_->onLost([&](const Error& e) { toldLate = e.message(); });
    EXPECT_EQ(toldLate, why);
}

TEST_F(IoLoopKeepaliveTest, WhatTheServerSendsKeepsTheConnection) {
    struct Case {
        std::string name;
        // A long upload whose packet stays half-sent (so that no keepalive
        // can go out) while the server's window adjustments keep coming;
        // else idle, the answers to keepalives waiting unread in the socket.
        bool uploading;
        bool keepalives;  // whether keepalives go out
    };
    const std::vector<Case> cases{{"idle, keepalives answered", false, true},
                                  {"busy upload, data from the server", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::atomic<int> told{0};
        loop_->onLost([&](const Error&) { ++told; });
        std::future<Outcome> uploading;
        if (c.uploading) uploading = submit(operation(call("write", "s"), key(1)));
        transport_->answerKeepalives(!c.uploading);
        for (int second = 0; second < 60; ++second) {
            if (c.uploading) transport_->serverSends();
            pass(1s);
        }
        EXPECT_FALSE(loop_->lost());
        EXPECT_EQ(transport_->takeTrace().find("keepalive") != std::string::npos, c.keepalives);

        // Once the server falls silent, it is lost within the limit.
        transport_->answerKeepalives(false);
        pass(KeepaliveLimits{}.silence);
        ASSERT_TRUE(loop_->lost().has_value());
        EXPECT_EQ(told.load(), 1);
        if (c.uploading) {
            ASSERT_TRUE(ready(uploading, kPatience));
            EXPECT_FALSE(uploading.get().result);
        }
    }
}

TEST_F(IoLoopKeepaliveTest, ClosingOnPurposeTellsNoHandler) {
    bool told = false;
    loop_->onLost([&](const Error&) { told = true; });
    loop_->close();
    transport_->advance(1h);
    EXPECT_FALSE(told);
    EXPECT_FALSE(loop_->lost());
    loop_->onLost([&](const Error&) { told = true; });
    EXPECT_FALSE(told);
}

}  // namespace
}  // namespace veltra::remote
