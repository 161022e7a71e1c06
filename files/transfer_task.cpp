/*
 * Keeps the closer, the turn and the done flag under separate mutexes, so a wait on one does not
 * hold up the others; both flags stay raised, so a late waiter returns at once.
 */
#include "files/transfer_task.hpp"

#include <utility>

namespace veltra {

TransferTask::TransferTask(std::string id, std::string clusterID)
    : id_(std::move(id)), clusterID_(std::move(clusterID)) {}

void TransferTask::setCloser(std::function<void()> closer) {
    std::lock_guard lock(mu_);
    closer_ = std::move(closer);
}

void TransferTask::cancelNow() {
    cancel();
    // The closer is copied out and run without the lock, so one that calls setCloser cannot
    // deadlock on mu_.
    std::function<void()> closer;
    {
        std::lock_guard lock(mu_);
        closer = closer_;
    }
    if (closer) closer();
}

void TransferTask::giveTurn() {
    {
        std::lock_guard lock(turnMu_);
        turn_ = true;
    }
    turnCv_.notify_all();
}

bool TransferTask::waitTurn() {
    std::unique_lock lock(turnMu_);
    // Checks the flag itself once stopped, so a task that has both its turn and a cancel gets
    // true.
    return turnCv_.wait(lock, stopToken(), [this] { return turn_; });
}

void TransferTask::markDone() {
    {
        std::lock_guard lock(doneMu_);
        done_ = true;
    }
    doneCv_.notify_all();
}

bool TransferTask::waitDone(std::chrono::milliseconds timeout) {
    std::unique_lock lock(doneMu_);
    return doneCv_.wait_for(lock, timeout, [this] { return done_; });
}

}  // namespace veltra
