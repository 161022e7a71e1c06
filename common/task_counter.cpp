#include "common/task_counter.hpp"

namespace veltra {

void TaskCounter::started() {
    MutexLock lock(mu_);
    ++running_;
}

void TaskCounter::ended() {
    MutexLock lock(mu_);
    --running_;
    allEnded_.notifyAll();  // under the lock: the owner may go as soon as the waiter sees zero
}

void TaskCounter::waitForAll() {
    MutexLock lock(mu_);
    allEnded_.wait(lock, [this]() REQUIRES(mu_) { return running_ == 0; });
}

}  // namespace veltra
