// The registry's queue with bodies that the test holds: one transfer runs
// per cluster, the others wait in order, and cancelling ends waiting ones
// without their bodies.
#include "files/transfer_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/eventually.hpp"

namespace veltra::files {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// What the transfers did, as "<name> <what>" lines in order, and gates that
// hold each body until the test opens them.
class Script {
public:
    void note(const std::string& line) {
        std::lock_guard lock(mu_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mu_);
        return lines_;
    }
    bool has(const std::string& line) {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    void open(const std::string& name) {
        {
            std::lock_guard lock(mu_);
            opened_.push_back(name);
        }
        cv_.notify_all();
    }
    // Until the gate opens or the task is cancelled (as closing its closer would end it).
    void hold(const std::string& name, TransferTask& task) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, task.stopToken(),
                 [&] { return std::find(opened_.begin(), opened_.end(), name) != opened_.end(); });
    }

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::vector<std::string> lines_;
    std::vector<std::string> opened_;
};

struct Queue {
    Script script;  // outlives the registry, which waits for the bodies
    TransferRegistry registry{5s};
    std::map<std::string, std::string> ids;  // by name

    void start(const std::string& name, const std::string& cluster) {
        auto task = registry.newTransfer(cluster);
        ids[name] = task->id();
        TransferEvents events(
            task, [this, name](const TransferProgress& p) { script.note(name + " " + p.Status + " " + p.Message); },
            "upload", name, 0, name);
        registry.start(task, events, [this, name, task, events] {
            script.note(name + " body");
            script.hold(name, *task);
            events.finishTransfer(0, 0, "completed", "上传完成");
        });
    }
};

TEST(TransferQueue, OnePerClusterInTheOrderStarted) {
    Queue q;
    q.start("a", "c1");
    ASSERT_TRUE(eventually([&] { return q.script.has("a body"); }));
    q.start("b", "c1");
    q.start("c", "c1");
    q.start("other", "c2");  // another cluster's runs beside them
    ASSERT_TRUE(eventually([&] { return q.script.has("other body"); }));
    ASSERT_TRUE(eventually([&] { return q.script.has("b queued 等待中") && q.script.has("c queued 等待中"); }));
    EXPECT_FALSE(q.script.has("b body"));

    for (const char* name : {"other", "a", "b", "c"}) q.script.open(name);
    q.registry.waitForBodies();
    std::vector<std::string> c1;
    for (const auto& line : q.script.lines()) {
        if (line.rfind("other", 0) != 0 && line.find("queued") == std::string::npos) c1.push_back(line);
    }
    EXPECT_EQ(c1, (std::vector<std::string>{"a body", "a completed 上传完成", "b body", "b completed 上传完成",
                                            "c body", "c completed 上传完成"}));
}

TEST(TransferQueue, AWaitingTransferCancelledEndsAtOnceWithoutItsBody) {
    Queue q;
    q.start("a", "c1");
    q.start("b", "c1");
    q.start("c", "c1");
    ASSERT_TRUE(eventually([&] { return q.script.has("a body") && q.script.has("b queued 等待中"); }));
    q.registry.cancelTransfer(q.ids["b"]);
    EXPECT_TRUE(eventually([&] { return q.script.has("b cancelled 传输已取消，未开始"); }));
    EXPECT_FALSE(q.script.has("c body"));  // still waits for a

    q.script.open("a");
    q.script.open("c");
    q.registry.waitForBodies();
    EXPECT_FALSE(q.script.has("b body"));
    EXPECT_TRUE(q.script.has("c completed 上传完成"));
}

TEST(TransferQueue, CancellingAClusterEndsItsRunningAndWaitingOnes) {
    Queue q;
    q.start("a", "c1");
    q.start("b", "c1");
    q.start("other", "c2");
    ASSERT_TRUE(eventually([&] { return q.script.has("a body") && q.script.has("other body"); }));
    ASSERT_TRUE(eventually([&] { return q.script.has("b queued 等待中"); }));

    const auto start = std::chrono::steady_clock::now();
    q.registry.cancelTransfersForCluster("c1");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // none was left to its wait
    EXPECT_TRUE(q.script.has("b cancelled 传输已取消，未开始"));
    EXPECT_FALSE(q.script.has("b body"));
    EXPECT_FALSE(q.script.has("other completed 上传完成"));

    // The cluster takes new transfers at once afterwards.
    q.start("d", "c1");
    EXPECT_TRUE(eventually([&] { return q.script.has("d body"); }));
    q.script.open("d");
    q.script.open("other");
    q.registry.waitForBodies();
    EXPECT_TRUE(q.script.has("other completed 上传完成"));
}

}  // namespace
}  // namespace veltra::files
