/*
 * Blocks SIGTERM and SIGINT and takes them synchronously on one waiter thread, so no asynchronous
 * handler is needed. running() and stopping() move the phase under the mutex, and wait() reads it
 * to choose between calling the stop callback and ending the process.
 */
#include "hosts/web/stop_signals.hpp"

#include <pthread.h>

#include <csignal>
#include <ctime>
#include <utility>

namespace veltra::web {
namespace {

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Ends the process as the signal's default action does.
[[noreturn]] void endBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    // The waiter's mask blocks this signal, so without unblocking it raise() would leave it
    // pending and the process would report an exit code instead.
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal);  // not reached
}

}  // namespace

StopSignals::StopSignals() {
    const sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    waiter_ = std::thread([this] { wait(); });
}

StopSignals::~StopSignals() {
    finished_ = true;
    waiter_.join();
}

void StopSignals::running(std::function<void()> stop) {
    std::lock_guard lock(mu_);
    stop_ = std::move(stop);
    phase_ = Phase::Running;
}

void StopSignals::stopping() {
    std::lock_guard lock(mu_);
    stop_ = nullptr;
    phase_ = Phase::Stopping;
}

void StopSignals::wait() {
    const sigset_t set = stopSignalSet();
    // The 200 ms timeout lets the loop notice finished_, which no signal announces to it.
    const timespec tick{0, 200'000'000};
    while (!finished_) {
        const int signal = sigtimedwait(&set, nullptr, &tick);
        if (signal <= 0) continue;
        std::lock_guard lock(mu_);
        if (phase_ != Phase::Running) endBySignal(signal);
        // The callback runs with mu_ held, so it must not call running() or stopping() on this
        // object.
        std::exchange(stop_, nullptr)();
        phase_ = Phase::Stopping;
    }
}

}  // namespace veltra::web
