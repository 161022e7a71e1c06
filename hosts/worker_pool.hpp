// A fixed set of threads that run submitted closures, several at once. The
// hosts run every bound operation of the page on it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veltra {

// Thread-safe: any thread may submit or stop; a task may submit more tasks.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a task. Returns false (and drops the task) once the pool stops.
    bool submit(std::function<void()> task);

    // Refuses new tasks, drops the queued ones that have not started and
    // waits for the running ones to finish. Idempotent.
    void stop();

private:
    void run();

    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace veltra
