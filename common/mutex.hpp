// A mutex, its scoped lock and a condition variable that clang's thread-safety
// analysis understands (common/thread_annotations.hpp): members marked
// GUARDED_BY(mu) are touched only inside a MutexLock of `mu`.
#pragma once

#include <condition_variable>
#include <mutex>

#include "common/thread_annotations.hpp"

namespace veltra {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

private:
    friend class MutexLock;
    std::mutex mu_;
};

// Holds the mutex from its construction to its end.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.mu_) {}
    ~MutexLock() RELEASE() = default;
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    friend class CondVar;
    std::unique_lock<std::mutex> lock_;
};

class CondVar {
public:
    // Waits, the lock released meanwhile, until `done()` holds; returns with
    // the lock held. The predicate runs with the lock held: mark it
    // `[&]() REQUIRES(mu) { ... }` when it reads what `mu` guards.
    template <typename Predicate>
    void wait(MutexLock& lock, Predicate done) {
        cv_.wait(lock.lock_, done);
    }
    // As wait, giving up at `deadline`: whether `done()` holds.
    template <typename TimePoint, typename Predicate>
    bool waitUntil(MutexLock& lock, const TimePoint& deadline, Predicate done) {
        return cv_.wait_until(lock.lock_, deadline, done);
    }
    void notifyAll() { cv_.notify_all(); }

private:
    std::condition_variable cv_;
};

}  // namespace veltra
