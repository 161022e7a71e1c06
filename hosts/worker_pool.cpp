/*
 * Runs queued closures on a fixed set of threads, oldest first. submit() and stop() change the
 * queue under the mutex and wake the workers, which call each task with the mutex released.
 */
#include "hosts/worker_pool.hpp"

#include <utility>

namespace veltra {

WorkerPool::WorkerPool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return false;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void WorkerPool::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    dropped.clear();  // outside the lock: a task's captures may do work when destroyed
    for (auto& t : threads_) {
        // A task may call stop() itself; a thread cannot join itself, so it is skipped.
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    }
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mu_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Woken with an empty queue means the pool is stopping.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // An exception that escapes a task would terminate the process.
        task();
    }
}

}  // namespace veltra
