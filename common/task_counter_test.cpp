/*
 * Runs threads that report their end to a counter, and checks that the wait outlasts them and
 * works again for a later task.
 */
#include "common/task_counter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace veltra {
namespace {

TEST(TaskCounter, WaitsUntilEveryStartedTaskHasEnded) {
    TaskCounter counter;
    counter.waitForAll();  // none started: returns at once

    constexpr int kTasks = 8;
    std::atomic<int> finished{0};
    std::vector<std::thread> tasks;
    for (int i = 0; i < kTasks; ++i) {
        // Counted before the thread exists; counted inside it, the wait could see zero before a
        // task had begun.
        counter.started();
        tasks.emplace_back([&] {
            ++finished;
            counter.ended();
        });
    }
    counter.waitForAll();
    EXPECT_EQ(finished.load(), kTasks);
    for (auto& t : tasks) t.join();

    // Usable again once empty.
    counter.started();
    std::thread late([&] {
        ++finished;
        counter.ended();
    });
    counter.waitForAll();
    EXPECT_EQ(finished.load(), kTasks + 1);
    late.join();
}

}  // namespace
}  // namespace veltra
