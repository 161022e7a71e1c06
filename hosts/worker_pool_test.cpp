#include "hosts/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

namespace veltra {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, RunsAsManyTasksAtOnceAsItHasThreads) {
    WorkerPool pool(4);
    std::latch allRunning(4);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pool.submit([&] {
            allRunning.count_down();
            released.wait();
            ++done;
        }));
    }
    // Each task waits for the others to start: only possible when they run together.
    bool together = false;
    for (int i = 0; i < 500 && !(together = allRunning.try_wait()); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(together);
    release.set_value();
    pool.stop();
    EXPECT_EQ(done.load(), 4);
}

TEST(WorkerPool, StopFinishesRunningTasksDropsQueuedOnesAndRefusesNewOnes) {
    WorkerPool pool(1);
    std::promise<void> started;
    std::promise<void> release;
    std::atomic<bool> firstFinished{false};
    std::atomic<bool> queuedRan{false};
    ASSERT_TRUE(pool.submit([&] {
        started.set_value();
        release.get_future().wait();
        firstFinished = true;
    }));
    started.get_future().wait();

    // The queued task holds a promise: dropping it must break the promise, so a
    // waiter learns that its task will never run.
    auto never = std::make_shared<std::promise<int>>();
    std::future<int> neverResult = never->get_future();
    ASSERT_TRUE(pool.submit([&, never] {
        queuedRan = true;
        never->set_value(1);
    }));
    never.reset();

    std::thread stopper([&] { pool.stop(); });
    // Refused once the stopper has begun; a task submitted before that is queued and dropped.
    bool refused = false;
    for (int i = 0; i < 500 && !(refused = !pool.submit([] {})); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(refused);
    release.set_value();
    stopper.join();

    EXPECT_TRUE(firstFinished);
    EXPECT_FALSE(queuedRan);
    EXPECT_THROW(neverResult.get(), std::future_error);
}

}  // namespace
}  // namespace veltra
