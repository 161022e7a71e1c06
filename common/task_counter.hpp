// A count of tasks still running on threads of their own, and a wait until
// none is left: an owner that the tasks call back into waits here before it
// goes away.
#pragma once

#include "common/mutex.hpp"

namespace veltra {

// Thread-safe.
class TaskCounter {
public:
    TaskCounter() = default;
    TaskCounter(const TaskCounter&) = delete;
    TaskCounter& operator=(const TaskCounter&) = delete;

    // Before the task starts.
    void started() EXCLUDES(mu_);
    // The task's very last step: once it returns, the owner may be gone.
    void ended() EXCLUDES(mu_);
    // Returns once every started task has ended.
    void waitForAll() EXCLUDES(mu_);

private:
    Mutex mu_;
    CondVar allEnded_;
    int running_ GUARDED_BY(mu_) = 0;
};

}  // namespace veltra
