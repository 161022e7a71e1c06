// SIGTERM and SIGINT for veltra-web: blocked in every thread and taken by one
// waiter thread. Until the host runs (start-up may wait on a slow file
// system) a signal ends the process at once, as it would without any
// handling. While it runs, the first signal asks it to stop, so that the
// shutdown hook runs; a signal during the shut-down ends the process at once.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace veltra::web {

class StopSignals {
public:
    // Blocks the signals in the calling thread, and so in every thread it
    // starts afterwards: create this before any other thread.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The host runs: the next signal calls `stop`, on the waiter thread.
    void running(std::function<void()> stop);
    // The host has stopped running and shuts down; `stop` is not called again.
    void stopping();

private:
    enum class Phase { Starting, Running, Stopping };
    void wait();

    std::mutex mu_;
    Phase phase_ = Phase::Starting;
    std::function<void()> stop_;
    std::atomic<bool> finished_{false};
    std::thread waiter_;
};

}  // namespace veltra::web
